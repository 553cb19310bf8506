// A volume series for the frame tests: five files of a fog sphere that moves two voxels along x
// from file to file, written with Debian's OpenVDB Python module and its NanoVDB converter.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ae/make_vdb.h"

namespace frames_test {

// The series' first file, in `dir`.
inline std::string writeMovingSphere(const std::filesystem::path& dir) {
  EXPECT_TRUE(vdb_test::makeMovingSphereSeries(dir)) << "Debian's OpenVDB Python module and NanoVDB converter";
  return (dir / "ball_0000.nvdb").string();
}

}  // namespace frames_test
