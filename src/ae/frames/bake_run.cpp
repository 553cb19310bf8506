// Running a bake: the plan checked before anything changes, frames simulated and stored in
// order under the host's progress dialog, and the frames not stored reported with why.
#include "src/ae/frames/bake_run.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/bake_cache.h"
#include "src/ae/frames/bake_feed.h"
#include "src/ae/frames/bake_id.h"
#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/pre_render.h"
#include "src/ae/frames/smart_render_paths.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/render/renderer.h"
#include "src/helpers/ae_cache_purge.h"
#include "src/helpers/hex.h"
#include "src/helpers/scope_guard.h"

namespace velmoran {

int32_t bakeFrameCount(const A_Time& duration, bool itemFound, uint32_t timeScale, int32_t frameStep) {
  if (!itemFound || duration.scale == 0 || frameStep <= 0) return 1;
  // Whole units: value / scale × timeScale / step, truncated without rounding error.
  const int64_t frames = int64_t{duration.value} * int64_t{timeScale} / (int64_t{duration.scale} * frameStep);
  return frames < 2 ? 1 : static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
}

BakePixels bakePixelsForDepth(bool depthKnown, AEGP_ProjBitDepth depth) {
  if (depthKnown && depth == AEGP_ProjBitDepth_8) return {PF_PixelFormat_ARGB32, 4};
  if (depthKnown && depth == AEGP_ProjBitDepth_16) return {PF_PixelFormat_ARGB64, 8};
  return {PF_PixelFormat_ARGB128, 16};
}

namespace {

// What one bake is made of, settled before anything is touched.
struct BakePlan {
  uint64_t bakeId = 0;
  int32_t frameStep = 0;
  int32_t frameCount = 1;
  int32_t width = 0;
  int32_t height = 0;
  BakePixels pixels;
};

A_Time compDuration(AEGP_SuiteHandler& suites, AEGP_CompH comp, bool& found) {
  A_Time duration{0, 0};
  AEGP_ItemH item = nullptr;
  found = !suites.CompSuite11()->AEGP_GetItemFromComp(comp, &item) && item &&
          !suites.ItemSuite9()->AEGP_GetItemDuration(item, &duration);
  return duration;
}

BakePixels projectPixels(AEGP_SuiteHandler& suites) {
  const AEGP_ProjSuite6* projects = suites.ProjSuite6();
  A_long count = 0;
  AEGP_ProjectH project = nullptr;
  AEGP_ProjBitDepth depth = AEGP_ProjBitDepth_32;
  const bool known = !projects->AEGP_GetNumProjects(&count) && count > 0 &&
                     !projects->AEGP_GetProjectByIndex(0, &project) && project &&
                     !projects->AEGP_GetProjectBitDepth(project, &depth);
  return bakePixelsForDepth(known, depth);
}

// Checks that change nothing; false (with the warning logged) when the bake cannot start.
bool planBake(PF_InData* in, BakePlan& plan) {
  plan.bakeId = resolveBakeId(in);
  if (plan.bakeId == 0) {
    VELMORAN_LOG(warn) << "[BAKE] couldn't resolve bake id — aborting.";
    return false;
  }
  AEGP_SuiteHandler suites(in->pica_basicP);
  AEGP_LayerH layer = nullptr;
  AEGP_CompH comp = nullptr;
  if (suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in->effect_ref, &layer) || !layer ||
      suites.LayerSuite9()->AEGP_GetLayerParentComp(layer, &comp) || !comp) {
    VELMORAN_LOG(warn) << "[BAKE] no parent comp — aborting.";
    return false;
  }
  plan.frameStep = frameTimeOf(*in).step;
  if (plan.frameStep == 0 || in->time_scale == 0) {
    VELMORAN_LOG(warn) << "[BAKE] bad frame timing — aborting.";
    return false;
  }
  bool found = false;
  const A_Time duration = compDuration(suites, comp, found);
  plan.frameCount = bakeFrameCount(duration, found, in->time_scale, plan.frameStep);
  plan.width = in->width;
  plan.height = in->height;
  plan.pixels = projectPixels(suites);
  if (plan.width < 1 || plan.height < 1) {
    VELMORAN_LOG(warn) << "[BAKE] bad dims/format — aborting.";
    return false;
  }
  return true;
}

// Frame k's parameters, read once: the hash chains of every baked frame walk frames 0..k again.
class ParamsMemo {
 public:
  ParamsMemo(PF_InData* in, int32_t step) : in_(in), step_(step) {}
  smoke::SmokeParams at(int32_t k) {
    while (static_cast<int32_t>(records_.size()) <= k)
      records_.push_back(smoke::FetchAtTime(in_, static_cast<int32_t>(records_.size()) * step_, step_));
    return records_[static_cast<std::size_t>(k)];
  }

