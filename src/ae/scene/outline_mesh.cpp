#include "src/ae/scene/outline_mesh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/helpers/change_hash.h"

namespace smoke {
namespace {

// Ear clipping over circular doubly linked lists of nodes. Nodes are indices into a growing
// array, because bridging a hole appends copies while links are being rewritten.
class Earcut {
 public:
  struct Node {
    double x;
    double y;
    std::int32_t i;     // index of the point in `points`; a bridge copy keeps its original's
    std::int32_t prev;  // -1 while unlinked
    std::int32_t next;
  };

  explicit Earcut(const std::vector<V2>& points) : points_(points) {}

  // A node for point `i`: linked to itself when `last` is -1, else inserted after `last`.
  std::int32_t makeNode(std::int32_t i, std::int32_t last) {
    const std::int32_t n = makeNodeRaw(i, points_[std::size_t(i)].x, points_[std::size_t(i)].y);
    if (last < 0) {
      nodes_[std::size_t(n)].prev = n;
      nodes_[std::size_t(n)].next = n;
    } else {
      const std::int32_t after = node(last).next;
      node(n).prev = last;
      node(n).next = after;
      node(after).prev = n;
      node(last).next = n;
    }
    return n;
  }

  std::int32_t makeNodeRaw(std::int32_t i, double x, double y) {
    nodes_.push_back({x, y, i, -1, -1});
    return std::int32_t(nodes_.size() - 1);
  }

  void triangulate(const RingSet& rings, std::vector<std::uint32_t>& triangles);

 private:
  Node& node(std::int32_t n) { return nodes_[std::size_t(n)]; }
  std::int32_t linkRing(const RingSet& rings, std::size_t r, bool forward);
  std::int32_t leftmost(std::int32_t start);
  std::int32_t findBridge(std::int32_t hole, std::int32_t outerStart);
  void splitAt(std::int32_t m, std::int32_t h);
  bool isEar(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work);
  void clipEars(std::int32_t start, std::size_t nodes, std::vector<std::uint32_t>& triangles);

