// Building the ray march's view and projection from the composition camera's record.
#include "src/ae/render/flow_camera.h"

#include <cmath>

#include "src/helpers/vec3.h"

namespace smoke {
namespace {

using velmoran::dot;
using velmoran::Vec3;

// Unit length when the axis has any length; a degenerate axis is kept as it is.
Vec3 normalised(Vec3 v) {
  const float len = std::sqrt(dot(v, v));
  if (len > 1e-8f) return {v.x / len, v.y / len, v.z / len};
  return v;
}

Vec3 row(const CamData& c, int r) { return {c.camToWorld[4 * r], c.camToWorld[4 * r + 1], c.camToWorld[4 * r + 2]}; }

}  // namespace

FlowCamera buildFlowCamera(const CamData& camera, unsigned width, unsigned height, float nearPlane, float farPlane) {
  FlowCamera out{};
  const Vec3 r = normalised(row(camera, 0));
  const Vec3 u = normalised(row(camera, 1));
  const Vec3 back = row(camera, 2);
  const Vec3 b = normalised({-back.x, -back.y, -back.z});
  const Vec3 p = row(camera, 3);

  // Rows R, U, B with the translation column; stored column-major.
  float* v = out.view;
  v[0] = r.x, v[1] = u.x, v[2] = b.x, v[3] = 0.0f;
  v[4] = r.y, v[5] = u.y, v[6] = b.y, v[7] = 0.0f;
  v[8] = r.z, v[9] = u.z, v[10] = b.z, v[11] = 0.0f;
  v[12] = -dot(r, p), v[13] = -dot(u, p), v[14] = -dot(b, p), v[15] = 1.0f;

  float* m = out.projection;
  const float n = nearPlane;
  const float f = farPlane;
  if (camera.isOrtho == 0) {
    const float t = camera.fovY > 1e-4f ? std::tan(camera.fovY * 0.5f) : std::tan(0.4f);
    const float aspect = height == 0 ? 1.0f : float(width) / float(height);
    m[0] = 1.0f / t / aspect;
    m[5] = -1.0f / t;
    m[10] = f / (f - n);
    m[11] = 1.0f;
    m[14] = -n * f / (f - n);
  } else {
    m[0] = 1.0f / (float(width) * 0.5f);
    m[5] = -1.0f / (float(height) * 0.5f);
    m[10] = 1.0f / (f - n);
    m[14] = -n / (f - n);
    m[15] = 1.0f;
  }
  return out;
}

}  // namespace smoke
