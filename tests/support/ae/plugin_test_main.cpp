// The main of the plug-in's test programs (velmoran_add_test_folder): the plug-in's log is named
// as global set-up names it, so that whichever test logs first, every test that reads the log
// reads the same file.
#include "src/ae/diagnostics/logger.h"
#include "tests/support/test_main.h"

int main(int argc, char** argv) {
  return testsupport::runTestProgram(argc, argv, [] {
    logger::set_folder("Quorbalt");
    logger::set_log_base("Velmoran");
  });
}
