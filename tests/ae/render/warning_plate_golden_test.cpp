// The plates the render path draws, pixel for pixel in the three depths: a small golden of the
// 5 x 7 font at scale 2, and each plate's whole frame against a layout worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ae/host/world.h"
#include "src/ae/render/warning_plate.h"

namespace {

// Exact channel values of each depth (alpha, red, green, blue).
template <class Pix>
struct Depth;
template <>
struct Depth<kq::ae::Pix8> {
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB32;
  // Darkening multiplies by 0.45 and truncates: 200, 100 and 50 become 90, 45 and 22 (from 22.5).
  // Alpha stays at full.
  static constexpr kq::ae::Pix8 background{255, 200, 100, 50}, darkened{255, 90, 45, 22}, stripe{255, 255, 140, 0},
      plate{255, 12, 12, 12}, text{255, 240, 240, 240}, shadow{255, 0, 0, 0};
};
template <>
struct Depth<kq::ae::Pix16> {
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB64;
  // Full scale is 32768 here. 10001 is chosen so that 10001 * 0.45 = 4500.45 has a fraction to
  // drop, and 0.43 * 32768 = 14090.24 gives the stripe's green 14090.
  static constexpr kq::ae::Pix16 background{32768, 20000, 10001, 5000}, darkened{32768, 9000, 4500, 2250},
      stripe{32768, 32768, 14090, 0}, plate{32768, 1310, 1310, 1310}, text{32768, 30146, 30146, 30146},
      shadow{32768, 0, 0, 0};
};
template <>
struct Depth<kq::ae::Pix32> {
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB128;
  // The blue of 2.0 lies above white and darkens to 0.9, so a clamp to 1 before the multiplication
  // would be noticed.
  static constexpr kq::ae::Pix32 background{1, 0.5f, 0.25f, 2.0f}, darkened{1, 0.225f, 0.1125f, 0.9f},
      stripe{1, 1, 0.43f, 0}, plate{1, 0.04f, 0.04f, 0.04f}, text{1, 0.92f, 0.92f, 0.92f}, shadow{1, 0, 0, 0};
};

template <class Pix>
bool same(const Pix& a, const Pix& b) {
  // Float channels are results of arithmetic and get a tolerance of 1e-6, while integer depths
  // must match bit for bit.
  if constexpr (std::is_same_v<Pix, kq::ae::Pix32>) {
    const auto near = [](float x, float y) { return x - y < 1e-6f && y - x < 1e-6f; };
    return near(a.alpha, b.alpha) && near(a.red, b.red) && near(a.green, b.green) && near(a.blue, b.blue);
  } else {
    return std::memcmp(&a, &b, sizeof(Pix)) == 0;
  }
}

template <class Pix>
Pix& at(aehost::World& w, int32_t x, int32_t y) {
  const PF_EffectWorld& v = w.view();
  // Steps rows by `rowbytes` in bytes, since a row may be longer than width * sizeof(Pix). The
  // coordinates are not checked, so callers must stay inside the world.
  return reinterpret_cast<Pix*>(static_cast<uint8_t*>(v.data) + static_cast<std::ptrdiff_t>(y) * v.rowbytes)[x];
}

template <class Pix>
aehost::World filled(int32_t width, int32_t height) {
  aehost::World w(width, height, Depth<Pix>::format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) at<Pix>(w, x, y) = Depth<Pix>::background;
  return w;
}

// One character per pixel: '#' text, 's' shadow, '=' stripe, 'p' plate, '.' the background as
// `plain` says it should be, '?' anything else.
template <class Pix>
std::vector<std::string> classify(aehost::World& w, const Pix& plain) {
  using D = Depth<Pix>;
  std::vector<std::string> rows;
  for (int32_t y = 0; y < w.height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < w.width(); ++x) {
      const Pix& p = at<Pix>(w, x, y);
      // The first match wins, which requires the colours of a depth to be distinct from each other
      // and from `plain`. Pass the background when only text was drawn, and the darkened colour
      // when the whole overlay ran.
      row += same(p, D::text)     ? '#'
             : same(p, D::shadow) ? 's'
             : same(p, D::stripe) ? '='
             : same(p, D::plate)  ? 'p'
             : same(p, plain)     ? '.'
                                  : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// "Hi" in a 56 x 30 plate at the edge of a 32 x 24 frame: scale 2, capitals only.
const std::vector<std::string> kHiGolden = {
    "................................", "................................", "................................",
    "................................", "................................", "................................",
    "................................", "................................", "......##......##..##########....",
    "......##s.....##s.##########s...", "......##s.....##s..sss##sssss...", "......##s.....##s.....##s.......",
    "......##s.....##s.....##s.......", "......##s.....##s.....##s.......", "......##########s.....##s.......",
    "......##########s.....##s.......", "......##ssssss##s.....##s.......", "......##s.....##s.....##s.......",
    "......##s.....##s.....##s.......", "......##s.....##s.....##s.......", "......##s.....##s.##########....",
    "......##s.....##s.##########s...", ".......ss......ss..ssssssssss...", "................................",
};

template <class Pix>
void expectHiGolden() {
  // The plate is larger than the frame, so this also covers clipping. Vertically the text is
  // centred in the plate: seven font rows at scale 2 are 14 pixels, and (30 - 14) / 2 = 8 is the
  // first row with ink.
  aehost::World w = filled<Pix>(32, 24);
  drawWarningTextTyped<Pix>(w.effectWorld(), {0, 0, 56, 30}, {"Hi"}, Depth<Pix>::text, Depth<Pix>::shadow);
  EXPECT_EQ(classify<Pix>(w, Depth<Pix>::background), kHiGolden);
}

TEST(WarningPlateGolden, FontAtScaleTwoInEveryDepth) {
  expectHiGolden<kq::ae::Pix8>();
  expectHiGolden<kq::ae::Pix16>();
  expectHiGolden<kq::ae::Pix32>();
}

// Where each line of a plate goes in a 480 x 270 frame (plate 420 x 96 at (30, 87), stripe 10).
struct Line {
  int32_t left, top;
  std::string text;  // as drawn
};
// `lines` is what the render path passes in and `layout` is what must appear, in capitals and with
// the top left corner of each line. The failure message prints lines[0] and lines[1], so a plate
// needs at least two lines.
struct Plate {
  std::vector<std::string> lines;
  int32_t scale;
  std::vector<Line> layout;
};
// A character advances 6 * scale pixels and each line starts half its advance left of column 229:
// 14 characters at scale 2 give 229 - 84 = 145. Lines are 11 * scale apart and the block is
// centred on row 135, the middle of the plate, so three lines at scale 2 start at 106, 128 and
// 150.
const Plate kPlates[] = {
    {{"Velmoran ERROR", "WEBGPU INIT FAILED", "No WebGPU adapter found"},
     2,
     {{145, 106, "VELMORAN ERROR"}, {121, 128, "WEBGPU INIT FAILED"}, {91, 150, "NO WEBGPU ADAPTER FOUND"}}},
    {{"Velmoran ERROR", "FlowSession unavailable"},
     2,
     {{145, 117, "VELMORAN ERROR"}, {91, 139, "FLOWSESSION UNAVAILABLE"}}},
    {{"Velmoran RENDER ERROR", "device lost"}, 3, {{40, 108, "VELMORAN RENDER ERROR"}, {130, 141, "DEVICE LOST"}}},
};

// Paints one glyph into the expected picture, each font bit as an s x s block. Bit 0x10 is the
// leftmost of the five columns. A character without a glyph leaves its cell blank, and nothing is
// clipped, so the layout has to keep every glyph inside the rows.
void stamp(std::vector<std::string>& rows, char c, int32_t left, int32_t top, int32_t s, char ink) {
  const uint8_t* g = glyph5x7(c);
  if (!g) return;
  for (int r = 0; r < 7; ++r)
    for (int col = 0; col < 5; ++col)
      if (g[r] & (0x10 >> col))
        for (int32_t dy = 0; dy < s; ++dy)
          for (int32_t dx = 0; dx < s; ++dx) rows[top + r * s + dy][left + col * s + dx] = ink;
}

std::vector<std::string> expectedPlate(const Plate& p) {
  std::vector<std::string> rows(270, std::string(480, '.'));
  // The plate covers rows 87 to 182, of which the first ten, 87 to 96, are the stripe. Columns 30
  // to 449 are replaced one for one, so a row keeps its 480 characters.
  for (int32_t y = 87; y < 87 + 96; ++y) rows[y].replace(30, 420, 420, y < 97 ? '=' : 'p');
  for (const Line& line : p.layout)
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const int32_t x = line.left + static_cast<int32_t>(i) * 6 * p.scale;
      // The shadow goes first and the ink over it, because the two overlap and the ink must win.
      // The offset is one pixel at any scale. The next character starts 6 * scale further on,
      // beyond this one's 5 * scale of ink, so its shadow cannot cover ink already stamped.
      stamp(rows, line.text[i], x + 1, line.top + 1, p.scale, 's');
      stamp(rows, line.text[i], x, line.top, p.scale, '#');
    }
  return rows;
}

template <class Pix>
void expectPlates() {
  for (const Plate& p : kPlates) {
    aehost::World w = filled<Pix>(480, 270);
    applyWarningOverlay(w.effectWorld(), Depth<Pix>::format, p.lines);
    // The overlay darkens the frame around the plate too, so '.' stands for the darkened colour
    // here, and a pixel left undarkened shows up as '?'.
    const std::vector<std::string> got = classify<Pix>(w, Depth<Pix>::darkened), want = expectedPlate(p);
    for (std::size_t y = 0; y < want.size(); ++y)
      ASSERT_EQ(got[y], want[y]) << p.lines[0] << " / " << p.lines[1] << ", row " << y << ", " << sizeof(Pix)
                                 << "-byte pixels";
  }
}

TEST(WarningPlateGolden, RenderPathPlatesInEveryDepth) {
  expectPlates<kq::ae::Pix8>();
  expectPlates<kq::ae::Pix16>();
  expectPlates<kq::ae::Pix32>();
}

}  // namespace
