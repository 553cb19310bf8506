// A volume series for the frame tests: five files of a fog sphere that moves two voxels along x
// from file to file, written with Debian's OpenVDB Python module and its NanoVDB converter.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/ae/make_vdb.h"

namespace frames_test {

// The series' first file, in `dir`.
inline std::string writeMovingSphere(const std::filesystem::path& dir) {
  for (int i = 0; i < 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ball_%04d", i);
    vdb_test::FogSphere sphere;
    sphere.centre[0] = 2.0f * float(i);
    sphere.radius = 4.0f;
    const std::filesystem::path vdb = dir / (std::string(name) + ".vdb");
    EXPECT_TRUE(vdb_test::makeFogSphereVdb(vdb, {sphere})) << "Debian's OpenVDB Python module";
    EXPECT_TRUE(vdb_test::convertToNvdb(vdb, dir / (std::string(name) + ".nvdb"))) << "Debian's NanoVDB converter";
  }
  return (dir / "ball_0000.nvdb").string();
}

}  // namespace frames_test
