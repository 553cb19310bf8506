// The render loop: the pattern effect in its shared library rendered through pre-render and
// render into PNG and OpenEXR files, read back with the same libraries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ae/cli/commands.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/image_files.h"
#include "platform/ae/host/smart_render.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// 8 x 4 pixels at 24 fps over one second; "Red" ramps from 0 to 1 over it.
std::string patternComp(bool fail, bool plate = false) {
  return std::string(R"({"project": {"bit_depth": 16},
    "composition": {"name": "Pat tern", "width": 8, "height": 4, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0.5]}}],
    "effects": [{"effect": "Pattern", "layer": "Plate", "params": {
      "Red": {"keyframes": [{"time": 0, "value": 0}, {"time": 1, "value": 1}]}, "Fail": )") +
         (fail ? "true" : "false") + (plate ? ", \"Plate\": true" : "") + "}}]}";
}

std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// The pattern's channels in 0..1 at a pixel: red, green, blue.
struct Expect {
  double red, green, blue;
};
Expect expected(int32_t frame, int32_t x) {
  const double blue8 = std::lround(0.5 * 255) / 255.0;  // the solid is stored at 8 bits
  return {frame / 24.0, x / 7.0, blue8};
}

aehost::RenderOptions options(const std::string& file, const std::string& out, int first, int last, int depth) {
  aehost::RenderOptions o;
  o.file = file;
  o.plugin = VELMORAN_PATTERN_EFFECT;
  o.outDir = out;
  o.firstFrame = first;
  o.lastFrame = last;
  o.depth = depth;
  return o;
}

TEST(RenderLoop, WritesThePatternAsPngAndExr) {
  const std::string comp = writeFile("pattern.json", patternComp(false));
  const std::string out = ::testing::TempDir() + "/pattern_out";
  fs::remove_all(out);
  std::vector<std::string> lines;
  auto progress = [&](const std::string& l) { lines.push_back(l); };
  aehost::runRenderCommand(options(comp, out, 11, 12, 8), progress);
  aehost::runRenderCommand(options(comp, out, 12, 12, 0), progress);  // the project's 16 bits
  aehost::runRenderCommand(options(comp, out, 6, 6, 32), progress);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("frame 11 -> " + out + "/Pat_tern_0011.png (", 0), 0u) << lines[0];

  const auto png8 = aehost::readPng(out + "/Pat_tern_0012.png");
  ASSERT_EQ(png8->width(), 8);
  ASSERT_EQ(png8->height(), 4);
  // 16-bit output overwrote frame 12; frame 11 is still the 8-bit file.
  const auto eight = aehost::readPng(out + "/Pat_tern_0011.png");
  for (int32_t x = 0; x < 8; ++x) {
    const Expect e = expected(11, x);
    const PF_PixelFloat p = eight->get(x, 2);
    EXPECT_EQ(std::lround(p.red * 255), std::lround(e.red * 255)) << x;
    EXPECT_EQ(std::lround(p.green * 255), std::lround(e.green * 255)) << x;
    EXPECT_EQ(std::lround(p.blue * 255), std::lround(e.blue * 255)) << x;
    EXPECT_EQ(p.alpha, 1.0f);
  }
  const auto deep = aehost::readPng(out + "/Pat_tern_0012.png", PF_PixelFormat_ARGB128);
  for (int32_t x = 0; x < 8; ++x) {
    const Expect e = expected(12, x);
    const PF_PixelFloat p = deep->get(x, 1);
    // 16-bit channels at full scale 32768, widened to 65535 in the file.
    auto file16 = [](double v) {
      const long c = std::lround(v * 32768);
      return c >= 32768 ? 65535L : (c * 65535 + 16384) / 32768;
    };
    EXPECT_EQ(std::lround(p.red * 65535), file16(e.red)) << x;
    EXPECT_EQ(std::lround(p.green * 65535), file16(e.green)) << x;
    EXPECT_EQ(std::lround(p.alpha * 65535), 65535);
  }
  const auto exr = aehost::readExr(out + "/Pat_tern_0006.exr");
  ASSERT_EQ(exr->width(), 8);
  for (int32_t x = 0; x < 8; ++x) {
    const Expect e = expected(6, x);
    const PF_PixelFloat p = exr->get(x, 3);
    EXPECT_FLOAT_EQ(p.red, static_cast<float>(e.red));
    EXPECT_FLOAT_EQ(p.green, static_cast<float>(e.green));
    EXPECT_FLOAT_EQ(p.blue, static_cast<float>(e.blue));
    EXPECT_FLOAT_EQ(p.alpha, 1.0f);
  }
}

