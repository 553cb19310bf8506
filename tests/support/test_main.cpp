// The main of every test program (velmoran_add_test_folder): GoogleTest's own, run inside a
// folder of the program's run (test_run.h) that stands in for the user's home and temporary
// folders, with the plug-in's log named as global set-up names it, so that whichever test logs
// first, every test that reads the log reads the same file.
#include <gtest/gtest.h>

#include "src/ae/diagnostics/logger.h"
#include "tests/support/test_run.h"

int main(int argc, char** argv) {
  testsupport::beginTestRun(argc > 0 ? argv[0] : nullptr, testsupport::isDeathTestChild(argc, argv));
  logger::set_folder("Quorbalt");
  logger::set_log_base("Velmoran");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
