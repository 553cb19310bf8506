// The composition window's conversions: fixed-point points through the layer's 2D transform
// and the window's zoom, each recorded in the journal with what went in and came out.
#include "platform/ae/host/comp_viewer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/ae/host/host.h"

namespace aehost {
namespace {

// The state behind the opaque refcon pointer that the callbacks receive; `seconds` is the event's
// time, used where a call brings no usable time of its own.
struct ViewerRefcon {
  EffectInstance* fx = nullptr;
  double seconds = 0;
};

ViewerRefcon& refconOf(EffectInstance& fx) {
  // Map nodes keep their address as entries are added, so the pointer handed out by
  // compViewerCallbacks survives later insertions. One entry serves an instance, and a newer event
  // overwrites its time for callbacks handed out before.
  static std::map<const EffectInstance*, ViewerRefcon> refcons;
  ViewerRefcon& r = refcons[&fx];
  r.fx = &fx;
  return r;
}

// 65536 stands for 1.0, so 98304 gives 1.5.
double fromFixed(PF_Fixed f) { return f / 65536.0; }

// Rounded and clamped to the fixed range: a far-off point saturates instead of wrapping.
PF_Fixed toFixed(double v) {
  const double scaled = v * 65536.0;
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(scaled)) return 0;
  constexpr double lo = std::numeric_limits<PF_Fixed>::min(), hi = std::numeric_limits<PF_Fixed>::max();
  return static_cast<PF_Fixed>(std::clamp(std::round(scaled), lo, hi));
}

// The 2D part of the effect layer's transform at a time (row vectors: comp = layer * M).
struct Affine2D {
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;
};

// Without a layer the identity is returned, so layer and composition coordinates coincide. The
// translation sits in the matrix's fourth row because points are row vectors.
Affine2D layerAffine(EffectInstance& fx, double seconds) {
  Affine2D a;
  if (!fx.layer()) return a;
  const A_Matrix4 m = layerToWorld(fx.host().scene, *fx.layer(), seconds);
  a.m00 = m.mat[0][0], a.m01 = m.mat[0][1], a.m10 = m.mat[1][0], a.m11 = m.mat[1][1];
  a.tx = m.mat[3][0], a.ty = m.mat[3][1];
  return a;
}

bool toComp(EffectInstance& fx, double seconds, double& x, double& y) {
  const Affine2D a = layerAffine(fx, seconds);
  // Both results come from the old x and y before either is overwritten. With m00 = 2, m10 = 0 and
  // tx = 10, x = 3 becomes 16.
  const double cx = x * a.m00 + y * a.m10 + a.tx, cy = x * a.m01 + y * a.m11 + a.ty;
  x = cx, y = cy;
  return std::isfinite(x) && std::isfinite(y);
}

bool toLayer(EffectInstance& fx, double seconds, double& x, double& y) {
  const Affine2D a = layerAffine(fx, seconds);
  const double det = a.m00 * a.m11 - a.m01 * a.m10;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;  // the layer is squashed to a line
  // The inverse of toComp: take off the translation, then multiply by the inverse 2x2 matrix. With
  // a scale of 2 on both axes and tx = 10, x = 16 gives dx = 6, det = 4 and 6 * 2 / 4 = 3.
  const double dx = x - a.tx, dy = y - a.ty;
  x = (dx * a.m11 - dy * a.m10) / det;
  y = (-dx * a.m01 + dy * a.m00) / det;
  return true;
}

// A scale of zero or less cannot divide, so the event's time stands in; time 50 at scale 25 is 2
// seconds.
double secondsOf(const ViewerRefcon& r, int32_t time, int32_t scale) {
  return scale > 0 ? static_cast<double>(time) / scale : r.seconds;
}

using Convert = bool (*)(ViewerRefcon& r, double seconds, double& x, double& y);

// One conversion of a fixed-point point, recorded with what went in and came out.
PF_Err convert(void* refcon, PF_FixedPoint* pt, const char* name, double seconds, nlohmann::json extra, Convert f) {
  auto* r = static_cast<ViewerRefcon*>(refcon);
  // Rejected here without a journal entry, since the journal is reached through the instance.
  if (!r || !r->fx || !pt) return PF_Err_BAD_CALLBACK_PARAM;
  double x = fromFixed(pt->x), y = fromFixed(pt->y);
  nlohmann::json entry = {{"call", name}, {"in", {pt->x, pt->y}}};
  entry.update(extra);
  const bool ok = f(*r, seconds, x, y);
  // The point is written only on success, so a failed call journals an "out" equal to its "in",
  // plus the error.
  if (ok) *pt = {toFixed(x), toFixed(y)};
  entry["out"] = {pt->x, pt->y};
  if (!ok) entry["err"] = PF_Err_BAD_CALLBACK_PARAM;
  r->fx->host().services.journal.add(std::move(entry));
  return ok ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// A zoom that is not positive counts as 1, which also keeps frameToSource from dividing by zero.
double zoomOf(const ViewerRefcon& r) {
  const double z = r.fx->host().viewer.zoom;
  return z > 0 ? z : 1;
}

PF_Err layerToComp(void* refcon, PF_ContextH, int32_t time, int32_t scale, PF_FixedPoint* pt) {
  const auto* r = static_cast<ViewerRefcon*>(refcon);
  // A null refcon is tolerated only until convert rejects it.
  const double s = r ? secondsOf(*r, time, scale) : 0;
  return convert(refcon, pt, "layer_to_comp", s, {{"time", time}, {"time_scale", scale}},
                 [](ViewerRefcon& v, double sec, double& x, double& y) { return toComp(*v.fx, sec, x, y); });
}

PF_Err compToLayer(void* refcon, PF_ContextH, int32_t time, int32_t scale, PF_FixedPoint* pt) {
  const auto* r = static_cast<ViewerRefcon*>(refcon);
  const double s = r ? secondsOf(*r, time, scale) : 0;
  return convert(refcon, pt, "comp_to_layer", s, {{"time", time}, {"time_scale", scale}},
                 [](ViewerRefcon& v, double sec, double& x, double& y) { return toLayer(*v.fx, sec, x, y); });
}

PF_Err sourceToFrame(void* refcon, PF_ContextH, PF_FixedPoint* pt) {
  const auto* r = static_cast<ViewerRefcon*>(refcon);
  return convert(refcon, pt, "source_to_frame", r ? r->seconds : 0, nlohmann::json::object(),
                 [](ViewerRefcon& v, double sec, double& x, double& y) {
                   if (!toComp(*v.fx, sec, x, y)) return false;
                   // Zoom applies after the layer transform: composition x = 16 at zoom 0.5 lands
                   // at 8.
                   x *= zoomOf(v), y *= zoomOf(v);
                   return true;
                 });
}

PF_Err frameToSource(void* refcon, PF_ContextH, PF_FixedPoint* pt) {
  const auto* r = static_cast<ViewerRefcon*>(refcon);
  return convert(refcon, pt, "frame_to_source", r ? r->seconds : 0, nlohmann::json::object(),
                 [](ViewerRefcon& v, double sec, double& x, double& y) {
                   // The steps of sourceToFrame in reverse: the zoom comes off first, then the
                   // layer transform.
                   x /= zoomOf(v), y /= zoomOf(v);
                   return toLayer(*v.fx, sec, x, y);
                 });
}

}  // namespace

PF_EventCallbacks compViewerCallbacks(EffectInstance& fx, double seconds) {
  ViewerRefcon& r = refconOf(fx);
  r.seconds = seconds;
  return {&r, &layerToComp, &compToLayer, &sourceToFrame, &frameToSource};
}

PF_Rect compViewerFrame(const Host& host) {
  const double z = host.viewer.zoom > 0 ? host.viewer.zoom : 1;
  // Rounded up so that a partly covered pixel still counts: 101 at zoom 0.5 is 50.5 and becomes
  // 51.
  const auto side = [z](int32_t n) { return static_cast<int32_t>(std::max(1.0, std::ceil(n * z))); };
  return {0, 0, side(host.comp.width), side(host.comp.height)};
}

}  // namespace aehost
