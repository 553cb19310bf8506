// The host's render call: a baked frame from disk, a warning plate when the GPU or the session
// is missing, the CPU particle preview, or the live simulation brought to the frame (already
// there, restored from a cached snapshot, or replayed) and ray-marched.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/bake_cache.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/render_entry.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/frames/render_switches.h"
#include "src/ae/frames/sim_replay.h"
#include "src/ae/frames/smart_render_paths.h"
#include "src/ae/render/renderer.h"
#include "src/helpers/ms_clock.h"
#include "src/helpers/suite_missing.h"

namespace velmoran {
namespace {

using Clock = MsClock;

// Same size and row layout: the input's rows become the output's.
void copyInput(const PF_EffectWorld* input, PF_EffectWorld* output) {
  if (!input || !output || !input->data || !output->data) return;
  if (input->rowbytes != output->rowbytes || input->width != output->width || input->height != output->height) return;
  std::memcpy(output->data, input->data, static_cast<std::size_t>(output->rowbytes) * output->height);
}

// Without pre-render data the frame is frame 0 with the default camera, as its inputs have it.
void logEntry(const PF_InData& in, const PF_SmartRenderExtra& extra, const PreRenderData* pre) {
  std::ostringstream line;
  line << "[SMART-RENDER] f=" << (pre ? pre->frame : 0)
       << "  t=" << (in.time_scale ? double(in.current_time) / in.time_scale : 0.0) << "s"
       << "  cam=";
  if (pre && pre->cam.isOrtho)
    line << "ortho";
  else
    line << "persp" << (pre ? "(fov=" + std::to_string(int(pre->cam.fovY * 57.29577951308232)) + "°)" : "");
  line << "  ds=" << in.downsample_x.num << "/" << in.downsample_x.den << "  " << extra.input->bitdepth << "bit";
  if (!pre) line << "  preData=NULL!";
  VELMORAN_LOG(debug) << line.str();
}

// Why a bake that exists did not serve the frame: frames not on disk mean a bake that could not
// write them (it recorded so) or an interrupted one; a frame on disk that did not match was
// damaged, made by another version, or baked with other inputs or at another size or depth.
std::string missReason(const PreRenderData& pre, smoke::bake::ReadMiss why) {
  using smoke::bake::ReadMiss;
  if (why == ReadMiss::kDamaged) return "the baked frame file is damaged; baking the composition again replaces it";
  if (why == ReadMiss::kOtherFormat)
    return "the baked frame was made by another version of Velmoran; baking the composition again replaces it";
  if (why != ReadMiss::kNoFile)
    return "the baked frame was made with other settings, camera or lights, or at another size or depth; "
           "baking the composition again replaces it";
  const smoke::bake::BakedFrames held = smoke::bake::bakedFrames(pre.bakeId);
  const std::string unwritten = smoke::bake::unwrittenFrames(pre.bakeId);
  const std::string unrendered = smoke::bake::unrenderedFrames(pre.bakeId);
  if (!unrendered.empty())
    return "the bake is incomplete because frames could not be rendered (" + unrendered + ")" +
           (unwritten.empty() ? "" : " or written (" + unwritten + ")") +
           "; baking the composition again, once the GPU renders them, stores them";
  if (!unwritten.empty())
    return "the bake is incomplete because frames could not be written (" + unwritten +
           "); make room on the disk and bake the composition again";
  return "the bake is incomplete (frames " + std::to_string(held.first) + "-" + std::to_string(held.last) +
         " on disk" + (held.count < held.last - held.first + 1 ? ", " + std::to_string(held.count) + " of them" : "") +
         "; an interrupted bake keeps the frames it finished); baking the composition again completes it";
}

// Frames missed since the last bake started; only the first few are warned of.
std::atomic<int> g_bakeMisses{0};
constexpr int kMissesWarned = 5;

// The miss as a user reads it. The last warning says that no more follow, on a line of its own
// that continues it, so that a summary of the warnings counts the misses as one.
void warnBakeMiss(const PreRenderData& pre, smoke::bake::ReadMiss why) {
  using smoke::bake::ReadMiss;
  const int miss = ++g_bakeMisses;
  if (miss > kMissesWarned) return;
  const char* what = why == ReadMiss::kNoFile    ? " is not in the bake"
                     : why == ReadMiss::kDamaged ? " cannot be served from the bake"
                                                 : " does not match its baked frame";
  VELMORAN_LOG(warn) << "frame " << pre.frame << what << " and renders live: " << missReason(pre, why)
                     << (miss == kMissesWarned ? "\n    (further frames missing from the bake are not reported until "
                                                 "the next bake)"
                                               : "");
}

}  // namespace

void resetBakeMissWarnings() { g_bakeMisses = 0; }

namespace {

// A baked frame of this instance, key and size; true when it now fills the output.
bool serveFromBake(const PreRenderData& pre, PF_EffectWorld* output, PF_PixelFormat format) {
  const int32_t bpp = PF_BytesPerPixel(format);
  const uint64_t key = smoke::bake::frameKey(
      {pre.renderHash, pre.camHash, pre.lightsHash, pre.simHash, pre.meshContentHash});
  const auto t0 = Clock::now();
  smoke::bake::ReadMiss why = smoke::bake::ReadMiss::kStale;
  if (bpp != 0 && smoke::bake::tryLoadFrame(pre.bakeId, pre.frame, key, output->width, output->height, bpp,
                                            output->data, output->rowbytes, &why)) {
    const double ms = msSince(t0);
    VELMORAN_LOG(info) << "[BAKE] f=" << pre.frame << " served from disk (MFR-safe)" << "  load=" << ms << "ms"
                       << " (" << (ms > 0 ? 1000.0 / ms : 0.0) << " fps)" << "  " << output->width << "x"
                       << output->height << "  bbp=" << bpp;
    return true;
  }
  // A composition never baked has nothing to miss: say so, without the rebake advice. A bake that
  // stored none of its frames still says why.
  if (!smoke::bake::hasFrames(pre.bakeId) && smoke::bake::unwrittenFrames(pre.bakeId).empty() &&
      smoke::bake::unrenderedFrames(pre.bakeId).empty()) {
    static int unbaked = 0;
    if (unbaked++ < 1) VELMORAN_LOG(info) << "[BAKE] f=" << pre.frame << " no bake -> rendering live";
    return false;
  }
  // A pixel format the bake does not store misses like a frame baked at another depth.
  std::error_code ec;
  if (bpp == 0 && !std::filesystem::exists(smoke::bake::framePath(pre.bakeId, pre.frame), ec))
    why = smoke::bake::ReadMiss::kNoFile;
  warnBakeMiss(pre, why);
  return false;
}

void sessionUnavailable(PF_OutData* out, PF_EffectWorld* output, PF_PixelFormat format, int32_t frame) {
  VELMORAN_LOG(err) << "[FS-LIVE] live session unavailable — cannot render";
  showFrameError(out, output, format, frame, {"Velmoran ERROR", "FlowSession unavailable"}, "FlowSession unavailable");
}

}  // namespace

}  // namespace velmoran

