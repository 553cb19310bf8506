// Support shared by the decimation and preview tests: lines of the captured standard error. (The
// logger's file is in the test run's own data folder, tests/support/test_run.h.)
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace scene_test {

inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace scene_test
