// Drawing the emitter, collider and force handles, and the first emitter's click and drag.
#include "src/ae/ui/gizmos.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/ui/draw_utils.h"
#include "src/ae/ui/gizmo_view.h"

namespace smoke {
namespace {

// Draws the handles of emitters, colliders and forces, and turns mouse gestures on emitter slot 0
// into parameter changes. A draw opens the host's surface, builds one GizmoView and walks the
// slots; each drawer reads its parameters, forms world points and lets the view project them for
// Sketch to stroke. A click compares the mouse with the centre and radius ring of slot 0 and
// leaves the drag mode in continue_refcon[0]. Drags read that mode back, so they do nothing
// without a preceding click that set it. Click, drag and draw each build their own view, so camera
// and parameters are read anew.
constexpr double kPi = 3.14159265358979323846;
// Closed curves use kSegments + 1 points, the last one falling on the first to close the line.
constexpr int kSegments = 32;

constexpr DRAWBOT_ColorRGBA kEmitterOutline{0.25f, 0.85f, 1.0f, 0.9f};
constexpr DRAWBOT_ColorRGBA kMoveArrows{1.0f, 0.92f, 0.25f, 1.0f};
constexpr DRAWBOT_ColorRGBA kCentreSquare{0.25f, 0.45f, 1.0f, 1.0f};
constexpr DRAWBOT_ColorRGBA kCollider{1.0f, 0.22f, 0.22f, 0.85f};
constexpr DRAWBOT_ColorRGBA kForce{0.88f, 0.43f, 0.92f, 0.9f};

// Force types as the popup numbers them.
enum ForceType { kForceNone = 1, kForceAttract = 4, kForceTornado = 5, kForceDirectional = 6 };
// A collider popup value below 2 draws nothing, and a value other than these two gets only the
// centre square.
constexpr int kColliderSphere = 2, kColliderBox = 3;

using Points = std::vector<DRAWBOT_PointF32>;

// Strokes and fills of one draw; a failing call is skipped and drawing goes on.
struct Sketch {
  // A reference, so the opened drawing that owns the suites has to outlive the sketch.
  const DRAWBOT_Suites& suites;
  DRAWBOT_SupplierRef supplier;
  DRAWBOT_SurfaceRef surface;

  void stroke(const Points& pts, const DRAWBOT_ColorRGBA& colour, float width) const {
    if (pts.size() < 2) return;
    DRAWBOT_PenRef pen = nullptr;
    // Suite calls return non-zero on failure. Nothing has been created yet at this point, so there
    // is nothing to release.
    if (suites.supplier_suiteP->NewPen(supplier, &colour, width, &pen)) return;
    DRAWBOT_PathRef path = nullptr;
    if (!suites.supplier_suiteP->NewPath(supplier, &path)) {
      suites.path_suiteP->MoveTo(path, pts[0].x, pts[0].y);
      for (size_t i = 1; i < pts.size(); ++i) suites.path_suiteP->LineTo(path, pts[i].x, pts[i].y);
      suites.surface_suiteP->StrokePath(surface, pen, path);
      // Released only where the path was created, while the pen is released on both ways out of
      // this branch.
      suites.supplier_suiteP->ReleaseObject(path);
    }
    suites.supplier_suiteP->ReleaseObject(pen);
  }
  void square(DRAWBOT_PointF32 c, float size, const DRAWBOT_ColorRGBA& colour) const {
    velmoran::ui::ColoredBrush brush(suites, supplier, colour);
    // Centred on c: for c (100, 50) and size 6 the box starts at (97, 47).
    velmoran::ui::Path(suites, supplier, surface).DrawBox(brush, {c.x - size / 2, c.y - size / 2, size, size});
  }
  // An ellipse of 33 points around a viewer point.
  void ellipse(DRAWBOT_PointF32 c, double rx, double ry, const DRAWBOT_ColorRGBA& colour, float width) const {
    Points pts;
    for (int i = 0; i <= kSegments; ++i) {
      const double a = i * (360.0 / kSegments) * kPi / 180;
      pts.push_back({float(c.x + rx * std::cos(a)), float(c.y + ry * std::sin(a))});
    }
    stroke(pts, colour, width);
  }
};

struct Drawing {
  // Both members refer to locals of drawAll, so a Drawing is valid only during that call.
  const GizmoView& view;
  const Sketch& sketch;