 private:
  PF_InData* in_;
  int32_t step_;
  std::vector<smoke::SmokeParams> records_;
};

struct BakeRun {
  PF_InData* in;
  PF_OutData* out;
  const BakePlan& plan;
  Renderer& renderer;
  smoke::FlowSession* session;
  PF_EffectWorld& world;
};

// "4-11", "2, 5-7": the frames in the order met, runs of consecutive frames joined.
std::string frameRuns(const std::vector<int32_t>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(frames[i]) + (j > i ? "-" + std::to_string(frames[j]) : "");
    i = j + 1;
  }
  return out;
}

std::string framesText(const std::vector<int32_t>& frames) {
  return (frames.size() == 1 ? "frame " : "frames ") + frameRuns(frames);
}

// What became of the frames a bake reached: those stored, and those not, by why. A frame the
// GPU could not render is not stored either: a later render would otherwise be served nothing
// as if it were the simulation.
struct BakeTally {
  struct NotStored {
    bool rendered;       // rendered, but the write failed
    std::string reason;  // the system's words for the write, or the render's status
    std::vector<int32_t> frames;
  };
  std::vector<int32_t> stored;
  std::vector<NotStored> notStored;  // one per reason, in the order first met

  // Counts the frame; true when its reason is new (told as a warning, its repeats only logged).
  bool note(int32_t frame, bool rendered, const std::string& reason) {
    for (NotStored& n : notStored)
      if (n.rendered == rendered && n.reason == reason) {
        n.frames.push_back(frame);
        return false;
      }
    notStored.push_back({rendered, reason, {frame}});
    return true;
  }
  // "frames 4-11: No space left on device; frame 14: Input/output error" of one kind.
  std::string record(bool rendered) const {
    std::string out;
    for (const NotStored& n : notStored)
      if (n.rendered == rendered) out += (out.empty() ? "" : "; ") + framesText(n.frames) + ": " + n.reason;
    return out;
  }
};

// Frame i's inputs as its render gathers them, into `d`; `at` receives the frame's time.
void gatherBakeFrame(const BakeRun& run, int32_t i, ParamsMemo& memo, PF_InData& at, PreRenderData& d) {
  at = *run.in;
  at.current_time = i * run.plan.frameStep;
  const smoke::ParamsAtFrame earlier = [&memo](int32_t k) { return memo.at(k); };
  gatherFrameInputs(&at, run.out, d, &earlier);
}

uint64_t bakeKey(const PreRenderData& d) {
  return smoke::bake::frameKey({d.renderHash, d.camHash, d.lightsHash, d.simHash, d.meshContentHash});
}

// Simulates and renders frame i, and stores it when `store`. `previous` holds the parameters of
// the frame before (none at frame 0) and receives this frame's.
void bakeFrame(const BakeRun& run, int32_t i, ParamsMemo& memo, std::unique_ptr<smoke::SmokeParams>& previous,
               bool store, BakeTally& tally) {
  PF_InData at{};
  PreRenderData d;
  gatherBakeFrame(run, i, memo, at, d);
  const smoke::ParamsAtFrame earlier = [&memo](int32_t k) { return memo.at(k); };
  startBakeFrame(*run.renderer.flowEngine, *run.session, i, earlier);
  feedBakeFrame(*run.session, &at, d, previous.get(), run.plan.frameStep);

  const FrameInputs inputs = frameInputsOf(&d);
  const smoke::FrameRequest request = frameRequestOf(run.session, run.in, inputs, static_cast<int>(run.plan.height));
  const RenderResult r = run.renderer.Render(request, &run.world, static_cast<int>(run.plan.pixels.format));
  previous = std::make_unique<smoke::SmokeParams>(d.params);
  if (!r.rendered()) {
    const char* why = renderStatusText(r.status);
    // A kept frame is on disk already: rendering it only carried the simulation on.
    if (!store)
      VELMORAN_LOG(debug) << "[BAKE] f=" << i << " render failed (" << why << "); kept from the earlier bake.";
    else if (tally.note(i, false, why))
      VELMORAN_LOG(warn) << "[BAKE] frame " << i << " could not be rendered (" << why
                         << "); the bake goes on, and frames it cannot render are not stored and render live later";
    else
      VELMORAN_LOG(debug) << "[BAKE] f=" << i << " render failed (" << why << "); not written.";
    return;
  }
  if (!store) return;
  const smoke::bake::WriteResult w = smoke::bake::writeFrame(run.plan.bakeId, i, bakeKey(d), run.plan.width, run.plan.height,
                                                             run.plan.pixels.bytesPerPixel, run.world.data,
                                                             run.world.rowbytes);
  if (w) {
    tally.stored.push_back(i);
    return;
  }
  // A full disk is one warning with the file, not one per frame.
  if (tally.note(i, true, w.reason()))
    VELMORAN_LOG(warn) << "[BAKE] frame " << i << " could not be written to the bake: " << w.reason() << " ("
                       << w.path.string() << "); the bake goes on, and frames it cannot write render live later";
  else
    VELMORAN_LOG(debug) << "[BAKE] f=" << i << " disk write FAILED: " << w.reason() << " (" << w.path.string() << ")";
}

