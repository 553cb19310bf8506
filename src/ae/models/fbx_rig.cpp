// Building the rig from an imported scene: axes converted, nodes flattened, skins bound, and
// vertices merged by bind position and influences.
#include "src/ae/models/fbx_rig.h"

#include <assimp/anim.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace smoke::fbx {
namespace {

// Turns an imported scene into flat arrays and evaluates them at a time. Building walks the node
// tree into a parent-first list, then adds each node's meshes, binding bones to nodes by name and
// merging matching vertices. Animation channels are bound through the same name lookup, so the rig
// has to exist before they are converted. Evaluation composes a world matrix per node, and
// gathering then applies those matrices to the vertices, directly or blended over bones.
constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The importer's a to d are rows and 1 to 4 columns, so its translation (a4, b4, c4) lands in
// elements 3, 7 and 11.
Mat4 toMat4(const aiMatrix4x4& m) {
  return {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4,
          m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4};
}

// Returns a·b, which applies b first to a column vector; callers therefore pass the parent or
// outer transform on the left.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  }
  return r;
}

// The metadata lookup also fails when the entry has another type than a 32-bit integer, and the
// fallback is used then as well.
int metaInt(const aiScene& scene, const char* key, int fallback) {
  int32_t v = fallback;
  if (scene.mMetaData && scene.mMetaData->Get(key, v)) return v;
  return fallback;
}

// The file declares which of its axes points right, up and to the front; those become +x,
// +y and +z. A declaration that is not a signed permutation leaves the axes alone.
Mat4 axisConversion(const aiScene& scene) {
  const int axis[3] = {metaInt(scene, "CoordAxis", 0), metaInt(scene, "UpAxis", 1),
                       metaInt(scene, "FrontAxis", 2)};
  const int sign[3] = {metaInt(scene, "CoordAxisSign", 1), metaInt(scene, "UpAxisSign", 1),
                       metaInt(scene, "FrontAxisSign", 1)};
  bool seen[3] = {false, false, false};
  for (int r = 0; r < 3; ++r) {
    // Each source axis may be used once; a repeat would flatten the mesh into a plane, so it falls
    // back to identity just like a bad index or sign.
    if (axis[r] < 0 || axis[r] > 2 || seen[axis[r]] || (sign[r] != 1 && sign[r] != -1)) return kIdentity;
    seen[axis[r]] = true;
  }
  Mat4 a{};
  // Row r picks the source axis that becomes output axis r. With up = 2 (+1), front = 1 (-1) and
  // right = 0 (+1), a point (x, y, z) becomes (x, z, -y).
  for (int r = 0; r < 3; ++r) a[r * 4 + axis[r]] = sign[r];
  a[15] = 1.0;
  return a;
}

// Fills `order` in step with rig.nodes, so entry i in both is the same node. A node gets its index
// when popped, before its children are pushed, which guarantees that a parent's index is lower
// than its child's.
void flattenNodes(const aiNode* root, Rig& rig, std::vector<const aiNode*>& order) {
  // Iterative pre-order walk; deep hierarchies must not exhaust the stack.
  std::vector<std::pair<const aiNode*, int>> stack{{root, -1}};
  while (!stack.empty()) {
    const auto [node, parent] = stack.back();
    stack.pop_back();
    const int index = static_cast<int>(rig.nodes.size());
    rig.nodes.push_back({parent, toMat4(node->mTransformation)});
    rig.names.emplace_back(node->mName.C_Str());
    order.push_back(node);
    // Children are pushed last to first so that they are popped in file order.
    for (unsigned c = node->mNumChildren; c-- > 0;) {
      if (node->mChildren[c]) stack.push_back({node->mChildren[c], index});
    }
  }
}

// Shared by skin binding and animation binding, so a duplicated name resolves to the same node,
// the earliest in pre-order, for both.
std::unordered_map<std::string, int> nameIndex(const Rig& rig) {
  std::unordered_map<std::string, int> out;
  for (std::size_t i = 0; i < rig.names.size(); ++i) out.emplace(rig.names[i], int(i));  // first wins
  return out;
}

struct MeshSkin {
  // Per mesh vertex: its influences as (bone slot, weight), before normalisation.
  std::vector<std::vector<RigInfluence>> perVertex;
};