PF_Err SmartRender(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* extra) {
  using namespace velmoran;
  if (!in || !extra || !extra->cb || !extra->input) return PF_Err_BAD_CALLBACK_PARAM;
  const auto* pre = static_cast<const PreRenderData*>(extra->input->pre_render_data);
  const int32_t frame = pre ? pre->frame : 0;
  logEntry(*in, *extra, pre);

  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input)) return err;
  if (PF_Err err = extra->cb->checkout_output(in->effect_ref, &output)) return err;
  if (in->inter.abort)
    if (PF_Err err = in->inter.abort(in->effect_ref)) return err;
  if (!output) return PF_Err_NONE;

  Global& g = Global::get();
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  AEGP_SuiteHandler suites(in->pica_basicP);
  const PF_WorldSuite2* worlds = nullptr;
  try {
    worlds = suites.WorldSuite2();
  } catch (const AEGP_MissingSuiteError&) {
    failSuiteMissing(out);
  }
  if (PF_Err err = worlds->PF_GetPixelFormat(output, &format)) return err;

  DraftDecision draft;
  // The bake identity names the effect's layer in its composition: each layer's camera is
  // compared with its own last one.
  if (pre)
    draft = decideCameraDraft(CameraDraftState::Get(), pre->bakeId, pre->camHash, pre->frame, pre->queueRendering,
                              pre->params.viewportMode, noCameraDraft());
  if (pre && !draft.moving && pre->bakeId != 0 && pre->params.particlePreview <= 1 && output->data &&
      serveFromBake(*pre, output, format))
    return PF_Err_NONE;

  if (!g.renderer || !g.initError.empty()) {
    copyInput(input, output);
    const std::string text = g.initError.empty() ? "UNKNOWN" : g.initError;
    VELMORAN_LOG(err) << "Rendering warning overlay: " << text;
    showFrameError(out, output, format, frame, {"Velmoran ERROR", "WEBGPU INIT FAILED", text},
                   "WebGPU init failed: " + text);
    return PF_Err_NONE;
  }
  const FrameInputs fi = frameInputsOf(pre, draft);

  perf::frame().begin();
  const Clock::time_point started = Clock::now();
  smoke::FlowEngine* engine = g.renderer->flowEngine.get();
  if (!engine) {
    sessionUnavailable(out, output, format, frame);
    return PF_Err_NONE;
  }
  std::unique_lock<std::recursive_mutex> lock(engine->engineMutex);
  prepareRendererTeardown(g);
  smoke::FlowSession* session = engine->acquireLiveSession();
  if (!session) {
    sessionUnavailable(out, output, format, frame);
    return PF_Err_NONE;
  }
  LiveFrame live{in, pre, session, g.renderer.get(), output, format, &fi, draft, started, out};
  try {
    return renderLiveFrame(live);
  } catch (const std::exception& e) {
    lock.unlock();
    VELMORAN_LOG(err) << "Render failed: " << e.what();
    showFrameError(out, output, format, frame, {"Velmoran RENDER ERROR", e.what()},
                   std::string("render failed: ") + e.what());
    return PF_Err_NONE;
  }
}
