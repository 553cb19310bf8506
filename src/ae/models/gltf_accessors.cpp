// Structural checks of a parsed glTF model, accessor unpacking and node placement. The
// checks bound every read that unpacking makes, so unpacking itself trusts its input.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/ae/models/gltf_internal.h"

namespace vox::gltf::detail {
namespace {

// Checks a parsed glTF model's references, byte ranges and node hierarchy, then unpacks accessors
// into flat arrays and composes world matrices for its nodes. viewData and readIndex do raw
// pointer arithmetic with no bounds tests of their own, so the unpacking functions and
// worldMatrices may run only after checkModel has returned None for the same model. Checking and
// unpacking share the size, stride and parent helpers, so a change to one of those alters both
// what is accepted and what is read.
constexpr std::size_t kMaxViewlessElements = std::size_t(1) << 26;

// Zero stands for a component type that is not handled, such as tinygltf's signed 32-bit integer
// and double; checkAccessors turns it into a Validate failure before the size is used as a stride.
int componentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

// These are the three types readIndex can decode. Its default branch reads four bytes, so a type
// outside this set has to be rejected before it gets there.
bool isIndexType(int componentType) {
  return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
         componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// A reference of -1 fails here, so callers for which -1 means "none" test for that first.
bool validIndex(int index, std::size_t count) { return index >= 0 && std::size_t(index) < count; }

// offset + stride·(count − 1) + element ≤ limit, without overflow.
bool spanFits(std::uint64_t offset, std::uint64_t stride, std::uint64_t count,
              std::uint64_t element, std::uint64_t limit) {
  // Handled apart because count - 1 would wrap around to a huge value.
  if (count == 0) return offset <= limit;
  std::uint64_t span = 0;
  // The last element needs only its own bytes, not a whole stride. With offset 12, stride 16,
  // count 3 and element 12 the span is 32 + 12 + 12 = 56, so a limit of 56 passes and 55 fails.
  if (__builtin_mul_overflow(stride, count - 1, &span) ||
      __builtin_add_overflow(span, element, &span) ||
      __builtin_add_overflow(span, offset, &span)) {
    return false;
  }
  return span <= limit;
}

std::uint64_t elementSize(const tinygltf::Accessor& a) {
  return std::uint64_t(componentSize(a.componentType)) * std::uint64_t(componentCount(a.type));
}

// A byteStride of zero means the elements are tightly packed, so a float VEC3 then advances by 4 ·
// 3 = 12 bytes.
std::uint64_t strideOf(const tinygltf::Accessor& a, const tinygltf::BufferView& v) {
  return v.byteStride ? v.byteStride : elementSize(a);
}

// The offset is relative to the view, not the buffer. The view and its buffer index must already
// be valid.
const unsigned char* viewData(const tinygltf::Model& m, int view, std::size_t offset) {
  const tinygltf::BufferView& v = m.bufferViews[std::size_t(view)];
  return m.buffers[std::size_t(v.buffer)].data.data() + v.byteOffset + offset;
}

// Multi-byte values go through memcpy because the address may not be aligned for a direct load.
// The bytes are taken in the machine's own order.
std::uint32_t readIndex(const unsigned char* p, int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return p[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The signed types have one more negative value than positive ones: -128 / 127 is about -1.008, so
// the result is clamped to -1. The normalized flag has no effect on 32-bit integers or floats.
float readComponent(const unsigned char* p, int componentType, bool normalized) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto v = static_cast<std::int8_t>(p[0]);
      return normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return normalized ? float(p[0]) / 255.0f : float(p[0]);
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? float(v) / 65535.0f : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return float(v);
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

Failure checkViews(const tinygltf::Model& m) {
  for (const tinygltf::BufferView& v : m.bufferViews) {
    if (!validIndex(v.buffer, m.buffers.size())) return Failure::Parse;
    const std::uint64_t size = m.buffers[std::size_t(v.buffer)].data.size();
    // With stride 0 and count 1 this reduces to byteOffset + byteLength ≤ buffer size, keeping the
    // overflow tests. Accessor checks then need to compare against the view's length only.
    if (!spanFits(v.byteOffset, 0, 1, v.byteLength, size)) return Failure::Validate;
    if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252)) return Failure::Validate;
  }
  return Failure::None;
}

// Validates the substitution list of a sparse accessor. It reads the index bytes themselves, so
// checkViews must have passed, and the range tests below must come before the loop.
Failure checkSparse(const tinygltf::Model& m, const tinygltf::Accessor& a) {
  const auto& s = a.sparse;
  if (!validIndex(s.indices.bufferView, m.bufferViews.size()) ||
      !validIndex(s.values.bufferView, m.bufferViews.size())) {
    return Failure::Parse;
  }
  // The sign tests come before these values are cast to unsigned types, where a negative one would
  // turn into a huge number.
  if (s.count < 1 || std::size_t(s.count) > a.count || !isIndexType(s.indices.componentType) ||
      s.indices.byteOffset < 0 || s.values.byteOffset < 0) {
    return Failure::Validate;
  }
  const int isize = componentSize(s.indices.componentType);
  const tinygltf::BufferView& iv = m.bufferViews[std::size_t(s.indices.bufferView)];
  const tinygltf::BufferView& vv = m.bufferViews[std::size_t(s.values.bufferView)];
  // Both lists are measured as tightly packed; a byteStride on their views is not consulted. The
  // unpacking functions step through them in the same way.
  if (!spanFits(std::uint64_t(s.indices.byteOffset), isize, std::uint64_t(s.count), isize, iv.byteLength) ||
      !spanFits(std::uint64_t(s.values.byteOffset), elementSize(a), std::uint64_t(s.count),
                elementSize(a), vv.byteLength)) {
    return Failure::Validate;
  }
  const unsigned char* p = viewData(m, s.indices.bufferView, std::size_t(s.indices.byteOffset));
  // Unpacking writes to the element each of these indices names, so this loop is what keeps those
  // writes inside the output array.
  for (int i = 0; i < s.count; ++i) {
    if (readIndex(p + std::size_t(i) * std::size_t(isize), s.indices.componentType) >= a.count) {
      return Failure::Validate;
    }
  }
  return Failure::None;
}

// Unknown component types and shapes are refused first, so the element size is nonzero in the
// range test. The limit for accessors without a view counts elements, not bytes: 2^26 is
// 67,108,864 of them, whatever their shape.
Failure checkAccessors(const tinygltf::Model& m) {
  for (const tinygltf::Accessor& a : m.accessors) {
    if (componentSize(a.componentType) == 0 || componentCount(a.type) == 0) return Failure::Validate;
    // An accessor without a view is all zeros; its size must still be sane before anything
    // allocates it.
    if (a.bufferView == -1 && a.count > kMaxViewlessElements) return Failure::Validate;
    if (a.bufferView != -1) {
      if (!validIndex(a.bufferView, m.bufferViews.size())) return Failure::Parse;
      const tinygltf::BufferView& v = m.bufferViews[std::size_t(a.bufferView)];
      if (!spanFits(a.byteOffset, strideOf(a, v), a.count, elementSize(a), v.byteLength)) {
        return Failure::Validate;
      }
    }
    if (a.sparse.isSparse) {
      if (const Failure f = checkSparse(m, a); f != Failure::None) return f;
    }
  }
  return Failure::None;
}

// Confirms that references resolve and that index accessors have a readable type. Index values are
// not compared with the vertex count here; the loader drops the triangles that go past it.
Failure checkMeshes(const tinygltf::Model& m) {
  for (const tinygltf::Mesh& mesh : m.meshes) {
    for (const tinygltf::Primitive& p : mesh.primitives) {
      for (const auto& [name, accessor] : p.attributes) {
        if (!validIndex(accessor, m.accessors.size())) return Failure::Parse;
      }
      if (p.material != -1 && !validIndex(p.material, m.materials.size())) return Failure::Parse;
      if (p.indices == -1) continue;
      if (!validIndex(p.indices, m.accessors.size())) return Failure::Parse;
      const tinygltf::Accessor& a = m.accessors[std::size_t(p.indices)];
      // unpackIndices produces one value per element and decodes unsigned types only, so anything
      // else stops here.
      if (a.type != TINYGLTF_TYPE_SCALAR || !isIndexType(a.componentType)) return Failure::Validate;
    }
  }
  return Failure::None;
}

// Parents from the children lists; -2 marks a node claimed by two parents.
std::vector<int> parentsOf(const tinygltf::Model& m) {
  std::vector<int> parent(m.nodes.size(), -1);
  for (std::size_t n = 0; n < m.nodes.size(); ++n) {
    for (const int child : m.nodes[n].children) {
      if (!validIndex(child, m.nodes.size())) continue;
      // The first claim replaces -1 with the parent's index and a further claim gives -2. A node
      // listing the same child twice therefore also yields -2.
      parent[std::size_t(child)] = parent[std::size_t(child)] == -1 ? int(n) : -2;
    }
  }
  return parent;
}

// Accepts only a forest: each node has at most one parent and no chain of parents returns to
// itself. worldMatrices needs both properties to finish and to place nodes correctly.
Failure checkNodes(const tinygltf::Model& m) {
  for (const tinygltf::Node& node : m.nodes) {
    if (node.mesh != -1 && !validIndex(node.mesh, m.meshes.size())) return Failure::Parse;
    for (const int child : node.children) {
      if (!validIndex(child, m.nodes.size())) return Failure::Parse;
    }
  }
  const std::vector<int> parent = parentsOf(m);
  // Walk up from every node; meeting a node of the current walk again is a loop.
  std::vector<std::uint8_t> state(m.nodes.size(), 0);  // 0 new, 1 on this walk, 2 done
  std::vector<int> walk;
  for (std::size_t start = 0; start < m.nodes.size(); ++start) {
    walk.clear();
    int n = int(start);
    // Stops at a root (-1), at a node with two parents (-2) or at a node already seen, either on
    // this walk or on a finished one.
    while (n >= 0 && state[std::size_t(n)] == 0) {
      state[std::size_t(n)] = 1;
      walk.push_back(n);
      n = parent[std::size_t(n)];
    }
    // If nodes 0 and 1 are each other's parent, the walk from 0 marks both and arrives back at 0
    // in state 1. Arriving at state 2 merely joins a chain already found to be sound.
    if (n == -2 || (n >= 0 && state[std::size_t(n)] == 1)) return Failure::Validate;
    // Marking the walk as done lets later walks stop here, so each node is walked through once and
    // the cost stays linear.
    for (const int w : walk) state[std::size_t(w)] = 2;
  }
  return Failure::None;
}

using Mat4 = std::array<double, 16>;  // column-major

// Computes a·b, with element (row, c) stored at c * 4 + row. Applied to a column vector, b acts
// first, so the parent's matrix goes on the left.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  }
  return r;
}

// A full 16-element matrix takes precedence over translation, rotation and scale. Without one, a
// part whose length is wrong or missing keeps its identity value.
Mat4 localMatrix(const tinygltf::Node& node) {
  Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) m[i] = node.matrix[std::size_t(i)];
    return m;
  }
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  if (node.translation.size() == 3) std::copy(node.translation.begin(), node.translation.end(), t);
  if (node.rotation.size() == 4) std::copy(node.rotation.begin(), node.rotation.end(), q);
  if (node.scale.size() == 3) std::copy(node.scale.begin(), node.scale.end(), s);
  // The quaternion is stored as x, y, z, w, and the formula below holds for unit length. For a
  // quarter turn about z (z = w ≈ 0.7071) the first column becomes 0, 1, 0, so the x axis turns
  // onto y.
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Columns of R·S, then the translation column.
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                       2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  // Scaling whole columns yields R·S, which applies the scale before the rotation.
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
  }
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

}  // namespace