// Appends this mesh's bones to the rig and returns influences that refer to those new slots. Two
// meshes skinned to one node get separate slots, since each brings its own offset matrix.
MeshSkin skinOf(const aiMesh& mesh, const std::unordered_map<std::string, int>& names, Rig& rig) {
  MeshSkin skin;
  skin.perVertex.resize(mesh.mNumVertices);
  for (unsigned b = 0; b < mesh.mNumBones; ++b) {
    const aiBone* bone = mesh.mBones[b];
    const auto it = bone ? names.find(bone->mName.C_Str()) : names.end();
    if (it == names.end()) continue;  // a bone without a node cannot move anything
    const auto slot = static_cast<std::uint32_t>(rig.bones.size());
    rig.bones.push_back({it->second, toMat4(bone->mOffsetMatrix)});
    for (unsigned w = 0; w < bone->mNumWeights; ++w) {
      const aiVertexWeight& vw = bone->mWeights[w];
      // Weights that are zero, negative or not finite are dropped, as are vertex ids out of range.
      // A vertex left without influences is later treated as rigid.
      if (vw.mVertexId < mesh.mNumVertices && vw.mWeight > 0.0f && std::isfinite(vw.mWeight)) {
        skin.perVertex[vw.mVertexId].push_back({slot, vw.mWeight});
      }
    }
  }
  return skin;
}

// Identity of one output vertex: its bind position and its influences (bone node, weight).
std::string vertexKey(const aiVector3D& p, const std::vector<RigInfluence>& inf, const Rig& rig) {
  // The raw bytes of the floats are compared, so only bit-identical positions merge; even 0.0 and
  // -0.0 stay apart.
  std::string key(reinterpret_cast<const char*>(&p), sizeof(float) * 3);
  for (const RigInfluence& i : inf) {
    // The node is used instead of the bone slot because slots are numbered anew for each mesh;
    // with slots, a skinned vertex shared by two meshes of a node would never merge.
    const int node = rig.bones[i.bone].node;
    key.append(reinterpret_cast<const char*>(&node), sizeof node);
    key.append(reinterpret_cast<const char*>(&i.weight), sizeof i.weight);
  }
  return key;
}

// Appends one vertex and returns its index. Its influences go into rig.influences as one
// contiguous run, which firstInfluence and influenceCount describe.
std::uint32_t addVertex(const aiMesh& mesh, unsigned v, int node, std::vector<RigInfluence> inf, Rig& rig) {
  RigVertex out;
  out.node = node;
  const aiVector3D& p = mesh.mVertices[v];
  out.position[0] = p.x, out.position[1] = p.y, out.position[2] = p.z;
  if (mesh.mNormals) {
    const aiVector3D& n = mesh.mNormals[v];
    // A normal with a non-finite component is left at zero.
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
      out.normal[0] = n.x, out.normal[1] = n.y, out.normal[2] = n.z;
    }
  }
  float total = 0.0f;
  for (const RigInfluence& i : inf) total += i.weight;
  if (total > 0.0f) {
    out.firstInfluence = static_cast<std::uint32_t>(rig.influences.size());
    out.influenceCount = static_cast<std::uint32_t>(inf.size());
    // Weights are scaled to sum to 1: 0.5 and 0.3 become 0.625 and 0.375. Without this, the
    // blended matrix would shrink or enlarge the vertex's position.
    for (RigInfluence& i : inf) rig.influences.push_back({i.bone, i.weight / total});
  }
  rig.vertices.push_back(out);
  return static_cast<std::uint32_t>(rig.vertices.size() - 1);
}

