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

// Builds the rig of an imported scene; the file's own units are kept.
void buildRig(const aiScene& scene, Rig& rig);

// Channel index per rig node for one animation (-1: the node keeps its rest transform).
std::vector<int> channelsOf(const Rig& rig, const aiAnimation* anim);

// World matrix of every rig node at `seconds` of the animation (none: rest pose). Keys are
// interpolated linearly (rotations spherically) and held before the first and after the last.
void evaluateNodes(const Rig& rig, const aiAnimation* anim, const std::vector<int>& channels,
                   double seconds, std::vector<Mat4>& world);

// Appends the world-space vertices of the evaluated scene (skinned by linear blending) and,
// when asked, the triangle list; normals are carried by the same matrices, not renormalised.
void gatherPositions(const Rig& rig, const std::vector<Mat4>& world, std::vector<float>& positions,
                     std::vector<float>* normals, std::vector<std::uint32_t>* triangles);

// Seconds per animation, measured from the animation's own start.
double durationSeconds(const aiAnimation& anim);

}  // namespace smoke::fbx
