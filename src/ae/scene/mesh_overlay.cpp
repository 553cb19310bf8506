// Rasterising a mesh preview on the CPU: vertex normals, Phong-shaded or depth-only triangles,
// and depth-tested edges clipped to the buffer before they are drawn.
#include "src/ae/scene/mesh_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/scene/overlay_target.h"

namespace smoke {
namespace {

using overlay::ScreenVertices;
using overlay::Target;

// Draws a mesh preview into a frame buffer and, separately, fills a hold-out depth image. Both
// entry points project the vertices, drop unusable triangles and hand the rest to the shared
// rasteriser. For the overlay the order matters: triangles fill a depth buffer that starts at
// 1e30, with or without colour, and only then are edges drawn against it, which hides the lines
// behind the surface. The hold-out path runs the same rasteriser for depth alone, measured as
// camera distance.
constexpr float kEmptyDepth = 1e30f;
constexpr int kOverlayBoxLimit = 4000;
constexpr int kHoldoutBoxLimit = 8000;
constexpr float kShadeAlpha = 0.85f;
constexpr float kLineAlpha = 0.9f;
// The key light (0.3, 0.2, 1) normalised, and the half-way vector between it and the view axis.
constexpr float kLight[3] = {0.28221625f, 0.18814416f, 0.94072086f};
constexpr float kHalf[3] = {0.143247f, 0.095498f, 0.9850688f};

// Sums the face normals around each vertex, then normalises the sums, so triangles sharing an
// index shade smoothly across their common edge.
void compute_vertex_normals(const std::vector<float>& positions, const std::vector<std::int32_t>& triangles,
                            std::vector<float>& normals) {
  const std::size_t n = positions.size() / 3;
  normals.assign(3 * n, 0.0f);
  for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
    const std::int32_t ia = triangles[t], ib = triangles[t + 1], ic = triangles[t + 2];
    // `n` counts whole vertices, so a triangle with a negative or too large index is skipped
    // before any pointer into `positions` is formed.
    if (ia < 0 || ib < 0 || ic < 0 || std::size_t(ia) >= n || std::size_t(ib) >= n || std::size_t(ic) >= n) continue;
    const float* a = &positions[3 * std::size_t(ia)];
    const float* b = &positions[3 * std::size_t(ib)];
    const float* c = &positions[3 * std::size_t(ic)];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product is left unnormalised on purpose of weighting: its length is twice the
    // triangle's area, so large faces pull the vertex normal harder. Legs of 2 and 3 at a right
    // angle give length 6.
    const float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (std::int32_t v : {ia, ib, ic})
      for (int k = 0; k < 3; ++k) normals[3 * std::size_t(v) + k] += face[k];
  }
  for (std::size_t v = 0; v < n; ++v) {
    float* m = &normals[3 * v];
    const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    // A vertex used by no triangle, or whose faces cancel out, keeps its near-zero sum instead of
    // being divided by zero.
    if (len > 1e-8f)
      for (int k = 0; k < 3; ++k) m[k] /= len;
  }
}

// Ambient, diffuse and highlight terms summed and capped at 1. The absolute values light both
// sides of a face alike, so winding does not matter. A normal of (0, 0, 1) gives 0.15 + 0.7 x
// 0.941 + 0.3 x 0.618, about 0.99; a zero normal gives the ambient 0.15.
float phongShade(const float* n) {
  const float nl = std::fabs(n[0] * kLight[0] + n[1] * kLight[1] + n[2] * kLight[2]);
  const float nh = std::fabs(n[0] * kHalf[0] + n[1] * kHalf[1] + n[2] * kHalf[2]);
  return std::min(0.15f + 0.7f * nl + 0.3f * std::pow(nh, 32.0f), 1.0f);
}

void rasterize_phong(const Target& target, const ScreenVertices& screen, const std::vector<float>& normals,
                     const std::vector<std::int32_t>& triangles, std::vector<float>& depthBuffer, float red,
                     float green, float blue) {
  overlay::rasterTriangles(target.width, target.height, screen, triangles, depthBuffer, kOverlayBoxLimit,
                           [&](const std::int32_t* tri, int x, int y, float w0, float w1, float w2) {
                             float n[3];
                             for (int k = 0; k < 3; ++k)
                               n[k] = w0 * normals[3 * std::size_t(tri[0]) + k] +
                                      w1 * normals[3 * std::size_t(tri[1]) + k] +
                                      w2 * normals[3 * std::size_t(tri[2]) + k];
                             // Blending unit normals with the corner weights shortens them, so the
                             // result is normalised again; otherwise the 32nd power would dim the
                             // highlight inside large triangles.
                             const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                             if (len > 1e-8f)
                               for (float& c : n) c /= len;
                             const float shade = phongShade(n);
                             target.blend(x, y, red * shade, green * shade, blue * shade, kShadeAlpha);
                           });
}

// The empty callback leaves the target's colours alone; the call is made only for the depths that
// wireframe edges are tested against.
void rasterize_depth(const Target& target, const ScreenVertices& screen, const std::vector<std::int32_t>& triangles,
                     std::vector<float>& depthBuffer) {
  overlay::rasterTriangles(target.width, target.height, screen, triangles, depthBuffer, kOverlayBoxLimit,
                           [](const std::int32_t*, int, int, float, float, float) {});
}

// Bresenham between integer end points; lines test against the depth buffer but never write it.
void draw_line(const Target& target, int x0, int y0, float z0, int x1, int y1, float z1,
               const std::vector<float>& depthBuffer, float red, float green, float blue) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int stepX = x0 < x1 ? 1 : -1, stepY = y0 < y1 ? 1 : -1;
  // The longer axis advances on every step, so `n` is the number of steps and k / n runs from 0 to
  // 1. From (0,0) to (4,2), n is 4 and the pixels are (0,0), (1,1), (2,1), (3,2), (4,2).
  const int n = std::max(dx, -dy);
  int err = dx + dy;
  int x = x0, y = y0;
  for (int k = 0;; ++k) {
    // Both end points can fall on one pixel; n is then 0 and the division must be avoided.
    const float z = n == 0 ? z0 : z0 + (float(k) / float(n)) * (z1 - z0);
    if (x >= 0 && y >= 0 && x < target.width && y < target.height) {
      const float stored = depthBuffer[std::size_t(y) * std::size_t(target.width) + std::size_t(x)];
      // An edge lies on the surface that wrote the depth, so it needs slack to avoid breaking up.
      // At z = 1000 the slack is 4.5, and the pixel is drawn if the stored depth is at least
      // 995.5.
      if (z <= stored + 0.5f + 0.004f * std::fabs(z)) target.blend(x, y, red, green, blue, kLineAlpha);
    }
    // Tested after drawing, so the last pixel is included and a line of zero length still marks
    // one.
    if (x == x1 && y == y1) break;
    // Taken once before either update, because both axis decisions must use the same error.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += stepX;
    }
    if (e2 <= dx) {
      err += dx;
      y += stepY;
    }
  }
}

