// Support shared by the decimation and preview tests: the logger's file kept in the test's
// folder, and lines of the captured standard error.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace scene_test {

// The plug-in's logger writes below $XDG_DATA_HOME; keep its file out of the user's home.
inline void keepLogsInTempDir() {
  static const bool moved = setenv("XDG_DATA_HOME", (::testing::TempDir() + "/velmoran_scene_logs").c_str(), 1) == 0;
  (void)moved;
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace scene_test
