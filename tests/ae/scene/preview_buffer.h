// Small host output buffers for the CPU preview tests: every pixel depth, row padding, guard
// rows and columns around the image that no drawing may touch, and a reference blend of one
// pixel written from its definition (stored value v, a + (1 - a)·v for alpha, (1 - a)·v + a·c
// for colour, 8 and 16 bits quantised after each blend).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "src/ae/records/scene_records.h"
#include "tests/ae/scene/mesh_check.h"

namespace scene_test {

using Argb = std::array<float, 4>;  // alpha, red, green, blue in 0 .. 1 (float buffers unclamped)

inline int bytesPerPixel(PF_PixelFormat f) {
  return f == PF_PixelFormat_ARGB128 ? 16 : f == PF_PixelFormat_ARGB64 ? 8 : 4;
}

class PreviewBuffer {
 public:
  static constexpr std::uint8_t kGuard = 0xA5;

  PreviewBuffer(int width, int height, PF_PixelFormat format, Argb background = {0.5f, 0.2f, 0.4f, 0.6f})
      : width_(width), height_(height), format_(format), bpp_(bytesPerPixel(format)) {
    rowbytes_ = (width + 3) * bpp_;  // one guard pixel left, two right
    storage_.assign(std::size_t(rowbytes_) * std::size_t(height + 2), kGuard);
    std::memset(&world, 0, sizeof world);
    world.pixel_format = format;
    world.data = storage_.data() + rowbytes_ + bpp_;
    world.rowbytes = rowbytes_;
    world.width = width;
    world.height = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, background);
  }

  void set(int x, int y, const Argb& v) {
    std::uint8_t* p = pixelBytes(x, y);
    if (format_ == PF_PixelFormat_ARGB128) {
      std::memcpy(p, v.data(), 16);
    } else if (format_ == PF_PixelFormat_ARGB64) {
      for (int c = 0; c < 4; ++c) {
        const auto q = static_cast<std::uint16_t>(std::clamp(v[c] * 32768.0f, 0.0f, 32768.0f));
        std::memcpy(p + 2 * c, &q, 2);
      }
    } else {
      for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(v[c] * 255.0f, 0.0f, 255.0f));
    }
  }

  Argb get(int x, int y) const {
    const std::uint8_t* p = const_cast<PreviewBuffer*>(this)->pixelBytes(x, y);
    Argb v{};
    if (format_ == PF_PixelFormat_ARGB128) {
      std::memcpy(v.data(), p, 16);
    } else if (format_ == PF_PixelFormat_ARGB64) {
      for (int c = 0; c < 4; ++c) {
        std::uint16_t q;
        std::memcpy(&q, p + 2 * c, 2);
        v[c] = float(q) / 32768.0f;
      }
    } else {
      for (int c = 0; c < 4; ++c) v[c] = float(p[c]) / 255.0f;
    }
    return v;
  }

  // The stored value after blending colour (r, g, b) at alpha a over v, in this buffer's depth.
  Argb blended(const Argb& v, float r, float g, float b, float a) const {
    const Argb out{a + (1 - a) * v[0], (1 - a) * v[1] + a * r, (1 - a) * v[2] + a * g, (1 - a) * v[3] + a * b};
    if (format_ == PF_PixelFormat_ARGB128) return out;
    const float full = format_ == PF_PixelFormat_ARGB64 ? 32768.0f : 255.0f;
    Argb q{};
    for (int c = 0; c < 4; ++c) q[c] = std::floor(std::clamp(out[c] * full, 0.0f, full)) / full;
    return q;
  }

  // One quantisation step of this depth (0 for float), for tolerances.
  float step() const {
    return format_ == PF_PixelFormat_ARGB128 ? 0.0f : format_ == PF_PixelFormat_ARGB64 ? 1.0f / 32768.0f : 1.0f / 255.0f;
  }

  // Guard pixels: x = -1 and x = width, width + 1 on every row, rows y = -1 and y = height.
  bool guardIntact(int x, int y) const {
    const std::uint8_t* p = const_cast<PreviewBuffer*>(this)->pixelBytes(x, y);
    for (int b = 0; b < bpp_; ++b)
      if (p[b] != kGuard) return false;
    return true;
  }

  bool guardsIntact() const {
    for (int y = -1; y <= height_; ++y)
      for (int x = -1; x <= width_ + 1; ++x) {
        if (x >= 0 && x < width_ && y >= 0 && y < height_) continue;
        if (!guardIntact(x, y)) return false;
      }
    return true;
  }

  // Image pixels whose value differs from `other`'s.
  int changedPixels(const PreviewBuffer& other) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += get(x, y) != other.get(x, y) ? 1 : 0;
    return n;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  PF_PixelFormat format() const { return format_; }

  PF_EffectWorld world;

 private:
  std::uint8_t* pixelBytes(int x, int y) { return storage_.data() + std::size_t(y + 1) * rowbytes_ + std::size_t(x + 1) * bpp_; }

  int width_, height_;
  PF_PixelFormat format_;
  int bpp_;
  int rowbytes_;
  std::vector<std::uint8_t> storage_;
};

inline void expectPixel(const PreviewBuffer& buf, int x, int y, const Argb& want, const char* what) {
  const Argb got = buf.get(x, y);
  const float tol = buf.step() + 1e-5f;
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(got[c], want[c], tol) << what << " at (" << x << "," << y << ") channel " << c;
}

// An orthographic camera whose screen position of a world point is its (x, y) and whose depth
// axis is +z.
inline CamData orthoCamera(float width, float height) {
  CamData cam;
  std::memset(&cam, 0, sizeof cam);
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, width / 2, height / 2, -500, 1};
  std::memcpy(cam.camToWorld, rows, sizeof rows);
  cam.fovY = 1.0f;
  cam.aspect = width / height;
  cam.isOrtho = 1;
  return cam;
}

// The default perspective camera of a composition: centred, `zoom` in front of the plane z = 0,
// looking along +z, so points on that plane land on their own (x, y).
inline CamData defaultCamera(float width, float height, float zoom) {
  CamData cam = orthoCamera(width, height);
  cam.camToWorld[14] = -zoom;
  cam.fovY = 2.0f * std::atan(height / zoom * 0.5f);
  cam.isOrtho = 0;
  return cam;
}

}  // namespace scene_test