// 8 x 4: the pattern at red 0.75 and the given coverage on a black solid, over nothing (no
// background) or, with `plate`, over a grey solid of 0.25 beneath the effect's layer.
std::string thinEdgeComp(double alpha, bool plate) {
  return R"({"composition": {"name": "Edge", "width": 8, "height": 4, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Fx", "kind": "solid", "source": {"color": [0, 0, 0]}})" +
         std::string(plate ? R"(, {"name": "Plate", "kind": "solid", "source": {"color": [0.25, 0.25, 0.25]}})" : "") +
         R"(], "effects": [{"effect": "Pattern", "layer": "Fx", "params": {"Red": 0.75, "Alpha": )" +
         std::to_string(alpha) + "}}]}";
}

// A compositor puts a 32-bit frame over its plate with the standard "over" (the file's colour
// plus the plate times one minus alpha, OpenEXR's colour being premultiplied): that must give
// what the host's own composite over the same plate gives. Straight colour in the file would
// add the effect's full colour at every thin edge.
TEST(RenderLoop, AFloatFrameOverAPlateGivesTheHostsCompositeOverIt) {
  const testsupport::ScratchFolder scratch("velmoran_exr_over");
  const double plate = std::lround(0.25 * 255) / 255.0;  // the solid is stored at 8 bits
  struct Case {
    const char* what;
    double alpha;
    bool layerOnly;
  };
  const Case cases[] = {
      {"a thin edge, composited over no background", 0.000177, false},
      {"a thin edge, the layer alone", 0.000177, true},
      {"half covered, composited over no background", 0.5, false},
      {"fully covered, the layer alone", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = (scratch / (std::string(c.layerOnly ? "layer" : "comp") + std::to_string(c.alpha))).string();
    const std::string bare = dir + "/bare.json", withPlate = dir + "/plate.json";
    fs::create_directories(dir);
    std::ofstream(bare) << thinEdgeComp(c.alpha, false);
    std::ofstream(withPlate) << thinEdgeComp(c.alpha, true);
    aehost::RenderOptions o = options(bare, dir + "/bare", 0, 0, 32);
    o.layerOnly = c.layerOnly;
    aehost::runRenderCommand(o, [](const std::string&) {});
    aehost::runRenderCommand(options(withPlate, dir + "/plate", 0, 0, 32), [](const std::string&) {});
    const auto file = aehost::readExr(dir + "/bare/Edge_0000.exr");
    const auto host = aehost::readExr(dir + "/plate/Edge_0000.exr");
    ASSERT_EQ(file->width(), 8);
    for (int32_t x = 0; x < 8; ++x) {
      const PF_PixelFloat p = file->get(x, 1), h = host->get(x, 1);
      EXPECT_NEAR(p.alpha, c.alpha, 1e-6) << x;
      EXPECT_NEAR(p.red + (1 - p.alpha) * plate, h.red, 1e-5) << x;
      EXPECT_NEAR(p.green + (1 - p.alpha) * plate, h.green, 1e-5) << x;
      EXPECT_NEAR(p.blue + (1 - p.alpha) * plate, h.blue, 1e-5) << x;
      EXPECT_FLOAT_EQ(h.alpha, 1.0f);
    }
    // The issue's pixel: colour 0.75 at alpha 0.000177 over 0.25 grey stays grey.
    const PF_PixelFloat edge = file->get(0, 0);
    EXPECT_NEAR(edge.red + (1 - edge.alpha) * plate, 0.75 * c.alpha + (1 - c.alpha) * plate, 1e-5);
  }
}

TEST(RenderLoop, ChecksOutInputAndOutputAndFreesThePreRenderData) {
  aehost::Composition comp = aehost::parseComposition(patternComp(false), "pattern.json");
  aehost::Host host;
  aehost::EffectInstance& fx =
      aehost::instantiateEffect(host, aehost::loadEffectModule(VELMORAN_PATTERN_EFFECT), comp, 0);
  host.calls().record(true);
  const aehost::FrameRender r = aehost::renderFrame(fx, 12 * comp.comp.timeStep, 8);
  ASSERT_EQ(r.err, PF_Err_NONE) << fx.lastError();
  EXPECT_EQ(r.checkoutIds, std::vector<int32_t>{0});
  EXPECT_TRUE(r.preRenderData);
  EXPECT_EQ(r.unbalancedCheckins, 0);
  EXPECT_EQ(r.guidMix.size(), 4u);
  EXPECT_EQ(host.calls().log(), (std::vector<std::string>{"checkout_layer", "checkout_layer_pixels", "checkout_output"}));
  EXPECT_EQ(fx.outstandingCheckouts(), 0u);
}

TEST(RenderLoop, InjectedFailuresReachTheEffectAndEndTheFrame) {
  struct Case {
    const char* call;
    const char* step;
  };
  for (const Case c : {Case{"checkout_layer", "pre-render"}, Case{"checkout_layer_pixels", "render"},
                       Case{"checkout_output", "render"}}) {
    aehost::Composition comp = aehost::parseComposition(patternComp(false), "pattern.json");
    aehost::Host host;
    aehost::EffectInstance& fx =
        aehost::instantiateEffect(host, aehost::loadEffectModule(VELMORAN_PATTERN_EFFECT), comp, 0);
    host.calls().failAt(c.call, PF_Err_OUT_OF_MEMORY);
    const aehost::FrameRender r = aehost::renderFrame(fx, 0, 8);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY) << c.call;
    EXPECT_EQ(r.failedStep, c.step) << c.call;
    EXPECT_EQ(aehost::renderFrame(fx, 0, 8).err, PF_Err_NONE) << c.call << ": only the first call fails";
  }
}

