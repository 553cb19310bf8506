#include "src/ae/frames/pre_render.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/bake_id.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/frames/sim_hash.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/render/render_entry.h"

namespace velmoran {

FrameTime frameTimeOf(const PF_InData& in) {
  FrameTime t;
  t.step = in.local_time_step > 0 ? in.local_time_step : std::abs(in.time_step);
  t.frame = t.step != 0 ? in.current_time / t.step : 0;
  t.seconds = in.time_scale != 0 ? static_cast<double>(in.current_time) / in.time_scale : 0.0;
  return t;
}

namespace {

void unionInto(PF_LRect& into, const PF_LRect& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (into.right <= into.left || into.bottom <= into.top) {
    into = r;
    return;
  }
  into.left = std::min(into.left, r.left);
  into.top = std::min(into.top, r.top);
  into.right = std::max(into.right, r.right);
  into.bottom = std::max(into.bottom, r.bottom);
}

void logCall(const PF_InData& in, const PF_PreRenderInput& input, const FrameTime& t) {
  VELMORAN_LOG(debug) << "[PRE-RENDER] f=" << t.frame << "  t=" << t.seconds << "s" << "  ds=" << in.downsample_x.num
                      << "/" << in.downsample_x.den << "  " << input.bitdepth << "bit" << "  "
                      << (in.quality == PF_Quality_HI ? "HI" : "LO") << "  comp=" << in.width << "x" << in.height;
  VELMORAN_LOG(debug) << "[PRE-RENDER raw] quality=" << in.quality << " bitdepth=" << input.bitdepth << " dsx="
                      << in.downsample_x.num << "/" << in.downsample_x.den << " dsy=" << in.downsample_y.num << "/"
                      << in.downsample_y.den << " gpu=" << input.what_gpu << " device=" << input.device_index
                      << " effect=" << static_cast<const void*>(in.effect_ref) << " time=" << in.current_time
                      << " step=" << in.time_step << " localStep=" << in.local_time_step;
}

// The input at this time; with wide time also the previous frame, which declares the dependence.
PF_Err checkoutInput(PF_InData* in, PF_PreRenderExtra* extra) {
  PF_RenderRequest req = extra->input->output_request;
  req.preserve_rgb_of_zero_alpha = 1;
  PF_CheckoutResult result{};
  const PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step,
                                               in->time_scale, &result);
  if (err == PF_Err_NONE) {
    unionInto(extra->output->result_rect, result.result_rect);
    unionInto(extra->output->max_result_rect, result.max_result_rect);
  }
  if (std::getenv("VELMORAN_WIDETIME") && in->time_step > 0 && in->time_step <= in->current_time) {
    PF_CheckoutResult previous{};
    extra->cb->checkout_layer(in->effect_ref, 0, 9000, &req, in->current_time - in->time_step, in->time_step,
                              in->time_scale, &previous);
  }
  return err;
}

// The chained hashes over frames 0..N, and the optional comparison with the host's own state.
void computeHashes(PF_InData* in, PF_OutData* out, const FrameTime& t, PreRenderData& d, uint64_t meshSlotHash) {
  const auto started = std::chrono::steady_clock::now();
  const int32_t step = t.step;
  const smoke::ParamsAtFrame paramsAt = [in, step](int32_t k) { return smoke::FetchAtTime(in, k * step, step); };
  d.renderHash = smoke::renderHashChain(t.frame, paramsAt);
  const smoke::SimHashes sim = smoke::simHashChain(t.frame, meshSlotHash, d.matrixHashes, paramsAt);
  d.simHash = sim.simHash;
  d.simParamHash = sim.simParamHash;
  if (StateSamples::enabled()) StateSamples::Get().check(in, out, t.frame, step, d.simParamHash);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  VELMORAN_LOG(debug) << "PreRender accumulated-hash f=" << t.frame << " hashMs=" << ms;
}

}  // namespace

}  // namespace velmoran

PF_Err PreRender(PF_InData* in, PF_OutData* out, PF_PreRenderExtra* extra) {
  using namespace velmoran;
  if (!in || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_BAD_CALLBACK_PARAM;
  const FrameTime t = frameTimeOf(*in);
  logCall(*in, *extra->input, t);
  const PF_Err checkout = checkoutInput(in, extra);

  auto data = std::make_unique<PreRenderData>();
  data->frame = t.frame;
  data->params = smoke::FetchAtTime(in, in->current_time, in->time_step);
  VELMORAN_LOG(debug) << "[FASTPREVIEW] viewport=" << (data->params.viewportMode == 2 ? "Draft" : "Final")
                      << " suppressed=0  cell=" << data->params.densityCellSize
                      << "px maxBlocks=" << data->params.maxBlocks;
  if (RequestOrder::enabled()) RequestOrder::Get().note(t.frame);

  // No slot has a mesh source here, so the seed and the matrix list carry no layer.
  const uint64_t noLayerContent[8] = {};
  const smoke::MeshSlotHashes slots = smoke::meshSlotHashes(*data, noLayerContent);
  data->meshSlotHash = slots.meshSlotHash;
  data->matrixHashes = smoke::matrixHashList(t.frame, {});
  computeHashes(in, out, t, *data, slots.meshSlotHash);
  data->camHash = smoke::changeHashBytes(smoke::kChangeHashBasis, &data->cam, sizeof data->cam);

  if (extra->cb->GuidMixInPtr) {
    const std::vector<uint8_t> identity = smoke::frameIdentityBytes(
        data->cam, data->renderHash, data->lightsHash, nullptr, slots.contentHash, CameraDraftState::Get().tick.load());
    extra->cb->GuidMixInPtr(in->effect_ref, static_cast<uint32_t>(identity.size()), identity.data());
  }
  data->queueRendering = queueRenderingNow(in);
  data->bakeId = computeBakeId(in);

  PreRenderFlags& flags = PreRenderFlags::Get();
  flags.purgeOnlyRequest.store(data->params.purgeOnly != 0);
  flags.preRendered.store(true);
  extra->output->pre_render_data = data.release();
  extra->output->delete_pre_render_data_func = &DisposePreRenderData;
  return checkout;
}
