// The replay: the start state found on the frame's chain, frames caught up with their own
// parameters and mesh sources, snapshots kept on the way, and the target frame rendered.
#include "src/ae/frames/sim_replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/pre_render.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/frames/sim_hash.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/render/renderer.h"
#include "src/ae/scene/layer_geom.h"
#include "src/backend/cache/sim_state_cache.h"
#include "src/helpers/hex.h"
#include "src/helpers/ms_clock.h"

namespace velmoran {
namespace {

using Clock = MsClock;
using smoke::colliderLayerParam;
using smoke::emitterLayerParam;

std::atomic<uint64_t> g_lastSnapshotBytes{0};

uint64_t snapshotBytes(const FlowSimSnapshotCPU* snap) { return snap ? FlowGrid_simSnapshotCPUByteSize(snap) : 0; }

// Hands a snapshot nobody may keep back to the grid it came from.
void discard(FlowSimSnapshotCPU* snap) {
  if (snap) FlowGrid_destroySimSnapshotCPU(snap);
}

// The slots' mesh sources of one replayed frame. Pre-render sampled the target frame's layer
// meshes; a replayed frame resamples each layer mesh at its own time, so the simulation of a
// frame never depends on which frame was asked for.
class FrameModels {
 public:
  explicit FrameModels(const PreRenderData* pre) : pre_(pre) {
    if (!pre) return;
    for (int k = 0; k < 4; ++k) emitters_[k] = pre->emitterModels[k], colliders_[k] = pre->colliderModels[k];
  }
  const smoke::SlotModels* emitters() const { return pre_ ? &emitters_ : nullptr; }
  const smoke::SlotModels* colliders() const { return pre_ ? &colliders_ : nullptr; }

  void sampleAt(PF_InData* in, const smoke::SmokeParams& p, int32_t f, int32_t step) {
    if (!pre_) return;
    const A_Time time{f * step, in->time_scale};
    for (int k = 0; k < 4; ++k) {
      if (emitters_[k].isLayerMesh) resample(in, emitterLayerParam(k), smoke::layerSlabDepth(p, k), time, emitters_[k]);
      if (colliders_[k].isLayerMesh) resample(in, colliderLayerParam(k), smoke::layerSlabDepth(p, -1), time, colliders_[k]);
    }
  }

 private:
  // A layer that cannot be sampled at this frame leaves an empty mesh, which clears the slot.
  static void resample(PF_InData* in, int param, float depth, const A_Time& time, PreRenderData::EmitterModel& m) {
    float layerToWorld[16];
    uint64_t content = 0;
    if (!smoke::sampleLayerMesh(in, Global::get().pluginId, param, depth, m.mesh, layerToWorld, content, &time))
      m.mesh.reset();
  }

