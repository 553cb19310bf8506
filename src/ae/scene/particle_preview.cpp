// Drawing particle dots and streaks, walking only the pixels that can land in the buffer.
#include "src/ae/scene/particle_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "src/ae/scene/comp_camera.h"
#include "src/ae/scene/overlay_target.h"

namespace smoke {
namespace {

using overlay::Target;

constexpr float kMinAlpha = 0.08f;
constexpr float kMinDotAlpha = 0.55f;
constexpr double kMaxStreakSteps = 100000.0;
// Beyond this a dot covers any buffer the host can hand over; it keeps r² in range.
constexpr long long kMaxDotRadius = 1 << 20;

// Red from the tail t to the head h at alpha a * k / n; only the steps that can land inside the
// buffer are walked, so a streak reaching far outside costs no more than its visible part.
void drawStreak(const Target& target, float tx, float ty, float hx, float hy, float alpha) {
  const double span = std::max(std::fabs(double(hx) - tx), std::fabs(double(hy) - ty));
  if (!(span <= kMaxStreakSteps)) return;  // also skips NaN
  const int n = std::max(static_cast<int>(span), 1);
  const float dx = hx - tx, dy = hy - ty;
  float u0 = 0.0f, u1 = 1.0f;
  if (!overlay::clipToBuffer(tx + 0.5f, ty + 0.5f, dx, dy, target.width, target.height, u0, u1)) return;
  const int k0 = std::max(static_cast<int>(std::floor(u0 * float(n))) - 1, 0);
  const int k1 = std::min(static_cast<int>(std::ceil(u1 * float(n))) + 1, n);
  for (int k = k0; k <= k1; ++k) {
    const float f = float(k) / float(n);
    const int x = overlay::screenToInt(tx + f * dx + 0.5f, target.width);
    const int y = overlay::screenToInt(ty + f * dy + 0.5f, target.height);
    target.blend(x, y, 1.0f, 0.0f, 0.0f, alpha * f);
  }
}

// The disc of radius r around the pixel that (cx, cy) truncates to; rows and columns that
// cannot reach the buffer are not visited, so any radius costs at most the buffer's pixels.
void drawDot(const Target& target, float cx, float cy, long long r, float alpha) {
  const double fr = double(r);
  if (!(cx > -1.0 - fr && cx < target.width + fr && cy > -1.0 - fr && cy < target.height + fr)) return;
  const long long px = static_cast<long long>(cx), py = static_cast<long long>(cy);
  const long long dyLo = std::max(-r, -py), dyHi = std::min(r, target.height - 1 - py);
  const long long dxLo = std::max(-r, -px), dxHi = std::min(r, target.width - 1 - px);
  for (long long dy = dyLo; dy <= dyHi; ++dy)
    for (long long dx = dxLo; dx <= dxHi; ++dx)
      if (dx * dx + dy * dy <= r * r) target.blend(int(px + dx), int(py + dy), 1.0f, 0.0f, 0.0f, alpha);
}

}  // namespace

void drawParticlePreview(PF_EffectWorld* out, PF_PixelFormat pixelFormat, const CamData& cam, unsigned compWidth,
                         unsigned compHeight, const particle::PointCloud& cloud, float streakLength, float dotRadius) {
  Target target;
  if (!overlay::makeTarget(out, pixelFormat, target) || cloud.positions.empty()) return;
  const float sx = overlay::compScale(target.width, compWidth), sy = overlay::compScale(target.height, compHeight);
  const double rounded = std::floor(double(dotRadius) + 0.5);
  const long long r = rounded > 0.0 ? static_cast<long long>(std::min(rounded, double(kMaxDotRadius))) : 0;
  const float streak = std::max(streakLength, 0.0f);
  const std::size_t n = cloud.positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    const particle::Vec3 p = cloud.positions[i];
    float px = 0.0f, py = 0.0f;
    if (!projectWorldToComp(cam, compWidth, compHeight, p.x, p.y, p.z, px, py)) continue;
    const float hx = sx * px, hy = sy * py;
    const float opacity = i < cloud.densities.size() ? cloud.densities[i] : 0.0f;
    const float a = std::clamp(opacity, kMinAlpha, 1.0f);
    if (streak > 0.0f && i < cloud.velocities.size()) {
      const particle::Vec3 v = cloud.velocities[i];
      float tx = 0.0f, ty = 0.0f;
      if (projectWorldToComp(cam, compWidth, compHeight, p.x - streak * v.x, p.y - streak * v.y, p.z - streak * v.z,
                             tx, ty))
        drawStreak(target, sx * tx, sy * ty, hx, hy, a);
    }
    drawDot(target, hx + 0.5f, hy + 0.5f, r, std::max(a, kMinDotAlpha));
  }
}

void clearOutputTransparent(PF_EffectWorld* out) {
  if (out == nullptr || out->data == nullptr) return;
  auto* first = static_cast<std::uint8_t*>(out->data);
  // A bottom-up buffer has negative row bytes; each row still spans |rowbytes| from its start.
  const std::size_t span = std::size_t(std::abs(std::int64_t{out->rowbytes}));
  for (std::int32_t y = 0; y < out->height; ++y) std::memset(first + std::ptrdiff_t(y) * out->rowbytes, 0, span);
}

}  // namespace smoke