// Zero marks an unknown shape, which checkAccessors rejects; for known shapes this is the number
// of floats unpackFloats writes per element.
int componentCount(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

Failure checkModel(const tinygltf::Model& model) {
  // The order matters: accessor checks rely on views that lie inside their buffers, and sparse
  // checks already read through them. The first failure ends the run and is the one reported.
  for (Failure (*step)(const tinygltf::Model&) : {&checkViews, &checkAccessors, &checkMeshes, &checkNodes}) {
    if (const Failure f = step(model); f != Failure::None) return f;
  }
  return Failure::None;
}

std::vector<float> unpackFloats(const tinygltf::Model& model, int accessor) {
  const tinygltf::Accessor& a = model.accessors[std::size_t(accessor)];
  const std::size_t comps = std::size_t(componentCount(a.type));
  const std::size_t csize = std::size_t(componentSize(a.componentType));
  // The zero fill is the actual content of an accessor without a view, and the base that sparse
  // values are laid over.
  std::vector<float> out(a.count * comps, 0.0f);
  // Shared by the dense and sparse passes; `target` picks the destination of element i, in
  // sequence for the first and through the sparse index list for the second.
  auto readElements = [&](const unsigned char* base, std::size_t stride, std::size_t count,
                          auto&& target) {
    for (std::size_t i = 0; i < count; ++i) {
      float* dst = target(i);
      for (std::size_t c = 0; c < comps; ++c) {
        dst[c] = readComponent(base + i * stride + c * csize, a.componentType, a.normalized);
      }
    }
  };
  if (a.bufferView != -1) {
    const tinygltf::BufferView& v = model.bufferViews[std::size_t(a.bufferView)];
    readElements(viewData(model, a.bufferView, a.byteOffset), std::size_t(strideOf(a, v)), a.count,
                 [&](std::size_t i) { return &out[i * comps]; });
  }
  if (a.sparse.isSparse) {
    const auto& s = a.sparse;
    const unsigned char* idx = viewData(model, s.indices.bufferView, std::size_t(s.indices.byteOffset));
    const std::size_t isize = std::size_t(componentSize(s.indices.componentType));
    // Runs after the dense pass so that substitutions overwrite it. In a VEC3 accessor a sparse
    // index of 5 replaces floats 15 to 17; if an index occurs twice, the later entry wins.
    readElements(viewData(model, s.values.bufferView, std::size_t(s.values.byteOffset)),
                 comps * csize, std::size_t(s.count), [&](std::size_t i) {
                   return &out[readIndex(idx + i * isize, s.indices.componentType) * comps];
                 });
  }
  return out;
}

// Expects a scalar accessor of an unsigned type. checkMeshes establishes that only for accessors
// used as a primitive's indices, so others must not be passed in.
std::vector<std::uint32_t> unpackIndices(const tinygltf::Model& model, int accessor) {
  const tinygltf::Accessor& a = model.accessors[std::size_t(accessor)];
  std::vector<std::uint32_t> out(a.count, 0);
  if (a.bufferView != -1) {
    const tinygltf::BufferView& v = model.bufferViews[std::size_t(a.bufferView)];
    const unsigned char* base = viewData(model, a.bufferView, a.byteOffset);
    const std::size_t stride = std::size_t(strideOf(a, v));
    for (std::size_t i = 0; i < a.count; ++i) out[i] = readIndex(base + i * stride, a.componentType);
  }
  if (a.sparse.isSparse) {
    const auto& s = a.sparse;
    const unsigned char* idx = viewData(model, s.indices.bufferView, std::size_t(s.indices.byteOffset));
    const unsigned char* val = viewData(model, s.values.bufferView, std::size_t(s.values.byteOffset));
    const std::size_t isize = std::size_t(componentSize(s.indices.componentType));
    const std::size_t vsize = std::size_t(componentSize(a.componentType));
    for (std::size_t i = 0; i < std::size_t(s.count); ++i) {
      out[readIndex(idx + i * isize, s.indices.componentType)] = readIndex(val + i * vsize, a.componentType);
    }
  }
  return out;
}

// Relies on checkNodes having passed: a loop would have no top to start from, and a parent of -2
// would be taken for a root.
std::vector<std::array<float, 16>> worldMatrices(const tinygltf::Model& model) {
  const std::vector<int> parent = parentsOf(model);
  std::vector<Mat4> world(model.nodes.size());
  std::vector<bool> done(model.nodes.size(), false);
  std::vector<int> chain;
  for (std::size_t start = 0; start < model.nodes.size(); ++start) {
    // Collect the ancestors still to place, then place them from the top down.
    chain.clear();
    for (int n = int(start); n >= 0 && !done[std::size_t(n)]; n = parent[std::size_t(n)]) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::size_t n = std::size_t(*it);
      const Mat4 local = localMatrix(model.nodes[n]);
      // The chain is walked from its top, so the parent's world matrix is complete by the time it
      // is used here.
      world[n] = parent[n] >= 0 ? multiply(world[std::size_t(parent[n])], local) : local;
      done[n] = true;
    }
  }
  // Narrowed to float only at the end, so the products along deep chains are computed in double.
  std::vector<std::array<float, 16>> out(world.size());
  for (std::size_t n = 0; n < world.size(); ++n) {
    for (int i = 0; i < 16; ++i) out[n][std::size_t(i)] = static_cast<float>(world[n][std::size_t(i)]);
  }
  return out;
}

}  // namespace vox::gltf::detail
