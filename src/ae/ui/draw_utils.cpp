// UTF-8 decoding into UTF-16 for the drawing suites, the brush, font and path holders, and
// opening a draw's suites.
#include "src/ae/ui/draw_utils.h"

#include <memory>
#include <vector>

namespace velmoran::ui {
namespace {

// Decodes one UTF-8 sequence at s[i]; U+FFFD (and one byte consumed) for anything invalid.
char32_t decode(const std::string& s, size_t& i) {
  // Bytes are read as unsigned because a plain char may be negative, which would break the shifts
  // and comparisons below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
  // start a sequence.
  const size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
  if (n == 0) return s[i++];
  if (n == 4 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;  // a stray continuation byte, an invalid lead byte, or a cut sequence
  }
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for n = 1, 2 or 3. For E2 82 AC, n is 2
  // and cp goes 0x2, 0x82, 0x20AC, the euro sign.
  char32_t cp = c & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so a valid character right after a broken sequence is still
      // decoded.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by n. C0 80 decodes to 0, below 0x80,
  // and is rejected as overlong.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;  // overlong forms, surrogates and values past the last code point
  }
  i += n + 1;
  return cp;
}

}  // namespace

DRAWBOT_UTF16Char* stringToUTF16Char(const std::string& utf8) {
  std::vector<DRAWBOT_UTF16Char> units;
  // decode() advances i by at least one byte on every path, so the loop ends for any input.
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = decode(utf8, i);
    // Values past 16 bits become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<DRAWBOT_UTF16Char>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<DRAWBOT_UTF16Char>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<DRAWBOT_UTF16Char>(cp));
    }
  }
  auto* out = new DRAWBOT_UTF16Char[units.size() + 1];
  std::copy(units.begin(), units.end(), out);
  out[units.size()] = 0;
  return out;
}

// The holder keeps a reference to the suites, which must outlive it because the destructor
// releases through them.
ColoredBrush::ColoredBrush(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier,
                           const DRAWBOT_ColorRGBA& colour)
    : suites_(suites), colour_(colour) {
  err_ = suites_.supplier_suiteP->NewBrush(supplier, &colour_, &brush_);
  if (err_) brush_ = nullptr;
}

ColoredBrush::~ColoredBrush() {
  if (brush_) suites_.supplier_suiteP->ReleaseObject(brush_);
}

// Makes the font, then its brush. If the brush fails, error() reports it and the destructor still
// releases the font.
Font::Font(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, float size, const DRAWBOT_ColorRGBA& colour)
    : suites_(suites), size_(size), colour_(colour) {
  err_ = suites_.supplier_suiteP->NewDefaultFont(supplier, size_, &font_);
  if (err_) {
    font_ = nullptr;
    return;
  }
  err_ = suites_.supplier_suiteP->NewBrush(supplier, &colour_, &brush_);
  if (err_) brush_ = nullptr;
}

Font::~Font() {
  if (brush_) suites_.supplier_suiteP->ReleaseObject(brush_);
  if (font_) suites_.supplier_suiteP->ReleaseObject(font_);
}

// A brush that failed to build passes its error on before any path is made.
PF_Err Path::DrawBox(ColoredBrush& brush, DRAWBOT_RectF32 rect) {
  if (brush.error()) return brush.error();
  DRAWBOT_PathRef path = nullptr;
  PF_Err err = suites_.supplier_suiteP->NewPath(supplier_, &path);
  if (err) return err;
  err = suites_.path_suiteP->AddRect(path, &rect);
  if (!err) err = suites_.surface_suiteP->FillPath(surface_, brush.get(), path, kDRAWBOT_FillType_Winding);
  // The path is released even when adding or filling failed, and the drawing error takes
  // precedence over a release error.
  const PF_Err released = suites_.supplier_suiteP->ReleaseObject(path);
  return err ? err : released;
}

PF_Err drawString(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                  const std::string& utf8, DRAWBOT_PointF32 at, const DRAWBOT_ColorRGBA& colour, float size,
                  DRAWBOT_TextAlignment align) {
  // Local, so its font and brush are released on return, after DrawString has used them.
  Font font(suites, supplier, size, colour);
  if (font.error()) return font.error();
  // The array form of unique_ptr matches the new[] in stringToUTF16Char.
  std::unique_ptr<DRAWBOT_UTF16Char[]> text(stringToUTF16Char(utf8));
  return suites.surface_suiteP->DrawString(surface, font.brush(), font.font(), text.get(), &at, align,
                                           kDRAWBOT_TextTruncation_None, 0);
}

// The suites are filled in first because the later steps call through them. On an early return the
// supplier and surface may still hold the caller's values, so callers should start them at null.
PF_Err openDrawing(AEGP_SuiteHandler& handler, PF_EventExtra* extra, DRAWBOT_Suites* suites,
                   DRAWBOT_SupplierRef* supplier, DRAWBOT_SurfaceRef* surface) {
  suites->drawbot_suiteP = handler.DrawbotSuite1();
  suites->supplier_suiteP = handler.SupplierSuite1();
  suites->surface_suiteP = handler.SurfaceSuite1();
  suites->path_suiteP = handler.PathSuite1();
  DRAWBOT_DrawRef draw = nullptr;
  if (PF_Err e = handler.EffectCustomUISuite1()->PF_GetDrawingReference(extra->contextH, &draw)) return e;
  // No reference and no error means there is nothing to draw, so callers must test the surface as
  // well as the result.
  if (!draw) return PF_Err_NONE;
  if (PF_Err e = suites->drawbot_suiteP->GetSupplier(draw, supplier)) return e;
  return suites->drawbot_suiteP->GetSurface(draw, surface);
}

}  // namespace velmoran::ui
