// The canvas's shapes (rectangles, polygons, lines, images) drawn through the drawing suites.
#include "src/ae/ui/canvas.h"

#include "src/ae/ui/draw_utils.h"

namespace velmoran::ui {

// Draws simple shapes on the host's surface for one event, with a single sticky error shared by
// all of them. The constructor opens the suites, supplier and surface, and each shape then checks
// ready(), makes its path and its brush or pen, draws, and releases them. Host calls pass through
// keep(), which stores the first error and returns false from then on, so a failure skips the
// remaining drawing steps while the releases still run. When the host gives no drawing reference,
// the surface stays null without an error, and shapes do nothing while error() still reports
// success.
Canvas::Canvas(PF_InData* in_data, PF_EventExtra* extra) : handler_(in_data->pica_basicP) {
  DRAWBOT_SurfaceRef surface = nullptr;
  if (keep(openDrawing(handler_, extra, &suites_, &supplier_, &surface))) surface_ = surface;
}

// Null means either not ready or a failure that keep() has already recorded, so callers need not
// report it. A non-null path must be released by the caller.
DRAWBOT_PathRef Canvas::newPath() {
  DRAWBOT_PathRef path = nullptr;
  if (!ready() || !keep(suites_.supplier_suiteP->NewPath(supplier_, &path))) return nullptr;
  return path;
}

void Canvas::fillRect(const DRAWBOT_ColorRGBA& colour, DRAWBOT_RectF32 rect) {
  if (!ready()) return;
  DRAWBOT_BrushRef brush = nullptr;
  if (!keep(suites_.supplier_suiteP->NewBrush(supplier_, &colour, &brush))) return;
  if (DRAWBOT_PathRef path = newPath()) {
    // A failed AddRect skips only the fill; the path and the brush are still released below.
    if (keep(suites_.path_suiteP->AddRect(path, &rect)))
      keep(suites_.surface_suiteP->FillPath(surface_, brush, path, kDRAWBOT_FillType_Winding));
    release(path);
  }
  // Outside the path's block, so the brush is released even when newPath() returned null.
  release(brush);
}

void Canvas::strokeRect(const DRAWBOT_ColorRGBA& colour, float width, DRAWBOT_RectF32 rect) {
  if (!ready()) return;
  DRAWBOT_PenRef pen = nullptr;
  if (!keep(suites_.supplier_suiteP->NewPen(supplier_, &colour, width, &pen))) return;
  if (DRAWBOT_PathRef path = newPath()) {
    if (keep(suites_.path_suiteP->AddRect(path, &rect))) keep(suites_.surface_suiteP->StrokePath(surface_, pen, path));
    release(path);
  }
  release(pen);
}

void Canvas::polygon(const std::vector<DRAWBOT_PointF32>& points, const DRAWBOT_ColorRGBA& fill,
                     const DRAWBOT_ColorRGBA& outline, float outlineWidth) {
  // points[0] is read below, so an empty list has to leave here.
  if (!ready() || points.empty()) return;
  DRAWBOT_PathRef path = newPath();
  if (!path) return;
  // `built` stops the outline at the first failing call, and that failure is already in the canvas
  // error.
  bool built = keep(suites_.path_suiteP->MoveTo(path, points[0].x, points[0].y));
  for (size_t i = 1; built && i < points.size(); ++i) built = keep(suites_.path_suiteP->LineTo(path, points[i].x, points[i].y));
  if (built) built = keep(suites_.path_suiteP->Close(path));
  DRAWBOT_BrushRef brush = nullptr;
  if (built && keep(suites_.supplier_suiteP->NewBrush(supplier_, &fill, &brush))) {
    keep(suites_.surface_suiteP->FillPath(surface_, brush, path, kDRAWBOT_FillType_Winding));
    release(brush);
  }
  DRAWBOT_PenRef pen = nullptr;
  // ready() is asked again because the fill may have failed since the first check. It also covers
  // a path that was not fully built, as that failure set the error too. The same path serves both
  // fill and outline.
  if (ready() && outlineWidth > 0 && keep(suites_.supplier_suiteP->NewPen(supplier_, &outline, outlineWidth, &pen))) {
    keep(suites_.surface_suiteP->StrokePath(surface_, pen, path));
    release(pen);
  }
  release(path);
}

void Canvas::strokeLines(const std::vector<std::vector<DRAWBOT_PointF32>>& lines, const DRAWBOT_ColorRGBA& colour,
                         float width) {
  if (!ready()) return;
  DRAWBOT_PathRef path = newPath();
  if (!path) return;
  bool built = true;
  // Each polyline's first point uses MoveTo, so separate lines are not joined although they share
  // one path. Two lines of three points make two MoveTo and four LineTo calls. Empty lines add
  // nothing.
  for (const auto& line : lines)
    for (size_t i = 0; built && i < line.size(); ++i)
      built = keep(i == 0 ? suites_.path_suiteP->MoveTo(path, line[i].x, line[i].y)
                          : suites_.path_suiteP->LineTo(path, line[i].x, line[i].y));
  DRAWBOT_PenRef pen = nullptr;
  if (built && keep(suites_.supplier_suiteP->NewPen(supplier_, &colour, width, &pen))) {
    keep(suites_.surface_suiteP->StrokePath(surface_, pen, path));
    release(pen);
  }
  release(path);
}

void Canvas::image(const uint8_t* rgb, int width, int height, DRAWBOT_PointF32 at) {
  if (!ready()) return;
  DRAWBOT_ImageRef image = nullptr;
  // The row stride is 3 * width bytes, so the source rows must have no padding: a 100-pixel row
  // takes 300 bytes.
  if (!keep(suites_.supplier_suiteP->NewImageFromBuffer(supplier_, width, height, 3 * width, kDRAWBOT_PixelLayout_24RGB,
                                                        rgb, &image)))
    return;
  keep(suites_.surface_suiteP->DrawImage(surface_, image, &at, 1.0f));
  release(image);
}

}  // namespace velmoran::ui