  // The screen circle of a world radius around a world centre.
  void circle(const Point3d& centre, double worldRadius, const DRAWBOT_ColorRGBA& colour, float width) const {
    // The negated test turns away NaN as well as zero and negative radii.
    if (!(worldRadius > 0)) return;
    const double s = view.screenRadius(centre, worldRadius);
    sketch.ellipse(view.viewer(centre), s, s, colour, width);
  }
  void sphere(const Point3d& centre, double worldRadius, const DRAWBOT_ColorRGBA& colour) const {
    if (!(worldRadius > 0)) return;
    const double s = view.screenRadius(centre, worldRadius);
    const DRAWBOT_PointF32 c = view.viewer(centre);
    sketch.ellipse(c, s, s, colour, 1.0f);
    // Two flattened ellipses hint at the equator and a meridian without projecting them: a screen
    // radius of 100 gives 100 by 28 and 28 by 100.
    sketch.ellipse(c, s, 0.28 * s, colour, 0.25f);
    sketch.ellipse(c, 0.28 * s, s, colour, 0.25f);
  }
  // Twelve edges between corners numbered by bits x = 1, y = 2, z = 4 (bit set: the plus side).
  void box(const Point3d (&corners)[8], const DRAWBOT_ColorRGBA& colour) const {
    // The two corners of an edge differ in exactly one bit: the first four edges run along x, the
    // next four along y, the last four along z.
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    DRAWBOT_PointF32 v[8];
    // Corners are projected once and then shared by the three edges that meet there.
    for (int i = 0; i < 8; ++i) v[i] = view.viewer(corners[i]);
    for (const auto& e : kEdges) sketch.stroke({v[e[0]], v[e[1]]}, colour, 1.0f);
  }
  // A polyline of local points carried by the rotation to the world and projected.
  Points projected(const Point3d& centre, const Rot3& r, const std::vector<Point3d>& local) const {
    Points pts;
    for (const Point3d& l : local) {
      // Rotation comes before the centre is added, so the shape turns about its own centre and not
      // about the world origin.
      const Point3d o = rotate(r, l);
      pts.push_back(view.viewer({centre[0] + o[0], centre[1] + o[1], centre[2] + o[2]}));
    }
    return pts;
  }
};

// A closed circle about the local y axis in the plane y = height; cylinders use two heights, the
// torus uses height 0.
std::vector<Point3d> ring(double radius, double height) {
  std::vector<Point3d> pts;
  for (int i = 0; i <= kSegments; ++i) {
    const double t = i * 2 * kPi / kSegments;
    pts.push_back({radius * std::cos(t), height, radius * std::sin(t)});
  }
  return pts;
}

// Four arrows from the centre, then nothing: the centre square comes after.
void moveArrows(const Sketch& sketch, DRAWBOT_PointF32 c, double s) {
  // Arrows take 55 % of the screen radius but at most 20 pixels, and the head is a quarter of
  // that. A radius of 20 gives 11 and 2.75; a radius of 100 gives 20 and 5.
  const double L = std::min(0.55 * s, 20.0), H = 0.25 * L;
  static constexpr double kDirs[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
  for (const auto& d : kDirs) {
    const DRAWBOT_PointF32 tip{float(c.x + d[0] * L), float(c.y + d[1] * L)};
    sketch.stroke({c, tip}, kMoveArrows, 0.5f);
    // The head's base lies H back from the tip and its wings stand 0.6 H to either side. With L 20
    // and H 5 the base is 15 pixels from the centre and the wings are 3 pixels off the shaft.
    const double bx = tip.x - d[0] * H, by = tip.y - d[1] * H;
    const double px = 0.6 * H * -d[1], py = 0.6 * H * d[0];
    sketch.stroke({{float(bx - px), float(by - py)}, tip, {float(bx + px), float(by + py)}}, kMoveArrows, 1.0f);
  }
}

int emitterShape(const GizmoView& view, int slot) {
  int32_t type = 1;
  if (!view.readInt(emitterParam(slot, EmitterField::Type), type)) type = 1;
  // The popup counts from 1 and the shapes from 0, so entry 1 is shape 0. A failed read or a value
  // outside the known range counts as a sphere, which keeps the switch in drawEmitter and the ring
  // test in gizmoClick on known shapes.
  const int32_t shape = type - 1;
  return shape >= kEmitterSphere && shape <= kEmitterVdb ? shape : kEmitterSphere;
}

bool emitterEnabled(const GizmoView& view, int slot) {
  int32_t on = 0;
  // A failed read counts as disabled, so such an emitter is neither drawn nor grabbed.
  return view.readInt(emitterParam(slot, EmitterField::Enabled), on) && on != 0;
}

void drawEmitter(const Drawing& d, int slot) {
  const GizmoView& view = d.view;
  if (!emitterEnabled(view, slot)) return;
  const int shape = emitterShape(view, slot);
  // gizmoClick leaves early on the same conditions; change both together, or a click could grab a
  // handle that is not drawn.
  if (shape == kEmitterLayerOrMesh) return;
  // Stays at the world origin if the position cannot be read.
  Point3d p{};
  view.readWorldPoint(emitterParam(slot, EmitterField::Position), p);
  const double radius = view.readLength(emitterParam(slot, EmitterField::Radius));
  const DRAWBOT_PointF32 c = view.viewer(p);
  const double s = view.screenRadius(p, radius);
  double deg[3] = {0, 0, 0};
  // Relies on the three rotation fields being numbered consecutively from RotationX.
  for (int a = 0; a < 3; ++a) view.readAngle(emitterParam(slot, int(EmitterField::RotationX) + a), deg[a]);
  const Rot3 r = emitterRotation(deg[0], deg[1], deg[2]);
  switch (shape) {
    case kEmitterSphere: d.sphere(p, radius, kEmitterOutline); break;
    case kEmitterBox: {
      const Point3d h = view.readWorldSize(emitterParam(slot, EmitterField::HalfSize));
      Point3d corners[8];
      for (int i = 0; i < 8; ++i) {
        // The bits of i pick the sign per axis, in the numbering that Drawing::box expects: i = 5
        // has bits x and z set and gives (+, -, +).
        const Point3d o = rotate(r, {i & 1 ? h[0] : -h[0], i & 2 ? h[1] : -h[1], i & 4 ? h[2] : -h[2]});
        corners[i] = {p[0] + o[0], p[1] + o[1], p[2] + o[2]};
      }
      d.box(corners, kEmitterOutline);
      break;
    }
    case kEmitterCylinder: {
      // The position is the middle of the cylinder, so its rings lie half the height below and
      // above it on the local y axis.
      const double half = view.readLength(emitterParam(slot, EmitterField::CylinderHeight)) / 2;
      d.sketch.stroke(d.projected(p, r, ring(radius, -half)), kEmitterOutline, 1.0f);
      d.sketch.stroke(d.projected(p, r, ring(radius, half)), kEmitterOutline, 1.0f);
      // Four side lines, 90 degrees apart, join the two rings.
      for (int q = 0; q < 4; ++q) {
        const double t = q * kPi / 2, x = radius * std::cos(t), z = radius * std::sin(t);
        d.sketch.stroke(d.projected(p, r, {{x, -half, z}, {x, half, z}}), kEmitterOutline, 0.25f);
      }
      break;
    }
    case kEmitterTorus: {
      const double tube = view.readLength(emitterParam(slot, EmitterField::TorusTube));
      // Outer and inner rims in the plane of the torus: radius 100 and tube 30 give circles of 130
      // and 70.
      d.sketch.stroke(d.projected(p, r, ring(radius + tube, 0)), kEmitterOutline, 1.0f);
      d.sketch.stroke(d.projected(p, r, ring(radius - tube, 0)), kEmitterOutline, 1.0f);
      for (int k = 0; k < 8; ++k) {
        const double phi = k * kPi / 4;
        std::vector<Point3d> section;
        for (int i = 0; i <= kSegments; ++i) {
          // w is the distance from the torus axis. With radius 100 and tube 30, u = 0 gives w 130
          // at height 0, and a quarter turn gives w 100 at height 30.
          const double u = i * 2 * kPi / kSegments, w = radius + tube * std::cos(u);
          section.push_back({w * std::cos(phi), tube * std::sin(u), w * std::sin(phi)});
        }
        d.sketch.stroke(d.projected(p, r, section), kEmitterOutline, 0.25f);
      }
      break;
    }
    default: break;  // a volume has no outline
  }
  // The arrows start at the centre, so the square is drawn after them to cover their shared start.
  moveArrows(d.sketch, c, s);
  d.sketch.square(c, 6, kCentreSquare);
}

void drawCollider(const Drawing& d, int slot) {
  const GizmoView& view = d.view;
  int32_t shape = 0;
  if (!view.readInt(colliderParam(slot, 1), shape) || shape < 2) return;
  Point3d p{};
  view.readWorldPoint(colliderParam(slot, 4), p);
  const Point3d size = view.readWorldSize(colliderParam(slot, 5));
  if (shape == kColliderSphere) {
    // A sphere takes its radius from the x component of the size alone.
    d.sphere(p, size[0], kCollider);
  } else if (shape == kColliderBox) {
    Point3d corners[8];
    // Corners are added without a rotation, so a collider box stays aligned with the world axes.
    for (int i = 0; i < 8; ++i)
      corners[i] = {p[0] + (i & 1 ? size[0] : -size[0]), p[1] + (i & 2 ? size[1] : -size[1]),
                    p[2] + (i & 4 ? size[2] : -size[2])};
    d.box(corners, kCollider);
  }
  d.sketch.square(view.viewer(p), 5, kCollider);
}

void drawForce(const Drawing& d, int slot) {
  const GizmoView& view = d.view;
  int32_t type = 0;
  // Popup values below 2 mean there is no force to draw, and a failed read is treated alike.
  if (!view.readInt(forceParam(slot, 1), type) || type < 2) return;
  Point3d p{}, dir{};
  view.readWorldPoint(forceParam(slot, 2), p);
  view.readWorldPoint(forceParam(slot, 3), dir);
  const double size = view.readLength(forceParam(slot, 5));
  const double falloff = view.readLength(forceParam(slot, 6));
  int32_t limited = 0;
  view.readInt(forceParam(slot, 16), limited);
  const double region = view.readLength(forceParam(slot, 17));
  const DRAWBOT_PointF32 c = view.viewer(p);
  if (limited) d.circle(p, region, kForce, 0.25f);
  auto arrow = [&] {
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // A direction of almost no length cannot be normalised, so no arrow is drawn.
    if (!(len > 1e-4)) return;
    // The arrow takes the size if positive, else the region radius if the force is limited, else
    // 150. Size 0 with a limited region of 80 gives 80; without the limit it gives 150.
    const double L = size > 0 ? size : limited && region > 0 ? region : 150;
    const DRAWBOT_PointF32 end =
        view.viewer({p[0] + dir[0] / len * L, p[1] + dir[1] / len * L, p[2] + dir[2] / len * L});
    d.sketch.stroke({c, end}, kForce, 1.0f);
    d.sketch.square(end, 5, kForce);
  };
  // An attracting force shows its falloff radius, a tornado its size and axis, and a directional
  // force its arrow alone.
  if (type == kForceAttract) d.circle(p, falloff, kForce, 1.0f);
  if (type == kForceTornado) {
    d.circle(p, size, kForce, 1.0f);
    arrow();
  }
  if (type == kForceDirectional) arrow();
  d.sketch.square(c, 5, kForce);
}

PF_Err drawAll(PF_InData* in_data, PF_EventExtra* extra) {
  AEGP_SuiteHandler s(in_data->pica_basicP);
  velmoran::ui::OpenedDrawing o;
  if (PF_Err e = velmoran::ui::openDrawing(s, extra, &o)) return e;
  // No surface and no error means there is nothing to draw on; the event is left unmarked, and the
  // camera and parameters are not read.
  if (!o.surface) return PF_Err_NONE;
  const GizmoView view(in_data, extra);
  const Sketch sketch{o.suites, o.supplier, o.surface};
  const Drawing d{view, sketch};
  // Later strokes cover earlier ones, so forces end up above colliders and colliders above
  // emitters.
  for (int k = 0; k < kEmitterSlots; ++k) drawEmitter(d, k);
  for (int k = 0; k < kColliderSlots; ++k) drawCollider(d, k);
  for (int k = 0; k < kForceSlots; ++k) drawForce(d, k);
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

// The slot of the parameter array, or null when the host left it out.
PF_ParamDef* slotOf(PF_ParamDef** params, int index) { return params ? params[index] : nullptr; }

}  // namespace

PF_Err gizmoClick(PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_EventExtra* extra) {
  if (!in_data || !extra) return PF_Err_NONE;
  const GizmoView view(in_data, extra);
  // Only handles the user can see are grabbed: a disabled emitter or a layer emitter draws none,
  // and the radius ring is the outline of the round shapes only.
  if (!emitterEnabled(view, 0)) return PF_Err_NONE;
  const int shape = emitterShape(view, 0);
  if (shape == kEmitterLayerOrMesh) return PF_Err_NONE;
  Point3d p{};
  view.readWorldPoint(emitterParam(0, EmitterField::Position), p);
  const double radius = view.readLength(emitterParam(0, EmitterField::Radius));
  const DRAWBOT_PointF32 c = view.viewer(p);
  // A reference, so the values set below reach the host's own event record.
  PF_DoClickEventInfo& click = extra->u.do_click;
  const double dx = click.screen_point.h - double(c.x), dy = click.screen_point.v - double(c.y);
  const double d2 = dx * dx + dy * dy;
  int32_t mode = kGizmoDragMove;
  // Within 14 pixels of the centre (14 squared is 196) the click is a move. This is tested first,
  // so on a small emitter the centre wins over the ring.
  if (d2 >= 196) {
    const bool ringDrawn = shape == kEmitterSphere || shape == kEmitterCylinder || shape == kEmitterTorus;
    const double s = view.screenRadius(p, radius);
    // The ring needs a screen radius above 4 pixels and a mouse within 8 pixels of it. With a
    // radius of 60, a click 65 pixels from the centre grabs it; one at 70 misses and stays
    // unhandled.
    if (!ringDrawn || s <= 4 || std::fabs(std::sqrt(d2) - s) >= 8) return PF_Err_NONE;
    mode = kGizmoDragRadius;
  }
  // Asks the host for drag events; continue_refcon carries the mode to them.
  click.send_drag = 1;
  click.continue_refcon[0] = mode;
  click.continue_refcon[1] = click.continue_refcon[2] = click.continue_refcon[3] = 0;
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

PF_Err gizmoDrag(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!in_data || !extra) return PF_Err_NONE;
  PF_DoClickEventInfo& click = extra->u.do_click;
  const int32_t mode = click.continue_refcon[0];
  // The gesture did not begin on one of these handles, so the event is left unhandled.
  if (mode != kGizmoDragMove && mode != kGizmoDragRadius) return PF_Err_NONE;
  const GizmoView view(in_data, extra);
  const int posIndex = emitterParam(0, EmitterField::Position);
  Point3d raw{};
  view.readPoint(posIndex, raw);
  // Both forms are needed: the world position for the geometry, the raw one so that the depth can
  // go back without rounding.
  const Point3d p{raw[0] * view.fx(), raw[1] * view.fy(), raw[2] * view.fy()};
  double wx = 0, wy = 0;
  // The mouse is placed on the plane through the emitter's present depth, so a move changes x and
  // y only.
  view.worldAtDepth(click.screen_point, p[2], wx, wy);
  // The new radius is the distance from the centre to the mouse, brought back to parameter units
  // and kept at 1 or more: a distance of 120 at a length scale of 2 stores 60.
  if (mode == kGizmoDragRadius) {
    if (PF_ParamDef* def = slotOf(params, emitterParam(0, EmitterField::Radius))) {
      // The value that renders at the dragged size: frames multiply it by the length scale.
      def->u.fs_d.value = std::max(std::hypot(wx - p[0], wy - p[1]) / view.lengthScale(), 1.0);
      // The flag tells the host that the value was changed.
      def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    }
  } else if (PF_ParamDef* def = slotOf(params, posIndex)) {
    // The host's point units are those of the viewer's resolution: world values are divided
    // back, and the depth goes back as it was read.
    def->u.point3d_d.x_value = wx / view.fx();
    def->u.point3d_d.y_value = wy / view.fy();
    def->u.point3d_d.z_value = raw[2];
    def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
  // The host sends one more drag only when asked, so the request and the mode are renewed until
  // the last event.
  if (!click.last_time) {
    click.send_drag = 1;
    click.continue_refcon[0] = mode;
  }
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

PF_Err gizmoEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra) {
  // extra is read without a test here; HandleEvent has already turned away a null one.
  switch (extra->e_type) {
    case PF_Event_DRAW: return drawGizmos(in_data, out_data, params, extra);
    case PF_Event_DO_CLICK: return gizmoClick(in_data, out_data, params, extra);
    case PF_Event_DRAG: return gizmoDrag(in_data, out_data, params, extra);
    default: return PF_Err_NONE;
  }
}

}  // namespace smoke

PF_Err drawGizmos(PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_EventExtra* extra) {
  if (!in_data || !extra) return PF_Err_NONE;
  // The suite handler throws when a suite is missing; the exception becomes an error code here,
  // before it can reach the host.
  try {
    return smoke::drawAll(in_data, extra);
  } catch (const AEGP_MissingSuiteError& e) {
    return e.err();  // the host could not give the drawing suites
  }
}