  const PreRenderData* pre_;
  smoke::SlotModels emitters_;
  smoke::SlotModels colliders_;
};

struct StartState {
  int32_t s = -1;
  int32_t probed = 0;
  std::shared_ptr<kq::CachedSimStateSnapshot> snap;
};

// The latest state the replay can start from: a cached snapshot above the live state, else the
// live state itself when it lies on this frame's chain.
StartState findStart(const ReplayRequest& r, const std::vector<uint64_t>& chain, int32_t N) {
  const smoke::FlowSession& s = *r.target->session;
  const int64_t L = s.simFrame;
  const bool liveUsable = L >= 0 && L < N && s.simHash == chain[std::size_t(L)];
  const int32_t lo = liveUsable ? int32_t(L) : -1;
  StartState st;
  if (r.cacheOn && lo < N - 1) {
    kq::SimStateCache& cache = kq::SimStateCache::GetInstance();
    for (int32_t f = N - 1; f > lo; --f) {
      ++st.probed;
      if (auto hit = cache.lookup(r.in, f, chain[std::size_t(f)])) {
        st.s = f;
        st.snap = std::move(hit);
        return st;
      }
    }
  }
  if (liveUsable) {
    st.s = lo;
    VELMORAN_LOG(debug) << "[SEQ] no snapshot found but live grid at f=" << lo << " is usable — skipping full replay";
  }
  return st;
}

void logStart(int32_t N, const StartState& st, int32_t first, int32_t T) {
  std::ostringstream line;
  line << "[SR] f=" << N << "  MISS" << "  walk-back probed " << st.probed << " frames" << " → ";
  if (st.s < 0)
    line << "nothing in cache, fresh-start";
  else
    line << "found snap@" << st.s << " (" << (st.snap ? snapshotBytes(st.snap->snap) / kMiB : 0) << "MB)";
  VELMORAN_LOG(debug) << line.str();
  VELMORAN_LOG(debug) << "[SEQ] simulate range=[" << first << ".." << N << "]  (" << T << " steps)"
                      << "  stride=" << kSnapshotStride << " (snap every " << kSnapshotStride << "th frame)";
}

void bringToStart(smoke::FlowEngine& engine, smoke::FlowSession& session, const StartState& st,
                  const std::vector<uint64_t>& chain) {
  const auto t0 = Clock::now();
  if (st.s >= 0 && session.simFrame == st.s && session.simHash == chain[std::size_t(st.s)]) {
    VELMORAN_LOG(debug) << "[SEQ] grid already at f=" << st.s << " (skip-restore — live grid reuse)";
  } else if (st.snap) {
    {
      perf::Scope t("restore-inject");
      // Into the grid as it stands: what it read back or remembers of the frames it ran is
      // forgotten or replaced by the snapshot's own, so no rebuild is needed.
      engine.injectSimStateFromSnapshot(&session, st.snap->snap, st.s, chain[std::size_t(st.s)]);
    }
    VELMORAN_LOG(debug) << "[SEQ] restore snap@" << st.s << " (" << snapshotBytes(st.snap->snap) / kMiB
                        << "MB CPU→GPU) in " << msSince(t0) << "ms";
  } else {
    {
      perf::Scope t("fresh-reset");
      engine.resetForFreshStart(&session);
    }
    g_lastSnapshotBytes.store(0);
    VELMORAN_LOG(debug) << "[SEQ] fresh-start grid (rebuild " << msSince(t0) << "ms)";
  }
}

// One replayed frame's log line, after its step.
void logStep(int32_t f, int32_t i, int32_t T, double ms, bool requested, FlowSimSnapshotCPU* snap, bool refused) {
  std::ostringstream prefix;
  prefix << "[SEQ] f=" << f << "  (" << i + 1 << "/" << T << ")" << "  sim " << ms << "ms";
  if (snap) {
    VELMORAN_LOG(debug) << prefix.str() << "  saved snap " << snapshotBytes(snap) / kMiB << "MB"
                        << "  cache=" << kq::SimStateCache::liveBytes() / kMiB << "MB";
  } else if (refused) {
    VELMORAN_LOG(debug) << prefix.str() << "  no-snap (cache near cap, wouldRetain=false)";
  } else if (requested) {
    VELMORAN_LOG(warn) << prefix.str() << "  snapshot FAILED — lib returned null"
                       << " (likely sparse pool > 256 MiB wgpu cap;" << " see [flow/warning] above)";
  } else if (i == 0 || (i + 1) % 10 == 0) {
    VELMORAN_LOG(debug) << prefix.str() << "  (between strides)";
  } else {
    VELMORAN_LOG(trace) << prefix.str();
  }
}

// What the replay knows before its first step: the chain of the target frame with each frame's
// parameters kept for its step, the hash its states are labelled with, and where a pure volume
// playback opening ends.
struct ReplayPlan {
  int32_t target = 0;  // the frame simulated to: frames before 0 show the state of frame 0
  int32_t step = 0;    // host time units per frame
  std::vector<smoke::SmokeParams> paramsOf;
  std::vector<uint64_t> chain;
  uint64_t targetHash = 0;
  int32_t purePrefix = -1;
  bool pureVdb = false;
  bool snapshotsOn = false;
};

ReplayPlan planReplay(const ReplayRequest& r) {
  const smoke::FrameRequest& want = *r.target;
  ReplayPlan plan;
  plan.step = frameTimeOf(*r.in).step;
  // Frames before 0 are neither searched for nor stored.
  const int32_t N = plan.target = std::max(want.frame, 0);
  const smoke::ParamsAtFrame paramsAt = [&](int32_t k) {
    plan.paramsOf.push_back(smoke::FetchAtTime(r.in, k * plan.step, plan.step));
    return plan.paramsOf.back();
  };
  static const std::vector<uint64_t> kNoMatrices;
  plan.chain = smoke::simHashPrefixes(N, r.pre ? r.pre->meshSlotHash : 0, r.pre ? r.pre->matrixHashes : kNoMatrices,
                                      paramsAt);
  const bool chainMatches = want.frame >= 0 && plan.chain[std::size_t(N)] == want.simHash;
  if (want.frame >= 0 && !chainMatches)
    VELMORAN_LOG(err) << "simHash mismatch f=" << N << " preRender=" << hexPadded(want.simHash)
                      << " replay=" << hexPadded(plan.chain[std::size_t(N)]);
  // A state made from the replay's chain is labelled with it: under the pre-render hash it would
  // poison the live session and the cache when the two disagree.
  plan.targetHash = chainMatches || want.frame < 0 ? want.simHash : plan.chain[std::size_t(N)];

  // A frame of pure volume playback is its files alone, however it is reached: no state of an
  // earlier frame is its start, and the renderer jumps a fresh grid straight to it. So is each
  // frame of a composition's pure playback opening, which a later simulated frame starts from.
  plan.purePrefix =
      smoke::resolve::lastPurePlaybackFrame(N, [&](int32_t k) { return plan.paramsOf[std::size_t(k)]; });
  plan.pureVdb = plan.purePrefix == N;
  plan.snapshotsOn = r.cacheOn && !(r.pre && r.pre->queueRendering) && !plan.pureVdb;
  return plan;
}

// Steps frames first..target-1 with their own parameters and mesh sources, snapshots along the
// way; `previous` ends at the last frame's parameters. False when the user cancelled.
bool catchUp(const ReplayRequest& r, const ReplayPlan& plan, int32_t first, ReplayOutcome& out,
             const smoke::SmokeParams*& previous) {
  smoke::FlowEngine& engine = *r.renderer->flowEngine;
  smoke::FlowSession& session = *r.target->session;
  kq::SimStateCache& cache = kq::SimStateCache::GetInstance();
  SimProgressManager& pm = SimProgressManager::Get();
  const int32_t N = plan.target, T = N - first + 1;
  FrameModels models(r.pre);
  const auto started = Clock::now();
  auto lastLine = started;
  for (int32_t f = first; f < N; ++f) {
    const int32_t i = f - first;
    if ((out.cancelled = askAbort(r.in))) {
      VELMORAN_LOG(debug) << "[SEQ] cancel requested at step " << i << "/" << T << " — abandoning replay";
      return false;
    }
    const smoke::SmokeParams& P = plan.paramsOf[std::size_t(f)];
    // Built as the render builds its own step's: the view's clip and the frame's lights alike.
    const smoke::FlowEngine::Params flow = smoke::stepFlowParams(P, *r.target);
    models.sampleAt(r.in, P, f, plan.step);
    feedFrameInputs(session, r.in, P, f, models.emitters(), models.colliders(), previous, plan.step);

    bool requested = false, refused = false;
    const uint64_t estimate = lastSnapshotBytes() ? lastSnapshotBytes() : kDefaultSnapshotEstimate;
    if (plan.snapshotsOn && f % kSnapshotStride == 0) {
      requested = cache.wouldRetain(f, plan.chain[std::size_t(f)], estimate);
      refused = !requested;
    }
    // The last frame of a pure playback opening, made from a fresh grid: its files alone.
    if (f == plan.purePrefix && session.simFrame < 0) engine.skipColdSessionTo(&session, flow, f);
    FlowSimSnapshotCPU* snap = nullptr;
    const auto t0 = Clock::now();
    {
      perf::Scope t("sim-step");
      engine.simulateOneStep(&session, flow, plan.chain[std::size_t(f)], requested ? &snap : nullptr);
    }
    const double ms = msSince(t0);
    ++out.stepsRan;
    logStep(f, i, T, ms, requested, snap, refused);
    if (snap) {
      g_lastSnapshotBytes.store(snapshotBytes(snap));
      cache.store(r.in, f, plan.chain[std::size_t(f)], snap);
    }
    pm.publishStep(i, T);
    previous = &P;
    // A long catch-up says how far it got, at most every 10 s.
    if (msSince(lastLine) >= 10000.0 && f + 1 < N) {
      VELMORAN_LOG(info) << "[PROGRESS] frame " << N << ": frame " << f << " simulated (" << i + 1 << " of " << T - 1
                         << ")";
      lastLine = Clock::now();
    }
  }
  if (out.stepsRan > 0) {
    const double ms = msSince(started);
    VELMORAN_LOG(debug) << "[SEQ] catch-up done: simulated " << out.stepsRan << " frames in " << ms << "ms"
                        << "  (" << ms / out.stepsRan << "ms/step)";
  }
  return true;
}

// The target frame, with pre-render's record and the mesh sources it sampled, and its state kept
// when the cache takes it. False when the user cancelled before the render.
bool renderTarget(const ReplayRequest& r, const ReplayPlan& plan, const smoke::SmokeParams* previous,
                  ReplayOutcome& out) {
  const smoke::FrameRequest& want = *r.target;
  const int32_t N = plan.target;
  kq::SimStateCache& cache = kq::SimStateCache::GetInstance();
  feedFrameInputs(*want.session, r.in, *want.params, N, r.pre ? &r.pre->emitterModels : nullptr,
                  r.pre ? &r.pre->colliderModels : nullptr, previous, plan.step);

  const bool finalRequest =
      plan.snapshotsOn && want.frame >= 0 && cache.wouldRetain(N, plan.targetHash, lastSnapshotBytes());
  if ((out.cancelled = askAbort(r.in))) return false;
  // The render call's request, at the frame and hash the replay simulated, its state offered to the cache.
  smoke::FrameRequest target = want;
  target.frame = N;
  target.simHash = plan.targetHash;
  target.snapshot = {nullptr, finalRequest};
  out.result = r.renderer->Render(target, r.output, int(r.format));
  FlowSimSnapshotCPU* snap = out.result.snapshot;
  out.result.snapshot = nullptr;  // kept in the cache or discarded here
  if (!out.result.rendered()) {
    // A frame that did not render is no state to jump back to.
    discard(snap);
    VELMORAN_LOG(warn) << "[SEQ] f=" << N << "  final render FAILED (" << renderStatusText(out.result.status)
                       << ")  no snapshot kept";
  } else if (snap) {
    g_lastSnapshotBytes.store(snapshotBytes(snap));
    const uint64_t bytes = snapshotBytes(snap);
    cache.store(r.in, N, plan.targetHash, snap);
    VELMORAN_LOG(debug) << "[SEQ] f=" << N << "  final render + saved snap " << bytes / kMiB << "MB"
                        << "  cache=" << kq::SimStateCache::liveBytes() / kMiB << "MB ("
                        << kq::SimStateCache::liveCount() << " snaps)";
  } else if (!finalRequest) {
    VELMORAN_LOG(debug) << "[SEQ] f=" << N << "  final render (queue render: per-frame snapshot skipped)";
  } else {
    VELMORAN_LOG(warn) << "[SEQ] f=" << N << "  final render OK but snapshot capture FAILED"
                       << "  (this frame won't be cached for jump-back)";
  }
  return true;
}

}  // namespace

uint64_t lastSnapshotBytes() { return g_lastSnapshotBytes.load(); }

ReplayOutcome replaySimulation(const ReplayRequest& r, ReplayStart* started) {
  ReplayOutcome out;
  if ((out.cancelled = askAbort(r.in))) return out;
  smoke::FlowSession& session = *r.target->session;
  const ReplayPlan plan = planReplay(r);
  const int32_t N = plan.target;
  session.skipCatchUp = plan.pureVdb;

  StartState st = plan.pureVdb ? StartState{} : findStart(r, plan.chain, N);
  if (st.s < plan.purePrefix) st = StartState{-1, st.probed, nullptr};
  const int32_t first = st.s >= 0 ? st.s + 1 : std::max(plan.purePrefix, 0);
  const int32_t T = N - first + 1;
  logStart(N, st, first, T);
  if (T > 1)
    VELMORAN_LOG(info) << "[PROGRESS] frame " << N << ": simulating frames " << first << "-" << N - 1
                       << " first (" << (st.s < 0 ? "no earlier state kept" : "from the state kept at frame " +
                                                                                 std::to_string(st.s))
                       << ")";
  if (started) *started = {st.s, first, st.probed};
  bringToStart(*r.renderer->flowEngine, session, st, plan.chain);

  SimProgressManager& pm = SimProgressManager::Get();
  pm.publishStart(T);
  const smoke::SmokeParams* previous = nullptr;
  if (!catchUp(r, plan, first, out, previous)) return out;
  if (!renderTarget(r, plan, previous, out)) return out;
  pm.publishDone(T);
  VELMORAN_LOG(debug) << "Path2 done f=" << N << " stepsRan=" << out.stepsRan;
  return out;
}

}  // namespace velmoran