// A bake that could not store every frame it reached says which, and why, where the host shows
// errors, and records it for the renders that will miss those frames.
void reportNotStored(const BakeRun& run, const BakeTally& t) {
  smoke::bake::recordBakeEnd(run.plan.bakeId, t.record(true), t.record(false));
  if (t.notStored.empty() || !run.out) return;
  std::vector<int32_t> stored = t.stored;  // a kept bake's frames come first
  std::sort(stored.begin(), stored.end());
  std::string text = "Velmoran: the bake is incomplete: " + std::to_string(stored.size()) + " of " +
                     std::to_string(run.plan.frameCount) + " frames written" +
                     (stored.empty() ? "" : " (" + framesText(stored) + ")");
  for (const BakeTally::NotStored& n : t.notStored)
    text += "; " + framesText(n.frames) + (n.rendered ? " could not be written (" : " could not be rendered (") +
            n.reason + ")";
  std::snprintf(run.out->return_msg, sizeof run.out->return_msg, "%s", text.c_str());
  run.out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

// The host's progress dialog, closed whichever way the bake ends; absent when it cannot open.
class ProgressDialog {
 public:
  explicit ProgressDialog(AEGP_SuiteHandler& suites) : app_(suites.AppSuite6()) {
    static const char kTitle[] = "Baking Velmoran to disk";
    A_UTF16Char title[sizeof kTitle];
    for (std::size_t i = 0; i < sizeof kTitle; ++i) title[i] = static_cast<unsigned char>(kTitle[i]);
    if (app_->PF_CreateNewAppProgressDialog(title, nullptr, 0, &dialog_)) dialog_ = nullptr;
  }
  ~ProgressDialog() {
    if (dialog_) app_->PF_DisposeAppProgressDialog(dialog_);
  }
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;
  // False once the user cancelled.
  bool update(int32_t count, int32_t total) {
    return !dialog_ || app_->PF_AppProgressDialogUpdate(dialog_, count, total) != PF_Interrupt_CANCEL;
  }

 private:
  const PF_AppSuite6* app_;
  PF_AppProgressDialogP dialog_ = nullptr;
};

// What an earlier bake of this identity left that this one can keep. Only frames that are not
// there at all are missing: a damaged frame, one under another key or at another size or depth,
// and a bake that never recorded its end leave `keep` false, and everything is baked again.
struct BakeSurvey {
  bool keep = false;
  std::vector<int32_t> missing;  // in order
};

BakeSurvey surveyBake(const BakeRun& run, ParamsMemo& memo) {
  const BakePlan& plan = run.plan;
  BakeSurvey survey;
  if (!smoke::bake::hasFrames(plan.bakeId) || smoke::bake::bakeRunning(plan.bakeId)) return survey;
  for (int32_t i = 0; i < plan.frameCount; ++i) {
    PF_InData at{};
    PreRenderData d;
    gatherBakeFrame(run, i, memo, at, d);
    smoke::bake::ReadMiss why = smoke::bake::ReadMiss::kNone;
    // Read whole into the scratch world: a frame that reads is one a render would serve.
    if (smoke::bake::tryLoadFrame(plan.bakeId, i, bakeKey(d), plan.width, plan.height, plan.pixels.bytesPerPixel,
                                  run.world.data, run.world.rowbytes, &why))
      continue;
    if (why != smoke::bake::ReadMiss::kNoFile) {
      VELMORAN_LOG(debug) << "[BAKE] f=" << i << " on disk but not servable: everything is baked again";
      return survey;
    }
    survey.missing.push_back(i);
  }
  // With no frame to keep, the folder is cleared as for a first bake.
  survey.keep = static_cast<int32_t>(survey.missing.size()) < plan.frameCount;
  return survey;
}

// Bakes frames 0 to the last one to store, from a fresh start; stores every frame, or only the
// missing ones of a kept bake (the others are simulated, as the frames after them need them).
void bakeAllFrames(const BakeRun& run, AEGP_SuiteHandler& suites, const BakeSurvey& survey, ParamsMemo& memo) {
  const BakePlan& plan = run.plan;
  const int32_t last = survey.keep ? survey.missing.back() : plan.frameCount - 1;
  if (survey.keep)
    VELMORAN_LOG(info) << "[BAKE] start: " << survey.missing.size() << " of " << plan.frameCount
                       << " frames missing (" << frameRuns(survey.missing) << "); simulating 0.." << last
                       << ", writing only those  bakeId=" << hex(plan.bakeId);
  else
    VELMORAN_LOG(info) << "[BAKE] start: 0.." << plan.frameCount - 1 << " (full comp, " << plan.frameCount
                       << " frames)  " << plan.width << "x" << plan.height << " bbp=" << plan.pixels.bytesPerPixel
                       << "  bakeId=" << hex(plan.bakeId);
  const char* status = "DONE";
  BakeTally tally;
  // A kept bake's frames are stored as much as those this one writes.
  for (int32_t i = 0; survey.keep && i < plan.frameCount; ++i)
    if (!std::binary_search(survey.missing.begin(), survey.missing.end(), i)) tally.stored.push_back(i);
  const std::size_t kept = tally.stored.size();
  smoke::bake::recordBakeStart(plan.bakeId);
  {
    ProgressDialog dialog(suites);
    std::unique_ptr<smoke::SmokeParams> previous;
    std::size_t next = 0;  // the next missing frame of a kept bake
    for (int32_t i = 0; i <= last; ++i) {
      if (!dialog.update(i, last + 1)) {
        status = "CANCELLED";
        break;
      }
      const bool store = !survey.keep || survey.missing[next] == i;
      if (survey.keep && store) ++next;
      bakeFrame(run, i, memo, previous, store, tally);
    }
  }
  if (!tally.notStored.empty() && std::string(status) == "DONE") status = "INCOMPLETE";
  reportNotStored(run, tally);
  VELMORAN_LOG(info) << "[BAKE] " << status << ": wrote " << tally.stored.size() - kept << "/"
                     << (survey.keep ? static_cast<int32_t>(survey.missing.size()) : plan.frameCount)
                     << (survey.keep ? " missing" : "") << " frames  bakeId=" << hex(plan.bakeId)
                     << "  (final render will read these; edit a param to invalidate)";
}

// A bake with nothing left to do still shows its dialog, opened full, so that the host can tell
// it from a bake that stopped before its first frame.
void reportAlreadyWhole(const BakePlan& plan, AEGP_SuiteHandler& suites) {
  VELMORAN_LOG(info) << "[BAKE] already whole: all " << plan.frameCount
                     << " frames are on disk for the composition as it is; nothing baked  bakeId=" << hex(plan.bakeId);
  ProgressDialog dialog(suites);
  dialog.update(plan.frameCount, plan.frameCount);
}

}  // namespace

