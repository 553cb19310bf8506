// The bake sample through the host program and the real plug-in: bake the whole composition,
// then render it; every frame must come from disk, and the frames must show the plume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/ae/host/image_files.h"
#include "tests/platform/ae/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr int kFrames = 12;  // 0.5 s at 24 fps

std::string hostCommand(const std::string& logs, const std::string& args) {
  return "XDG_DATA_HOME='" + logs + "' '" + VELMORAN_HOST_PROGRAM + "' " + args + " --plugin '" +
         VELMORAN_PLUGIN_LIBRARY + "'";
}

float largestAlpha(const aehost::World& frame) {
  float best = 0.0f;
  for (int32_t y = 0; y < frame.height(); ++y)
    for (int32_t x = 0; x < frame.width(); ++x) best = std::max(best, frame.get(x, y).alpha);
  return best;
}

TEST(SampleBake, EveryFrameOfTheFollowingRenderComesFromTheBake) {
  const testsupport::ScratchFolder scratch("velmoran_sample_bake");
  const std::string dir = scratch.string();
  const std::string logs = dir + "/logs";
  const std::string comp = std::string(VELMORAN_SAMPLES_DIR) + "/bake_small.json";

  int status = 0;
  std::string out = runProgram(hostCommand(logs, "bake '" + comp + "'"), &status);
  ASSERT_EQ(status, 0) << out;
  for (int f = 0; f < kFrames; ++f)
    EXPECT_NE(out.find("frame " + std::to_string(f) + " of " + std::to_string(kFrames) + " baked ("),
              std::string::npos)
        << f << "\n" << out;
  EXPECT_NE(out.find("bake finished: " + std::to_string(kFrames) + " frames"), std::string::npos) << out;

  out = runProgram(hostCommand(logs, "render '" + comp + "' --frames 0-" + std::to_string(kFrames - 1) +
                                         " --out '" + dir + "' --verbose"),
                   &status);
  ASSERT_EQ(status, 0) << out;
  for (int f = 0; f < kFrames; ++f)
    EXPECT_NE(out.find("[BAKE] f=" + std::to_string(f) + " served from disk"), std::string::npos) << f;
  EXPECT_EQ(out.find("[FS-LIVE]"), std::string::npos) << "served frames need no live simulation\n" << out;
  EXPECT_EQ(out.find("[SR] done"), std::string::npos) << "no frame took a live path\n" << out;

  const auto first = aehost::readPng(dir + "/Bake_small_0000.png");
  const auto last = aehost::readPng(dir + "/Bake_small_0011.png");
  ASSERT_TRUE(first && last);
  EXPECT_GT(largestAlpha(*last), 0.5f) << "the plume has built up by the last frame";
  EXPECT_GT(largestAlpha(*last), largestAlpha(*first));
}

}  // namespace
