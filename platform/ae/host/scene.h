// The composition's scene as the host serves it: layers in stacking order with their kind,
// timing, parenting, transform, source, camera and light properties over time.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/host/param_stream.h"
#include "platform/ae/host/world.h"

namespace aehost {

// Composition: a precomposition layer, whose source is another composition of the project.
enum class LayerKind { Solid, Image, Text, Shape, Null, Camera, Light, Footage, Composition };
const char* layerKindName(LayerKind kind);

// A project item: the composition itself or the source of a layer.
struct SceneItem {
  int32_t id = 0;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  int32_t width = 0;
  int32_t height = 0;
  std::string path;  // footage: the file
};

// A mask or path outline: vertices with tangents as offsets from their vertex.
struct Outline {
  bool closed = true;
  std::vector<AEGP_MaskVertex> vertices;
  int segments() const {
    const int n = static_cast<int>(vertices.size());
    return closed ? n : std::max(n - 1, 0);
  }
};

// A mask's outline over time: keyframes blend vertex by vertex when their counts agree,
// otherwise (or when held) the earlier key holds.
struct MaskTrack {
  struct Key {
    double seconds = 0;
    Outline outline;
    bool hold = false;
  };
  std::vector<Key> keys;  // in time order, at least one
  Outline at(double seconds) const;
};

struct SceneLayer {
  int32_t id = 0;
  std::string name;
  LayerKind kind = LayerKind::Null;
  bool enabled = true;
  bool effectsActive = true;  // the layer's effects switch
  bool guide = false;         // a guide layer: shown while working, never rendered
  int32_t parentId = 0;  // 0: no parent
  bool threeD = false;
  double inPoint = 0;   // seconds
  double outPoint = 0;  // seconds; the layer shows in [in, out)
  // Every layer stream, indexed by AEGP_LayerStream; numbers as the stream suite returns them.
  std::array<ParamStream, AEGP_LayerStream_COUNT> streams;
  std::array<double, 4> colour{1, 1, 1, 1};  // solid: red, green, blue, alpha
  SceneItem* source = nullptr;               // null for text, shape, null, camera and light layers
  // Precomposition layers: the name of the source composition and the file position naming
  // it, until the project's compositions are linked.
  std::string sourceComposition;
  std::string sourcePointer;
  std::shared_ptr<World> pixels;             // what the layer draws, 8-bit; null when nothing
  std::vector<MaskTrack> masks;
  // Text layers: the glyph outlines, with tangents either as offsets ("relative") or as the
  // control points' positions ("absolute"), as hosts differ in what they give.
  std::vector<Outline> textOutlines;
  bool textTangentsAbsolute = false;
  AEGP_CameraType cameraType = AEGP_CameraType_NONE;
  AEGP_LightType lightType = AEGP_LightType_NONE;

  bool activeAt(double seconds) const { return enabled && seconds >= inPoint && seconds < outPoint; }
};

struct Scene {
  int32_t bitDepth = 8;  // the project's colour depth: 8, 16 or 32
  std::string projectPath;  // the composition file's absolute path, which stands for the project's
  std::string diskCache;    // the host's disk-cache folder; empty: the user's default
  std::string application;  // the application id effects see; empty: the host's own
  SceneItem compItem;    // the composition's own item; its id is the composition id
  double cameraDistance = 0;  // default camera distance to the image plane; 0 takes the host's
  // The composition's background, straight red, green, blue, alpha: transparent unless the file
  // gives a colour.
  std::array<double, 4> background{0, 0, 0, 0};
  std::vector<std::unique_ptr<SceneLayer>> layers;  // top first
  std::vector<std::unique_ptr<SceneItem>> items;    // layer sources

  SceneLayer* byId(int32_t id) const;
  SceneLayer* byName(const std::string& name) const;
  int indexOf(const SceneLayer* layer) const;  // -1 when not in the scene
  // The topmost camera layer active at the time; null when there is none.
  SceneLayer* activeCamera(double seconds) const;
};

// A stream's defaults by kind (scale 100 %, zoom from the distance, light intensity 100 % ...).
ParamValue streamDefault(AEGP_LayerStream which, double cameraDistance);
// The stream's value at a time, keyframes blended linearly or held.
ParamValue streamValue(const SceneLayer& layer, AEGP_LayerStream which, double seconds);
AEGP_StreamType streamType(AEGP_LayerStream which);

// Layer space to world space at a time, parents included: anchor, scale, rotation x, y, z,
// orientation x, y, z, position, then the parent's matrix (row vectors).
A_Matrix4 layerToWorld(const Scene& scene, const SceneLayer& layer, double seconds);

}  // namespace aehost
