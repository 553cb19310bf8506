// The bake sample through the host program and the real plug-in: bake the whole composition,
// then render it; every frame must come from disk, and the frames must show the plume.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "platform/ae/host/image_files.h"
#include "tests/support/host_program.h"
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
    EXPECT_NE(out.find("frame " + std::to_string(f) + " of " + std::to_string(kFrames) + " done ("),
              std::string::npos)
        << f << "\n" << out;
  EXPECT_NE(out.find("bake finished: " + std::to_string(kFrames) + " frames stored"), std::string::npos) << out;

  // The same bake again finds every frame stored: it bakes nothing, and says so.
  out = runProgram(hostCommand(logs, "bake '" + comp + "'"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("all " + std::to_string(kFrames) + " frames already stored"), std::string::npos) << out;
  EXPECT_EQ(out.find(" done ("), std::string::npos) << "no frame baked again\n" << out;
  EXPECT_NE(out.find("bake finished: " + std::to_string(kFrames) + " frames stored"), std::string::npos) << out;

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

// How often `text` occurs in `out`.
int occurrencesIn(const std::string& out, const std::string& text) {
  int n = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
  return n;
}

// The data folder (log and bakes) on a file system of 256 KiB, mounted in a mount namespace of the
// commands' own, so that it is gone when they end: the bake fills it, then a render of the same
// composition meets the frames the bake could not write, and a queue render's own bake says
// which frames it could not store before the queue renders them.
TEST(SampleBake, ABakeThatFillsTheDiskSaysWhatItCouldNotWriteAndFails) {
  int status = 0;
  runProgram("unshare -rm true", &status);
  if (status != 0) GTEST_SKIP() << "no mount namespace of its own can be made here, so no small disk to fill";
  const testsupport::ScratchFolder scratch("velmoran_sample_bake_full");
  const std::string dir = scratch.string();
  const std::string data = dir + "/data";
  std::filesystem::create_directories(data);
  const std::string comp = std::string(VELMORAN_SAMPLES_DIR) + "/bake_small.json";
  const std::string script =
      "mount -t tmpfs -o size=256k velmoran-full '" + data + "' || exit 97; " +
      hostCommand(data, "bake '" + comp + "'") + "; echo \"bake-status=$?\"; " +
      hostCommand(data, "render '" + comp + "' --frames 0-" + std::to_string(kFrames - 1) + " --out '" + dir + "'") +
      "; echo \"render-status=$?\"; " +
      hostCommand(data, "render '" + comp + "' --queue --frames 0-1 --out '" + dir + "/queue'") +
      "; echo \"queue-status=$?\"; umount '" + data + "'";
  std::string quoted;
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string out = runProgram("unshare -rm sh -c '" + quoted + "'", &status);
  ASSERT_EQ(status, 0) << out;
  const std::size_t bakeEnd = out.find("bake-status=");
  ASSERT_NE(bakeEnd, std::string::npos) << out;
  const std::string bake = out.substr(0, bakeEnd);
  const std::string asItCame = bake.substr(0, bake.find("velmoran-host: the effect reported"));  // before the summary

  EXPECT_EQ(out.substr(bakeEnd, 14), "bake-status=1\n") << "a bake that lost frames fails\n" << out;
  EXPECT_EQ(bake.find("bake finished"), std::string::npos) << bake;
  std::smatch m;
  const std::regex summary(
      "bake failed: Velmoran: the bake is incomplete: ([0-9]+) of 12 frames written \\(frames 0-([0-9]+)\\); frames "
      "([0-9]+)-11 could not be written \\(No space left on device\\)");
  ASSERT_TRUE(std::regex_search(bake, m, summary)) << bake;
  const int written = std::stoi(m[1]);
  EXPECT_GE(written, 2) << bake;
  EXPECT_EQ(std::stoi(m[2]), written - 1) << "the frames stored";
  EXPECT_EQ(std::stoi(m[3]), written) << "the frames after the disk filled";
  EXPECT_EQ(bake.find(" baked ("), std::string::npos) << "no frame is said to be stored as it goes\n" << bake;
  // The cause and the file, once: not one line per frame.
  EXPECT_EQ(occurrencesIn(asItCame, "could not be written to the bake: No space left on device (" + data +
                                    "/Quorbalt/bake/"),
            1)
      << bake;
  EXPECT_EQ(occurrencesIn(bake, "disk write FAILED"), 0) << bake;

  const std::size_t queueStart = out.find("render-status=");
  ASSERT_NE(queueStart, std::string::npos) << out;
  const std::string render = out.substr(bakeEnd, queueStart - bakeEnd + 16);
  const std::string queue = out.substr(queueStart);
  EXPECT_TRUE(std::regex_search(queue, std::regex("render queue: bake failed: Velmoran: the bake is incomplete: "
                                                  "[0-9]+ of 12 frames written \\(frames 0-[0-9]+\\); frames [0-9]+-11 "
                                                  "could not be written \\(No space left on device\\)")))
      << queue;
  EXPECT_LT(queue.find("render queue: bake failed"), queue.find("render queue: item 1")) << queue;
  EXPECT_NE(render.find("render-status=0"), std::string::npos) << render;
  const std::string reason = "frame " + std::to_string(written) +
                             " is not in the bake and renders live: the bake is incomplete because frames could not "
                             "be written (frames " +
                             std::to_string(written) + "-11: No space left on device)";
  EXPECT_NE(render.find(reason), std::string::npos) << render;
  EXPECT_EQ(render.find("interrupted bake"), std::string::npos) << render;
}

// A composition one pixel wider than the GPU's textures: no frame renders, so none is stored,
// and the bake fails naming the frames and why; a render then says why they render live.
TEST(SampleBake, ABakeWhoseFramesTheGpuCannotRenderFails) {
  const testsupport::ScratchFolder scratch("velmoran_sample_bake_wide");
  const std::string dir = scratch.string();
  const std::string logs = dir + "/logs";
  std::ifstream in(std::string(VELMORAN_SAMPLES_DIR) + "/bake_small.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string size = "\"width\": 160, \"height\": 90";
  ASSERT_NE(text.find(size), std::string::npos);
  text.replace(text.find(size), size.size(), "\"width\": 16385, \"height\": 4");
  const std::string comp = dir + "/wide.json";
  std::ofstream(comp) << text;

  int status = 0;
  const std::string bake = runProgram(hostCommand(logs, "bake '" + comp + "'"), &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << bake;
  EXPECT_EQ(bake.find("bake finished"), std::string::npos) << bake;
  EXPECT_NE(bake.find("bake failed: Velmoran: the bake is incomplete: 0 of 12 frames written; frames 0-11 could not "
                      "be rendered (frame larger than the GPU's texture size limit)"),
            std::string::npos)
      << bake;

  const std::string render =
      runProgram(hostCommand(logs, "render '" + comp + "' --frames 1-1 --out '" + dir + "/frames'"), &status);
  EXPECT_NE(render.find("frame 1 is not in the bake and renders live: the bake is incomplete because frames could "
                        "not be rendered (frames 0-11: frame larger than the GPU's texture size limit)"),
            std::string::npos)
      << render;
}

}  // namespace