// Adds the triangles of one node's meshes, creating vertices as faces first refer to them. A mesh
// used by several nodes is added once for each, because its vertices carry the node index.
void addNodeMeshes(const aiScene& scene, const aiNode& node, int nodeIndex,
                   const std::unordered_map<std::string, int>& names, Rig& rig) {
  // One table per node: the meshes of one node come from one geometry split by material,
  // so a shared position stays one vertex.
  std::unordered_map<std::string, std::uint32_t> table;
  for (unsigned m = 0; m < node.mNumMeshes; ++m) {
    if (node.mMeshes[m] >= scene.mNumMeshes) continue;
    const aiMesh* mesh = scene.mMeshes[node.mMeshes[m]];
    if (!mesh || mesh->mNumFaces == 0 || mesh->mNumVertices == 0 || !mesh->mVertices) continue;
    MeshSkin skin = skinOf(*mesh, names, rig);
    for (auto& inf : skin.perVertex) {
      // Sorting by node makes the vertex key independent of the order in which a mesh lists its
      // bones. It must happen before any key is built.
      std::sort(inf.begin(), inf.end(), [&](const RigInfluence& a, const RigInfluence& b) {
        return rig.bones[a.bone].node < rig.bones[b.bone].node;
      });
    }
    // Maps a mesh vertex to its output index, with -1 for not yet seen; 64 bits keep that marker
    // apart from every 32-bit index. Vertices that no triangle refers to are never output.
    std::vector<std::int64_t> local(mesh->mNumVertices, -1);
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;  // points and lines carry no surface
      std::uint32_t tri[3];
      bool inRange = true;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = face.mIndices[c];
        if (v >= mesh->mNumVertices) {
          inRange = false;
          break;
        }
        if (local[v] < 0) {
          const std::string key = vertexKey(mesh->mVertices[v], skin.perVertex[v], rig);
          const auto it = table.find(key);
          // On a match the existing vertex is reused whole, so merged vertices keep the normal of
          // the one added first.
          local[v] = it != table.end() ? it->second
                                       : table[key] = addVertex(*mesh, v, nodeIndex, skin.perVertex[v], rig);
        }
        tri[c] = static_cast<std::uint32_t>(local[v]);
      }
      // One bad corner drops the whole triangle; vertices already added for its earlier corners
      // remain in the rig, unused by it.
      if (inRange) rig.triangles.insert(rig.triangles.end(), tri, tri + 3);
    }
  }
}

// Finds the first key later than t and steps back one. For times 0, 10 and 20, t = 10 gives index
// 1. With equal times the last of them is chosen, so the following key is strictly later.
template <typename Key>
std::size_t segment(const std::vector<Key>& keys, double t) {
  // Index of the last key at or before t (two keys or more, t strictly inside the key range).
  const auto it = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const Key& k) { return v < k.time; });
  return std::size_t(it - keys.begin()) - 1;
}

aiVector3D vectorOf(const VectorKey& k) { return {k.value[0], k.value[1], k.value[2]}; }
// The quaternion constructor takes w first, which matches the order in which animationOf stores
// the values.
aiQuaternion rotationOf(const RotationKey& k) { return {k.value[0], k.value[1], k.value[2], k.value[3]}; }

// Without keys the rest value stands in. Outside the key range the end value is held, which also
// ensures segment only sees times strictly inside. Between keys 0 at tick 0 and 4 at tick 10, tick
// 2.5 gives f = 0.25 and the value 1.
aiVector3D sampleVector(const std::vector<VectorKey>& keys, double t, const aiVector3D& rest) {
  const std::size_t n = keys.size();
  if (n == 0) return rest;
  if (n == 1 || t <= keys[0].time) return vectorOf(keys[0]);
  if (t >= keys[n - 1].time) return vectorOf(keys[n - 1]);
  const std::size_t i = segment(keys, t);
  const double span = keys[i + 1].time - keys[i].time;
  const float f = span > 0.0 ? float((t - keys[i].time) / span) : 0.0f;
  return vectorOf(keys[i]) + (vectorOf(keys[i + 1]) - vectorOf(keys[i])) * f;
}

aiQuaternion sampleRotation(const std::vector<RotationKey>& keys, double t, const aiQuaternion& rest) {
  const std::size_t n = keys.size();
  if (n == 0) return rest;
  if (n == 1 || t <= keys[0].time) return rotationOf(keys[0]);
  if (t >= keys[n - 1].time) return rotationOf(keys[n - 1]);
  const std::size_t i = segment(keys, t);
  const double span = keys[i + 1].time - keys[i].time;
  const float f = span > 0.0 ? float((t - keys[i].time) / span) : 0.0f;
  aiQuaternion q;
  aiQuaternion::Interpolate(q, rotationOf(keys[i]), rotationOf(keys[i + 1]), f);
  // Interpolation can leave the length slightly off 1, and the matrix built from the quaternion is
  // a pure rotation only at unit length.
  return q.Normalize();
}

