#include "src/ae/render/warning_plate.h"

#include <algorithm>
#include <cctype>

namespace {

struct Glyph {
  char c;
  uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x14, 0x04, 0x04, 0x04, 0x1f}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x01, 0x02, 0x06, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {':', {0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00}}, {'>', {0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}}, {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}}, {'D', {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}}, {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0e, 0x11, 0x10, 0x13, 0x11, 0x11, 0x0e}}, {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1f}}, {'J', {0x1f, 0x01, 0x01, 0x01, 0x11, 0x11, 0x0e}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}}, {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
};

template <class Pix>
struct Palette;
template <>
struct Palette<kq::ae::Pix8> {
  static constexpr kq::ae::Pix8 stripe{255, 255, 140, 0}, plate{255, 12, 12, 12}, text{255, 240, 240, 240},
      shadow{255, 0, 0, 0};
  static void darken(kq::ae::Pix8& p) {
    p.red = static_cast<uint8_t>(p.red * 0.45);
    p.green = static_cast<uint8_t>(p.green * 0.45);
    p.blue = static_cast<uint8_t>(p.blue * 0.45);
  }
};
template <>
struct Palette<kq::ae::Pix16> {
  static constexpr kq::ae::Pix16 stripe{32768, 32768, 14090, 0}, plate{32768, 1310, 1310, 1310},
      text{32768, 30146, 30146, 30146}, shadow{32768, 0, 0, 0};
  static void darken(kq::ae::Pix16& p) {
    p.red = static_cast<uint16_t>(p.red * 0.45);
    p.green = static_cast<uint16_t>(p.green * 0.45);
    p.blue = static_cast<uint16_t>(p.blue * 0.45);
  }
};
template <>
struct Palette<kq::ae::Pix32> {
  static constexpr kq::ae::Pix32 stripe{1, 1, 0.43f, 0}, plate{1, 0.04f, 0.04f, 0.04f}, text{1, 0.92f, 0.92f, 0.92f},
      shadow{1, 0, 0, 0};
  static void darken(kq::ae::Pix32& p) {
    p.red *= 0.45f;
    p.green *= 0.45f;
    p.blue *= 0.45f;
  }
};

template <class Pix>
Pix* row(PF_EffectWorld* w, int32_t y) {
  return reinterpret_cast<Pix*>(static_cast<uint8_t*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes);
}

template <class Pix>
void put(PF_EffectWorld* w, int32_t x, int32_t y, const Pix& p) {
  if (x >= 0 && y >= 0 && x < w->width && y < w->height) row<Pix>(w, y)[x] = p;
}

// Upper case; characters without a glyph and not a space become spaces.
std::string prepared(const std::string& line) {
  std::string out;
  for (char ch : line) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out += (c == ' ' || glyph5x7(c)) ? c : ' ';
  }
  return out;
}

template <class Pix>
void overlay(PF_EffectWorld* w, const std::vector<std::string>& lines) {
  using P = Palette<Pix>;
  for (int32_t y = 0; y < w->height; ++y) {
    Pix* r = row<Pix>(w, y);
    for (int32_t x = 0; x < w->width; ++x) P::darken(r[x]);
  }
  const WarningPlateRect plate = warningPlateRect(w->width, w->height);
  const int32_t stripe = plate.height < 18 ? 2 : std::min(plate.height / 9, 10);
  for (int32_t y = 0; y < plate.height; ++y)
    for (int32_t x = 0; x < plate.width; ++x)
      put(w, plate.x + x, plate.y + y, y < stripe ? P::stripe : P::plate);
  drawWarningTextTyped<Pix>(w, plate, lines, P::text, P::shadow);
}

}  // namespace

WarningPlateRect warningPlateRect(int32_t W, int32_t H) {
  const int32_t w86 = static_cast<int32_t>(0.86 * W);
  const int32_t h28 = static_cast<int32_t>(0.28 * H);
  const int32_t pw = w86 < 420 ? 420 : std::min(w86, std::max(W, 88) - 24);
  const int32_t ph = h28 < 96 ? 96 : std::min({h28, std::max(H, 88) - 24, 360});
  return {(W - pw) / 2, (H - ph) / 2, pw, ph};
}

const uint8_t* glyph5x7(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return nullptr;
}

