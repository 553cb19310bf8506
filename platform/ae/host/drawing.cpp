// The drawing suites over cairo: brushes, pens, fonts, images and paths of one draw session,
// drawn into the surface and logged call by call.
#include "platform/ae/host/drawing.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ae/host/image_files.h"
#include "platform/ae/host/world.h"
#include "platform/ae/host/suite_tables.h"

namespace aehost {
namespace {

// Serves an effect's custom-UI drawing with cairo. Constructing a DrawSession makes it the active
// one; the suite functions turn the effect's opaque references back into objects through it, and
// refuse the call when no session is active or a reference is of the wrong kind or already
// released. Supplier calls make brushes, pens, fonts, images and paths, path calls append steps to
// a path, and surface calls replay these into the session's cairo context and append a record to
// its log. Objects stay in memory until the session ends, so released references can still be
// recognised.
DrawSession* g_active = nullptr;  // the session of the draw event being sent (UI calls are serial)

using Kind = DrawSession::Kind;

nlohmann::json rgba(const DRAWBOT_ColorRGBA& c) { return {c.red, c.green, c.blue, c.alpha}; }

// One font face for the process, from the fixed font file.
cairo_font_face_t* fontFace() {
  static std::once_flag once;
  static cairo_font_face_t* face = nullptr;
  // A failed load is not tried again: call_once has then run, and face stays null for the rest of
  // the process, which newDefaultFont reports as an error.
  std::call_once(once, [] {
    FT_Library lib = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, kDrawingFontFile, 0, &ft) != 0) return;
    face = cairo_ft_font_face_create_for_ft_face(ft, 0);  // the library and face live as long as the process
  });
  return face;
}