// Builds a node's local matrix from its channel. The rest transform is split into scale, rotation
// and position so that a channel lacking one kind of key keeps the rest value for that part alone.
Mat4 animatedLocal(const RigNode& node, const RigChannel& ch, double ticks) {
  aiMatrix4x4 rest;
  const Mat4& r = node.rest;
  rest.a1 = float(r[0]), rest.a2 = float(r[1]), rest.a3 = float(r[2]), rest.a4 = float(r[3]);
  rest.b1 = float(r[4]), rest.b2 = float(r[5]), rest.b3 = float(r[6]), rest.b4 = float(r[7]);
  rest.c1 = float(r[8]), rest.c2 = float(r[9]), rest.c3 = float(r[10]), rest.c4 = float(r[11]);
  aiVector3D restScale, restPos;
  aiQuaternion restRot;
  rest.Decompose(restScale, restRot, restPos);
  const aiVector3D t = sampleVector(ch.positions, ticks, restPos);
  const aiQuaternion q = sampleRotation(ch.rotations, ticks, restRot);
  const aiVector3D s = sampleVector(ch.scalings, ticks, restScale);
  // Scaling on the right of the rotation multiplies its columns, so s.x goes with the first
  // column, s.y with the second and s.z with the third.
  const aiMatrix3x3 R = q.GetMatrix();
  // T·R·S
  return {R.a1 * s.x, R.a2 * s.y, R.a3 * s.z, t.x, R.b1 * s.x, R.b2 * s.y, R.b3 * s.z, t.y,
          R.c1 * s.x, R.c2 * s.y, R.c3 * s.z, t.z, 0, 0, 0, 1};
}

// Copies importer keys into the rig's own type, with `copy` writing each value's components. Keys
// with a non-finite time are skipped, since they would break both the sort and the later search.
template <typename Key, typename From, typename Copy>
std::vector<Key> keysOf(const From* keys, unsigned n, Copy&& copy) {
  std::vector<Key> out;
  if (!keys) return out;
  out.reserve(n);
  for (unsigned k = 0; k < n; ++k) {
    if (!std::isfinite(keys[k].mTime)) continue;
    Key key;
    key.time = keys[k].mTime;
    copy(keys[k].mValue, key.value);
    out.push_back(key);
  }
  // A stable sort keeps the file's order among keys of equal time, which decides the value taken
  // at that time.
  std::stable_sort(out.begin(), out.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  return out;
}

}  // namespace

// Binds channels to rig nodes by name and copies their keys, so the result no longer refers to the
// importer's scene. Channels for unknown names are ignored.
RigAnimation animationOf(const Rig& rig, const aiAnimation& anim) {
  RigAnimation out;
  // A missing, negative or non-finite rate becomes 25, which keeps the division in durationSeconds
  // and the conversion to ticks well defined.
  out.ticksPerSecond = anim.mTicksPerSecond > 0.0 && std::isfinite(anim.mTicksPerSecond) ? anim.mTicksPerSecond : 25.0;
  out.durationTicks = std::isfinite(anim.mDuration) ? anim.mDuration : 0.0;
  out.channelOfNode.assign(rig.nodes.size(), -1);
  const auto names = nameIndex(rig);
  for (unsigned c = 0; c < anim.mNumChannels; ++c) {
    const aiNodeAnim* ch = anim.mChannels ? anim.mChannels[c] : nullptr;
    if (!ch) continue;
    const auto it = names.find(ch->mNodeName.C_Str());
    if (it == names.end() || out.channelOfNode[std::size_t(it->second)] >= 0) continue;
    RigChannel channel;
    const auto vec = [](const aiVector3D& v, float* o) { o[0] = v.x, o[1] = v.y, o[2] = v.z; };
    channel.positions = keysOf<VectorKey>(ch->mPositionKeys, ch->mNumPositionKeys, vec);
    channel.scalings = keysOf<VectorKey>(ch->mScalingKeys, ch->mNumScalingKeys, vec);
    channel.rotations = keysOf<RotationKey>(ch->mRotationKeys, ch->mNumRotationKeys,
                                            [](const aiQuaternion& q, float* o) { o[0] = q.w, o[1] = q.x, o[2] = q.y, o[3] = q.z; });
    // The index is taken before the push, when the size equals the position the channel is about
    // to get.
    out.channelOfNode[std::size_t(it->second)] = int(out.channels.size());
    out.channels.push_back(std::move(channel));
  }
  return out;
}