void runBake(PF_InData* in, PF_OutData* out) {
  Global& g = Global::get();
  if (!g.engineReady() || !g.renderer->flowEngine) {
    VELMORAN_LOG(warn) << "[BAKE] engine not ready (" << g.initError << ") — aborting.";
    return;
  }
  if (!onMainThread()) {
    VELMORAN_LOG(warn) << "[BAKE] not on main thread — aborting.";
    return;
  }
  if (!in || !in->effect_ref || !in->pica_basicP) return;
  BakePlan plan;
  if (!planBake(in, plan)) return;

  AEGP_SuiteHandler suites(in->pica_basicP);
  const PF_WorldSuite2* worlds = suites.WorldSuite2();
  smoke::FlowEngine& engine = *g.renderer->flowEngine;
  // Declared before the world, so the world is disposed while the lock is still held.
  std::unique_lock<std::recursive_mutex> lock(engine.engineMutex, std::defer_lock);
  PF_EffectWorld world{};
  if (worlds->PF_NewWorld(in->effect_ref, plan.width, plan.height, 1, plan.pixels.format, &world) || !world.data) {
    VELMORAN_LOG(warn) << "[BAKE] scratch world alloc failed — aborting.";
    return;
  }
  smoke::ScopeGuard disposeWorld([&] { worlds->PF_DisposeWorld(in->effect_ref, &world); });

  lock.lock();
  smoke::FlowSession* session = engine.acquireLiveSession();
  if (!session) {
    VELMORAN_LOG(warn) << "[BAKE] live FlowSession unavailable — aborting.";
    return;
  }
  const BakeRun run{in, out, plan, *g.renderer, session, world};
  ParamsMemo memo(in, plan.frameStep);
  const BakeSurvey survey = surveyBake(run, memo);
  if (survey.keep && survey.missing.empty()) {
    reportAlreadyWhole(plan, suites);
    return;
  }
  // Only the folder of this composition's own bake is cleared (see resolveBakeId), and only when
  // what it holds cannot be kept.
  if (!survey.keep) smoke::bake::clear(plan.bakeId);
  resetBakeMissWarnings();
  smoke::bake::recordOwner(plan.bakeId, computeBakeOwner(in));
  ae_cache::purge(in->pica_basicP, g.pluginId);
  engine.resetForFreshStart(session);
  bakeAllFrames(run, suites, survey, memo);
}

}  // namespace velmoran
