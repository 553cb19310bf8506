// What the CPU previews (mesh overlay, hold-out depth, particle preview) share: a blending view
// of the host's output buffer in its three pixel depths, the projection of vertices into buffer
// pixels, and the triangle raster with its pixel-centre coverage rule.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "src/ae/records/scene_records.h"

namespace smoke::overlay {

// A view of the output buffer. Formats other than ARGB64 and ARGB128 are treated as 8-bit.
struct Target {
  std::uint8_t* data = nullptr;
  std::int32_t rowbytes = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pixelFormat = 0;

  // Blends the colour over pixel (x, y) at `alpha` (above 1 counts as 1); outside the buffer or
  // at alpha <= 0 nothing happens.
  void blend(int x, int y, float red, float green, float blue, float alpha) const;
};

// False when the world or its data is missing.
bool makeTarget(const PF_EffectWorld* out, PF_PixelFormat pixelFormat, Target& target);

// Composition-to-buffer scale of one axis: buffer / comp, 1 when the composition size is 0.
float compScale(std::int32_t bufferSize, unsigned compSize);

// Truncates a screen coordinate toward zero after clamping it to -1 .. limit (NaN gives -1),
// so that points far outside stay outside without an out-of-range integer conversion.
int screenToInt(float value, int limit);

// The part [u0, u1] (within 0 .. 1) of the segment start + u * delta that lies inside -1 .. width
// by -1 .. height, where coordinates truncate to a buffer pixel or just outside it; false when
// no part does or a coordinate is not finite.
bool clipToBuffer(float startX, float startY, float deltaX, float deltaY, int width, int height, float& u0, float& u1);

// Vertices in buffer pixels. `visible` is 1 for a vertex in front of the camera with a finite
// screen position.
struct ScreenVertices {
  std::vector<float> x, y, depth;
  std::vector<std::uint8_t> visible;
  std::size_t visibleCount = 0;
};

// The world point w of the local point q under m (row-vector layout, translation in 12 to 14).
void localToWorldPoint(const float* m, const float* q, float* w);

// How a projected vertex's depth is measured.
enum class DepthKind { WorldZ, CameraDistance };

// Carries `positions` (local, 3 floats a vertex) through `localToWorld` and projects them into
// buffer pixels (composition position times sx, sy). `world`, when given, receives the world points.
ScreenVertices projectVertices(const CamData& cam, unsigned compWidth, unsigned compHeight, float sx, float sy,
                               const std::vector<float>& positions, const float* localToWorld, DepthKind depthKind,
                               std::vector<float>* world = nullptr);

// Triangles whose three indices lie in 0 .. n-1 and whose three vertices are visible.
std::vector<std::int32_t> keptTriangles(const std::vector<std::int32_t>& indices, const ScreenVertices& screen);

// Pixel box and barycentric set-up of one screen triangle, clipped to the buffer.
struct TriangleSetup {
  int x0, y0, x1, y1;
  float ax, ay, bx, by, cx, cy;
  float area;  // doubled signed area
};

// False when the triangle is skipped: empty clipped box, clipped extent beyond `boxLimit`, or a
// doubled area below 1e-6 in magnitude.
bool setupTriangle(int width, int height, const ScreenVertices& screen, const std::int32_t* tri, int boxLimit,
                   TriangleSetup& setup);

// The common triangle raster: pixel centres, either winding. For each covered pixel whose
// linearly interpolated depth is below the stored one, the depth is stored and
// `shade(triangle, x, y, w0, w1, w2)` is called with the triangle's three indices and the
// barycentric weights.
template <typename Shade>
void rasterTriangles(int width, int height, const ScreenVertices& screen, const std::vector<std::int32_t>& triangles,
                     std::vector<float>& depthBuffer, int boxLimit, Shade shade) {
  const std::size_t n = screen.x.size();
  for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
    const std::int32_t* tri = &triangles[t];
    if (tri[0] < 0 || tri[1] < 0 || tri[2] < 0 || std::size_t(tri[0]) >= n || std::size_t(tri[1]) >= n ||
        std::size_t(tri[2]) >= n)
      continue;
    TriangleSetup s;
    if (!setupTriangle(width, height, screen, tri, boxLimit, s)) continue;
    const float za = screen.depth[tri[0]], zb = screen.depth[tri[1]], zc = screen.depth[tri[2]];
    for (int y = s.y0; y <= s.y1; ++y) {
      const float py = float(y) + 0.5f;
      for (int x = s.x0; x <= s.x1; ++x) {
        const float px = float(x) + 0.5f;
        const float w0 = ((s.bx - px) * (s.cy - py) - (s.by - py) * (s.cx - px)) / s.area;
        const float w1 = ((s.cx - px) * (s.ay - py) - (s.cy - py) * (s.ax - px)) / s.area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
        const float z = w0 * za + w1 * zb + w2 * zc;
        float& stored = depthBuffer[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        if (!(z < stored)) continue;
        stored = z;
        shade(tri, x, y, w0, w1, w2);
      }
    }
  }
}

}  // namespace smoke::overlay
