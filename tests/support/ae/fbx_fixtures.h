// Writes small ASCII FBX files for the tests: meshes, nodes, animation stacks with linear
// key curves, and skin clusters, with the file's axes and unit declared in its settings.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace model_tests {

class FbxWriter {
 public:
  static constexpr std::int64_t kTicksPerSecond = 46186158000;

  // Right, up and front axes (0 x, 1 y, 2 z) with signs, and the unit in centimetres.
  int coordAxis = 0, coordSign = 1, upAxis = 1, upSign = 1, frontAxis = 2, frontSign = 1;
  double unitScale = 1.0;

  std::int64_t geometry(const std::vector<double>& vertices, const std::vector<int>& polygonIndex) {
    const std::int64_t id = next();
    objects_ << "\tGeometry: " << id << ", \"Geometry::g" << id << "\", \"Mesh\" {\n"
             << "\t\tVertices: *" << vertices.size() << " {\n\t\t\ta: " << join(vertices) << "\n\t\t}\n"
             << "\t\tPolygonVertexIndex: *" << polygonIndex.size() << " {\n\t\t\ta: " << join(polygonIndex)
             << "\n\t\t}\n\t\tGeometryVersion: 124\n\t}\n";
    return id;
  }

  // A node; parent 0 is the scene root.
  std::int64_t model(const std::string& name, const char* type, std::int64_t parent,
                     const std::vector<double>& translation = {}, const std::vector<double>& rotation = {}) {
    const std::int64_t id = next();
    objects_ << "\tModel: " << id << ", \"Model::" << name << "\", \"" << type << "\" {\n\t\tVersion: 232\n"
             << "\t\tProperties70:  {\n";
    if (!translation.empty()) objects_ << "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\"," << join(translation) << "\n";
    if (!rotation.empty()) objects_ << "\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\"," << join(rotation) << "\n";
    objects_ << "\t\t}\n\t}\n";
    connect(id, parent);
    return id;
  }

  // An animation stack with one layer; answers the layer.
  std::int64_t stack(const std::string& name, double start, double stop) {
    const std::int64_t id = next(), layer = next();
    objects_ << "\tAnimationStack: " << id << ", \"AnimStack::" << name << "\", \"\" {\n\t\tProperties70:  {\n"
             << "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\"," << ktime(start) << "\n"
             << "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\"," << ktime(stop) << "\n\t\t}\n\t}\n"
             << "\tAnimationLayer: " << layer << ", \"AnimLayer::Base\", \"\" {\n\t}\n";
    connect(layer, id);
    return layer;
  }

  // A linear curve on one component ('X', 'Y' or 'Z') of a node property in a layer.
  void curve(std::int64_t layer, std::int64_t node, const char* property, char component,
             const std::vector<double>& seconds, const std::vector<double>& values) {
    const std::int64_t curveNode = next(), curve = next();
    objects_ << "\tAnimationCurveNode: " << curveNode << ", \"AnimCurveNode::c\", \"\" {\n\t\tProperties70:  {\n"
             << "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
             << "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n";
    std::vector<std::int64_t> times;
    for (const double s : seconds) times.push_back(ktime(s));
    objects_ << "\tAnimationCurve: " << curve << ", \"AnimCurve::\", \"\" {\n\t\tDefault: 0\n\t\tKeyVer: 4009\n"
             << "\t\tKeyTime: *" << times.size() << " {\n\t\t\ta: " << join(times) << "\n\t\t}\n"
             << "\t\tKeyValueFloat: *" << values.size() << " {\n\t\t\ta: " << join(values) << "\n\t\t}\n"
             << "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 24836\n\t\t}\n"
             << "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,255790911,0\n\t\t}\n"
             << "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: " << times.size() << "\n\t\t}\n\t}\n";
    connect(curveNode, layer);
    connections_ << "\tC: \"OP\"," << curveNode << "," << node << ", \"" << property << "\"\n";
    connections_ << "\tC: \"OP\"," << curve << "," << curveNode << ", \"d|" << component << "\"\n";
  }

  std::int64_t skin(std::int64_t geometry) {
    const std::int64_t id = next();
    objects_ << "\tDeformer: " << id << ", \"Deformer::Skin\", \"Skin\" {\n\t\tVersion: 101\n\t}\n";
    connect(id, geometry);
    return id;
  }

