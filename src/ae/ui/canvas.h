// One draw of a custom-drawn control: the drawing suites, the event's drawing reference, its
// supplier and surface, and the few shapes the previews and gradient editors draw. The first
// failing call ends the draw: later shapes do nothing and error() reports it. Every object is
// made per shape and released before the shape returns; the suites go with the canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/suite_handler.h"

namespace velmoran::ui {

class Canvas {
 public:
  Canvas(PF_InData* in_data, PF_EventExtra* extra);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // False when the host gave no drawing reference (or failed to): nothing can be drawn.
  bool ready() const { return surface_ != nullptr && err_ == PF_Err_NONE; }
  PF_Err error() const { return err_; }

  void fillRect(const DRAWBOT_ColorRGBA& colour, DRAWBOT_RectF32 rect);
  void strokeRect(const DRAWBOT_ColorRGBA& colour, float width, DRAWBOT_RectF32 rect);
  // A closed polygon, filled, then outlined when `outlineWidth` is above 0.
  void polygon(const std::vector<DRAWBOT_PointF32>& points, const DRAWBOT_ColorRGBA& fill,
               const DRAWBOT_ColorRGBA& outline, float outlineWidth);
  // Open polylines stroked with one pen as one path.
  void strokeLines(const std::vector<std::vector<DRAWBOT_PointF32>>& lines, const DRAWBOT_ColorRGBA& colour,
                   float width);
  // An 8-bit RGB image (rows packed) drawn at `at` with opacity 1.
  void image(const uint8_t* rgb, int width, int height, DRAWBOT_PointF32 at);

 private:
  bool keep(PF_Err e) {
    if (e && !err_) err_ = e;
    return err_ == PF_Err_NONE;
  }
  DRAWBOT_PathRef newPath();
  void release(DRAWBOT_ObjectRef object) {
    if (object) keep(suites_.supplier_suiteP->ReleaseObject(object));
  }

  AEGP_SuiteHandler handler_;
  DRAWBOT_Suites suites_{};
  DRAWBOT_SupplierRef supplier_ = nullptr;
  DRAWBOT_SurfaceRef surface_ = nullptr;
  PF_Err err_ = PF_Err_NONE;
};

}  // namespace velmoran::ui
