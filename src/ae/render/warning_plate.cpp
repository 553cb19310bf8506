// The warning plate's glyphs, word wrap and layout, drawn at a scale that fits the frame in
// each of the host's pixel depths.
#include "src/ae/render/warning_plate.h"

#include <algorithm>
#include <cctype>

namespace {

// Writes warning text into a rendered frame: applyWarningOverlay picks the pixel type from the
// format, then overlay darkens the frame, paints a centred plate and draws the lines on it.
// warningTextLayout turns the lines into wrapped capitals at one scale, and the draw step places
// them with the same lineLeft that the layout checked, so both agree on what is cut. Plate and
// glyph pixels go through put, which clips them to the frame. No state is kept between calls.
struct Glyph {
  char c;
  uint8_t rows[7];
};

// Lookup is by exact character, so letters are stored as capitals only. The full stop is also
// needed for the dots that mark cut text.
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
    // The product is truncated, so 255 becomes 114; alpha is left alone.
    p.red = static_cast<uint8_t>(p.red * 0.45);
    p.green = static_cast<uint8_t>(p.green * 0.45);
    p.blue = static_cast<uint8_t>(p.blue * 0.45);
  }
};
template <>
struct Palette<kq::ae::Pix16> {
  // Full scale is 32768, not 65535. The colours are the float ones times 32768, cut to whole
  // numbers: 0.43 gives 14090 and 0.92 gives 30146.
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
  // rowbytes is a stride in bytes and may include padding, so the step is made on a byte pointer
  // before the cast.
  return reinterpret_cast<Pix*>(static_cast<uint8_t*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes);
}

template <class Pix>
void put(PF_EffectWorld* w, int32_t x, int32_t y, const Pix& p) {
  // Callers do pass positions outside the frame: a frame 320 pixels wide gets a 420 pixel plate
  // starting at x = -50.
  if (x >= 0 && y >= 0 && x < w->width && y < w->height) row<Pix>(w, y)[x] = p;
}

// Upper case; characters without a glyph and not a space become spaces.
std::string prepared(const std::string& line) {
  std::string out;
  for (char ch : line) {
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out += (c == ' ' || glyph5x7(c)) ? c : ' ';
  }
  return out;
}

// Greedy word wrap into lines of at most `cols` characters; a word longer than a line is split.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, int32_t cols) {
  // cols must be at least 1: at 0 the split below would remove nothing from the word and loop for
  // ever.
  const auto width = static_cast<std::size_t>(cols);
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string current;
    std::size_t at = 0;
    while (at < line.size()) {
      if (line[at] == ' ') {
        ++at;
        continue;
      }
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      std::string word = line.substr(at, end - at);
      at = end;
      while (!word.empty()) {
        // The 1 is the joining space. At 6 columns ERROR and CODE need 5 + 1 + 4 = 10, so ERROR is
        // closed and CODE is tried again on an empty line.
        const std::size_t need = current.empty() ? word.size() : current.size() + 1 + word.size();
        if (need <= width) {
          current += (current.empty() ? "" : " ") + word;
          word.clear();
        } else if (!current.empty()) {
          out.push_back(current);
          current.clear();
        } else {
          // The current line is empty here, so the word alone is too long: ABCDEFGH at 3 columns
          // gives ABC and DEF, and GH stays open for the next word.
          out.push_back(word.substr(0, width));
          word.erase(0, width);
        }
      }
    }
    // Flushed per input line, so words from two input lines are never joined.
    if (!current.empty()) out.push_back(current);
  }
  return out;
}

int32_t widest(const std::vector<std::string>& lines) {
  std::size_t w = 0;
  for (const std::string& l : lines) w = std::max(w, l.size());
  return static_cast<int32_t>(w);
}

// Where a line of `visible` characters starts at scale s: centred in the usable width.
int32_t lineLeft(const WarningPlateRect& plate, int32_t usableWidth, int32_t visible, int32_t s) {
  // A character cell is 6 * s wide, five columns and a gap. Adding s discounts the gap after the
  // last character: 20 characters at scale 2 in 396 pixels give (2 + 396 - 240) / 2 = 79.
  const int32_t leftOffset = (s + usableWidth - visible * 6 * s) / 2;
  return plate.x + (leftOffset < 7 ? 6 : leftOffset);
}

// Every character of every line drawn, none cut by the plate and, `margin` pixels or more
// inside the frame's sides.
bool drawsWhole(const WarningPlateRect& plate, int32_t frameWidth, const WarningTextLayout& layout, int32_t margin) {
  const int32_t s = layout.scale, uw = layout.usableWidth;
  for (const std::string& line : layout.lines) {
    const auto length = static_cast<int32_t>(line.size());
    // These are the limits drawWarningTextTyped applies when it cuts a line, first the plate, then
    // the frame; they must change together.
    if (length > uw / (6 * s)) return false;
    const int32_t left = lineLeft(plate, uw, length, s);
    if (left < margin || left + length * 6 * s + s > frameWidth - margin) return false;
  }
  return true;
}

