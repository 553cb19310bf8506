// The body of every test program's main: GoogleTest's own, run inside a folder of the program's
// run (test_run.h) that stands in for the user's home and temporary folders. `beforeTests`, when
// given, runs after the folder is made and before the first test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/test_run.h"

namespace testsupport {

inline int runTestProgram(int argc, char** argv, void (*beforeTests)() = nullptr) {
  beginTestRun(argc > 0 ? argv[0] : nullptr, isDeathTestChild(argc, argv));
  if (beforeTests != nullptr) beforeTests();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace testsupport