std::string utf8Of(const DRAWBOT_UTF16Char* s) {
  std::string out;
  for (size_t i = 0; s && s[i]; ++i) {
    uint32_t c = s[i];
    // Reading s[i + 1] stays inside the text, since s[i] is not the terminator. The pair D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F
    // 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

DrawSession::Object* objectOf(DRAWBOT_ObjectRef ref, Kind kind) { return g_active ? g_active->find(ref, kind) : nullptr; }

#define DRAW_ENTER(name) AEHOST_ENTER(name); (void)host

// ---- draw suite ----
PF_Err getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* out) {
  DRAW_ENTER("DRAWBOT_GetSupplier");
  if (!objectOf(draw, Kind::Draw) || !out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = draw;  // the draw reference serves as its own supplier and surface
  return PF_Err_NONE;
}
PF_Err getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* out) {
  DRAW_ENTER("DRAWBOT_GetSurface");
  if (!objectOf(draw, Kind::Draw) || !out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = draw;
  return PF_Err_NONE;
}

// ---- supplier suite ----
PF_Err newBrush(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* c, DRAWBOT_BrushRef* out) {
  DRAW_ENTER("DRAWBOT_NewBrush");
  if (!objectOf(s, Kind::Draw) || !c || !out) return PF_Err_BAD_CALLBACK_PARAM;
  DrawSession::Object o(Kind::Brush);
  o.colour = *c;
  *out = g_active->make(std::move(o));
  return PF_Err_NONE;
}
PF_Err newPen(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* c, float width, DRAWBOT_PenRef* out) {
  DRAW_ENTER("DRAWBOT_NewPen");
  if (!objectOf(s, Kind::Draw) || !c || !out) return PF_Err_BAD_CALLBACK_PARAM;
  DrawSession::Object o(Kind::Pen);
  o.colour = *c;
  o.size = width;
  *out = g_active->make(std::move(o));
  return PF_Err_NONE;
}
PF_Err defaultFontSize(DRAWBOT_SupplierRef s, float* size) {
  DRAW_ENTER("DRAWBOT_GetDefaultFontSize");
  if (!objectOf(s, Kind::Draw) || !size) return PF_Err_BAD_CALLBACK_PARAM;
  *size = kDefaultFontSize;
  return PF_Err_NONE;
}
PF_Err newDefaultFont(DRAWBOT_SupplierRef s, float size, DRAWBOT_FontRef* out) {
  DRAW_ENTER("DRAWBOT_NewDefaultFont");
  if (!objectOf(s, Kind::Draw) || !out) return PF_Err_BAD_CALLBACK_PARAM;
  if (!fontFace()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  DrawSession::Object o(Kind::Font);
  o.size = size;
  *out = g_active->make(std::move(o));
  return PF_Err_NONE;
}
PF_Err newImage(DRAWBOT_SupplierRef s, int32_t w, int32_t h, int32_t rowBytes, DRAWBOT_PixelLayout layout,
                const void* data, DRAWBOT_ImageRef* out) {
  DRAW_ENTER("DRAWBOT_NewImageFromBuffer");
  // Only the 24-bit layout has three bytes a pixel; in the others the fourth byte is stepped over
  // and never read.
  const int bpp = layout == kDRAWBOT_PixelLayout_24RGB ? 3 : 4;
  if (!objectOf(s, Kind::Draw) || !data || !out || w < 1 || h < 1 || rowBytes < w * bpp || w > 16384 || h > 16384)
    return PF_Err_BAD_CALLBACK_PARAM;
  // The pixels are copied, so the effect may free its buffer after the call. In cairo's RGB24 each
  // pixel is a 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, and the
  // top byte unused.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  const int stride = cairo_image_surface_get_stride(img);
  unsigned char* dst = cairo_image_surface_get_data(img);
  cairo_surface_flush(img);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto* p = static_cast<const uint8_t*>(data) + size_t(y) * rowBytes + size_t(x) * bpp;
      reinterpret_cast<uint32_t*>(dst + size_t(y) * stride)[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  cairo_surface_mark_dirty(img);
  DrawSession::Object o(Kind::Image);
  o.image = img;
  o.size = float(w);
  // An image has no path steps, so the first entry holds its [width, height], which drawImage puts
  // in the log.
  o.path = {nlohmann::json{w, h}};
  *out = g_active->make(std::move(o));
  return PF_Err_NONE;
}
PF_Err newPath(DRAWBOT_SupplierRef s, DRAWBOT_PathRef* out) {
  DRAW_ENTER("DRAWBOT_NewPath");
  if (!objectOf(s, Kind::Draw) || !out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = g_active->make(DrawSession::Object(Kind::Path));
  return PF_Err_NONE;
}
// Marks the object released instead of freeing it. Its memory stays taken until the session ends,
// so no later object can get the same address as its reference, and find refuses it when it is
// used or released again.
PF_Err releaseObject(DRAWBOT_ObjectRef ref) {
  DRAW_ENTER("DRAWBOT_ReleaseObject");
  DrawSession::Object* o = g_active ? g_active->find(ref, Kind::Draw) : nullptr;
  for (Kind k : {Kind::Brush, Kind::Pen, Kind::Font, Kind::Path, Kind::Image})
    if (!o && g_active) o = g_active->find(ref, k);
  if (!o || o->kind == Kind::Draw) return PF_Err_BAD_CALLBACK_PARAM;  // the host's own objects are not released
  o->released = true;
  return PF_Err_NONE;
}

// ---- path suite ----
PF_Err addOp(DRAWBOT_PathRef p, nlohmann::json op) {
  DrawSession::Object* o = objectOf(p, Kind::Path);
  if (!o) return PF_Err_BAD_CALLBACK_PARAM;
  o->path.push_back(std::move(op));
  return PF_Err_NONE;
}
PF_Err moveTo(DRAWBOT_PathRef p, float x, float y) {
  DRAW_ENTER("DRAWBOT_MoveTo");
  return addOp(p, {"move", x, y});
}
PF_Err lineTo(DRAWBOT_PathRef p, float x, float y) {
  DRAW_ENTER("DRAWBOT_LineTo");
  return addOp(p, {"line", x, y});
}
PF_Err addRect(DRAWBOT_PathRef p, const DRAWBOT_RectF32* r) {
  DRAW_ENTER("DRAWBOT_AddRect");
  if (!r) return PF_Err_BAD_CALLBACK_PARAM;
  return addOp(p, {"rect", r->left, r->top, r->width, r->height});
}
PF_Err closePath(DRAWBOT_PathRef p) {
  DRAW_ENTER("DRAWBOT_Close");
  return addOp(p, {"close"});
}

// Starts from an empty cairo path, so nothing left by an earlier call is drawn again. A line with
// no point before it starts a subpath at its end point, as cairo_line_to does.
void tracePath(cairo_t* cr, const std::vector<nlohmann::json>& ops) {
  cairo_new_path(cr);
  for (const auto& op : ops) {
    const std::string k = op[0];
    if (k == "move") cairo_move_to(cr, op[1].get<double>(), op[2].get<double>());
    if (k == "line") cairo_line_to(cr, op[1].get<double>(), op[2].get<double>());
    if (k == "rect") cairo_rectangle(cr, op[1].get<double>(), op[2].get<double>(), op[3].get<double>(), op[4].get<double>());
    if (k == "close") cairo_close_path(cr);
  }
}

void source(cairo_t* cr, const DRAWBOT_ColorRGBA& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// ---- surface suite ----
PF_Err fillPath(DRAWBOT_SurfaceRef s, DRAWBOT_BrushRef b, DRAWBOT_PathRef p, DRAWBOT_FillType fill) {
  DRAW_ENTER("DRAWBOT_FillPath");
  DrawSession::Object* brush = objectOf(b, Kind::Brush);
  DrawSession::Object* path = objectOf(p, Kind::Path);
  if (!objectOf(s, Kind::Draw) || !brush || !path) return PF_Err_BAD_CALLBACK_PARAM;
  cairo_t* cr = g_active->cairo();
  tracePath(cr, path->path);
  // Any fill type other than winding counts as even-odd, here and in the log.
  cairo_set_fill_rule(cr, fill == kDRAWBOT_FillType_Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  source(cr, brush->colour);
  cairo_fill(cr);
  // The log takes a copy of the steps, so adding to the path later does not change this entry.
  g_active->log({{"call", "fill"}, {"colour", rgba(brush->colour)}, {"path", path->path},
                 {"rule", fill == kDRAWBOT_FillType_Winding ? "winding" : "even-odd"}});
  return PF_Err_NONE;
}
PF_Err strokePath(DRAWBOT_SurfaceRef s, DRAWBOT_PenRef pn, DRAWBOT_PathRef p) {
  DRAW_ENTER("DRAWBOT_StrokePath");
  DrawSession::Object* pen = objectOf(pn, Kind::Pen);
  DrawSession::Object* path = objectOf(p, Kind::Path);
  if (!objectOf(s, Kind::Draw) || !pen || !path) return PF_Err_BAD_CALLBACK_PARAM;
  cairo_t* cr = g_active->cairo();
  tracePath(cr, path->path);
  cairo_set_line_width(cr, pen->size);
  source(cr, pen->colour);
  cairo_stroke(cr);
  g_active->log({{"call", "stroke"}, {"colour", rgba(pen->colour)}, {"width", pen->size}, {"path", path->path}});
  return PF_Err_NONE;
}
PF_Err drawImage(DRAWBOT_SurfaceRef s, DRAWBOT_ImageRef i, const DRAWBOT_PointF32* at, float alpha) {
  DRAW_ENTER("DRAWBOT_DrawImage");
  DrawSession::Object* img = objectOf(i, Kind::Image);
  if (!objectOf(s, Kind::Draw) || !img || !at) return PF_Err_BAD_CALLBACK_PARAM;
  cairo_t* cr = g_active->cairo();
  // The source offset puts the image's top left corner at the point. Outside the image the source
  // is transparent, cairo's default, so painting the whole surface changes only the pixels the
  // image covers.
  cairo_set_source_surface(cr, img->image, at->x, at->y);
  cairo_paint_with_alpha(cr, alpha);
  g_active->log({{"call", "image"}, {"at", {at->x, at->y}}, {"size", img->path[0]}, {"opacity", alpha}});
  return PF_Err_NONE;
}
PF_Err drawString(DRAWBOT_SurfaceRef s, DRAWBOT_BrushRef b, DRAWBOT_FontRef f, const DRAWBOT_UTF16Char* text,
                  const DRAWBOT_PointF32* at, DRAWBOT_TextAlignment align, DRAWBOT_TextTruncation, float) {
  DRAW_ENTER("DRAWBOT_DrawString");
  DrawSession::Object* brush = objectOf(b, Kind::Brush);
  DrawSession::Object* font = objectOf(f, Kind::Font);
  if (!objectOf(s, Kind::Draw) || !brush || !font || !text || !at) return PF_Err_BAD_CALLBACK_PARAM;
  const std::string utf8 = utf8Of(text);
  cairo_t* cr = g_active->cairo();
  // The face and size must be set before measuring, since the advance depends on both.
  // newDefaultFont makes a font only when the face has loaded, so the face is not tested again.
  cairo_set_font_face(cr, fontFace());
  cairo_set_font_size(cr, font->size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, utf8.c_str(), &ext);
  // The point's y is the baseline, and its x is the left end, middle or right end of the text.
  // With x = 100 and an advance of 40, drawing starts at 100, 80 or 60.
  double x = at->x;
  if (align == kDRAWBOT_TextAlignment_Center) x -= ext.x_advance / 2;
  if (align == kDRAWBOT_TextAlignment_Right) x -= ext.x_advance;
  cairo_move_to(cr, x, at->y);
  source(cr, brush->colour);
  cairo_show_text(cr, utf8.c_str());
  const char* alignName = align == kDRAWBOT_TextAlignment_Center ? "centre"
                          : align == kDRAWBOT_TextAlignment_Right ? "right" : "left";
  g_active->log({{"call", "text"}, {"text", utf8}, {"at", {at->x, at->y}}, {"size", font->size},
                 {"align", alignName}, {"colour", rgba(brush->colour)}});
  return PF_Err_NONE;
}

// ---- effect custom UI suite ----
PF_Err drawingReference(PF_ContextH context, DRAWBOT_DrawRef* out) {
  DRAW_ENTER("PF_GetDrawingReference");
  DrawSession* session = drawSessionOf(context);
  if (!session || !out) return PF_Err_BAD_CALLBACK_PARAM;
  *out = session->drawRef();
  return PF_Err_NONE;
}

// These tables are filled by position, so the order of the functions must match the members of the
// suite structs.
const DRAWBOT_DrawbotSuite1 kDraw = {getSupplier, getSurface};
const DRAWBOT_SupplierSuite1 kSupplier = {newBrush, newPen, defaultFontSize, newDefaultFont, newImage, newPath,
                                          releaseObject};
const DRAWBOT_PathSuite1 kPath = {moveTo, lineTo, addRect, closePath};
const DRAWBOT_SurfaceSuite1 kSurface = {fillPath, strokePath, drawImage, drawString};
const PF_EffectCustomUISuite1 kCustomUi = {drawingReference};

}  // namespace

// A new image surface is fully transparent in cairo. The session's own draw object goes into the
// table like the effect's objects, so find checks it the same way. From the last line on, the
// suites draw into this session in place of any earlier one.
DrawSession::DrawSession(int width, int height) : width_(width), height_(height) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cr_ = cairo_create(surface_);
  draw_ = make(Object(Kind::Draw));
  g_active = this;
}

// Call this before the effect draws, since the picture goes over what the surface already holds. A
// zoom of zero or less counts as 1.
void DrawSession::paintPicture(const World& picture, double zoom) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width(), picture.height());
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // ARGB32 in cairo holds colours multiplied by alpha, so red 1.0 at alpha 0.5 becomes
  // lround(127.5) = 128. Alpha itself goes through as channel(1, alpha).
  const auto channel = [](float v, float a) { return static_cast<uint32_t>(std::lround(std::clamp(v * a, 0.f, 1.f) * 255)); };
  for (int32_t y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int32_t x = 0; x < picture.width(); ++x) {
      const PF_PixelFloat p = picture.get(x, y);
      row[x] = channel(1, p.alpha) << 24 | channel(p.red, p.alpha) << 16 | channel(p.green, p.alpha) << 8 |
               channel(p.blue, p.alpha);
    }
  }
  cairo_surface_mark_dirty(img);
  // The saved state keeps the zoom from scaling what the effect draws afterwards.
  cairo_save(cr_);
  cairo_scale(cr_, zoom > 0 ? zoom : 1, zoom > 0 ? zoom : 1);
  cairo_set_source_surface(cr_, img, 0, 0);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(img);
}

DrawSession::~DrawSession() {
  // A session that another has replaced as the active one must not clear the pointer to that
  // other.
  if (g_active == this) g_active = nullptr;
  // Destroying only drops this reference: cairo counts them, so an image still set as the
  // context's source lasts until the context goes.
  for (auto& [ref, o] : objects_)
    if (o->image) cairo_surface_destroy(o->image);
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

DrawSession::Object* DrawSession::find(DRAWBOT_ObjectRef ref, Kind kind) {
  auto it = objects_.find(ref);
  if (it == objects_.end() || it->second->kind != kind || it->second->released) return nullptr;
  return it->second.get();
}

// The reference is the object's own address. The table holds the object through a unique_ptr, so
// the address stays valid as entries are added.
DRAWBOT_ObjectRef DrawSession::make(Object object) {
  auto o = std::make_unique<Object>(std::move(object));
  auto ref = reinterpret_cast<DRAWBOT_ObjectRef>(o.get());
  objects_[ref] = std::move(o);
  return ref;
}

int DrawSession::leakedObjects() const {
  int n = 0;
  for (const auto& [ref, o] : objects_) n += (o->kind != Kind::Draw && !o->released) ? 1 : 0;
  return n;
}

bool DrawSession::writePng(const std::string& path) const {
  cairo_surface_flush(surface_);
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<uint8_t> DrawSession::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  cairo_surface_flush(surface_);
  const auto* row = cairo_image_surface_get_data(surface_) + size_t(y) * cairo_image_surface_get_stride(surface_);
  const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  const uint8_t a = p >> 24;
  // Undoes the multiplication by alpha, with rounding: c = 64 at a = 128 gives (16320 + 64) / 128
  // = 128. At alpha 0 the colour is lost, so it reads as 0.
  auto un = [a](uint32_t c) { return uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
  return {un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF), a};
}

// The context must carry the address of the active session in host_window; a context that carries
// another session's address gives null.
DrawSession* drawSessionOf(PF_ContextH context) {
  return context && context->host_window == g_active ? g_active : nullptr;
}

void addDrawingSuites(SuiteRegistry& suites) {
  addSuite(suites, kDraw);
  addSuite(suites, kSupplier);
  addSuite(suites, kPath);
  addSuite(suites, kSurface);
  addSuite(suites, kCustomUi);
}

}  // namespace aehost
