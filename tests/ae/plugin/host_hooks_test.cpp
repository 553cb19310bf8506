// The companion entry, the render-queue monitor, the command hook's auto-bake and the queued
// render of velmoran-host, with the real plug-in library in the stand-in host.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ae/host/image_files.h"
#include "platform/ae/host/smart_render.h"
#include "plugin_host.h"
#include "tests/support/ae/plate_layer.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

int occurrences(const std::string& text, const std::string& what, std::size_t from = 0) {
  int n = 0;
  for (std::size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines of `text` holding both `what` and `also`.
int linesWith(const std::string& text, const std::string& what, const std::string& also) {
  std::istringstream lines(text);
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    n += line.find(what) != std::string::npos && line.find(also) != std::string::npos;
  return n;
}

class HookHost : public PluginHost {
 protected:
  void SetUp() override {
    // The bakes of the run's earlier tests stay below its data folder: each test starts with
    // none, or a render of the same composition would be served from one of them.
    std::filesystem::remove_all(std::filesystem::path(pluginLogFolder()) / "Quorbalt" / "bake");
    env.set("VELMORAN_PURGE_ONLY", nullptr);
    env.set("VELMORAN_NO_AUTOBAKE", nullptr);
    env.set("VELMORAN_LOG_LEVEL", "debug");  // the draft and snapshot lines are debug lines
    host.comp.width = 64;
    host.comp.height = 36;
    host.comp.duration = 0.25;
    aehost::SceneLayer* plate = addPlateLayer(host);
    fx = &add();
    fx->setLayer(plate);
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
    // The smallest block budget holds the plate's plume; the default one would make every
    // fresh session clear sixteen times the memory.
    const std::vector<int> budget = fx->params().match("Block Budget");
    ASSERT_EQ(budget.size(), 1u);
    ASSERT_EQ(fx->setValue(budget[0], aehost::ParamValue{{256, 0, 0, 0}}), PF_Err_NONE);
    host.services.scriptResult = "ok path=";
  }
  // The effect has pre-rendered once, as when the viewer showed a frame.
  void showFrame() {
    const aehost::FrameRender r = aehost::renderFrame(*fx, 0, 8);
    ASSERT_EQ(r.err, PF_Err_NONE) << fx->lastError();
  }
  void queue(AEGP_RenderItemStatus status) { host.services.queue.push_back({7, status}); }
  aehost::EffectInstance* fx = nullptr;
};

TEST_F(HookHost, CompanionEntryRegistersTheQueueMonitorWhoseJobCallbacksLogTheFlag) {
  ASSERT_EQ(host.services.companionsStarted.size(), 1u) << "the host called the companion entry at start";
  ASSERT_EQ(host.services.queueListeners.size(), 1u);
  EXPECT_EQ(host.services.queueListeners[0].plugin, 1001);
  const LogMark log;
  host.forEachQueueListener([](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
    c.AEGP_RQM_RenderJobStarted(&d, 5);
    c.AEGP_RQM_RenderJobItemStarted(&d, 5, 1);
    for (uint64_t f = 0; f < 10; ++f) c.AEGP_RQM_RenderJobItemUpdated(&d, 5, 1, f);
    c.AEGP_RQM_RenderJobItemEnded(&d, 5, 1, AEGP_RQM_FinishedStatus_SUCCEEDED);
    c.AEGP_RQM_RenderJobEnded(&d, 5);
  });
  EXPECT_EQ(log.count("[RQMON] RenderJobStarted job=5  -> g_queueRendering=1 (per-frame snapshot capture suppressed)"), 1);
  EXPECT_EQ(log.count("[RQMON] RenderJobItemStarted job=5 item=1"), 1);
  EXPECT_EQ(log.count("[RQMON] RenderJobItemUpdated job=5 item=1 frame="), 8) << "only the first eight are logged";
  EXPECT_EQ(log.count("[RQMON] RenderJobItemEnded job=5 item=1 status=1"), 1);
  EXPECT_EQ(log.count("[RQMON] RenderJobEnded job=5  -> g_queueRendering=0"), 1);
  EXPECT_TRUE(host.services.failures.empty());
}

TEST_F(HookHost, CompanionEntryWithoutABasicSuiteReturnsOne) {
  const aehost::EffectModule& m = velmoranLibrary();
  ASSERT_NE(m.companion, nullptr);
  EXPECT_EQ(m.companion(nullptr, 13, 28, 5, nullptr), 1);
}

TEST_F(HookHost, RenderPressBeforeAnyPreRenderOrWhileTheQueueRunsBakesNothing) {
  queue(AEGP_RenderItemStatus_QUEUED);
  // Whether anything has pre-rendered is the loaded library's for the whole process: the first
  // press runs in a fresh process, where nothing has yet, whichever tests ran before this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const LogMark first;
        host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
        ::_exit(first.count("[AUTOBAKE] render press") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "nothing pre-rendered in this process yet";
  const LogMark log;
  showFrame();
  host.services.queueState = AEGP_RenderQueueState_PAUSED;
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  host.runCommandHooks(1234);
  EXPECT_EQ(log.count("[AUTOBAKE] render press"), 0);
  EXPECT_TRUE(host.services.failures.empty());
}

TEST_F(HookHost, PurgeOnlyCollectsQueuedInstancesDisposesThemAndPurgesWithoutBaking) {
  showFrame();
  env.set("VELMORAN_PURGE_ONLY", "1");
  queue(AEGP_RenderItemStatus_DONE);
  queue(AEGP_RenderItemStatus_QUEUED);
  const int callsBefore = host.calls().count("AEGP_EffectCallGeneric");
  const std::size_t scriptsBefore = host.services.scripts.size();
  const LogMark log;
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE_ALT);
  EXPECT_EQ(log.count("[AUTOBAKE] render press cmd=2303 @STOPPED"), 1);
  EXPECT_EQ(log.count("[AUTOBAKE] RQ item #0 status=7 (skip)"), 1) << "a finished item is no part of this render";
  EXPECT_EQ(log.count("[AUTOBAKE] RQ item #1 status=3 (active -> scan for Velmoran)"), 1);
  EXPECT_EQ(log.count("[AUTOBAKE] found 1 Velmoran effect instance(s) across queued comps."), 1);
  EXPECT_EQ(log.count("(PURGE_ONLY: no bake -- experiment)"), 1);
  EXPECT_EQ(host.calls().count("AEGP_EffectCallGeneric"), callsBefore);
  EXPECT_EQ(host.services.scripts.size(), scriptsBefore + 1) << "the host's caches were purged";
  EXPECT_TRUE(host.services.effectRefs.empty()) << "every collected reference was disposed of";
}

TEST_F(HookHost, QueueWithoutQueuedItemsNeitherBakesNorFallsBackToTheForegroundComp) {
  showFrame();
  queue(AEGP_RenderItemStatus_UNQUEUED);
  const LogMark log;
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  EXPECT_EQ(log.count("[AUTOBAKE] RQ item #0 status=2 (skip)"), 1);
  EXPECT_EQ(log.count("[AUTOBAKE] RQ walk found 0 queued comps -> skip (no bake)."), 1) << "no foreground fallback";
  EXPECT_EQ(log.count("[AUTOBAKE] no queued comp contains our effect (QuorbaltVelmoran)"), 1);
  EXPECT_EQ(host.calls().count("AEGP_EffectCallGeneric"), 0);
  EXPECT_TRUE(host.services.effectRefs.empty());
}

TEST_F(HookHost, ASelfNestedPrecompositionIsScannedOnce) {
  showFrame();
  env.set("VELMORAN_PURGE_ONLY", "1");
  // A second layer whose source is the composition itself.
  auto nest = std::make_unique<aehost::SceneLayer>();
  nest->id = 4;
  nest->name = "Nest";
  nest->kind = aehost::LayerKind::Footage;
  nest->outPoint = 10;
  nest->source = &host.scene.compItem;
  host.scene.layers.push_back(std::move(nest));
  queue(AEGP_RenderItemStatus_QUEUED);
  const LogMark log;
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  EXPECT_EQ(log.count("[AUTOBAKE] found 1 Velmoran effect instance(s)"), 1);
  EXPECT_TRUE(host.services.effectRefs.empty());
}

// A queued composition whose effect lies `depth` precompositions down: a chain of nested
// compositions, the last one holding a layer with a second instance of the effect.
class NestedHookHost : public HookHost {
 protected:
  void nest(int depth) {
    aehost::SceneItem* inner = nullptr;
    for (int d = depth; d >= 1; --d) {
      auto pc = std::make_unique<aehost::ProjectComp>();
      pc->comp.name = "Nest " + std::to_string(d);
      pc->comp.duration = 1;
      pc->scene.compItem = {100 + d, AEGP_ItemType_COMP, 64, 36, ""};
      auto layer = std::make_unique<aehost::SceneLayer>();
      layer->id = 1;
      layer->outPoint = 1;
      if (inner) {
        layer->kind = aehost::LayerKind::Composition;
        layer->source = inner;
      } else {
        layer->kind = aehost::LayerKind::Solid;
        deepest = layer.get();
      }
      pc->scene.layers.push_back(std::move(layer));
      inner = &pc->scene.compItem;
      host.compositions.push_back(std::move(pc));
    }
    auto top = std::make_unique<aehost::SceneLayer>();
    top->id = 9;
    top->kind = aehost::LayerKind::Composition;
    top->outPoint = 10;
    top->source = inner;
    host.scene.layers.push_back(std::move(top));
    aehost::EffectInstance& nested = add();
    ASSERT_EQ(nested.setup(), PF_Err_NONE) << nested.lastError();
    nested.setLayer(deepest);
  }
  aehost::SceneLayer* deepest = nullptr;
};

// The search follows precompositions 32 levels down and no further.
TEST_F(NestedHookHost, AnEffectThirtyTwoPrecompositionsDownIsFoundOneLevelMoreIsNot) {
  showFrame();
  env.set("VELMORAN_PURGE_ONLY", "1");
  queue(AEGP_RenderItemStatus_QUEUED);
  for (const auto& [depth, found] : {std::pair{32, 2}, std::pair{33, 1}}) {
    SCOPED_TRACE(depth);
    host.scene.layers.erase(std::remove_if(host.scene.layers.begin(), host.scene.layers.end(),
                                           [](const auto& l) { return l->kind == aehost::LayerKind::Composition; }),
                            host.scene.layers.end());
    nest(depth);
    const LogMark log;
    host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
    EXPECT_EQ(log.count("[AUTOBAKE] found " + std::to_string(found) + " Velmoran effect instance(s)"), 1);
    EXPECT_TRUE(host.services.effectRefs.empty());
  }
}

TEST_F(HookHost, AMissingSuiteInsideAHookLetsNothingEscapeAndReleasesTheBusyFlag) {
  showFrame();
  env.set("VELMORAN_PURGE_ONLY", "1");
  queue(AEGP_RenderItemStatus_QUEUED);
  // The layer suite goes away in the middle of the auto-bake's scan.
  host.suites().remove(AEGP_LayerSuite9::kName, AEGP_LayerSuite9::kVersion);
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  host.suites().remove(AEGP_RenderQueueSuite1::kName, AEGP_RenderQueueSuite1::kVersion);
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  host.suites().remove(PF_AdvAppSuite2::kName, PF_AdvAppSuite2::kVersion);
  host.pumpIdleHooks();
  EXPECT_TRUE(host.services.failures.empty()) << host.services.failures.front();
  EXPECT_EQ(host.services.openUndoGroups, 0);
  EXPECT_TRUE(host.services.effectRefs.empty());
  // The busy flag was released: with the suites back, the next press bakes again.
  aehost::addServiceSuites(host.suites());
  aehost::addSceneSuites(host.suites());
  const LogMark log;
  host.runCommandHooks(AEGP_Command_RENDER_QUEUE);
  EXPECT_EQ(log.count("[AUTOBAKE] found 1 Velmoran effect instance(s)"), 1);
}

// "Viewport" Draft makes the viewer's frames drafts; a queued frame on a render thread is a full
// frame and stores no snapshot, because the monitor raised the queue flag for the job.
TEST_F(HookHost, AQueuedFrameOnARenderThreadIsNeverADraftAndStoresNoSnapshot) {
  ASSERT_EQ(fx->setValue(8, aehost::ParamValue{{2, 0, 0, 0}}), PF_Err_NONE);  // Viewport: Draft
  const LogMark log;
  host.forEachQueueListener([](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
    c.AEGP_RQM_RenderJobStarted(&d, 1);
  });
  aehost::FrameRender queued;
  std::thread worker([&] { queued = aehost::renderFrame(*fx, 2 * host.comp.timeStep, 8); });
  worker.join();
  host.forEachQueueListener([](const AEGP_RQM_FunctionBlock1& c, AEGP_RQM_BasicData& d) {
    c.AEGP_RQM_RenderJobEnded(&d, 1);
  });
  ASSERT_EQ(queued.err, PF_Err_NONE) << fx->lastError();
  EXPECT_EQ(log.count("[CAMDRAFT]"), 0);
  EXPECT_EQ(log.count("saved snap"), 0);
  // The same frame in the viewer, with the queue done, is a draft.
  const LogMark viewer;
  showFrame();
  EXPECT_GE(viewer.count("[CAMDRAFT] f=0"), 1);
}

// The program's home is the test's folder, so that its disk cache starts empty; the device's
// shader cache stays where this process has it, or every run would compile every kernel anew.
std::string shaderCacheDir() {
  if (const char* dir = std::getenv("MESA_SHADER_CACHE_DIR")) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.cache";
}

// The host program: the viewer shows frame 0, Render is pressed with the composition queued, the
// hook bakes it through the effect's private command, and the queue then reads every frame
// from the bake on a render thread with the queue flag raised.
TEST(QueueRender, AutoBakesTheSampleAndServesEveryQueuedFrameFromTheBake) {
  const testsupport::ScratchFolder scratch("velmoran_queue_render");
  const std::string dir = scratch.string();
  const std::string comp = std::string(VELMORAN_SAMPLES_DIR) + "/bake_small.json";
  int status = 0;
  const std::string out = runProgram("MESA_SHADER_CACHE_DIR='" + shaderCacheDir() + "' XDG_DATA_HOME='" + dir +
                                         "/logs' HOME='" + dir + "' '" + VELMORAN_HOST_PROGRAM +
                                         "' render '" + comp + "' --frames 0-11 --queue --verbose --out '" + dir +
                                         "' --plugin '" + VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  const std::size_t pressed = out.find("render queue: Render pressed (1 item(s))");
  ASSERT_NE(pressed, std::string::npos) << out;
  EXPECT_EQ(occurrences(out, "[AUTOBAKE] driving runBake via EffectCallGeneric...", pressed), 1) << out;
  EXPECT_EQ(occurrences(out, "[AUTOBAKE] EffectCallGeneric err=0", pressed), 1) << out;
  const std::size_t started = out.find("g_queueRendering=1", pressed);
  ASSERT_NE(started, std::string::npos) << out;
  // The auto-bake's frames show as the bake command shows them, before the queue renders.
  for (int f = 0; f < 12; ++f) {
    const std::size_t baked = out.find("render queue: frame " + std::to_string(f) + " of 12 done (", pressed);
    EXPECT_LT(baked, started) << f << "\n" << out;
  }
  for (int f = 0; f < 12; ++f)
    EXPECT_NE(out.find("[BAKE] f=" + std::to_string(f) + " served from disk", started), std::string::npos) << f;
  EXPECT_NE(out.find("g_queueRendering=0", started), std::string::npos);
  EXPECT_NE(out.find("render queue: done"), std::string::npos);
}

}  // namespace

namespace {

std::string hookFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A project of five compositions: Shot (the file's own) and Inner queued with the effect on
// their own layers, Outer queued with Deep (not queued) and Inner nested in it, and Spare with
// the effect but unqueued. The auto-bake bakes Shot, Inner and Deep once each, each into its
// own folder; the queue then renders Shot and Inner from their bakes, each into its own files.
TEST(QueueRender, SeveralCompositionsAreBakedAndRenderedEachInItsOwnPlace) {
  const testsupport::ScratchFolder scratch("velmoran_queue_several");
  const std::string dir = scratch.string();
  const std::string comp = std::string(VELMORAN_PLUGIN_FIXTURES) + "/queue_several.json";
  int status = 0;
  const std::string out = runProgram("XDG_DATA_HOME='" + dir + "/logs' HOME='" + dir + "' '" + VELMORAN_HOST_PROGRAM +
                                         "' render '" + comp + "' --frames 0-2 --queue --verbose --out '" + dir +
                                         "/frames' --plugin '" + VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  // Spare stays unqueued: only the three queued items are counted.
  const std::size_t pressed = out.find("render queue: Render pressed (3 item(s))");
  ASSERT_NE(pressed, std::string::npos) << out;
  EXPECT_EQ(occurrences(out, "(active -> scan for Velmoran)", pressed), 3) << out;
  EXPECT_EQ(occurrences(out, "[AUTOBAKE] RQ item #3 status=2 (skip)", pressed), 1) << out;
  EXPECT_EQ(occurrences(out, "[AUTOBAKE] found 3 Velmoran effect instance(s) across queued comps.", pressed), 1) << out;
  EXPECT_EQ(occurrences(out, "[AUTOBAKE] EffectCallGeneric err=0", pressed), 3) << out;
  EXPECT_EQ(occurrences(out, "render queue: frame 2 of 3 done (", pressed), 3) << "each bake's last frame\n" << out;

  // One bake folder per baked instance, each owned by its composition and layer.
  std::set<std::string> owners;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/logs/Quorbalt/bake")) {
    owners.insert(hookFileText((e.path() / "owner").string()));
    int frames = 0;
    for (const auto& f : std::filesystem::directory_iterator(e.path())) frames += f.path().extension() == ".vbf";
    EXPECT_EQ(frames, 3) << e.path();
  }
  const std::string project = "project=" + comp + "\n";
  EXPECT_EQ(owners, (std::set<std::string>{project + "composition=11\nlayer=1\n", project + "composition=12\nlayer=5\n",
                                           project + "composition=14\nlayer=9\n"}));

  // The effect's lines and the host's progress lines reach the output through different threads,
  // so an item's frames are told by the size their lines name (Shot 96x54, Inner 64x36), not by
  // where they land beside the item's progress line.
  EXPECT_EQ(occurrences(out, "render queue: item 2 \"Inner\"", pressed), 1) << out;
  EXPECT_EQ(occurrences(out, "render queue: item 3 \"Outer\" not rendered", pressed), 1) << out;
  for (const char* size : {"  96x54  ", "  64x36  "})
    for (int f = 0; f < 3; ++f)
      EXPECT_EQ(linesWith(out, "[BAKE] f=" + std::to_string(f) + " served from disk", size), 1) << size << f << "\n" << out;
  EXPECT_EQ(occurrences(out, "served from disk"), 6) << out;
  EXPECT_EQ(occurrences(out, "[RQMON] RenderJobItemEnded job=1 item=3 status=3"), 1) << "the nest-only item failed";
  EXPECT_EQ(out.find("[RQMON] RenderJobItemStarted job=1 item=4"), std::string::npos) << "the unqueued item waits";
  for (int f = 0; f < 3; ++f)
    for (const char* name : {"Shot", "Inner"}) {
      const std::string png = dir + "/frames/" + name + "_000" + std::to_string(f) + ".png";
      const auto frame = aehost::readPng(png);
      ASSERT_TRUE(frame) << png;
      EXPECT_EQ(frame->width(), std::string(name) == "Shot" ? 96 : 64) << png;
    }
  EXPECT_FALSE(std::filesystem::exists(dir + "/frames/Spare_0000.png"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/frames/Deep_0000.png"));
}

}  // namespace
