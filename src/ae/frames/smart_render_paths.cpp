// The render call's live paths: particle preview, the fast path, a snapshot restore, or a
// replay, with overlays and an error plate when the frame fails.
#include "src/ae/frames/smart_render_paths.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/flow_params.h"
#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/frames/render_switches.h"
#include "src/ae/frames/sim_replay.h"
#include "src/ae/particles/particle_feed.h"
#include "src/ae/render/renderer.h"
#include "src/ae/render/warning_plate.h"
#include "src/ae/scene/particle_preview.h"
#include "src/backend/cache/sim_state_cache.h"
#include "src/helpers/hex.h"
#include "src/helpers/ms_clock.h"

namespace velmoran {
namespace {

using Clock = MsClock;
// The value of the preview parameter that sends renderLiveFrame to particlePreview before an
// engine request is built; with other values the frame goes on to the fast, restore or replay
// path.
constexpr int32_t kPreviewNoSmoke = 2;

// Whole megabytes by integer division, so 1.9 MB of snapshots reads as "1MB".
std::string cacheText() {
  return std::to_string(kq::SimStateCache::liveBytes() / kMiB) + "MB (" +
         std::to_string(kq::SimStateCache::liveCount()) + " snaps)";
}

void logEnter(const LiveFrame& l, bool cacheOn) {
  // Read once, so that the total and the average below come from the same figures. With 300 MB in
  // 4 snapshots the average shows 75MB; an empty cache shows 0 instead of dividing by zero.
  const uint64_t bytes = kq::SimStateCache::liveBytes(), count = kq::SimStateCache::liveCount();
  std::string rule;
  for (int i = 0; i < 54; ++i) rule += "─";
  VELMORAN_LOG(debug) << rule;
  VELMORAN_LOG(debug) << "[SR] enter f=" << l.fi->frame << "  W×H=" << l.output->width << "x" << l.output->height
                      << "  simH=" << hex(l.fi->simHash & 0xffffffffu) << "  cache=" << bytes / kMiB << "MB ("
                      << count << " snaps, ~" << (count ? bytes / count / kMiB : 0) << "MB avg)"
                      << (cacheOn ? "" : "  [CACHE DISABLED]");
}

// Only a frame the engine really produced may stand; anything else is shown as a render error.
bool checkRendered(const LiveFrame& l, const RenderResult& r) {
  // On false the plate is already in the output and the host's error message is set, so callers
  // return at once without drawing overlays or logging the frame as done.
  if (r.rendered()) return true;
  const std::string why = std::string("frame not rendered: ") + renderStatusText(r.status);
  VELMORAN_LOG(err) << "Render failed: " << why;
  showFrameError(l.out, l.output, l.format, l.fi->frame, {"Velmoran RENDER ERROR", why}, renderStatusText(r.status));
  return false;
}

RenderResult renderNow(const LiveFrame& l, const smoke::FrameRequest& request) {
  return l.renderer->Render(request, l.output, int(l.format));
}

void overlays(const LiveFrame& l) {
  // The layer size is clamped before the cast because a negative int would turn into a huge
  // unsigned: -1 would become 4294967295.
  smoke::drawRenderOverlays(l.output, l.format, l.fi->cam, unsigned(std::max(l.in->width, 0)),
                            unsigned(std::max(l.in->height, 0)), l.fi->params, *l.session, l.pre);
}

// The CPU particles alone, stepped as the engine's own feed steps them; no GPU work at all.
PF_Err particlePreview(const LiveFrame& l) {
  perf::Scope timing("particle-preview");
  smoke::FlowSession& s = *l.session;
  const smoke::SmokeParams& p = l.fi->params;
  const smoke::FlowEngineParams flow = smoke::buildFlowParams(p, l.in->time_step, int(l.in->time_scale));
  // Every slot is emptied first because the loop below skips inactive emitters, while the drawing
  // loop goes by each slot's active flag alone; particles of an earlier frame must not show up
  // there.
  for (int k = 0; k < 4; ++k) smoke::clearParticleEmitter(s, k);
  // The time one frame covers, counting at least one substep: 4 substeps of 0.01 give 0.04.
  const double frameTime = double(flow.substeps > 1 ? flow.substeps : 1) * double(flow.substepDt);
  // Emitter 0 is tried even when emitterCount is 0, and the index stays below the four slots
  // whatever the count says.
  for (int k = 0; k < 4 && (k == 0 || k < flow.emitterCount); ++k) {
    const smoke::FlowEngineParams::Emitter& b = flow.emitters[k];
    // The slot filled is sourceSlot, which may differ from k, so it needs its own bound.
    if (!b.active || !b.particlesActive || b.sourceSlot >= 4) continue;
    particle::Transform transform;
    transform.origin = {b.position[0], b.position[1], b.position[2]};
    particle::Vec3 velocity{0.0f, 0.0f, 0.0f};
    // Velocity is the emitter's movement over the frame: from 1.0 to 1.2 in 0.04 gives 5 per unit
    // of time. A frame time near zero leaves it at rest, which avoids the division.
    if (frameTime > 1e-9)
      velocity = {float((b.position[0] - b.prevPosition[0]) / frameTime),
                  float((b.position[1] - b.prevPosition[1]) / frameTime),
                  float((b.position[2] - b.prevPosition[2]) / frameTime)};
    smoke::fillParticleEmitter(s, b.sourceSlot, b.particles, transform, velocity, p.modelTime, flow.substepDt,
                               b.smokeStrength, b.temperatureStrength, b.velocityStrength, flow.densityCellSize,
                               flow.fireEnabled, flow.fuelAmount, flow.fuelInjectionSpeed);
  }
  // Cleared once, before the loop, so that the clouds of several emitters end up in the same
  // picture.
  smoke::clearOutputTransparent(l.output);
  std::size_t particles = 0;
  for (int k = 0; k < 4; ++k) {
    if (!s.points[k].active) continue;
    smoke::drawParticlePreview(l.output, l.format, l.fi->cam, unsigned(std::max(l.in->width, 0)),
                               unsigned(std::max(l.in->height, 0)), s.particles[k].cloud, 0.08f, 3.0f);
    particles += s.particles[k].cloud.positions.size();
  }
  overlays(l);
  const double total = msSince(l.started);
  VELMORAN_LOG(info) << "[SR] done f=" << l.fi->frame << "  path=PARTICLE-PREVIEW" << "  total=" << total
                     << "ms  particles=" << particles;
  VELMORAN_LOG(info) << perf::frame().report(l.fi->frame, total, "PREVIEW");
  return PF_Err_NONE;
}

void prepareSession(const LiveFrame& l) {
  smoke::FlowSession& s = *l.session;
  // A draft frame gets the reduced scale and no mesh holdout. The session outlives the frame, so
  // both fields are set on each path; otherwise a draft's scale would carry over into the next
  // full frame.
  if (l.draft.draft) {
    s.renderScale = kDraftResScale();
    s.holdoutValid = false;
    return;
  }
  s.renderScale = 1.0f;
  // Without pre-render data there are no emitter or collider models to build a holdout from, so an
  // earlier one is marked invalid.
  if (!l.pre) {
    s.holdoutValid = false;
    return;
  }
  perf::Scope timing("mesh-holdout-depth");
  smoke::setupMeshHoldoutFrame(s, l.fi->params, l.pre->emitterModels, l.pre->colliderModels, l.fi->cam,
                               unsigned(std::max(l.in->width, 0)), unsigned(std::max(l.in->height, 0)),
                               l.output->width, l.output->height, l.fi->params.modelTime);
}

void logDone(const LiveFrame& l, const char* label, uint64_t bytesBefore, uint64_t countBefore) {
  // Signed, because the cache can also shrink during a frame: going from 10 snapshots to 8 must
  // give -2, not a wrapped unsigned value.
  const int64_t dBytes = int64_t(kq::SimStateCache::liveBytes()) - int64_t(bytesBefore);
  const int64_t dCount = int64_t(kq::SimStateCache::liveCount()) - int64_t(countBefore);
  std::ostringstream change;
  // Megabytes are truncated toward zero, so a growth of half a megabyte prints as "+0MB" beside
  // its snapshot count.
  if (dBytes != 0 || dCount != 0)
    change << " (" << (dBytes > 0 ? "+" : "") << dBytes / int64_t(kMiB) << "MB, " << (dCount > 0 ? "+" : "")
           << dCount << " snaps)";
  const double total = msSince(l.started);
  VELMORAN_LOG(info) << "[SR] done f=" << l.fi->frame << "  path=" << label << "  total=" << total << "ms"
                     << "  cache=" << cacheText() << change.str() << "  simH=" << hex(l.fi->simHash)
                     << " camH=" << hex(l.fi->camHash) << " tick=" << CameraDraftState::Get().tick.load()
                     << " moving=" << (l.draft.moving ? 1 : 0);
  VELMORAN_LOG(debug) << "[FRAMEDBG] ae=" << l.in->current_time << "/" << l.in->time_scale << " f=" << l.fi->frame
                      << " layer=" << l.in->width << "x" << l.in->height << " simFrame=" << l.session->simFrame
                      << " simH=" << hex(l.session->simHash) << " draft=" << l.draft.draft
                      << " scale=" << l.session->renderScale;
  VELMORAN_LOG(info) << perf::frame().report(l.fi->frame, total, label);
}

}  // namespace

void showFrameError(PF_OutData* out, PF_EffectWorld* output, PF_PixelFormat format, int32_t frame,
                    const std::vector<std::string>& plate, const std::string& why) {
  applyWarningOverlay(output, format, plate);
  // The plate is drawn even when there is no host record to report to.
  if (!out) return;
  // snprintf cuts a long reason to the size of the host's buffer and still terminates it.
  std::snprintf(out->return_msg, sizeof out->return_msg, "Velmoran: frame %d not rendered: %s", int(frame), why.c_str());
  // Added with OR so that flags already set for this call survive.
  out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

PF_Err renderLiveFrame(const LiveFrame& l) {
  const FrameInputs& fi = *l.fi;
  smoke::FlowSession& s = *l.session;
  const bool cacheOn = snapshotCacheOn(fi.params);
  // Comes before every path, since it sets the render scale and holdout state in the session that
  // the frame is drawn with.
  prepareSession(l);
  logEnter(l, cacheOn);
  if (fi.params.particlePreview == kPreviewNoSmoke) return particlePreview(l);
  // The frame's one request, down to the engine; a snapshot hit below adds the state to restore.
  smoke::FrameRequest request = frameRequestOf(l.session, l.in, fi, l.output->height);

  // Both must match: the same frame number under a different simulation hash is another state and
  // needs a restore or a replay.
  if (s.simFrame == fi.frame && s.simHash == fi.simHash) {
    VELMORAN_LOG(debug) << "[SR] f=" << fi.frame << "  SKIP  grid already at this state"
                        << "  → raymarch only, no sim, no upload";
    // A cancel is returned as the host's own code before any rendering starts, so no error plate
    // is drawn for it.
    if (PF_Err err = askAbort(l.in)) return err;
    if (!checkRendered(l, renderNow(l, request))) return PF_Err_NONE;
    overlays(l);
    const double total = msSince(l.started);
    VELMORAN_LOG(info) << "[SR] done f=" << fi.frame << "  path=FAST" << "  total=" << total << "ms"
                       << "  cache=" << cacheText();
    VELMORAN_LOG(info) << perf::frame().report(fi.frame, total, "FAST");
    return PF_Err_NONE;
  }

  // Taken before the lookup and the replay, so that logDone can report how much this frame changed
  // the cache.
  const uint64_t bytesBefore = kq::SimStateCache::liveBytes(), countBefore = kq::SimStateCache::liveCount();
  std::shared_ptr<kq::CachedSimStateSnapshot> hit;
  // Negative frames are not looked up; they go to the replay, as does a miss or a disabled cache.
  if (cacheOn && fi.frame >= 0) hit = kq::SimStateCache::GetInstance().lookup(l.in, fi.frame, fi.simHash);
  if (PF_Err err = askAbort(l.in)) return err;

  const char* label = "REPLAY";
  RenderResult result;
  if (hit) {
    // The session never stands at the frame here: that case took the fast path above.
    const uint64_t mb = (hit->snap ? FlowGrid_simSnapshotCPUByteSize(hit->snap) + 8 : 0) / kMiB;
    // Borrowed: the shared reference held here keeps it alive until the renderer consumed it.
    request.snapshot.restore = hit->snap;
    VELMORAN_LOG(debug) << "[SR] f=" << fi.frame << "  HIT  (snap " << mb << "MB)  → restore CPU→GPU, then raymarch";
    label = "RESTORE";
    result = renderNow(l, request);
  } else {
    // The replay gets a pointer to the local request, which stays valid because the call finishes
    // before this function returns.
    const ReplayRequest r{l.in, l.pre, l.renderer, l.output, l.format, &request, cacheOn};
    const ReplayOutcome outcome = replaySimulation(r);
    // Checked before the result, so a cancelled replay is not shown as a render error.
    if (outcome.cancelled) return outcome.cancelled;
    result = outcome.result;
  }
  if (!checkRendered(l, result)) return PF_Err_NONE;
  // Logged before the overlays, so the total here leaves out their drawing time, while the fast
  // path's total includes it.
  logDone(l, label, bytesBefore, countBefore);
  overlays(l);
  return PF_Err_NONE;
}

}  // namespace velmoran
