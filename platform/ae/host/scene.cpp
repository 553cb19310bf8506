// Layer transforms as 4x4 matrices (parented, row vectors), mask outlines at a time, the active
// camera, and each layer stream's type, default and value.
#include "platform/ae/host/scene.h"

#include <cmath>

namespace aehost {

namespace {

constexpr double kPi = 3.14159265358979323846;

A_Matrix4 identity() {
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
  return m;
}

// With row vectors, multiply(a, b) is the transform that applies `a` first and `b` second;
// layerToWorld builds its chains in that order.
A_Matrix4 multiply(const A_Matrix4& a, const A_Matrix4& b) {
  A_Matrix4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.mat[i][j] += a.mat[i][k] * b.mat[k][j];
  return r;
}

// The offsets sit in the last row because points are row vectors multiplied from the left.
A_Matrix4 translation(double x, double y, double z) {
  A_Matrix4 m = identity();
  m.mat[3][0] = x;
  m.mat[3][1] = y;
  m.mat[3][2] = z;
  return m;
}

A_Matrix4 scaling(double x, double y, double z) {
  A_Matrix4 m = identity();
  m.mat[0][0] = x;
  m.mat[1][1] = y;
  m.mat[2][2] = z;
  return m;
}

// Rotation by `degrees` about axis 0 (x), 1 (y) or 2 (z), for row vectors.
A_Matrix4 rotation(int axis, double degrees) {
  const double r = degrees * kPi / 180, c = std::cos(r), s = std::sin(r);
  A_Matrix4 m = identity();
  // The two axes that turn are the ones following `axis` in cyclic order, which gives the three
  // rotations the same sense. For axis 2, a = 0 and b = 1, so 90 degrees carries the x axis onto
  // the y axis.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  m.mat[a][a] = c;
  m.mat[a][b] = s;
  m.mat[b][a] = -s;
  m.mat[b][b] = c;
  return m;
}

ParamValue number(double a, double b = 0, double c = 0, double d = 0) {
  ParamValue v;
  v.num = {a, b, c, d};
  return v;
}

}  // namespace

const char* layerKindName(LayerKind kind) {
  switch (kind) {
    case LayerKind::Solid: return "solid";
    case LayerKind::Image: return "image";
    case LayerKind::Text: return "text";
    case LayerKind::Shape: return "shape";
    case LayerKind::Null: return "null";
    case LayerKind::Camera: return "camera";
    case LayerKind::Light: return "light";
    case LayerKind::Footage: return "footage";
    case LayerKind::Composition: return "composition";
  }
  // Reached just for a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "?";
}

// Before the first key and after the last one the nearest key's outline is returned unchanged; a
// track without keys gives an outline without vertices.
Outline MaskTrack::at(double seconds) const {
  if (keys.empty()) return {};
  if (seconds <= keys.front().seconds) return keys.front().outline;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const Key& a = keys[i];
    const Key& b = keys[i + 1];
    // A time exactly on a key belongs to that key and not to the end of the previous span, so a
    // held outline changes right at the next key.
    if (seconds >= b.seconds) continue;
    if (a.hold || a.outline.vertices.size() != b.outline.vertices.size()) return a.outline;
    const double t = (seconds - a.seconds) / (b.seconds - a.seconds);
    // Starting from the earlier key's copy also takes its `closed` flag; the vertices are then
    // blended one by one. With keys at 0 s and 2 s, at 0.5 s each coordinate moves a quarter of
    // the way.
    Outline out = a.outline;
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    for (std::size_t v = 0; v < out.vertices.size(); ++v) {
      AEGP_MaskVertex& o = out.vertices[v];
      const AEGP_MaskVertex& q = b.outline.vertices[v];
      o = {mix(o.x, q.x),           mix(o.y, q.y),           mix(o.tan_in_x, q.tan_in_x),
           mix(o.tan_in_y, q.tan_in_y), mix(o.tan_out_x, q.tan_out_x), mix(o.tan_out_y, q.tan_out_y)};
    }
    return out;
  }
  return keys.back().outline;
}

SceneLayer* Scene::byId(int32_t id) const {
  for (const auto& l : layers)
    if (l->id == id) return l.get();
  return nullptr;
}

SceneLayer* Scene::byName(const std::string& name) const {
  for (const auto& l : layers)
    if (l->name == name) return l.get();
  return nullptr;
}

int Scene::indexOf(const SceneLayer* layer) const {
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (layers[i].get() == layer) return static_cast<int>(i);
  return -1;
}

SceneLayer* Scene::activeCamera(double seconds) const {
  // Layers are stored top first, so the first active camera found is the topmost.
  for (const auto& l : layers)
    if (l->kind == LayerKind::Camera && l->activeAt(seconds)) return l.get();
  return nullptr;
}