double durationSeconds(const RigAnimation& anim) { return anim.durationTicks / anim.ticksPerSecond; }

// Discards whatever the rig held. Nodes must be flattened before the name index is made, and all
// names must be known before meshes are added, because a bone may refer to any node in the tree. A
// scene without a root leaves only the axes set.
void buildRig(const aiScene& scene, Rig& rig) {
  rig = Rig{};
  rig.axes = axisConversion(scene);
  if (!scene.mRootNode) return;
  std::vector<const aiNode*> order;
  flattenNodes(scene.mRootNode, rig, order);
  const auto names = nameIndex(rig);
  for (std::size_t i = 0; i < order.size(); ++i) addNodeMeshes(scene, *order[i], int(i), names, rig);
}

// One forward pass is enough because parents precede children: world[parent] is already computed
// for this time. The root multiplies onto the axis conversion instead, which thereby reaches every
// node. At 25 ticks per second, 2 seconds looks up tick 50.
void evaluateNodes(const Rig& rig, const RigAnimation* anim, double seconds, std::vector<Mat4>& world) {
  world.resize(rig.nodes.size());
  const double ticks = anim ? seconds * anim->ticksPerSecond : 0.0;
  for (std::size_t i = 0; i < rig.nodes.size(); ++i) {
    const RigNode& node = rig.nodes[i];
    const int ch = anim && i < anim->channelOfNode.size() ? anim->channelOfNode[i] : -1;
    const Mat4 local = ch >= 0 ? animatedLocal(node, anim->channels[std::size_t(ch)], ticks) : node.rest;
    world[i] = multiply(node.parent >= 0 ? world[std::size_t(node.parent)] : rig.axes, local);
  }
}

// Expects `world` from evaluateNodes on the same rig. Output follows rig.vertices order, three
// floats each, so the vertex count and order are the same at every time.
void gatherPositions(const Rig& rig, const std::vector<Mat4>& world, std::vector<float>& positions,
                     std::vector<float>* normals, std::vector<std::uint32_t>* triangles) {
  std::vector<Mat4> skin(rig.bones.size());
  for (std::size_t b = 0; b < rig.bones.size(); ++b) {
    // The offset takes a mesh-space point into bone space and the bone's world matrix takes it out
    // again, so a skinned vertex does not use its own node's matrix.
    skin[b] = multiply(world[std::size_t(rig.bones[b].node)], rig.bones[b].offset);
  }
  positions.reserve(positions.size() + rig.vertices.size() * 3);
  for (const RigVertex& v : rig.vertices) {
    Mat4 m{};
    if (v.influenceCount == 0) {
      m = world[std::size_t(v.node)];
    } else {
      for (std::uint32_t k = 0; k < v.influenceCount; ++k) {
        const RigInfluence& inf = rig.influences[v.firstInfluence + k];
        // Only the top three rows are blended, since the bottom row is not read below.
        for (int e = 0; e < 12; ++e) m[e] += inf.weight * skin[inf.bone][e];
      }
    }
    const float* p = v.position;
    for (int r = 0; r < 3; ++r) {
      positions.push_back(float(m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3]));
    }
    if (normals) {
      const float* n = v.normal;
      for (int r = 0; r < 3; ++r) {
        // Directions leave out the translation column that positions add.
        normals->push_back(float(m[r * 4] * n[0] + m[r * 4 + 1] * n[1] + m[r * 4 + 2] * n[2]));
      }
    }
  }
  // The indices count from the rig's first vertex, so they match `positions` only if that vector
  // was empty on entry.
  if (triangles) triangles->insert(triangles->end(), rig.triangles.begin(), rig.triangles.end());
}

}  // namespace smoke::fbx
