// Blending into the host's output in each depth, and the projection from world points to
// buffer pixels the previews share.
#include "src/ae/scene/overlay_target.h"

#include <algorithm>
#include <cmath>

#include "src/ae/scene/comp_camera.h"

namespace smoke::overlay {
namespace {

// Reads a stored channel as 0 .. 1 and writes one back in the buffer's depth.
template <typename Channel>
float readChannel(Channel v, float fullScale) {
  return float(v) / fullScale;
}

// The product is cut to a whole number, not rounded: 0.5 at a full scale of 255 is 127.5 and is
// stored as 127. The clamp comes before the cast so that colours above 1 saturate instead of
// wrapping.
template <typename Channel>
Channel writeChannel(float v, float fullScale) {
  return static_cast<Channel>(std::clamp(v * fullScale, 0.0f, fullScale));
}

// The stored colour is scaled by `keep` alone, not by its own alpha, so the buffer is treated as
// premultiplied while r, g and b come in unmultiplied. Alpha 0.5 over a stored 0.5 gives 0.75.
template <typename Pixel, typename Channel>
void blendPixel(Pixel& p, float fullScale, float r, float g, float b, float a) {
  const float keep = 1.0f - a;
  const float alpha = a + keep * readChannel(p.alpha, fullScale);
  const float red = keep * readChannel(p.red, fullScale) + a * r;
  const float green = keep * readChannel(p.green, fullScale) + a * g;
  const float blue = keep * readChannel(p.blue, fullScale) + a * b;
  p.alpha = writeChannel<Channel>(alpha, fullScale);
  p.red = writeChannel<Channel>(red, fullScale);
  p.green = writeChannel<Channel>(green, fullScale);
  p.blue = writeChannel<Channel>(blue, fullScale);
}

}  // namespace

void Target::blend(int x, int y, float red, float green, float blue, float alpha) const {
  // The negated test also turns away a NaN alpha, which `alpha <= 0` would let through.
  if (x < 0 || y < 0 || x >= width || y >= height || !(alpha > 0.0f)) return;
  const float a = std::min(alpha, 1.0f);
  // Rows are stepped in bytes, since `rowbytes` need not equal width times pixel size. Widening
  // `y` first keeps the product out of int range limits.
  std::uint8_t* row = data + std::ptrdiff_t(y) * rowbytes;
  // Float pixels are blended without the clamp, so colours above 1 survive here.
  if (pixelFormat == std::int32_t(PF_PixelFormat_ARGB128)) {
    PF_PixelFloat& p = reinterpret_cast<PF_PixelFloat*>(row)[x];
    const float keep = 1.0f - a;
    p.alpha = a + keep * p.alpha;
    p.red = keep * p.red + a * red;
    p.green = keep * p.green + a * green;
    p.blue = keep * p.blue + a * blue;
  } else if (pixelFormat == std::int32_t(PF_PixelFormat_ARGB64)) {
    blendPixel<PF_Pixel16, std::uint16_t>(reinterpret_cast<PF_Pixel16*>(row)[x], float(PF_MAX_CHAN16), red, green,
                                          blue, a);
  } else {
    blendPixel<PF_Pixel8, std::uint8_t>(reinterpret_cast<PF_Pixel8*>(row)[x], float(PF_MAX_CHAN8), red, green, blue,
                                        a);
  }
}

// The target only borrows the world's pixels, so it must not outlive them. On false, `target` is
// left as it was.
bool makeTarget(const PF_EffectWorld* out, PF_PixelFormat pixelFormat, Target& target) {
  if (out == nullptr || out->data == nullptr) return false;
  target.data = static_cast<std::uint8_t*>(out->data);
  target.rowbytes = out->rowbytes;
  target.width = out->width;
  target.height = out->height;
  target.pixelFormat = static_cast<std::int32_t>(pixelFormat);
  return true;
}

// Buffer pixels per comp pixel: a 960 wide buffer of a 1920 wide comp gives 0.5.
float compScale(std::int32_t bufferSize, unsigned compSize) {
  return compSize == 0 ? 1.0f : float(bufferSize) / float(compSize);
}

// The result lies in -1 .. limit, and both ends mean outside. The range tests precede the cast
// because converting an out-of-range float to int is undefined; NaN fails the first test and gives
// -1. A value such as -0.5 truncates to 0.
int screenToInt(float value, int limit) {
  if (!(value > -1.0f)) return -1;
  if (value >= float(limit)) return limit;
  return static_cast<int>(value);
}

// Row-vector product with the translation in m[12] .. m[14]. `w` must not overlap `q`, which is
// still read after w[0] is written.
void localToWorldPoint(const float* m, const float* q, float* w) {
  for (int c = 0; c < 3; ++c) w[c] = q[0] * m[c] + q[1] * m[4 + c] + q[2] * m[8 + c] + m[12 + c];
}

// The result stays parallel to `positions`, so triangle indices remain valid: a vertex that fails
// to project keeps its slot with zeros and visible 0. `world`, when given, is filled for those
// vertices too.
ScreenVertices projectVertices(const CamData& cam, unsigned compWidth, unsigned compHeight, float sx, float sy,
                               const std::vector<float>& positions, const float* localToWorld, DepthKind depthKind,
                               std::vector<float>* world) {
  const std::size_t n = positions.size() / 3;
  ScreenVertices s;
  s.x.assign(n, 0.0f);
  s.y.assign(n, 0.0f);
  s.depth.assign(n, 0.0f);
  s.visible.assign(n, 0);
  if (world != nullptr) world->assign(3 * n, 0.0f);
  const float* eye = &cam.camToWorld[12];
  for (std::size_t i = 0; i < n; ++i) {
    float w[3];
    localToWorldPoint(localToWorld, &positions[3 * i], w);
    if (world != nullptr) std::copy(w, w + 3, world->begin() + std::ptrdiff_t(3 * i));
    float cx = 0.0f, cy = 0.0f;
    if (!projectWorldToComp(cam, compWidth, compHeight, w[0], w[1], w[2], cx, cy)) continue;
    // A non-finite position projects to NaN, which no raster or line may convert to pixels.
    if (!std::isfinite(cx) || !std::isfinite(cy)) continue;
    s.x[i] = sx * cx;
    s.y[i] = sy * cy;
    if (depthKind == DepthKind::WorldZ) {
      s.depth[i] = w[2];
    } else {
      const float dx = w[0] - eye[0], dy = w[1] - eye[1], dz = w[2] - eye[2];
      s.depth[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    s.visible[i] = 1;
    ++s.visibleCount;
  }
  return s;
}

// A triangle with even one hidden or out-of-range vertex is dropped whole, not clipped. Order and
// index values are kept, and a trailing incomplete triple is ignored.
std::vector<std::int32_t> keptTriangles(const std::vector<std::int32_t>& indices, const ScreenVertices& screen) {
  const std::size_t n = screen.x.size();
  std::vector<std::int32_t> kept;
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    bool keep = true;
    for (int k = 0; k < 3 && keep; ++k) {
      const std::int32_t i = indices[t + k];
      keep = i >= 0 && std::size_t(i) < n && screen.visible[std::size_t(i)] != 0;
    }
    if (keep) kept.insert(kept.end(), indices.begin() + std::ptrdiff_t(t), indices.begin() + std::ptrdiff_t(t + 3));
  }
  return kept;
}

// The indices in `tri` are used unchecked, so they must already be valid for `screen`, as those
// from keptTriangles are.
bool setupTriangle(int width, int height, const ScreenVertices& screen, const std::int32_t* tri, int boxLimit,
                   TriangleSetup& s) {
  s.ax = screen.x[tri[0]];
  s.ay = screen.y[tri[0]];
  s.bx = screen.x[tri[1]];
  s.by = screen.y[tri[1]];
  s.cx = screen.x[tri[2]];
  s.cy = screen.y[tri[2]];
  // Bounds truncated toward zero (clamped first: a vertex near the camera lies far outside).
  s.x0 = std::max(screenToInt(std::min({s.ax, s.bx, s.cx}), width), 0);
  s.x1 = std::min(screenToInt(std::max({s.ax, s.bx, s.cx}), width), width - 1);
  s.y0 = std::max(screenToInt(std::min({s.ay, s.by, s.cy}), height), 0);
  s.y1 = std::min(screenToInt(std::max({s.ay, s.by, s.cy}), height), height - 1);
  // Boxes wholly outside come out inverted: at width 100, a triangle left of the buffer gets x0 =
  // 0 and x1 = -1, one to the right x0 = 100 and x1 = 99.
  if (s.x0 > s.x1 || s.y0 > s.y1) return false;
  if (s.x1 - s.x0 > boxLimit || s.y1 - s.y0 > boxLimit) return false;
  // Twice the signed area, its sign following the winding: (0,0), (4,0), (0,3) gives 12. Both
  // windings pass; slivers and NaN fail the test below.
  s.area = (s.bx - s.ax) * (s.cy - s.ay) - (s.by - s.ay) * (s.cx - s.ax);
  return std::fabs(s.area) >= 1e-6f;
}

// Finds the part u0 .. u1 of start + u * delta that lies in the buffer, with u within 0 .. 1. On
// false, u0 and u1 are not written.
bool clipToBuffer(float startX, float startY, float deltaX, float deltaY, int width, int height, float& u0,
                  float& u1) {
  if (!std::isfinite(startX) || !std::isfinite(startY) || !std::isfinite(deltaX) || !std::isfinite(deltaY))
    return false;
  double lo = 0.0, hi = 1.0;
  // Liang-Barsky against each side; doubles keep far-away end points from losing the interval.
  const auto side = [&lo, &hi](double p, double q) {
    // The line runs parallel to this side, so no crossing exists and only its position decides;
    // lying exactly on the side counts as outside.
    if (p == 0.0) return q > 0.0;
    const double r = q / p;
    // A negative p means the line enters across this side and raises the lower end; a positive one
    // means it leaves and lowers the upper end.
    if (p < 0.0) lo = std::max(lo, r);
    else hi = std::min(hi, r);
    return lo <= hi;
  };
  const double x = startX, y = startY, dx = deltaX, dy = deltaY;
  // The near sides sit at -1 because screenToInt truncates anything above -1 to pixel 0. With
  // startX -11 and deltaX 20, the first side gives -10 / -20, so u0 becomes 0.5, where x is -1.
  if (!side(-dx, x + 1.0) || !side(dx, double(width) - x) || !side(-dy, y + 1.0) || !side(dy, double(height) - y))
    return false;
  u0 = float(lo);
  u1 = float(hi);
  return true;
}

}  // namespace smoke::overlay
