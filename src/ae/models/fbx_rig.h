// An imported FBX scene made evaluable at any time: the node tree flattened with parents,
// the chosen animation's channels, the skin bones, and the mesh vertices merged into one
// output vertex per position (and skin influence) of each node's geometry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct aiScene;
struct aiAnimation;
struct aiNode;

namespace smoke::fbx {

// Row-major 4×4 acting on column vectors (translation in elements 3, 7 and 11).
using Mat4 = std::array<double, 16>;

struct RigNode {
  int parent = -1;
  Mat4 rest{};  // the node's transform relative to its parent
};

struct RigBone {
  int node = 0;
  Mat4 offset{};  // mesh space to bone space at bind time
};

struct RigVertex {
  int node = 0;  // the node whose transform carries an unskinned vertex
  float position[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
  std::uint32_t firstInfluence = 0;
  std::uint32_t influenceCount = 0;  // 0: rigid
};

struct RigInfluence {
  std::uint32_t bone = 0;
  float weight = 0.0f;  // normalised over the vertex's influences
};

struct Rig {
  std::vector<RigNode> nodes;  // parents before children
  std::vector<std::string> names;
  Mat4 axes{};  // file axes to right-handed, y up; applied above the root
  std::vector<RigBone> bones;
  std::vector<RigInfluence> influences;
  std::vector<RigVertex> vertices;
  std::vector<std::uint32_t> triangles;
};

// Keys of one animated node, in the animation's own ticks; times never decrease.
struct VectorKey {
  double time = 0.0;
  float value[3] = {0, 0, 0};
};
struct RotationKey {
  double time = 0.0;
  float value[4] = {1, 0, 0, 0};  // w, x, y, z
};
struct RigChannel {
  std::vector<VectorKey> positions;
  std::vector<RotationKey> rotations;
  std::vector<VectorKey> scalings;
};

// One animation in the rig's own terms, so it can be evaluated without the importer's scene.
struct RigAnimation {
  double ticksPerSecond = 25.0;  // always above 0
  double durationTicks = 0.0;
  std::vector<int> channelOfNode;  // per rig node: index into channels, or -1 (rest transform)
  std::vector<RigChannel> channels;
};

// Builds the rig of an imported scene; the file's own units are kept.
void buildRig(const aiScene& scene, Rig& rig);

// One of the scene's animations in rig terms: the first channel naming a node drives it.
RigAnimation animationOf(const Rig& rig, const aiAnimation& anim);

// World matrix of every rig node at `seconds` of the animation (none: rest pose). Keys are
// interpolated linearly (rotations spherically) and held before the first and after the last.
void evaluateNodes(const Rig& rig, const RigAnimation* anim, double seconds, std::vector<Mat4>& world);

// Appends the world-space vertices of the evaluated scene (skinned by linear blending) and,
// when asked, the triangle list; normals are carried by the same matrices, not renormalised.
void gatherPositions(const Rig& rig, const std::vector<Mat4>& world, std::vector<float>& positions,
                     std::vector<float>* normals, std::vector<std::uint32_t>* triangles);

// Seconds per animation, measured from the animation's own start.
double durationSeconds(const RigAnimation& anim);

}  // namespace smoke::fbx
