// The plug-in's logger opens its file at its first line, below $XDG_DATA_HOME as it is then,
// and keeps it for the process. The test program's run points XDG_DATA_HOME at a data folder of
// its own for the whole run, before any test (tests/support/test_run.h), so the log's path is
// the file being written whichever fixture runs first, and nothing needs moving any more: this
// only says where the log's folder lies (read at each call: a caller may run before main). The
// folder a caller names is not used.
#pragma once

#include <string>

#include "tests/support/test_run.h"

inline std::string useLogFolder(const std::string& = {}) { return testsupport::dataFolder().string(); }