std::string run(const std::string& args, int* status) {
  return runProgram(std::string(VELMORAN_HOST_PROGRAM) + " " + args, status);
}

TEST(RenderProgram, FailingRenderExitsWithTheEffectsMessage) {
  const std::string comp = writeFile("pattern_fail.json", patternComp(true));
  const std::string out = ::testing::TempDir() + "/pattern_fail_out";
  int status = 0;
  const std::string text =
      run("render '" + comp + "' --frames 0-2 --out '" + out + "' --plugin '" VELMORAN_PATTERN_EFFECT "'", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("frame 0: the effect's render failed (error 512): pattern effect: asked to fail"), std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(out + "/Pat_tern_0000.png"));
}

// A frame the effect could not produce, drawn but reported as an error, stops the render with
// a non-zero exit that names it; the frames before it stay, the failed one is not written.
TEST(RenderProgram, AFrameTheEffectReportedFailedStopsTheRender) {
  const std::string comp = writeFile("pattern_plate.json", patternComp(false, true));
  const std::string out = ::testing::TempDir() + "/pattern_plate_out";
  fs::remove_all(out);
  int status = 0;
  const std::string text =
      run("render '" + comp + "' --frames 0-4 --out '" + out + "' --plugin '" VELMORAN_PATTERN_EFFECT "'", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
  EXPECT_NE(text.find("frame 2: the effect reported an error: pattern effect: frame 2 not rendered"), std::string::npos)
      << text;
  EXPECT_TRUE(fs::exists(out + "/Pat_tern_0001.png"));
  EXPECT_FALSE(fs::exists(out + "/Pat_tern_0002.png"));
  EXPECT_EQ(text.find("frame 3 -> "), std::string::npos) << "the render stops at the failed frame\n" << text;
}

// An output folder that cannot hold the frames fails the command before any frame renders,
// with the reason named.
TEST(RenderLoop, AnOutputFolderThatCannotHoldTheFramesFailsFirst) {
  const std::string comp = writeFile("pattern_folder.json", patternComp(false));
  const std::string file = writeFile("not_a_folder", "x");
  const std::string readOnly = ::testing::TempDir() + "/read_only_out";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string out;
    std::string says;
  };
  std::vector<Case> cases = {{file, "the output folder " + file + " is a file, not a folder"},
                             {file + "/frames", "cannot create the output folder " + file + "/frames: Not a directory"}};
  // The superuser writes into a read-only folder anyway; /proc takes no new files from anyone.
  if (::geteuid() != 0) cases.push_back({readOnly, "cannot write into the output folder " + readOnly + ": Permission denied"});
  else cases.push_back({"/proc/velmoran-frames", "cannot create the output folder /proc/velmoran-frames: "});
  for (const Case& c : cases) {
    int frames = 0;
    try {
      aehost::runRenderCommand(options(comp, c.out, 0, 1, 8), [&](const std::string&) { ++frames; });
      ADD_FAILURE() << c.out << ": the render went on";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
    EXPECT_EQ(frames, 0) << c.out;
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

// A composition refused before its first frame (here a mistyped parameter name) leaves no
// output folder behind, though the folder was tried first; a render that writes frames makes it.
TEST(RenderLoop, ACompositionRefusedBeforeItsFirstFrameLeavesNoOutputFolder) {
  std::string text = patternComp(false);
  text.replace(text.find("\"Red\""), 5, "\"Rde\"");
  const std::string bad = writeFile("pattern_refused.json", text);
  const std::string out = ::testing::TempDir() + "/pattern_refused_out/frames";
  fs::remove_all(::testing::TempDir() + "/pattern_refused_out");
  EXPECT_THROW(aehost::runRenderCommand(options(bad, out, 0, 0, 8), [](const std::string&) {}), std::runtime_error);
  EXPECT_FALSE(fs::exists(::testing::TempDir() + "/pattern_refused_out")) << "no folder made for no frame";
  aehost::runRenderCommand(options(writeFile("pattern_made.json", patternComp(false)), out, 0, 0, 8),
                           [](const std::string&) {});
  EXPECT_TRUE(fs::exists(out + "/Pat_tern_0000.png"));
  fs::remove_all(::testing::TempDir() + "/pattern_refused_out");
}

// Render pressed with two compositions queued (and a third left unqueued, which is not
// counted): the effect bakes each of its instances first, and each baked frame's line names the
// composition, and the layer where it holds several.
TEST(RenderLoop, TheQueuesBakeLinesNameTheCompositionAndTheLayer) {
  const std::string comp = writeFile("pattern_queue.json", R"({
    "project": {"render_queue": [{"composition": "Pat tern"}, {"composition": "Inner"},
                                 {"composition": "Spare", "status": "unqueued"}]},
    "composition": {"name": "Pat tern", "width": 8, "height": 4, "frame_rate": 24, "duration": 0.125},
    "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0.5]}}],
    "effects": [{"effect": "Pattern", "layer": "Plate"}],
    "compositions": [{"composition": {"name": "Inner", "width": 8, "height": 4, "frame_rate": 24, "duration": 0.125},
      "layers": [{"name": "Left", "kind": "solid", "source": {"color": [0, 0, 0.5]}},
                 {"name": "Right", "kind": "solid", "source": {"color": [0, 0, 0.5]}}],
      "effects": [{"effect": "Pattern", "layer": "Left"}, {"effect": "Pattern", "layer": "Right"}]},
     {"composition": {"name": "Spare", "width": 8, "height": 4, "frame_rate": 24, "duration": 0.125},
      "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0.5]}}]}]})");
  const std::string out = ::testing::TempDir() + "/pattern_queue_out";
  aehost::RenderOptions o = options(comp, out, 0, 2, 8);
  o.queue = true;
  std::vector<std::string> lines;
  aehost::runRenderCommand(o, [&](const std::string& l) { lines.push_back(l); });
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "render queue: Render pressed (2 item(s))"), 1) << all;
  for (const std::string about : {", composition \"Pat tern\"", ", composition \"Inner\", layer \"Left\"",
                                  ", composition \"Inner\", layer \"Right\""})
    for (int f = 0; f < 3; ++f) {
      const std::string head = "render queue: frame " + std::to_string(f) + " of 3 done (";
      const std::string tail = " ms)" + about;
      int found = 0;
      for (const std::string& l : lines)
        found += l.rfind(head, 0) == 0 && l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
      EXPECT_EQ(found, 1) << head << "..." << about << "\n" << all;
    }
  EXPECT_TRUE(fs::exists(out + "/Inner_0002.png")) << all;
}

TEST(BakeProgram, OneProgressLinePerFrameAndACancel) {
  const std::string comp = writeFile("pattern_bake.json", patternComp(false));
  const std::string plugin = " --plugin '" VELMORAN_PATTERN_EFFECT "'";
  int status = 0;
  std::string text = run("bake '" + comp + "'" + plugin, &status);
  EXPECT_EQ(status, 0) << text;
  for (int f : {0, 1, 22, 23})
    EXPECT_NE(text.find("frame " + std::to_string(f) + " of 24 done ("), std::string::npos) << f << "\n" << text;
  EXPECT_EQ(text.find("frame 24 of"), std::string::npos) << text;
  EXPECT_NE(text.find("bake finished: 24 frames stored"), std::string::npos) << text;

  text = run("bake '" + comp + "' --cancel-at 5" + plugin, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("frame 4 of 24 done"), std::string::npos) << text;
  EXPECT_EQ(text.find("frame 5 of 24 done"), std::string::npos) << text;
  EXPECT_NE(text.find("bake cancelled at frame 5"), std::string::npos) << text;
}

// A bake that stops before its first frame says so once, as its last line, and fails.
TEST(BakeProgram, ABakeOfNoFrameFailsWithoutSayingItFinished) {
  std::string shorter = patternComp(false);
  const std::string second = "\"duration\": 1}";
  shorter.replace(shorter.find(second), second.size(), "\"duration\": 0.01}");  // less than a frame
  const std::string comp = writeFile("pattern_bake_none.json", shorter);
  int status = 0;
  const std::string text = run("bake '" + comp + "' --plugin '" VELMORAN_PATTERN_EFFECT "'", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
  EXPECT_EQ(text.find("bake finished"), std::string::npos) << text;
  EXPECT_NE(text.find("bake failed: the effect baked nothing (see the warnings above or its log for why)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("baked nothing", text.find("baked nothing") + 1), std::string::npos) << "said once\n" << text;
}

// The effect's warnings show and are summed up, its info lines only with --verbose, and
// --strict turns a warned run into exit status 3.
TEST(RenderProgram, WarningsShowApartFromInfoLinesAndStrictFailsTheRun) {
  const std::string comp = writeFile("pattern_warn.json", patternComp(false));
  const std::string out = ::testing::TempDir() + "/pattern_warn_out";
  const std::string args = "render '" + comp + "' --frames 0-4 --out '" + out + "' --plugin '" VELMORAN_PATTERN_EFFECT "'";
  int status = 0;
  std::string text = run(args, &status);
  EXPECT_EQ(status, 0) << text;
  // A warning shows as its message: its level, thread, source site and tag are the log file's.
  // It shows once; its repeats at the next frames are counted for the summary.
  EXPECT_NE(("\n" + text).find("\nred 0.000 is almost off\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("red 0.042"), std::string::npos) << text;
  EXPECT_EQ(text.find("[PATTERN]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[warn]"), std::string::npos) << text;
  EXPECT_EQ(text.find("pattern.cpp"), std::string::npos) << text;
  EXPECT_EQ(text.find("[PATTERN] frame at"), std::string::npos) << "info lines stay in the log\n" << text;
  EXPECT_NE(text.find("the effect reported 1 problem"), std::string::npos) << text;
  EXPECT_NE(text.find("  red 0.000, 0.042, 0.083 is almost off  (3 times)"), std::string::npos) << text;
  EXPECT_NE(text.find("frame 4 -> "), std::string::npos) << "the run goes on\n" << text;

  text = run(args + " --strict", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << text;
  text = run(args + " --verbose", &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[PATTERN] frame at"), std::string::npos) << text;
  EXPECT_NE(text.find("[warn] [thread 1] [pattern.cpp:1:render] [PATTERN] red 0.042 is almost off"), std::string::npos)
      << "--verbose shows lines as logged\n" << text;

  const std::string quiet = writeFile("pattern_quiet.json", patternComp(false));
  text = run("render '" + quiet + "' --frames 10-11 --out '" + out + "' --strict --plugin '" VELMORAN_PATTERN_EFFECT "'", &status);
  EXPECT_EQ(status, 0) << "no warning, no failure\n" << text;
  EXPECT_EQ(text.find("problem"), std::string::npos) << text;
}

// The effect's last lines come from its exit handler, after set-down and after the run's
// summary: its info line stays off standard error unless --verbose, its warning shows, in
// every command that drives the effect.
TEST(RenderProgram, InfoLinesWrittenAsTheProcessExitsShowOnlyWithVerbose) {
  const std::string comp = writeFile("pattern_exit.json", patternComp(false));
  const std::string out = ::testing::TempDir() + "/pattern_exit_out";
  const std::string plugin = " --plugin '" VELMORAN_PATTERN_EFFECT "'";
  const std::string info = "[PATTERN] released 3 anchors at exit";
  const std::string warning = "\none buffer left at exit\n";  // shown without the log's tag
  const std::string events = writeFile("pattern_exit_events.json", "[]");
  const std::string commands[] = {"render '" + comp + "' --frames 10 --out '" + out + "'" + plugin,
                                  "bake '" + comp + "'" + plugin, "params '" + comp + "' --time 0" + plugin,
                                  "ui '" + comp + "' --events '" + events + "' --out '" + out + "/ui'" + plugin};
  for (const std::string& command : commands) {
    int status = 0;
    std::string text = run(command, &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find(info), std::string::npos) << command << "\n" << text;
    EXPECT_NE(("\n" + text).find(warning), std::string::npos) << command << "\n" << text;
    text = run(command + " --verbose", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(info), std::string::npos) << command << "\n" << text;
  }
}

TEST(RenderProgram, ParamsListNeedsNoComposition) {
  int status = 0;
  const std::string text = run("params --list --plugin '" VELMORAN_PATTERN_EFFECT "'", &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("#1  Red  [float slider]"), std::string::npos) << text;
  EXPECT_NE(text.find("#2  Fail  [checkbox]  true or false, default false\n"), std::string::npos) << text;
  // A parameter registered invisible is marked so; the others are not.
  EXPECT_NE(text.find("\n#5  Retired  [checkbox]  true or false, default false  (invisible)\n"), std::string::npos)
      << text;
  for (const char* visible : {"\n#1  Red  ", "\n#2  Fail  ", "\n#3  Plate  ", "\n#4  Alpha  "}) {
    const std::size_t at = text.find(visible);
    ASSERT_NE(at, std::string::npos) << visible << "\n" << text;
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    EXPECT_EQ(line.find("invisible"), std::string::npos) << line;
  }
}

TEST(RenderProgram, CommandLineMistakesAreExplained) {
  const std::string comp = writeFile("pattern_ok.json", patternComp(false));
  const std::string plugin = " --plugin '" VELMORAN_PATTERN_EFFECT "'";
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--help", "render   render frames"},
      {"render --help", "--frames A-B"},
      {"render --help", "colour\npremultiplied by alpha in OpenEXR files"},
      {"params --help", "--time SECONDS"},
      {"params '" + comp + "' --time abc" + plugin, "--time takes a number of seconds, not \"abc\""},
      {"params '" + comp + "' --time 1" + plugin, "the time 1 s lies outside the composition (0 to 1 s)"},
      {"render '" + comp + "' --frames 20-30 --out /tmp/x" + plugin,
       "the frames 20-30 lie outside the composition (frames 0-23)"},
      {"render '" + comp + "' --frames 3-1 --out /tmp/x" + plugin, "--frames takes A-B or A"},
      {"render '" + comp + "' --frames 0 --out /tmp/x --depth 12" + plugin, "--depth is 8, 16 or 32"},
      {"render '" + comp + "' --frames 0 --out /tmp/x --effect x" + plugin, "counting the composition's \"effects\" list from 0"},
      {"render '" + comp + "' --frames 0 --out /tmp/x --effect 3" + plugin, "has no effect number 3 (effects are numbered from 0 in its \"effects\" list, which holds 1)"},
      {"render '" + comp + "' --frames 0" + plugin, "render needs --out"},
      {"bake --help", "--cancel-at F"},
      {"bake '" + comp + "' --cancel-at x" + plugin, "--cancel-at takes a frame number from 0, not \"x\""},
      {"bake" + plugin, "bake needs a composition file"},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string text = run(c.args, &status);
    EXPECT_NE(text.find(c.says), std::string::npos) << c.args << "\n" << text;
    const bool help = c.args.find("--help") != std::string::npos;
    EXPECT_EQ(status == 0, help) << c.args;
  }
}

}  // namespace
