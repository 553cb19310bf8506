// The warning plate: geometry, colours per depth, the font and the text layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ae/host/world.h"
#include "src/ae/render/warning_plate.h"

namespace {

TEST(WarningPlate, GeometryFollowsTheFrame) {
  struct Case {
    int32_t w, h;
    WarningPlateRect plate;
  };
  // The sizes fit 86 % of the width, at least 420, and 28 % of the height, held between 96 and
  // 360, all truncated and centred. 640 x 360 gives 550 x 100 at (45, 130). At 320 wide the
  // minimum exceeds the frame, so x is (320 - 420) / 2 = -50, and at 3000 high the 840 is capped
  // to 360.
  const Case cases[] = {{1920, 1080, {134, 389, 1651, 302}}, {320, 240, {-50, 72, 420, 96}},
                        {640, 360, {45, 130, 550, 100}},     {4000, 3000, {280, 1320, 3440, 360}}};
  for (const Case& c : cases) {
    const WarningPlateRect r = warningPlateRect(c.w, c.h);
    EXPECT_EQ(r.x, c.plate.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.plate.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.plate.width) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.plate.height) << c.w << "x" << c.h;
  }
}

TEST(WarningPlate, DarkensStripesAndPlatesInEveryDepth) {
  struct Case {
    PF_PixelFormat format;
    float stripeGreen, plate, tolerance;
  };
  const Case cases[] = {{PF_PixelFormat_ARGB32, 140 / 255.0f, 12 / 255.0f, 1e-6f},
                        {PF_PixelFormat_ARGB64, 14090 / 32768.0f, 1310 / 32768.0f, 1e-6f},
                        {PF_PixelFormat_ARGB128, 0.43f, 0.04f, 1e-6f}};
  for (const Case& c : cases) {
    aehost::World w(320, 240, c.format);
    // The order is alpha, red, green, blue, so red starts at full and green at half.
    w.fill({1, 1, 0.5f, 0.2f});
    applyWarningOverlay(w.effectWorld(), c.format, {"Velmoran ERROR"});
    const PF_PixelFloat outside = w.get(5, 5);
    EXPECT_EQ(outside.alpha, 1.0f);
    // In 8 bits 255 * 0.45 = 114.75 is stored as 114, which reads back as 0.447; the tolerance of
    // 0.005 leaves room for that truncation.
    EXPECT_NEAR(outside.red, 0.45f, 0.005f) << "darkened, truncated";
    EXPECT_NEAR(outside.green, 0.225f, 0.005f);
    const PF_PixelFloat stripe = w.get(0, 72);  // the plate is clipped at the left edge
    EXPECT_NEAR(stripe.green, c.stripeGreen, c.tolerance);
    EXPECT_EQ(stripe.blue, 0.0f);
    // The plate is 96 rows high and starts at row 72, so row 167 is its last and row 168 already
    // belongs to the darkened frame.
    EXPECT_NEAR(w.get(0, 72 + 95).red, c.plate, c.tolerance) << "the plate's last row";
    EXPECT_NEAR(w.get(0, 72 + 96).red, 0.45f, 0.005f) << "below the plate";
  }
}

TEST(WarningPlate, OtherFormatsAndEmptyWorldsAreLeftAlone) {
  aehost::World w(64, 32, PF_PixelFormat_ARGB32);
  w.fill({1, 1, 1, 1});
  // A format outside the three depths must not even be darkened, so white stays exactly 1.
  applyWarningOverlay(w.effectWorld(), PF_FourCC('y', 'u', 'v', '2'), {"Velmoran ERROR"});
  EXPECT_EQ(w.get(10, 10).red, 1.0f);
  PF_EffectWorld empty{};
  // These two calls have no result to check; the test is that a world without pixels and a null
  // world both return normally.
  applyWarningOverlay(&empty, PF_PixelFormat_ARGB32, {"x"});
  applyWarningOverlay(nullptr, PF_PixelFormat_ARGB32, {"x"});
}

// Renders lines on a plain frame and returns its bytes.
std::vector<uint8_t> drawn(const std::vector<std::string>& lines, int32_t w = 640, int32_t h = 360) {
  // The world is not filled, so comparing two results relies on every new world starting with the
  // same content. Whole rows are copied, including bytes beyond the last pixel, which means a
  // write there would count as a difference.
  aehost::World world(w, h, PF_PixelFormat_ARGB32);
  applyWarningOverlay(world.effectWorld(), PF_PixelFormat_ARGB32, lines);
  const PF_EffectWorld& v = world.view();
  const auto* p = static_cast<const uint8_t*>(v.data);
  return std::vector<uint8_t>(p, p + static_cast<std::size_t>(v.rowbytes) * v.height);
}

TEST(WarningPlate, TextIsCapitalisedAndUnknownCharactersAreSpaces) {
  // The slash has no glyph and takes up a cell like a space does, so both texts have the same
  // length and the same layout.
  EXPECT_EQ(drawn({"Velmoran render/error"}), drawn({"VELMORAN RENDER ERROR"}));
  // The counter-check: one more letter has to change the picture, otherwise the equalities around
  // it would prove nothing.
  EXPECT_NE(drawn({"VELMORAN RENDER ERROR"}), drawn({"VELMORAN RENDER ERRORS"}));
  // If the empty line kept its place, the "A" would move, because the block of lines is centred
  // vertically.
  EXPECT_EQ(drawn({"", "A"}), drawn({"A"})) << "empty lines are dropped";
  EXPECT_EQ(drawn({}), drawn({""})) << "nothing to write";
}