template <class Pix>
void drawGlyph5x7Typed(PF_EffectWorld* w, char c, int32_t left, int32_t top, int32_t s, const Pix& colour) {
  const uint8_t* rows = glyph5x7(c);
  if (!rows) return;
  for (int r = 0; r < 7; ++r)
    for (int col = 0; col < 5; ++col)
      if (rows[r] & (0x10 >> col))
        for (int32_t dy = 0; dy < s; ++dy)
          for (int32_t dx = 0; dx < s; ++dx) put(w, left + col * s + dx, top + r * s + dy, colour);
}

template <class Pix>
void drawWarningTextTyped(PF_EffectWorld* w, const WarningPlateRect& plate, const std::vector<std::string>& lines,
                          const Pix& text, const Pix& shadow) {
  if (plate.width <= 0 || plate.height <= 0) return;
  std::vector<std::string> kept;
  std::size_t longest = 0;
  for (const std::string& l : lines) {
    if (l.empty()) continue;
    kept.push_back(prepared(l));
    longest = std::max(longest, kept.back().size());
  }
  const auto M = static_cast<int32_t>(longest), L = static_cast<int32_t>(kept.size());
  if (M == 0 || L == 0) return;
  const int32_t uw = plate.width < 57 ? 32 : plate.width - 24;
  const int32_t uh = plate.height < 57 ? 32 : plate.height - 24;
  const int32_t units = 11 * L - 4;
  const int32_t s = std::clamp(std::min(uh / units, uw / (6 * M)), 2, 12);
  const int32_t topOffset = (plate.height - units * s) / 2;
  int32_t top = plate.y + (topOffset < 5 ? 4 : topOffset);
  for (const std::string& line : kept) {
    const int32_t visible = std::min(uw / (6 * s), static_cast<int32_t>(line.size()));
    if (visible >= 1) {
      const int32_t leftOffset = (s + uw - visible * 6 * s) / 2;
      const int32_t left = plate.x + (leftOffset < 7 ? 6 : leftOffset);
      const int32_t count = std::max(0, std::min(visible, (w->width - s - left) / (6 * s)));
      for (int32_t i = 0; i < count; ++i) {
        const int32_t x = left + i * 6 * s;
        drawGlyph5x7Typed<Pix>(w, line[static_cast<std::size_t>(i)], x + 1, top + 1, s, shadow);
        drawGlyph5x7Typed<Pix>(w, line[static_cast<std::size_t>(i)], x, top, s, text);
      }
    }
    top += 11 * s;
  }
}

void applyWarningOverlay(PF_EffectWorld* w, PF_PixelFormat format, const std::vector<std::string>& lines) {
  if (!w || !w->data || w->width < 1 || w->height < 1) return;
  if (format == PF_PixelFormat_ARGB32) overlay<kq::ae::Pix8>(w, lines);
  else if (format == PF_PixelFormat_ARGB64) overlay<kq::ae::Pix16>(w, lines);
  else if (format == PF_PixelFormat_ARGB128) overlay<kq::ae::Pix32>(w, lines);
}

template void drawGlyph5x7Typed<kq::ae::Pix8>(PF_EffectWorld*, char, int32_t, int32_t, int32_t, const kq::ae::Pix8&);
template void drawGlyph5x7Typed<kq::ae::Pix16>(PF_EffectWorld*, char, int32_t, int32_t, int32_t, const kq::ae::Pix16&);
template void drawGlyph5x7Typed<kq::ae::Pix32>(PF_EffectWorld*, char, int32_t, int32_t, int32_t, const kq::ae::Pix32&);
template void drawWarningTextTyped<kq::ae::Pix8>(PF_EffectWorld*, const WarningPlateRect&,
                                                 const std::vector<std::string>&, const kq::ae::Pix8&,
                                                 const kq::ae::Pix8&);
template void drawWarningTextTyped<kq::ae::Pix16>(PF_EffectWorld*, const WarningPlateRect&,
                                                  const std::vector<std::string>&, const kq::ae::Pix16&,
                                                  const kq::ae::Pix16&);
template void drawWarningTextTyped<kq::ae::Pix32>(PF_EffectWorld*, const WarningPlateRect&,
                                                  const std::vector<std::string>&, const kq::ae::Pix32&,
                                                  const kq::ae::Pix32&);