  // A cluster binding vertices of the skinned geometry to a bone whose world matrix at bind
  // time is a pure translation; the mesh sits at the origin at bind time. "Transform" holds
  // the geometry-to-bone matrix (the inverse of the bone's bind matrix), "TransformLink" the
  // bone's bind matrix.
  void cluster(std::int64_t skin, std::int64_t bone, const std::vector<int>& indexes,
               const std::vector<double>& weights, const std::vector<double>& boneBindTranslation) {
    const std::int64_t id = next();
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<double> link = identity, toBone = identity;
    for (int k = 0; k < 3; ++k) {
      link[12 + k] = boneBindTranslation[k];
      toBone[12 + k] = -boneBindTranslation[k];
    }
    objects_ << "\tDeformer: " << id << ", \"SubDeformer::c" << id << "\", \"Cluster\" {\n\t\tVersion: 100\n"
             << "\t\tIndexes: *" << indexes.size() << " {\n\t\t\ta: " << join(indexes) << "\n\t\t}\n"
             << "\t\tWeights: *" << weights.size() << " {\n\t\t\ta: " << join(weights) << "\n\t\t}\n"
             << "\t\tTransform: *16 {\n\t\t\ta: " << join(toBone) << "\n\t\t}\n"
             << "\t\tTransformLink: *16 {\n\t\t\ta: " << join(link) << "\n\t\t}\n\t}\n";
    connect(id, skin);
    connect(bone, id);
  }

  void connect(std::int64_t child, std::int64_t parent) {
    connections_ << "\tC: \"OO\"," << child << "," << parent << "\n";
  }

  std::string text() const {
    std::ostringstream out;
    out << "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
        << "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
        << setting("UpAxis", upAxis) << setting("UpAxisSign", upSign) << setting("FrontAxis", frontAxis)
        << setting("FrontAxisSign", frontSign) << setting("CoordAxis", coordAxis)
        << setting("CoordAxisSign", coordSign)
        << "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\"," << unitScale << "\n\t}\n}\n"
        << "Objects:  {\n" << objects_.str() << "}\nConnections:  {\n" << connections_.str() << "}\n";
    return out.str();
  }

 private:
  static std::int64_t ktime(double seconds) { return static_cast<std::int64_t>(seconds * kTicksPerSecond + 0.5); }
  static std::string setting(const char* name, int v) {
    return std::string("\t\tP: \"") + name + "\", \"int\", \"Integer\", \"\"," + std::to_string(v) + "\n";
  }
  template <typename T>
  static std::string join(const std::vector<T>& values) {
    std::ostringstream out;
    out.precision(17);
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
    return out.str();
  }
  std::int64_t next() { return nextId_++; }

  std::int64_t nextId_ = 1000;
  std::ostringstream objects_, connections_;
};

// A cube of side 2 round the origin: 8 corners, 6 quads.
inline std::vector<double> cubeCorners() {
  return {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
}
inline std::vector<int> cubeQuads() {
  return {0, 3, 2, -2, 4, 5, 6, -8, 0, 1, 5, -5, 2, 3, 7, -7, 1, 2, 6, -6, 3, 0, 4, -8};
}


// A cube under a static parent at z 5, moved along x from 0 to 10 during the first second.
inline std::string movingCube(FbxWriter& w) {
  const auto geometry = w.geometry(cubeCorners(), cubeQuads());
  const auto base = w.model("Base", "Null", 0, {0, 0, 5});
  const auto mover = w.model("Mover", "Mesh", base);
  w.connect(geometry, mover);
  const auto layer = w.stack("Move", 0.0, 1.0);
  w.curve(layer, mover, "Lcl Translation", 'X', {0.0, 1.0}, {0.0, 10.0});
  return w.text();
}

// A strip of two quads up the y axis, skinned to a root bone at the origin and a tip bone at
// y 1 that turns 90° about z during the first second. Weights: bottom row root, middle row
// half and half, top row tip.
inline std::string bendingStrip(FbxWriter& w) {
  const auto geometry = w.geometry({-0.5, 0, 0, 0.5, 0, 0, -0.5, 1, 0, 0.5, 1, 0, -0.5, 2, 0, 0.5, 2, 0},
                                   {0, 1, 3, -3, 2, 3, 5, -5});
  const auto strip = w.model("Strip", "Mesh", 0);
  w.connect(geometry, strip);
  const auto root = w.model("Root", "LimbNode", 0);
  const auto tip = w.model("Tip", "LimbNode", root, {0, 1, 0});
  const auto skin = w.skin(geometry);
  w.cluster(skin, root, {0, 1, 2, 3}, {1, 1, 0.5, 0.5}, {0, 0, 0});
  w.cluster(skin, tip, {2, 3, 4, 5}, {0.5, 0.5, 1, 1}, {0, 1, 0});
  const auto layer = w.stack("Bend", 0.0, 1.0);
  w.curve(layer, tip, "Lcl Rotation", 'Z', {0.0, 1.0}, {0.0, 90.0});
  return w.text();
}

}  // namespace model_tests
