// A bake followed by renders through the host's two-pass protocol: every baked frame is served
// from disk without a simulation step and equals the live render of that frame bit for bit; a
// moved emitter layer or a render at another depth is not served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ae/host/smart_render.h"
#include "solver/grid/FlowGrid.h"
#include "src/ae/frames/smart_render_paths.h"
#include "tests/ae/frames/bake_run_fixture.h"

namespace {

using namespace baketest;

// The grid table with its simulate calls counted.
int& simulateCalls() {
  static int n = 0;
  return n;
}
FlowGridInterface* countingGrid() {
  static FlowGridInterface table = [] {
    FlowGridInterface t = *FlowGetGridInterface();
    t.simulate = [](FlowContext* c, FlowGrid* g, const FlowGridParamsDesc* d, FlowUint f) {
      ++simulateCalls();
      FlowGetGridInterface()->simulate(c, g, d, f);
    };
    return t;
  }();
  return &table;
}

// A shape layer with a closed square mask drives emitter 1 as a layer mesh.
const std::string kBlob =
    R"({"id": 3, "name": "Blob", "kind": "shape", "3d": true, "transform": {"position": [16, 9, 0]},
        "masks": [{"closed": true, "vertices": [[-4, -4], [4, -4], [4, 4], [-4, 4]]}]},)";
const std::string kMeshEmitter =
    R"x(, "Emitter 1 > Type": "Layer / Mesh (beta)", "Emitter 1 > 3D Layer | 3D Object": "Blob")x";

class BakeThenRender : public BakeHost {
 protected:
  void TearDown() override {
    if (Global::instance && Global::get().renderer) Global::get().renderer->flowEngine->gridInterface = FlowGetGridInterface();
    BakeHost::TearDown();
  }

  void countSteps() {
    Global::get().renderer->flowEngine->gridInterface = countingGrid();
    simulateCalls() = 0;
  }

  // The frame's pixel rows as the file stores them (top first, no padding).
  static std::vector<uint8_t> rows(const aehost::World& w) {
    const PF_EffectWorld& v = w.view();
    const std::size_t len = static_cast<std::size_t>(v.width) * PF_BytesPerPixel(v.pixel_format);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < v.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(v.data) + static_cast<std::ptrdiff_t>(y) * v.rowbytes;
      out.insert(out.end(), row, row + len);
    }
    return out;
  }

  std::vector<uint8_t> render(int32_t frame, int depth = 8) {
    const aehost::FrameRender r = aehost::renderFrame(*fx, frame * host.comp.timeStep, depth);
    EXPECT_EQ(r.err, PF_Err_NONE) << r.failedStep << " " << fx->lastMessage();
    return r.output ? rows(*r.output) : std::vector<uint8_t>{};
  }

  std::vector<uint8_t> storedRows(int32_t frame) {
    std::vector<uint8_t> b = readBytes(smoke::bake::framePath(bakeId, frame));
    return b.size() > 32 ? std::vector<uint8_t>(b.begin() + 32, b.end()) : std::vector<uint8_t>{};
  }
};