// One edge: clipped to the buffer first, since a vertex close to the camera projects millions
// of pixels away; the depth follows the clipped end points.
void drawEdge(const Target& target, const ScreenVertices& s, std::int32_t a, std::int32_t b,
              const std::vector<float>& depthBuffer, float red, float green, float blue) {
  const float ax = s.x[a], ay = s.y[a], bx = s.x[b], by = s.y[b];
  float u0 = 0.0f, u1 = 1.0f;
  if (!overlay::clipToBuffer(ax, ay, bx - ax, by - ay, target.width, target.height, u0, u1)) return;
  // An unclipped edge uses its end points as they are, since a + 1 x (b - a) may round to
  // something other than b.
  const bool inside = u0 == 0.0f && u1 == 1.0f;
  const float x0 = inside ? ax : ax + u0 * (bx - ax), y0 = inside ? ay : ay + u0 * (by - ay);
  const float x1 = inside ? bx : ax + u1 * (bx - ax), y1 = inside ? by : ay + u1 * (by - ay);
  const float za = s.depth[a], zb = s.depth[b];
  // The depths use the same u0 and u1 as the positions: with za = 100, zb = 200 and u0 = 0.25, the
  // line starts at 125.
  const float z0 = za + u0 * (zb - za), z1 = za + u1 * (zb - za);
  draw_line(target, overlay::screenToInt(x0, target.width), overlay::screenToInt(y0, target.height), z0,
            overlay::screenToInt(x1, target.width), overlay::screenToInt(y1, target.height), z1, depthBuffer, red,
            green, blue);
}

