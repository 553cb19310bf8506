// The viewer's matrix products and inverse in double precision, and the conversions between
// world points and viewer pixels.
#include "src/ae/ui/gizmo_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "src/ae/params/params_fetch.h"
#include "src/ae/render/flow_camera.h"
#include "src/ae/scene/comp_camera.h"
#include "src/helpers/mat4_adjugate.h"

namespace smoke {
namespace {

// Maps world points to viewer pixels and mouse points back to the world for one event, and reads
// the effect's parameters at that event's time. The constructor takes the camera, downsample
// factors and length scale once, and the later projections and reads use those stored values.
// Forward, a point goes through the camera, then 16.16 fixed point, then the host's
// source-to-frame call. Backward, the host call comes first, and then a ray through the inverted
// camera matrix is cut with a plane of constant z. Reads and ray cuts that fail leave their
// outputs alone, so callers set defaults beforehand.
constexpr double kPi = 3.14159265358979323846;

// Inverts the host's ratio: num 1 and den 2 give 2.0, so a host x of 100 becomes 200 in the world.
// A num of zero or less gives 1.0 instead of a division by zero.
double factor(const PF_RationalScale& r) { return r.num > 0 ? double(r.den) / double(r.num) : 1.0; }

PF_FixedPoint fixedPoint(double x, double y) { return {fixedFromDouble(x), fixedFromDouble(y)}; }

// Column-major 4 x 4 (element = column * 4 + row), in double for the inversion.
using Mat4 = std::array<double, 16>;

// Computes a times b, so product(projection, view) applies the view first.
Mat4 product(const float* a, const float* b) {
  Mat4 m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(a[4 * k + r]) * double(b[4 * c + k]);
      m[4 * c + r] = sum;
    }
  return m;
}

// The inverse by cofactors; false when the determinant's magnitude is below 1e-12.
bool invert(const Mat4& m, Mat4& out) {
  Mat4 inv;
  velmoran::adjugate4(m.data(), inv.data());
  // First column of m times first row of the adjugate, which is the determinant.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Written as a negated comparison so that a NaN determinant also fails; out is then untouched.
  if (!(std::fabs(det) >= 1e-12)) return false;
  for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
  return true;
}

Point3d unproject(const Mat4& inv, double nx, double ny, double nz) {
  double p[4];
  for (int r = 0; r < 4; ++r) p[r] = inv[r] * nx + inv[4 + r] * ny + inv[8 + r] * nz + inv[12 + r];
  // A w near zero would give huge coordinates, so the origin is returned instead.
  if (std::fabs(p[3]) < 1e-9) return {0, 0, 0};
  return {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

// Parameter checkout at the event's time, checked in when the read is done.
template <class Use>
bool withParam(PF_InData* in, int index, Use use) {
  if (!in || !in->inter.checkout_param) return false;
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  if (in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step, in->time_scale, &def) !=
      PF_Err_NONE)
    return false;
  // The callback must copy what it needs, because the definition is checked in right after it.
  use(def);
  if (in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &def);
  return true;
}

}  // namespace

PF_Fixed fixedFromDouble(double v) {
  const double scaled = v * 65536.0;
  if (!std::isfinite(scaled)) return 0;
  // Adds the half with the value's own sign before truncating: 1.5 becomes 2 and -1.5 becomes -2.
  const double rounded = std::trunc(scaled + (scaled < 0 ? -0.5 : 0.5));
  constexpr double lo = std::numeric_limits<PF_Fixed>::min(), hi = std::numeric_limits<PF_Fixed>::max();
  // The clamp has to precede the cast, since converting an out-of-range double to an integer is
  // undefined. 40000.0 scales to 2621440000 and ends as 2147483647.
  return static_cast<PF_Fixed>(std::clamp(rounded, lo, hi));
}

void frameToWorldAtZ(PF_EventExtra* extra, const CamData& cam, unsigned width, unsigned height, int frameX, int frameY,
                     double depthZ, double& outX, double& outY) {
  if (!extra || width == 0 || height == 0) return;
  PF_FixedPoint pt = fixedPoint(frameX, frameY);
  if (extra->cbs.frame_to_source) extra->cbs.frame_to_source(extra->cbs.refcon, extra->contextH, &pt);
  const double px = pt.x / 65536.0, py = pt.y / 65536.0;
  const FlowCamera fc = buildFlowCamera(cam, width, height, 1.0f, 20000.0f);
  Mat4 inv;
  if (!invert(product(fc.projection, fc.view), inv)) return;
  // Pixels to the -1..1 range with y flipped: at width 1920, px 1440 gives 0.5, and py 0 gives 1.
  const double nx = 2 * px / width - 1, ny = 1 - 2 * py / height;
  const Point3d nearP = unproject(inv, nx, ny, 0), farP = unproject(inv, nx, ny, 1);
  // The ray runs parallel to the plane, so there is no single crossing.
  if (std::fabs(farP[2] - nearP[2]) < 1e-6) return;
  // With near z -100, far z 300 and depthZ 0, t is 0.25. It is not limited to 0..1, so planes
  // beyond either end still give a point.
  const double t = (depthZ - nearP[2]) / (farP[2] - nearP[2]);
  outX = nearP[0] + t * (farP[0] - nearP[0]);
  outY = nearP[1] + t * (farP[1] - nearP[1]);
}

// Used through rotate, this turns a local point about z first, then y, then x. With degZ 90 and
// the others 0, (1, 0, 0) becomes (0, -1, 0).
Rot3 emitterRotation(double degX, double degY, double degZ) {
  const double x = degX * kPi / 180, y = degY * kPi / 180, z = degZ * kPi / 180;
  const double cX = std::cos(x), sX = std::sin(x), cY = std::cos(y), sY = std::sin(y), cZ = std::cos(z),
               sZ = std::sin(z);
  return {{{cY * cZ, cY * sZ, -sY},
           {sX * sY * cZ - cX * sZ, sX * sY * sZ + cX * cZ, sX * cY},
           {cX * sY * cZ + sX * sZ, cX * sY * sZ - sX * cZ, cX * cY}}};
}

Point3d rotate(const Rot3& r, const Point3d& a) {
  return {r[0][0] * a[0] + r[0][1] * a[1] + r[0][2] * a[2], r[1][0] * a[0] + r[1][1] * a[1] + r[1][2] * a[2],
          r[2][0] * a[0] + r[2][1] * a[1] + r[2][2] * a[2]};
}

// Both pointers are kept and in_data is read at once, so callers test for null first and the view
// must not outlive the event. cam_ is built from width_ and height_, which therefore have to stay
// declared before it.
GizmoView::GizmoView(PF_InData* in_data, PF_EventExtra* extra)
    : in_(in_data),
      extra_(extra),
      width_(unsigned(std::max(in_data->width, 1))),
      height_(unsigned(std::max(in_data->height, 1))),
      cam_(acquireCamData(in_data, width_, height_, nullptr)),
      fx_(factor(in_data->downsample_x)),
      fy_(factor(in_data->downsample_y)),
      length_(in_data->inter.checkout_param ? fetchLengthScale(in_data, in_data->current_time, in_data->time_step)
                                            : 1.0) {}

DRAWBOT_PointF32 GizmoView::viewer(const Point3d& w) const {
  const PF_EventCallbacks& cbs = extra_->cbs;
  float px = 0, py = 0;
  PF_FixedPoint pt;
  if (projectWorldToComp(cam_, width_, height_, float(w[0]), float(w[1]), float(w[2]), px, py)) {
    pt = fixedPoint(px, py);
  } else {
    // Behind the camera: the point's x and y stand in for layer coordinates.
    pt = fixedPoint(w[0], w[1]);
    if (cbs.layer_to_comp)
      cbs.layer_to_comp(cbs.refcon, extra_->contextH, in_->current_time, int32_t(in_->time_scale), &pt);
  }
  if (cbs.source_to_frame) cbs.source_to_frame(cbs.refcon, extra_->contextH, &pt);
  return {float(pt.x / 65536.0), float(pt.y / 65536.0)};
}

// Measures along screen x only: a centre at x 400 and an offset point at x 460 give 60.
double GizmoView::screenRadius(const Point3d& c, double a) const {
  return std::fabs(double(viewer({c[0] + a, c[1], c[2]}).x) - double(viewer(c).x));
}

void GizmoView::fallbackPoint(PF_Point mouse, double& x, double& y) const {
  const PF_EventCallbacks& cbs = extra_->cbs;
  PF_FixedPoint pt = fixedPoint(mouse.h, mouse.v);
  if (cbs.frame_to_source) cbs.frame_to_source(cbs.refcon, extra_->contextH, &pt);
  if (cbs.comp_to_layer)
    cbs.comp_to_layer(cbs.refcon, extra_->contextH, in_->current_time, int32_t(in_->time_scale), &pt);
  x = pt.x / 65536.0;
  y = pt.y / 65536.0;
}

void GizmoView::worldAtDepth(PF_Point mouse, double z, double& x, double& y) const {
  // The fallback is written first and the ray result replaces it only when defined; the other
  // order would lose the ray result.
  fallbackPoint(mouse, x, y);
  frameToWorldAtZ(extra_, cam_, width_, height_, mouse.h, mouse.v, z, x, y);
}

bool GizmoView::readFloat(int index, double& v) const {
  return withParam(in_, index, [&](const PF_ParamDef& d) { v = d.u.fs_d.value; });
}

double GizmoView::readLength(int index) const {
  // A failed read leaves 0, so the length is 0 as well.
  double v = 0;
  readFloat(index, v);
  return v * length_;
}

Point3d GizmoView::readWorldSize(int index) const {
  Point3d v{};
  readWorldPoint(index, v);
  // Downsample factor and length scale both apply: 10 with a factor of 2 and a scale of 1.5 gives
  // 30.
  return {v[0] * length_, v[1] * length_, v[2] * length_};
}

bool GizmoView::readInt(int index, int32_t& v) const {
  return withParam(in_, index, [&](const PF_ParamDef& d) {
    // The parameter's type decides which union member holds the value; other types are read as a
    // popup.
    v = d.param_type == PF_Param_CHECKBOX ? d.u.bd.value : d.param_type == PF_Param_SLIDER ? d.u.sd.value : d.u.pd.value;
  });
}

bool GizmoView::readAngle(int index, double& degrees) const {
  return withParam(in_, index, [&](const PF_ParamDef& d) { degrees = d.u.ad.value / 65536.0; });
}

bool GizmoView::readPoint(int index, Point3d& v) const {
  return withParam(in_, index,
                   [&](const PF_ParamDef& d) { v = {d.u.point3d_d.x_value, d.u.point3d_d.y_value, d.u.point3d_d.z_value}; });
}

bool GizmoView::readWorldPoint(int index, Point3d& w) const {
  Point3d v{};
  if (!readPoint(index, v)) return false;
  // Depth has no downsample factor of its own and uses the vertical one. gizmoDrag divides x and y
  // by the same factors when it writes a position back.
  w = {v[0] * fx_, v[1] * fy_, v[2] * fy_};
  return true;
}

}  // namespace smoke
