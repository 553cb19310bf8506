// The NanoVDB reader's diagnostic lines, printf-formatted, through the plug-in's logger: the
// host then shows them by level with every other line of the effect, never on standard output.
#pragma once

#include "src/ae/diagnostics/logger.h"

namespace smoke::nvdb {

// Formats like printf and logs the text at `level` (a trailing newline is dropped).
void logLine(logger::lvl level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace smoke::nvdb
