// The render callbacks an effect calls during one frame (layer checkout, pixels, output, GUID
// mix-in) against the frame being rendered, and the frame's two passes.
#include "platform/ae/host/smart_render.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/ae/api/pf_smart.h"
#include "platform/ae/host/host.h"

namespace aehost {

namespace {

// Runs one effect through a frame's pre-render and render calls and answers the callbacks the
// effect makes meanwhile. renderFrame keeps a FrameContext on its stack, and ContextScope
// publishes it in a thread-local pointer that every callback looks up by effect reference.
// Pre-render records layer checkouts by id; render then asks for those ids, and the pixels are
// converted at the first request. The callbacks write what they observe into the same FrameRender
// that renderFrame returns.
struct Checkout {
  PF_ParamIndex index;
  int32_t time;
  std::shared_ptr<World> pixels;  // made at render, in the frame's depth
  // True between a pixel checkout and its check-in, so a second check-in of the same id counts as
  // unbalanced.
  bool out = false;
};

// The frame being rendered; the callbacks carry only the effect reference.
struct FrameContext {
  EffectInstance* fx;
  PF_PixelFormat format;
  FrameRender* result;
  // Keyed by the id the effect chose; using an id again replaces its entry. The map lasts through
  // both passes, which is how render finds what pre-render asked for.
  std::map<int32_t, Checkout> checkouts;
};
// Per thread, so a callback arriving on another thread finds no frame there and is refused.
thread_local FrameContext* t_frame = nullptr;

FrameContext* frameFor(PF_ProgPtr ref) {
  return t_frame && t_frame->fx->ref() == ref ? t_frame : nullptr;
}

// The world a layer parameter sees at a time, converted to the frame's depth.
std::shared_ptr<World> layerPixels(EffectInstance& fx, PF_ParamIndex index, int32_t time, PF_PixelFormat format) {
  PF_EffectWorld src{};
  // Index 0 is the effect's own layer, taken directly and without regard to the time; other
  // indexes go through a parameter checkout.
  if (index == 0) {
    src = fx.layerWorld(PF_LayerDefault_MYSELF);
  } else {
    PF_ParamDef def{};
    if (fx.checkout(index, time, fx.comp().timeStep, fx.comp().timeScale, &def) != PF_Err_NONE) return nullptr;
    src = def.u.ld;
    fx.checkin(&def);
  }
  if (!src.data) return nullptr;
  auto out = std::make_shared<World>(src.width, src.height, format);
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x) {
      // The source is read as four bytes a pixel, with rows rowbytes apart. For rowbytes 64, pixel
      // (3, 2) starts at byte 2 * 64 + 3 * 4 = 140. The cast keeps the row product out of 32-bit
      // arithmetic.
      const auto* p = static_cast<const uint8_t*>(src.data) + static_cast<std::ptrdiff_t>(y) * src.rowbytes + x * 4;
      out->set(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f});
    }
  return out;
}

PF_Err checkoutLayer(PF_ProgPtr ref, PF_ParamIndex index, int32_t id, const PF_RenderRequest* req, int32_t time,
                     int32_t, uint32_t, PF_CheckoutResult* result) {
  FrameContext* f = frameFor(ref);
  if (!f || !req || !result) return PF_Err_BAD_CALLBACK_PARAM;
  // A nonzero result here becomes the callback's own error, before any checkout is recorded.
  if (PF_Err injected = f->fx->host().calls().enter("checkout_layer")) return injected;
  // The range test must come first, since at(index) is evaluated only once it has passed.
  if (index < 0 || index >= f->fx->params().size() || f->fx->params().at(index).def.param_type != PF_Param_LAYER)
    return PF_Err_BAD_CALLBACK_PARAM;
  f->checkouts[id] = {index, time, nullptr, false};
  f->result->checkoutIds.push_back(id);
  const PF_EffectWorld w = index == 0 ? f->fx->layerWorld(PF_LayerDefault_MYSELF) : PF_EffectWorld{};
  *result = PF_CheckoutResult{};
  result->par = {1, 1};
  if (w.data) {
    const PF_LRect full{0, 0, w.width, w.height};
    result->max_result_rect = full;
    // The request clipped to the layer: a 100x50 layer asked for {20, 10, 200, 40} reports {20,
    // 10, 100, 40}.
    result->result_rect = {std::max(full.left, req->rect.left), std::max(full.top, req->rect.top),
                           std::min(full.right, req->rect.right), std::min(full.bottom, req->rect.bottom)};
    result->ref_width = w.width;
    result->ref_height = w.height;
  }
  return PF_Err_NONE;
}

// Appends the bytes in call order, so the same pieces mixed in another order give a different
// result. A null buffer is accepted only with size 0.
PF_Err guidMixIn(PF_ProgPtr ref, uint32_t size, const void* buf) {
  FrameContext* f = frameFor(ref);
  if (!f || (size && !buf)) return PF_Err_BAD_CALLBACK_PARAM;
  const auto* b = static_cast<const uint8_t*>(buf);
  f->result->guidMix.insert(f->result->guidMix.end(), b, b + size);
  return PF_Err_NONE;
}