AEGP_StreamType streamType(AEGP_LayerStream which) {
  switch (which) {
    case AEGP_LayerStream_ANCHORPOINT:
    case AEGP_LayerStream_POSITION:
    case AEGP_LayerStream_SCALE:
    case AEGP_LayerStream_ORIENTATION: return AEGP_StreamType_ThreeD;
    case AEGP_LayerStream_COLOR: return AEGP_StreamType_COLOR;
    // The remaining streams inside the range are single numbers; 0 and values outside the range
    // have no data.
    default: return which > 0 && which < AEGP_LayerStream_COUNT ? AEGP_StreamType_OneD : AEGP_StreamType_NO_DATA;
  }
}

// Scale, opacity and intensity are percentages, so 100 means unchanged. Streams not listed, such
// as position and the rotations, start at zero.
ParamValue streamDefault(AEGP_LayerStream which, double cameraDistance) {
  switch (which) {
    case AEGP_LayerStream_SCALE: return number(100, 100, 100);
    case AEGP_LayerStream_OPACITY: return number(100);
    case AEGP_LayerStream_ZOOM: return number(cameraDistance);
    case AEGP_LayerStream_INTENSITY: return number(100);
    case AEGP_LayerStream_COLOR: return number(1, 1, 1, 1);
    case AEGP_LayerStream_CONE_ANGLE: return number(90);
    case AEGP_LayerStream_CONE_FEATHER: return number(50);
    case AEGP_LayerStream_SHADOW_DARKNESS: return number(100);
    case AEGP_LayerStream_LIGHT_FALLOFF_TYPE: return number(1);  // the menu's first entry, "none"
    case AEGP_LayerStream_LIGHT_FALLOFF_DISTANCE: return number(500);
    default: return number(0);
  }
}

ParamValue streamValue(const SceneLayer& layer, AEGP_LayerStream which, double seconds) {
  if (which <= 0 || which >= AEGP_LayerStream_COUNT) return {};
  const ParamStream& s = layer.streams[static_cast<std::size_t>(which)];
  // The falloff type is a menu entry and must not be blended: halfway between entries 1 and 3 it
  // would read as entry 2.
  return blendNumbers(s.sample(seconds, which == AEGP_LayerStream_LIGHT_FALLOFF_TYPE));
}

A_Matrix4 layerToWorld(const Scene& scene, const SceneLayer& layer, double seconds) {
  A_Matrix4 m = identity();
  // Parent chains are checked acyclic when the scene is read; the bound guards hand-made scenes.
  const SceneLayer* l = &layer;
  // A chain without a loop passes through at most as many layers as the scene has, so the bound
  // does not cut a valid one short.
  for (std::size_t depth = 0; l && depth <= scene.layers.size(); ++depth) {
    const ParamValue a = streamValue(*l, AEGP_LayerStream_ANCHORPOINT, seconds);
    const ParamValue s = streamValue(*l, AEGP_LayerStream_SCALE, seconds);
    const ParamValue o = streamValue(*l, AEGP_LayerStream_ORIENTATION, seconds);
    const ParamValue p = streamValue(*l, AEGP_LayerStream_POSITION, seconds);
    // Moving the anchor to the origin first makes scale and rotation act about it, and the
    // position then places it in the parent. With anchor 50, scale 50 % and position 100 on x, the
    // point 50 lands on 100 and the point 150 on 150.
    A_Matrix4 local = translation(-a.num[0], -a.num[1], -a.num[2]);
    local = multiply(local, scaling(s.num[0] / 100, s.num[1] / 100, s.num[2] / 100));
    local = multiply(local, rotation(0, streamValue(*l, AEGP_LayerStream_ROTATE_X, seconds).num[0]));
    local = multiply(local, rotation(1, streamValue(*l, AEGP_LayerStream_ROTATE_Y, seconds).num[0]));
    local = multiply(local, rotation(2, streamValue(*l, AEGP_LayerStream_ROTATION, seconds).num[0]));
    for (int axis = 0; axis < 3; ++axis) local = multiply(local, rotation(axis, o.num[static_cast<std::size_t>(axis)]));
    local = multiply(local, translation(p.num[0], p.num[1], p.num[2]));
    // The parent's matrix goes on the right, so it applies after everything gathered from the
    // layer and its nearer ancestors.
    m = multiply(m, local);
    // The walk ends at a layer without a parent, and also when the id belongs to no layer of the
    // scene.
    l = l->parentId ? scene.byId(l->parentId) : nullptr;
  }
  return m;
}

}  // namespace aehost