template <class Pix>
void overlay(PF_EffectWorld* w, const std::vector<std::string>& lines) {
  using P = Palette<Pix>;
  // Darkening comes first so that the plate and text keep their full colours.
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
  // A 1920 x 1080 frame gets a 1651 x 302 plate at (134, 389). The minimum of 420 x 96 holds even
  // in a smaller frame, which makes x or y negative.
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

WarningTextLayout warningTextLayout(const WarningPlateRect& plate, int32_t frameWidth,
                                    const std::vector<std::string>& lines) {
  WarningTextLayout out;
  for (const std::string& l : lines)
    if (!l.empty()) out.lines.push_back(prepared(l));
  // With no text left, the default layout has no lines and scale 0, and the draw step returns
  // early.
  if (widest(out.lines) == 0) return WarningTextLayout{};
  out.usableWidth = plate.width < 57 ? 32 : plate.width - 24;
  const int32_t uh = plate.height < 57 ? 32 : plate.height - 24;
  // Height in glyph units: 7 rows plus a gap of 4 per line, with no gap after the last, so 3 lines
  // take 29.
  const auto heightOf = [](const std::vector<std::string>& l) { return 11 * static_cast<int32_t>(l.size()) - 4; };
  // The tighter of height and width decides: with 396 x 72 usable pixels and 2 lines of up to 30
  // characters, 72 / 18 = 4 and 396 / 180 = 2 give scale 2. The minimum of 2 can exceed what fits,
  // hence the check that follows.
  out.scale = std::clamp(std::min(uh / heightOf(out.lines), out.usableWidth / (6 * widest(out.lines))), 2, 12);
  if (drawsWhole(plate, frameWidth, out, 0)) return out;
  // Lines the plate or the frame would cut are wrapped at spaces, 6 pixels or more inside the
  // frame, at the usual smallest scale of 2 while the lines fit the plate's height, else at 1:
  // into as few lines as fit, as evenly long as that many lines can be.
  const std::vector<std::string> words = out.lines;
  // Overwrites layout even when it answers false, so its lines and scale count only after true.
  const auto fits = [&](int32_t cols, int32_t floor, WarningTextLayout& layout) {
    layout.lines = wrapped(words, cols);
    const int32_t units = heightOf(layout.lines);
    const int32_t best = std::clamp(std::min(uh / units, layout.usableWidth / (6 * widest(layout.lines))), floor, 12);
    // The largest scale the plate allows may still cross the frame's margin, so the floor is tried
    // before this width is given up.
    for (int32_t s : {best, floor}) {
      layout.scale = s;
      if (units * s <= uh && drawsWhole(plate, frameWidth, layout, 6)) return true;
    }
    return false;
  };
  // With 72 usable pixels of height, scale 2 allows 3 lines (29 * 2 = 58) and scale 1 allows 6
  // (62).
  for (int32_t floor : {2, 1}) {
    for (int32_t cols = widest(words); cols >= 1; --cols) {
      if (heightOf(wrapped(words, cols)) * floor > uh) break;  // narrower lines only add more
      if (!fits(cols, floor, out)) continue;
      // Narrows further while the line count holds, which evens the lines: AAAA BBBB CC splits
      // after BBBB at 9 columns but after AAAA at 8 and 7, and 6 would add a third line. Trials go
      // into a copy, so a failed one leaves the last good layout in out.
      for (WarningTextLayout narrower = out; cols > 1 && fits(--cols, floor, narrower) &&
                                             narrower.lines.size() == out.lines.size();)
        out = narrower;
      return out;
    }
  }
  // Not even that fits: scale 1, the lines that fit, the last one marked as cut.
  out.scale = 1;
  // The 12 is the 6 pixel margin on both sides: a frame 100 wide leaves 88 / 6 = 14 columns on a
  // wide enough plate.
  const int32_t cols = std::max(1, std::min(out.usableWidth, std::max(frameWidth - 12, 6)) / 6);
  out.lines = wrapped(words, cols);
  // Solves 11 * n - 4 <= uh for n, so 72 pixels hold 76 / 11 = 6 lines; one line is kept
  // regardless.
  const auto fit = static_cast<std::size_t>(std::max(1, (uh + 4) / 11));
  if (out.lines.size() > fit) {
    out.lines.resize(fit);
    std::string& last = out.lines.back();
    // Leaves three columns for the dots: at 14 columns, at most 11 characters stay.
    last = last.substr(0, std::min(last.size(), static_cast<std::size_t>(std::max(0, cols - 3)))) + "...";
  }
  return out;
}

template <class Pix>
void drawGlyph5x7Typed(PF_EffectWorld* w, char c, int32_t left, int32_t top, int32_t s, const Pix& colour) {
  const uint8_t* rows = glyph5x7(c);
  if (!rows) return;
  // Each set bit becomes a square of s by s pixels, so a glyph at scale 2 covers 10 x 14.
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
  const WarningTextLayout layout = warningTextLayout(plate, w->width, lines);
  const int32_t s = layout.scale, uw = layout.usableWidth;
  const auto L = static_cast<int32_t>(layout.lines.size());
  if (L == 0) return;
  const int32_t units = 11 * L - 4;
  const int32_t topOffset = (plate.height - units * s) / 2;
  // Two lines at scale 2 on a plate 96 high start (96 - 36) / 2 = 30 pixels down; text that nearly
  // fills the plate or overruns it starts at 4.
  int32_t top = plate.y + (topOffset < 5 ? 4 : topOffset);
  for (const std::string& line : layout.lines) {
    const int32_t visible = std::min(uw / (6 * s), static_cast<int32_t>(line.size()));
    if (visible >= 1) {
      const int32_t left = lineLeft(plate, uw, visible, s);
      // Characters that would cross the frame's right edge are dropped whole. The line was already
      // placed by visible, so this cut does not shift it.
      const int32_t count = std::max(0, std::min(visible, (w->width - s - left) / (6 * s)));
      for (int32_t i = 0; i < count; ++i) {
        const int32_t x = left + i * 6 * s;
        // The shadow is offset by one pixel at any scale and must come before the text, which
        // covers the overlap.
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

// The templates are defined here and only declared in the header, so other source files link
// against these instantiations; a further pixel type needs its own.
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
