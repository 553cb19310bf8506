// Work that must end while the test program still runs, such as a device kept for all its tests:
// an environment's tear-down runs at the end of RUN_ALL_TESTS, before the process's exit handlers
// and its libraries' destructors. A device left to those would end, or still be compiling a
// kernel on the driver's threads, while the driver's own libraries are being torn down.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace testsupport {

// Runs `end` once the tests have run (after the last repeat); a second call with the same
// function adds nothing. In a death test's child it never runs: that child ends with _exit.
inline void runAfterAllTests(void (*end)()) {
  static std::vector<void (*)()> registered;
  if (std::find(registered.begin(), registered.end(), end) != registered.end()) return;
  registered.push_back(end);
  class Ending : public ::testing::Environment {
   public:
    explicit Ending(void (*f)()) : end_(f) {}
    void TearDown() override { end_(); }

   private:
    void (*end_)();
  };
  ::testing::AddGlobalTestEnvironment(new Ending(end));
}

}  // namespace testsupport