PF_Err checkoutLayerPixels(PF_ProgPtr ref, int32_t id, PF_EffectWorld** pixels) {
  FrameContext* f = frameFor(ref);
  if (!f || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
  if (PF_Err injected = f->fx->host().calls().enter("checkout_layer_pixels")) return injected;
  auto it = f->checkouts.find(id);
  if (it == f->checkouts.end()) return PF_Err_BAD_CALLBACK_PARAM;  // not checked out in pre-render
  Checkout& c = it->second;
  // Converted once per checkout entry; later requests for the id reuse the same world.
  if (!c.pixels) c.pixels = layerPixels(*f->fx, c.index, c.time, f->format);
  // Set even when there are no pixels: the effect then gets a null world with no error, and its
  // check-in still balances.
  c.out = true;
  *pixels = c.pixels ? c.pixels->effectWorld() : nullptr;
  return PF_Err_NONE;
}

PF_Err checkinLayerPixels(PF_ProgPtr ref, int32_t id) {
  FrameContext* f = frameFor(ref);
  if (!f) return PF_Err_BAD_CALLBACK_PARAM;
  auto it = f->checkouts.find(id);
  if (it == f->checkouts.end() || !it->second.out) {
    ++f->result->unbalancedCheckins;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Only the flag is cleared; the pixels stay in the entry for another checkout of this id.
  it->second.out = false;
  return PF_Err_NONE;
}

PF_Err checkoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  FrameContext* f = frameFor(ref);
  if (!f || !output) return PF_Err_BAD_CALLBACK_PARAM;
  if (PF_Err injected = f->fx->host().calls().enter("checkout_output")) return injected;
  *output = f->result->output->effectWorld();
  return PF_Err_NONE;
}

// Clears the pointer on every way out of renderFrame, exceptions included, so no callback can
// reach a dead stack frame. It resets to null and restores nothing, so frames on one thread must
// not nest.
struct ContextScope {
  explicit ContextScope(FrameContext* f) { t_frame = f; }
  ~ContextScope() { t_frame = nullptr; }
};

}  // namespace

PF_PixelFormat formatForDepth(int depth) {
  switch (depth) {
    case 8: return PF_PixelFormat_ARGB32;
    case 16: return PF_PixelFormat_ARGB64;
    case 32: return PF_PixelFormat_ARGB128;
    default: throw std::invalid_argument("the depth is 8, 16 or 32 bits, not " + std::to_string(depth));
  }
}

FrameRender renderFrame(EffectInstance& fx, int32_t time, int depth) {
  FrameRender r;
  const PF_PixelFormat format = formatForDepth(depth);
  const PF_EffectWorld own = fx.layerWorld(PF_LayerDefault_MYSELF);
  const CompSettings& comp = fx.comp();
  // Without own layer pixels the frame takes the composition's size.
  const int32_t width = own.data ? own.width : comp.width, height = own.data ? own.height : comp.height;
  r.output = std::make_shared<World>(width, height, format);
  // Holds pointers to fx and r, so r is declared earlier and outlives the scope.
  FrameContext f{&fx, format, &r, {}};
  ContextScope scope(&f);

  PF_InData in = fx.inData(time, comp.timeStep);
  in.bit_depth = depth;
  PF_RenderRequest request{};
  request.rect = {0, 0, width, height};
  request.channel_mask = PF_ChannelMask_ARGB;
  PF_PreRenderInput preIn{request, static_cast<int16_t>(depth), PF_GPU_Framework_NONE, 0};
  // Zeroed so that the null tests on the data and its deleter hold even if the effect fills in
  // nothing.
  PF_PreRenderOutput preOut{};
  PF_PreRenderCallbacks preCb{&checkoutLayer, &guidMixIn};
  PF_PreRenderExtra pre{&preIn, &preOut, &preCb};
  PF_OutData out{};
  r.err = fx.call(PF_Cmd_SMART_PRE_RENDER, &in, &out, &pre, r.output->effectWorld());
  // A failed pre-render skips the render pass, but data it already handed over is still freed.
  if (r.err != PF_Err_NONE) {
    r.failedStep = "pre-render";
    if (preOut.pre_render_data && preOut.delete_pre_render_data_func) preOut.delete_pre_render_data_func(preOut.pre_render_data);
    return r;
  }
  r.preRenderData = preOut.pre_render_data != nullptr;

  PF_SmartRenderInput renderIn{request, static_cast<int16_t>(depth), preOut.pre_render_data, PF_GPU_Framework_NONE, 0};
  PF_SmartRenderCallbacks renderCb{&checkoutLayerPixels, &checkinLayerPixels, &checkoutOutput};
  PF_SmartRenderExtra render{&renderIn, &renderCb};
  // Reset so that flags or a message left by pre-render are not taken for the render's.
  out = PF_OutData{};
  r.err = fx.call(PF_Cmd_SMART_RENDER, &in, &out, &render, r.output->effectWorld());
  // The message is read only after a successful render, and its length is bounded because the
  // fixed array may lack a terminator.
  if (r.err != PF_Err_NONE) r.failedStep = "render";
  else if (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
    r.displayedError.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  // The host owns the pre-render data and frees it once the frame is done.
  if (preOut.pre_render_data && preOut.delete_pre_render_data_func) preOut.delete_pre_render_data_func(preOut.pre_render_data);
  return r;
}

}  // namespace aehost