TEST(WarningPlate, GlyphsDrawTheirBitsAtScale) {
  aehost::World w(16, 16, PF_PixelFormat_ARGB32);
  const kq::ae::Pix8 ink{255, 200, 0, 0};
  drawGlyph5x7Typed(w.effectWorld(), 'T', 1, 1, 2, ink);
  // "T": the top row full, then the middle column.
  for (int32_t x = 1; x < 11; ++x) EXPECT_GT(w.get(x, 1).red, 0.5f) << x;
  // At scale 2 from (1, 1) the glyph spans columns 1 to 10 and rows 1 to 14. Font row 1 starts at
  // y = 3 and has no ink on the left; the stem is font column 2, pixels 5 and 6, so column 7 must
  // be empty again.
  EXPECT_EQ(w.get(1, 3).red, 0.0f);
  EXPECT_GT(w.get(5, 13).red, 0.5f);
  EXPECT_GT(w.get(6, 14).red, 0.5f);
  EXPECT_EQ(w.get(7, 13).red, 0.0f);
  EXPECT_EQ(glyph5x7('a'), nullptr) << "only capitals have glyphs";
  // The glyph would need 15 x 21 pixels, but only 4 x 4 are left from (12, 12).
  drawGlyph5x7Typed(w.effectWorld(), 'W', 12, 12, 3, ink);  // clipped at the frame's edge, no fault
}

// The first and last columns of the text's ink (not its shadow, not the stripe).
struct Ink {
  // The starting values lie beyond any column on either side, so the first ink pixel replaces
  // both.
  int32_t left = 1 << 30, right = -1;
};
Ink textInk(const std::vector<std::string>& lines, int32_t w, int32_t h) {
  aehost::World world(w, h, PF_PixelFormat_ARGB32);
  applyWarningOverlay(world.effectWorld(), PF_PixelFormat_ARGB32, lines);
  Ink ink;
  // The text is 240 / 255 = 0.94 in each channel, above the 0.9 limit. The stripe fails on green
  // and blue, and the plate and the shadow are far too dark.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (const PF_PixelFloat p = world.get(x, y); p.red > 0.9f && p.green > 0.9f && p.blue > 0.9f)
        ink = {std::min(ink.left, x), std::max(ink.right, x)};
  return ink;
}

// A line too long for the plate or the frame is wrapped at spaces, never cut: the 480 x 270
// render-error plate reads as its three lines would, and no text reaches an edge.
TEST(WarningPlate, LongLinesWrapToFitThePlateAndTheFrame) {
  const std::vector<std::string> plate{"Velmoran RENDER ERROR", "frame not rendered: read-back failed"};
  // The second line has 36 characters, which at scale 2 need 36 * 12 = 432 pixels, more than the
  // 420 of the plate. It has to break at the space after "rendered:", exactly as if it had been
  // passed as two lines.
  EXPECT_EQ(drawn(plate, 480, 270), drawn({"Velmoran RENDER ERROR", "frame not rendered:", "read-back failed"}, 480, 270));
  const std::string message = "render failed: Renderer: unsupported PF_PixelFormat 1094992704 for the output world";
  struct Case {
    int32_t w, h;
    std::vector<std::string> lines;
    int32_t scale;  // at least
  };
  // The last case has no space to break at: 200 characters need 1200 pixels even at scale 1, so
  // the word itself must be split over several lines of a 320-pixel frame.
  const Case cases[] = {{480, 270, plate, 2},
                        {320, 240, plate, 2},
                        {320, 240, {"Velmoran RENDER ERROR", message}, 1},
                        {640, 360, {"Velmoran RENDER ERROR", message}, 2},
                        {1920, 1080, {"Velmoran RENDER ERROR", message}, 3},
                        {320, 240, {std::string(200, 'M')}, 1}};
  for (const Case& c : cases) {
    const WarningPlateRect r = warningPlateRect(c.w, c.h);
    const WarningTextLayout layout = warningTextLayout(r, c.w, c.lines);
    std::string all, given;
    for (const std::string& l : layout.lines) all += l;
    // Counts the characters that can be drawn. The others turn into spaces, which are removed from
    // `all`, so the two totals agree only if wrapping loses and repeats nothing. The cast matters
    // because toupper is undefined for negative char values.
    for (const std::string& l : c.lines)
      for (char ch : l)
        if (glyph5x7(char(std::toupper(static_cast<unsigned char>(ch))))) given += ch;
    all.erase(std::remove(all.begin(), all.end(), ' '), all.end());
    EXPECT_EQ(all.size(), given.size()) << c.w << "x" << c.h << ": every character is kept";
    const Ink ink = textInk(c.lines, c.w, c.h);
    // The visible part of the plate, not its full rectangle: at 320 x 240 the plate spans -50 to
    // 369, so the limits are 0 and 319 and the ink must stay within 4 to 315.
    const int32_t inside = std::max(r.x, 0), end = std::min(r.x + r.width, c.w) - 1;
    EXPECT_GE(ink.left, inside + 4) << c.w << "x" << c.h << " " << c.lines.back();
    EXPECT_LE(ink.right, end - 4) << c.w << "x" << c.h << " " << c.lines.back();
    EXPECT_GE(layout.scale, c.scale) << c.w << "x" << c.h << " " << c.lines.back();
  }
}

}  // namespace
