// Small drawing helpers of the custom-drawn controls: UTF-8 to UTF-16 text, a filled
// rectangle, and holders that release the brush and font they made, on every path.
#pragma once

#include <string>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_basic.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/suite_handler.h"

namespace velmoran::ui {

// A new zero-terminated UTF-16 array (the caller frees it with delete[]). An invalid UTF-8
// sequence becomes U+FFFD, so a damaged name never stops a draw.
DRAWBOT_UTF16Char* stringToUTF16Char(const std::string& utf8);

// The drawing suites (held as long as `handler` lives), the event's supplier and surface. With
// no drawing reference from the host, no error and the surface stays null: nothing to draw.
PF_Err openDrawing(AEGP_SuiteHandler& handler, PF_EventExtra* extra, DRAWBOT_Suites* suites,
                   DRAWBOT_SupplierRef* supplier, DRAWBOT_SurfaceRef* surface);

// What an event's draw works with; the surface stays null when there is nothing to draw.
struct OpenedDrawing {
  DRAWBOT_Suites suites{};
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
};
inline PF_Err openDrawing(AEGP_SuiteHandler& handler, PF_EventExtra* extra, OpenedDrawing* out) {
  return openDrawing(handler, extra, &out->suites, &out->supplier, &out->surface);
}

class ColoredBrush {
 public:
  ColoredBrush(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA& colour);
  ~ColoredBrush();
  ColoredBrush(const ColoredBrush&) = delete;
  ColoredBrush& operator=(const ColoredBrush&) = delete;
  DRAWBOT_BrushRef get() const { return brush_; }
  PF_Err error() const { return err_; }

 private:
  const DRAWBOT_Suites& suites_;
  DRAWBOT_ColorRGBA colour_;
  DRAWBOT_BrushRef brush_ = nullptr;
  PF_Err err_ = PF_Err_NONE;
};

class Font {
 public:
  Font(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, float size, const DRAWBOT_ColorRGBA& colour);
  ~Font();  // the brush, then the font
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  DRAWBOT_FontRef font() const { return font_; }
  DRAWBOT_BrushRef brush() const { return brush_; }
  PF_Err error() const { return err_; }

 private:
  const DRAWBOT_Suites& suites_;
  float size_;
  DRAWBOT_ColorRGBA colour_;
  DRAWBOT_FontRef font_ = nullptr;
  DRAWBOT_BrushRef brush_ = nullptr;
  PF_Err err_ = PF_Err_NONE;
};

class Path {
 public:
  Path(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface)
      : suites_(suites), supplier_(supplier), surface_(surface) {}
  PF_Err DrawBox(ColoredBrush& brush, DRAWBOT_RectF32 rect);

 private:
  const DRAWBOT_Suites& suites_;
  DRAWBOT_SupplierRef supplier_;
  DRAWBOT_SurfaceRef surface_;
};

// One line of text at a baseline point in the default font; the first error, or 0.
PF_Err drawString(const DRAWBOT_Suites& suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                  const std::string& utf8, DRAWBOT_PointF32 at, const DRAWBOT_ColorRGBA& colour, float size,
                  DRAWBOT_TextAlignment align);

}  // namespace velmoran::ui
