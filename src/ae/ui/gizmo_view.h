// The composition viewer as the gizmos see it: world points to viewer pixels through the
// composition camera and the host's 16.16 coordinate callbacks, viewer pixels back to the world
// on a plane of constant depth, the downsample factors, and the parameter reads of one event.
#pragma once

#include <array>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/records/scene_records.h"

namespace smoke {

// A world point or direction of the gizmos, in doubles (the host's coordinate calls take them).
using Point3d = std::array<double, 3>;

// 16.16 fixed point of a value, rounded half away from zero and clamped to the fixed range
// (a non-finite value becomes 0), so that far-off points never wrap around.
PF_Fixed fixedFromDouble(double v);

// The world x and y where the viewing ray through a viewer point meets the plane z = depthZ;
// the outputs stay as they were when that is undefined.
void frameToWorldAtZ(PF_EventExtra* extra, const CamData& cam, unsigned width, unsigned height, int frameX, int frameY,
                     double depthZ, double& outX, double& outY);

// Rows of the emitter rotation from angles in degrees about x, y and z.
using Rot3 = std::array<std::array<double, 3>, 3>;
Rot3 emitterRotation(double degX, double degY, double degZ);
Point3d rotate(const Rot3& r, const Point3d& local);

// One event's view: the layer size, the camera at the event's time and the downsample factors.
class GizmoView {
 public:
  GizmoView(PF_InData* in_data, PF_EventExtra* extra);

  // The viewer pixel of a world point.
  DRAWBOT_PointF32 viewer(const Point3d& world) const;
  // |viewer(p + (a, 0, 0)).x - viewer(p).x|.
  double screenRadius(const Point3d& centre, double worldRadius) const;
  // A viewer point through frame-to-source and composition-to-layer: where the drag falls back
  // to when the ray cannot be cut with the depth plane.
  void fallbackPoint(PF_Point mouse, double& x, double& y) const;
  // The world point under the mouse at depth z (the fallback point when that is undefined).
  void worldAtDepth(PF_Point mouse, double z, double& x, double& y) const;

  // Parameters at the event's time; false when the checkout fails.
  bool readFloat(int index, double& v) const;
  bool readInt(int index, int32_t& v) const;  // popups, checkboxes, sliders
  bool readAngle(int index, double& degrees) const;
  // A 3-D point as the host reports it, and as a world value (times the downsample factors).
  bool readPoint(int index, Point3d& v) const;
  bool readWorldPoint(int index, Point3d& world) const;

  // A length set in pixels (radius, height, tube, force size) and a half-size or collider size,
  // as frames put them into the world: times the length scale.
  double readLength(int index) const;
  Point3d readWorldSize(int index) const;
  // The factor frames put on those lengths (World Scale and Auto-Scale to Comp), so that handles
  // are drawn at the size that renders.
  double lengthScale() const { return length_; }

  // World values back into the host's point units.
  double fx() const { return fx_; }
  double fy() const { return fy_; }

 private:
  PF_InData* in_;
  PF_EventExtra* extra_;
  unsigned width_, height_;
  CamData cam_;
  double fx_, fy_;
  double length_;
};

}  // namespace smoke