void logOverlay(const ScreenVertices& s, std::size_t keptCount, const Target& target, int mode) {
  // The box starts inside out, so a mesh with no visible vertex logs 1e30 as its minimum and -1e30
  // as its maximum.
  float lo[2] = {kEmptyDepth, kEmptyDepth}, hi[2] = {-kEmptyDepth, -kEmptyDepth};
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (s.visible[i] == 0) continue;
    lo[0] = std::min(lo[0], s.x[i]);
    lo[1] = std::min(lo[1], s.y[i]);
    hi[0] = std::max(hi[0], s.x[i]);
    hi[1] = std::max(hi[1], s.y[i]);
  }
  VELMORAN_LOG(info) << "[OVERLAY] nv=" << s.x.size() << " vis=" << s.visibleCount << " drawTris=" << keptCount
                     << " out=" << target.width << "x" << target.height << " mode=" << mode << " screenBBox=["
                     << lo[0] << "," << lo[1] << " .. " << hi[0] << "," << hi[1] << "]";
}

}  // namespace

void drawMeshOverlay(PF_EffectWorld* out, PF_PixelFormat pixelFormat, const CamData& cam, unsigned compWidth,
                     unsigned compHeight, const std::vector<float>& positions, const std::vector<std::int32_t>& indices,
                     const float localToWorld[16], float red, float green, float blue, int mode) {
  Target target;
  if (!overlay::makeTarget(out, pixelFormat, target) || mode == kMeshDisplayOff || positions.size() < 3 ||
      indices.empty())
    return;
  const float sx = overlay::compScale(target.width, compWidth), sy = overlay::compScale(target.height, compHeight);
  std::vector<float> world;
  const ScreenVertices screen = overlay::projectVertices(cam, compWidth, compHeight, sx, sy, positions, localToWorld,
                                                         overlay::DepthKind::WorldZ, &world);
  const std::vector<std::int32_t> kept = overlay::keptTriangles(indices, screen);
  // Logged before the empty check, so a mesh whose triangles were all dropped still leaves a
  // trace.
  logOverlay(screen, kept.size() / 3, target, mode);
  if (kept.empty() || target.width <= 0 || target.height <= 0) return;

  std::vector<float> depthBuffer(std::size_t(target.width) * std::size_t(target.height), kEmptyDepth);
  if (mode == kMeshDisplayShaded || mode == kMeshDisplayShadedWire) {
    std::vector<float> normals;
    // Normals come from `world` rather than the local positions, so the shading follows the mesh's
    // matrix.
    compute_vertex_normals(world, kept, normals);
    rasterize_phong(target, screen, normals, kept, depthBuffer, red, green, blue);
  } else if (mode == kMeshDisplayWire) {
    rasterize_depth(target, screen, kept, depthBuffer);
  }
  if (mode != kMeshDisplayWire && mode != kMeshDisplayShadedWire) return;
  const bool wireOnly = mode == kMeshDisplayWire;
  // Wireframe alone takes the caller's colour; over shading the lines are pure green, to stand out
  // from a fill of that colour.
  const float lr = wireOnly ? red : 0.0f, lg = wireOnly ? green : 1.0f, lb = wireOnly ? blue : 0.0f;
  for (std::size_t t = 0; t + 3 <= kept.size(); t += 3)
    for (int e = 0; e < 3; ++e) drawEdge(target, screen, kept[t + e], kept[t + (e + 1) % 3], depthBuffer, lr, lg, lb);
}

void rasterizeMeshHoldoutDepth(const CamData& cam, unsigned compWidth, unsigned compHeight, int outWidth,
                               int outHeight, const std::vector<float>& positions,
                               const std::vector<std::int32_t>& indices, const float localToWorld[16],
                               std::vector<float>& depth) {
  if (outWidth <= 0 || outHeight <= 0) {
    depth.clear();
    return;
  }
  // Filled before the mesh is checked, so an empty mesh yields a full-size image of 1e30 rather
  // than stale depths.
  depth.assign(std::size_t(outWidth) * std::size_t(outHeight), kEmptyDepth);
  if (positions.size() < 3 || indices.empty()) return;
  const float sx = overlay::compScale(outWidth, compWidth), sy = overlay::compScale(outHeight, compHeight);
  const ScreenVertices screen = overlay::projectVertices(cam, compWidth, compHeight, sx, sy, positions, localToWorld,
                                                         overlay::DepthKind::CameraDistance);
  overlay::rasterTriangles(outWidth, outHeight, screen, overlay::keptTriangles(indices, screen), depth,
                           kHoldoutBoxLimit, [](const std::int32_t*, int, int, float, float, float) {});
}

}  // namespace smoke