TEST_F(BakeThenRender, BakedFramesAreServedWithoutSimulationAndEqualTheLiveRender) {
  // The bake stores the simulation's picture; the wireframe a live render draws over it is off.
  load(8, 4, kBlob, kMeshEmitter + R"(, "Emitter 1 > Model Display": "Off")");
  ASSERT_EQ(bake(), PF_Err_NONE);
  ASSERT_EQ(logLines("[BAKE] DONE: wrote 4/4").size(), 1u);

  countSteps();
  std::vector<std::vector<uint8_t>> served;
  for (int32_t f : {2, 0, 3, 1}) {  // any order: the queue may ask so
    served.push_back(render(f));
    EXPECT_EQ(served.back(), storedRows(f)) << "frame " << f;
  }
  EXPECT_EQ(simulateCalls(), 0) << "every frame came from disk";
  EXPECT_EQ(logLines("served from disk").size(), 4u);
  bool drawn = false;
  for (uint8_t b : storedRows(3)) drawn |= b != 0;
  EXPECT_TRUE(drawn) << "the emitter shows in the baked frame";

  // The same frames live, in order, with the bake gone.
  smoke::bake::clear(bakeId);
  const int32_t order[] = {2, 0, 3, 1};
  std::vector<std::vector<uint8_t>> live(4);
  for (int32_t f = 0; f < 4; ++f) live[f] = render(f);
  EXPECT_GT(simulateCalls(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(served[i], live[order[i]]) << "frame " << order[i] << " bit for bit";
}

// Frames the GPU could not render are frames the bake did not store: it ends incomplete, tells
// the host which frames and why, records it, and a later render of such a frame says so.
struct RenderFault {
  const char* name;
  void (*fail)(Renderer&);
  const char* why;
};

class BakeRenderFault : public BakeThenRender, public ::testing::WithParamInterface<RenderFault> {};

TEST_P(BakeRenderFault, FramesTheGpuDidNotRenderAreNotStoredAndTheBakeFails) {
  load(8, 4, kBlob, kMeshEmitter);
  Renderer& renderer = *Global::get().renderer;
  const auto timeout = renderer.mapTimeout;
  const uint32_t limit = renderer.maxTextureSize;
  host.services.onDialogProgress = [&](int32_t count, int32_t) {
    if (count == 2) GetParam().fail(renderer);  // from frame 2 on
  };
  PF_OutData out{};
  const PF_Err err = bake(&out);
  host.services.onDialogProgress = nullptr;
  renderer.mapTimeout = timeout;
  renderer.maxTextureSize = limit;
  ASSERT_EQ(err, PF_Err_NONE);

  const std::string why = GetParam().why;
  EXPECT_EQ(namesIn(smoke::bake::bakeDir(bakeId)),
            (std::vector<std::string>{"f000000.vbf", "f000001.vbf", "owner", "state"}));
  EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) << "the host shows it";
  EXPECT_EQ(std::string(out.return_msg), "Velmoran: the bake is incomplete: 2 of 4 frames written (frames 0-1); "
                                         "frames 2-3 could not be rendered (" + why + ")");
  EXPECT_EQ(smoke::bake::unrenderedFrames(bakeId), "frames 2-3: " + why);
  EXPECT_EQ(smoke::bake::unwrittenFrames(bakeId), "");
  EXPECT_EQ(logLines("[BAKE] INCOMPLETE: wrote 2/4 frames").size(), 1u);
  EXPECT_TRUE(logLines("[BAKE] DONE").empty());
  EXPECT_EQ(logLines("[BAKE] frame 2 could not be rendered (" + why + ")").size(), 1u) << "once, not per frame";

  render(3);
  EXPECT_EQ(logLines("frame 3 is not in the bake and renders live: the bake is incomplete because frames could "
                     "not be rendered (frames 2-3: " + why + ")")
                .size(),
            1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BakeRenderFault,
    ::testing::Values(RenderFault{"ReadBackNeverMaps", [](Renderer& r) { r.mapTimeout = std::chrono::milliseconds(0); },
                                  "read-back failed"},
                      RenderFault{"LargerThanTheGpuTextures", [](Renderer& r) { r.maxTextureSize = 16; },
                                  "frame larger than the GPU's texture size limit"}),
    [](const ::testing::TestParamInfo<RenderFault>& info) { return std::string(info.param.name); });

// A bake of three frames, then frame 1 served from it without a simulation step.
class BakeNotServed : public BakeThenRender {
 protected:
  void TearDown() override {
    logger::set_min_level(logger::lvl::info);  // the default, for the tests after this one
    BakeThenRender::TearDown();
  }
  void bakeAndServe() {
    load(8, 3, kBlob, kMeshEmitter);
    logger::set_min_level(logger::lvl::debug);  // the reasons of misses are debug lines
    smoke::bake::detail::resetMissLogBudgetForTest();  // a process logs only its first few
    ASSERT_EQ(bake(), PF_Err_NONE);
    countSteps();
    render(1);
    ASSERT_EQ(simulateCalls(), 0);
  }
};

TEST_F(BakeNotServed, ARenderAtAnotherDepthIsNotServed) {
  bakeAndServe();
  render(1, 16);
  EXPECT_GT(simulateCalls(), 0) << "a 16-bit request misses an 8-bit bake";
  EXPECT_FALSE(logLines("(dims/format)").empty());
}

// The miss line names why the bake did not serve the frame and what completes or renews it,
// never a button the host may not have.
TEST_F(BakeThenRender, AnInterruptedBakeSaysItIsIncompleteAndABakeCompletesIt) {
  load(8, 6, kBlob, kMeshEmitter);
  host.services.cancelDialogAtUpdate = 4;  // the update that would start frame 3
  ASSERT_EQ(bake(), PF_Err_NONE);
  render(4);
  const std::vector<std::string> misses = logLines("frame 4 is not in the bake and renders live: ");
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_NE(misses[0].find("the bake is incomplete (frames 0-2 on disk; an interrupted bake keeps the frames it "
                           "finished); baking the composition again completes it"),
            std::string::npos)
      << misses[0];
  EXPECT_EQ(misses[0].find("Render"), std::string::npos) << misses[0];
  EXPECT_EQ(misses[0].find("resolution"), std::string::npos) << misses[0];
}

// After an interrupted bake the live frames' warnings read alike but for their numbers, so that
// a summary of the warnings counts them as one; the fifth says on a line continuing it that no
// more follow, and a new bake starts them over.
TEST_F(BakeThenRender, FramesMissingFromTheBakeAreWarnedOfAFewTimesPerBake) {
  load(8, 8, kBlob, kMeshEmitter);
  host.services.cancelDialogAtUpdate = 3;  // the update that would start frame 2
  ASSERT_EQ(bake(), PF_Err_NONE);
  for (int32_t f = 2; f < 8; ++f) render(f);  // six misses
  const auto numberless = [](std::string text) {
    for (char& c : text)
      if (c >= '0' && c <= '9') c = '#';
    return text;
  };
  std::vector<std::string> misses = logLines("warnBakeMiss] ");
  ASSERT_EQ(misses.size(), 5u);
  for (std::size_t i = 0; i < misses.size(); ++i) {
    EXPECT_EQ(misses[i].rfind("warnBakeMiss] frame " + std::to_string(i + 2) +
                                  " is not in the bake and renders live: the bake is incomplete (frames 0-1 on disk;",
                              0),
              0u)
        << misses[i];
    EXPECT_EQ(numberless(misses[i]), numberless(misses[0])) << "one warning, counted once";
  }
  EXPECT_EQ(logLines("(further frames missing from the bake are not reported until the next bake)").size(), 1u);

  host.services.cancelDialogAtUpdate = host.services.dialogUpdates + 3;
  ASSERT_EQ(bake(), PF_Err_NONE);
  render(5);
  misses = logLines("warnBakeMiss] ");
  ASSERT_EQ(misses.size(), 6u);
  EXPECT_EQ(misses[5].rfind("warnBakeMiss] frame 5 is not in the bake", 0), 0u) << misses[5];
}

// A frame file that is not whole is damaged, whatever else it differs in: the frame renders
// live and its warning says so, not that it was made with other settings.
TEST_F(BakeThenRender, ADamagedBakedFrameRendersLiveAndSaysTheFileIsDamaged) {
  load(8, 3, kBlob, kMeshEmitter);
  ASSERT_EQ(bake(), PF_Err_NONE);
  const fs::path file = smoke::bake::framePath(bakeId, 1);
  const std::vector<uint8_t> whole = readBytes(file);
  ASSERT_GT(whole.size(), 40u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"wrong magic", whole}, {"short body", whole}, {"trailing bytes", whole},
                             {"short header", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)},
                             {"cut short, with another frame's key", whole}};
  cases[0].bytes[0] = 'X';
  cases[1].bytes.resize(whole.size() - 7);
  cases[2].bytes.push_back(0);
  cases[4].bytes.resize(whole.size() - 7);
  cases[4].bytes[24] ^= 0xff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmoran::resetBakeMissWarnings();  // only a bake's first few misses are warned of
    writeBytes(file, c.bytes);
    const std::size_t before = logLines("warnBakeMiss] ").size();
    const std::size_t served = logLines("served from disk").size();
    EXPECT_FALSE(render(1).empty());
    EXPECT_EQ(logLines("served from disk").size(), served) << "rendered live";
    const std::vector<std::string> misses = logLines("warnBakeMiss] ");
    ASSERT_EQ(misses.size(), before + 1);
    EXPECT_NE(misses.back().find("frame 1 cannot be served from the bake and renders live: the baked frame file is "
                                 "damaged; baking the composition again replaces it"),
              std::string::npos)
        << misses.back();
    EXPECT_EQ(misses.back().find("other settings"), std::string::npos) << misses.back();
  }
  // A whole file that only differs in its key is no damage.
  std::vector<uint8_t> other = whole;
  other[24] ^= 0xff;
  writeBytes(file, other);
  velmoran::resetBakeMissWarnings();
  render(1);
  const std::vector<std::string> misses = logLines("warnBakeMiss] ");
  EXPECT_NE(misses.back().find("frame 1 does not match its baked frame and renders live: the baked frame was made "
                               "with other settings"),
            std::string::npos)
      << misses.back();
}

TEST_F(BakeNotServed, AMovedEmitterLayerIsNotServed) {
  bakeAndServe();
  aehost::SceneLayer* blob = host.scene.byName("Blob");
  ASSERT_NE(blob, nullptr);
  aehost::ParamValue moved;
  moved.num = {20, 9, 0, 0};
  blob->streams[AEGP_LayerStream_POSITION].setConstant(moved);
  const std::vector<uint8_t> after = render(2);
  EXPECT_GT(simulateCalls(), 0) << "the moved layer is another simulation";
  EXPECT_FALSE(logLines("(key)").empty());
  EXPECT_NE(after, storedRows(2));
  const std::vector<std::string> misses = logLines("frame 2 does not match its baked frame and renders live: ");
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_NE(misses[0].find("the baked frame was made with other settings, camera or lights, or at another size or "
                           "depth; baking the composition again replaces it"),
            std::string::npos)
      << misses[0];
}

}  // namespace