  const std::vector<V2>& points_;
  std::vector<Node> nodes_;
};

double signedArea(const Ring& ring) {
  double sum = 0;
  const std::size_t m = ring.size();
  for (std::size_t k = 0; k < m; ++k) {
    const V2& p = ring[k == 0 ? m - 1 : k - 1];
    const V2& c = ring[k];
    sum += (p.y + c.y) * (p.x - c.x);
  }
  return sum;
}

// Crossing test of the point against the ring's edges; odd crossings mean inside.
bool ringContains(const Ring& q, const V2& pt) {
  bool inside = false;
  const std::size_t m = q.size();
  for (std::size_t k = 0; k < m; ++k) {
    const V2& p = q[k == 0 ? m - 1 : k - 1];
    const V2& c = q[k];
    if ((p.y <= pt.y) == (pt.y < c.y) && pt.x < c.x + (pt.y - c.y) * (p.x - c.x) / (p.y - c.y)) inside = !inside;
  }
  return inside;
}

// Even-odd nesting: depth = the number of rings containing a ring's first point; odd depth is
// a hole, whose parent is the deepest ring containing it (the lowest index on ties).
struct Nesting {
  std::vector<int> depth;
  std::vector<long> parent;  // -1 for filled regions
};

Nesting nestRings(const RingSet& rings) {
  const std::size_t count = rings.rings.size();
  Nesting out{std::vector<int>(count, 0), std::vector<long>(count, -1)};
  std::vector<std::vector<std::size_t>> containers(count);
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t q = 0; q < count; ++q)
      if (q != r && ringContains(rings.rings[q], rings.rings[r].front())) {
        ++out.depth[r];
        containers[r].push_back(q);
      }
  for (std::size_t r = 0; r < count; ++r) {
    if (out.depth[r] % 2 == 0) continue;
    for (std::size_t q : containers[r])
      if (out.parent[r] < 0 || out.depth[q] > out.depth[std::size_t(out.parent[r])]) out.parent[r] = long(q);
  }
  return out;
}

double area(const Earcut::Node& a, const Earcut::Node& b, const Earcut::Node& c) {
  return (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
}

bool inTriangle(const Earcut::Node& p, const Earcut::Node& e, const Earcut::Node& n, const Earcut::Node& q) {
  return (n.x - q.x) * (p.y - q.y) >= (p.x - q.x) * (n.y - q.y) &&
         (p.x - q.x) * (e.y - q.y) >= (e.x - q.x) * (p.y - q.y) &&
         (e.x - q.x) * (n.y - q.y) >= (n.x - q.x) * (e.y - q.y);
}

std::int32_t Earcut::linkRing(const RingSet& rings, std::size_t r, bool forward) {
  const auto base = std::int32_t(rings.ringStarts[r]);
  const auto m = std::int32_t(rings.rings[r].size());
  std::int32_t last = -1;
  for (std::int32_t k = 0; k < m; ++k) last = makeNode(base + (forward ? k : m - 1 - k), last);
  return last;
}

std::int32_t Earcut::leftmost(std::int32_t start) {
  std::int32_t best = start, p = start;
  do {
    if (node(p).x < node(best).x) best = p;
    p = node(p).next;
  } while (p != start);
  return best;
}

// The node of the outer list that a hole's leftmost node `hole` is joined to: the closest edge
// crossing to its left on its horizontal line; -1 when there is none.
std::int32_t Earcut::findBridge(std::int32_t hole, std::int32_t outerStart) {
  const double hx = node(hole).x, hy = node(hole).y;
  double qx = -1e30;
  std::int32_t m = -1, p = outerStart;
  do {
    const Node& a = node(p);
    const Node& n = node(a.next);
    if (hy <= a.y && n.y <= hy && n.y != a.y) {
      const double x = a.x + (hy - a.y) * (n.x - a.x) / (n.y - a.y);
      if (x <= hx && x > qx) {
        qx = x;
        m = a.x < n.x ? p : a.next;
        if (x == hx) break;
      }
    }
    p = a.next;
  } while (p != outerStart);
  return m;
}

// Joins the hole's list into the outer list through copies of both bridge ends.
void Earcut::splitAt(std::int32_t m, std::int32_t h) {
  const std::int32_t m2 = makeNodeRaw(node(m).i, node(m).x, node(m).y);
  const std::int32_t h2 = makeNodeRaw(node(h).i, node(h).x, node(h).y);
  const std::int32_t an = node(m).next, hp = node(h).prev;
  node(m).next = h;
  node(h).prev = m;
  node(m2).next = an;
  node(an).prev = m2;
  node(h2).next = m2;
  node(m2).prev = h2;
  node(hp).next = h2;
  node(h2).prev = hp;
}

bool Earcut::isEar(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work) {
  if (area(node(p), node(e), node(n)) >= 0) return false;
  for (std::int32_t q = node(n).next; q != p; q = node(q).next, ++work)
    if (inTriangle(node(p), node(e), node(n), node(q)) && area(node(node(q).prev), node(q), node(node(q).next)) >= 0)
      return false;
  return true;
}

// Walks the list cutting ears until a whole lap cuts none. The budget of 4 N + 16 iterations
// bounds the iterations between two ears and is renewed by each ear: long straight runs of
// collinear points (every straight mask segment is sampled every 8 px) need one lap per few
// ears, so one budget for the whole region would leave large caps half open. The total work
// (iterations and nodes tested) stays within what 4 N + 16 iterations of full tests could cost,
// so every region that one budget finished is cut exactly as before.
void Earcut::clipEars(std::int32_t start, std::size_t nodes, std::vector<std::uint32_t>& triangles) {
  const std::size_t fullBudget = 4 * nodes + 16;
  const std::uint64_t workLimit = std::uint64_t(fullBudget) * (nodes + 1);
  std::size_t budget = fullBudget;
  std::uint64_t work = 0;
  std::int32_t e = start, stop = start;
  for (;;) {
    const std::int32_t p = node(e).prev, n = node(e).next;
    if (p == n || budget == 0 || work >= workLimit) return;
    --budget;
    ++work;
    if (isEar(p, e, n, work)) {
      triangles.push_back(std::uint32_t(node(p).i));
      triangles.push_back(std::uint32_t(node(e).i));
      triangles.push_back(std::uint32_t(node(n).i));
      node(p).next = n;
      node(n).prev = p;
      e = stop = node(n).next;
      budget = fullBudget;
      continue;
    }
    e = n;
    if (e == stop) return;
  }
}

void Earcut::triangulate(const RingSet& rings, std::vector<std::uint32_t>& triangles) {
  const std::size_t count = rings.rings.size();
  const Nesting nesting = nestRings(rings);
  const std::vector<int>& depth = nesting.depth;
  const std::vector<long>& parent = nesting.parent;
  for (std::size_t r = 0; r < count; ++r) {
    if (depth[r] % 2 != 0) continue;
    const std::size_t made = nodes_.size();
    const std::int32_t start = linkRing(rings, r, signedArea(rings.rings[r]) > 0);
    for (std::size_t h = 0; h < count; ++h) {
      if (parent[h] != long(r)) continue;
      const std::int32_t last = linkRing(rings, h, !(signedArea(rings.rings[h]) > 0));
      const std::int32_t left = leftmost(node(last).next);
      const std::int32_t m = findBridge(left, start);
      if (m >= 0) splitAt(m, left);  // a hole without a bridge is left out
    }
    clipEars(start, nodes_.size() - made, triangles);
  }
}

struct F3 {
  float x, y, z;
};
F3 vertexAt(const std::vector<float>& p, std::uint32_t v) { return {p[3 * v], p[3 * v + 1], p[3 * v + 2]}; }
F3 sub(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
F3 cross(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

void addTriangle(std::vector<std::uint32_t>& indices, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  indices.push_back(a);
  indices.push_back(b);
  indices.push_back(c);
}

void buildIndices(const RingSet& rings, const std::vector<std::uint32_t>& triangles, std::uint32_t n,
                  std::vector<std::uint32_t>& indices) {
  for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
    const std::uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
    addTriangle(indices, a, b, c);
    addTriangle(indices, a + n, c + n, b + n);
  }
  // The caps face out of the slab whatever the rings' orientation; a ring's walls face out
  // when it runs the filled side's way round: positive area for filled regions, negative for
  // holes. Walls of a ring running the other way are turned, so that the slab stays closed and
  // consistently wound.
  const Nesting nesting = nestRings(rings);
  for (std::size_t r = 0; r < rings.rings.size(); ++r) {
    const std::uint32_t base = rings.ringStarts[r];
    const auto m = std::uint32_t(rings.rings[r].size());
    const bool turned = (signedArea(rings.rings[r]) > 0) != (nesting.depth[r] % 2 == 0);
    for (std::uint32_t j = 0; j < m; ++j) {
      const std::uint32_t a = base + j, b = base + (j + 1) % m;
      if (turned) {
        addTriangle(indices, a, b + n, a + n);
        addTriangle(indices, a, b, b + n);
      } else {
        addTriangle(indices, a, a + n, b + n);
        addTriangle(indices, a, b + n, b);
      }
    }
  }
}

void buildNormals(alembic::MeshFrame& f) {
  f.normals.assign(f.positions.size(), 0.0f);
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
    const std::uint32_t v[3] = {f.indices[t], f.indices[t + 1], f.indices[t + 2]};
    const F3 a = vertexAt(f.positions, v[0]);
    const F3 face = cross(sub(vertexAt(f.positions, v[1]), a), sub(vertexAt(f.positions, v[2]), a));
    for (std::uint32_t k : v) {
      f.normals[3 * k] += face.x;
      f.normals[3 * k + 1] += face.y;
      f.normals[3 * k + 2] += face.z;
    }
  }
  for (std::size_t k = 0; k + 3 <= f.normals.size(); k += 3) {
    float* nrm = &f.normals[k];
    const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    if (len > 1e-8f)
      for (int i = 0; i < 3; ++i) nrm[i] /= len;
  }
}

// Makes the enclosed volume's sign agree with the matrix's handedness.
void fixWinding(alembic::MeshFrame& f, const float* m) {
  double volume = 0;
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
    const F3 a = vertexAt(f.positions, f.indices[t]);
    const F3 b = vertexAt(f.positions, f.indices[t + 1]);
    const F3 c = vertexAt(f.positions, f.indices[t + 2]);
    volume += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) +
              double(a.y) * (double(b.z) * c.x - double(b.x) * c.z) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  const double det = double(m[0]) * (double(m[5]) * m[10] - double(m[6]) * m[9]) -
                     double(m[1]) * (double(m[4]) * m[10] - double(m[6]) * m[8]) +
                     double(m[2]) * (double(m[4]) * m[9] - double(m[5]) * m[8]);
  if (volume * det >= 0) return;
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) std::swap(f.indices[t + 1], f.indices[t + 2]);
  for (float& v : f.normals) v = -v;
}

}  // namespace

