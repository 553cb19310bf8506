#pragma once
// The plug-in's logger opens its file at the first line logged and keeps it for the process,
// named as it is named then. A test that logs before any host's global set-up has named the log
// would open "Unspecified.log", and the tests that read the plug-in's log would find nothing in
// the file they read: programs whose tests read the log include this header, which names the
// folder and the file as global set-up does before any test runs, whatever order they run in.
#include "src/ae/diagnostics/logger.h"

namespace testlog {

inline const bool kLogNamedBeforeTests = [] {
  logger::set_folder("Quorbalt");
  logger::set_log_base("Velmoran");
  return true;
}();

}  // namespace testlog