RingSet flattenRings(std::vector<Ring> rings) {
  RingSet set;
  for (const Ring& r : rings) {
    set.ringStarts.push_back(std::uint32_t(set.points.size()));
    set.points.insert(set.points.end(), r.begin(), r.end());
  }
  set.rings = std::move(rings);
  return set;
}

std::uint64_t ringSetHash(const RingSet& rings) {
  std::uint64_t hash =
      changeHashBytes(kChangeHashBasis, rings.ringStarts.data(), rings.ringStarts.size() * sizeof(std::uint32_t));
  hash = changeHashBytes(hash, rings.points.data(), rings.points.size() * sizeof(V2));
  return nonZeroMeshHash(hash);
}

std::vector<std::uint32_t> triangulateRings(const RingSet& rings) {
  std::vector<std::uint32_t> triangles;
  Earcut(rings.points).triangulate(rings, triangles);
  return triangles;
}

std::uint64_t extrudeRings(const RingSet& rings, const std::vector<std::uint32_t>& triangles, float thickness,
                           const float* layerToWorld, alembic::MeshFrame& out) {
  out.reset();
  const auto n = std::uint32_t(rings.points.size());
  const float h = (std::isnan(thickness) ? 2.0f : std::max(thickness, 2.0f)) / 2.0f;
  out.positions.reserve(std::size_t(n) * 6);
  for (float z : {h, -h})
    for (const V2& p : rings.points) {
      out.positions.push_back(float(p.x));
      out.positions.push_back(float(p.y));
      out.positions.push_back(z);
    }
  buildIndices(rings, triangles, n, out.indices);
  out.vertexCount = std::uint32_t(out.positions.size() / 3);
  out.triangleCount = std::uint32_t(out.indices.size() / 3);
  buildNormals(out);
  out.vertexTotal = out.vertexCount;
  out.valid = true;
  fixWinding(out, layerToWorld);
  std::uint64_t hash = changeHashBytes(kChangeHashBasis, out.positions.data(), out.positions.size() * sizeof(float));
  hash = changeHashBytes(hash, out.indices.data(), out.indices.size() * sizeof(std::uint32_t));
  hash = changeHashBytes(hash, layerToWorld, 16 * sizeof(float));
  return nonZeroMeshHash(hash);
}

}  // namespace smoke
