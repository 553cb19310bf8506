// The ear clipper with hole bridging, ring nesting, and the slab built from the triangles:
// caps, side walls, normals and winding set by the layer's matrix.
#include "src/ae/scene/outline_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "src/ae/scene/ear_index.h"
#include "src/helpers/change_hash.h"
#include "src/helpers/vec3.h"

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

  Earcut(const std::vector<V2>& points, EarSearch search) : points_(points), search_(search) {}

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
  // The bridge search's answer: the node to join, and where the ray met its edge.
  struct Bridge {
    std::int32_t m = -1;
    double qx = 0;
  };
  // What the ear tests consult in a large region instead of walking the whole list.
  struct ClipIndex {
    ear_index::Grid grid;
    ear_index::Ranks ranks;
    std::vector<std::uint32_t> rankOf;  // by node index
    std::vector<std::uint8_t> filed;    // by node index: in the grid
    std::size_t live;
  };

  Node& node(std::int32_t n) { return nodes_[std::size_t(n)]; }
  std::int32_t linkRing(const RingSet& rings, std::size_t r, bool forward);
  std::int32_t linkHole(const RingSet& rings, std::size_t h);
  std::int32_t leftmost(std::int32_t start);
  Bridge findBridge(std::int32_t hole, std::int32_t outerStart);
  bool blocked(std::int32_t h, const Bridge& b, std::int32_t outerStart);
  std::int32_t visibleBridge(std::int32_t h, const Bridge& b, std::int32_t outerStart);
  bool locallyInside(std::int32_t a, std::int32_t b);
  bool bridgeInListOrder(const RingSet& rings, const std::vector<std::size_t>& holes, std::int32_t start);
  void bridgeByLeftmost(const RingSet& rings, const std::vector<std::size_t>& holes, std::int32_t start);
  void splitAt(std::int32_t m, std::int32_t h);
  void startBridging(const RingSet& rings, std::size_t r, const std::vector<std::size_t>& holes, std::int32_t start);
  void fileNode(std::int32_t p);
  void fileJoin(std::int32_t m);
  std::int32_t firstInWalk(std::int32_t start, const std::vector<std::int32_t>& among);
  bool isEar(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work);
  bool isEarIndexed(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work);
  void buildClipIndex(std::int32_t start, std::size_t nodes);
  bool isReflex(std::int32_t q);
  void fileIfReflex(std::int32_t q);
  bool spoils(std::int32_t q, std::int32_t p, std::int32_t e, std::int32_t n);
  std::int32_t clipEars(std::int32_t start, std::size_t nodes, std::vector<std::uint32_t>& triangles);
  void clipRest(std::int32_t rest, std::vector<std::uint32_t>& triangles);

  const std::vector<V2>& points_;
  EarSearch search_;
  std::vector<Node> nodes_;
  std::unique_ptr<ClipIndex> index_;  // set while a large region is clipped
  std::unique_ptr<ear_index::BridgeGrid> bridges_;  // set while a region's holes are bridged
  bool relaxed_ = false;               // nodes on an ear's corners do not spoil it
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

struct Box {
  double x0, y0, x1, y1;
};

Box boxOf(const Ring& ring) {
  Box b{ring.front().x, ring.front().y, ring.front().x, ring.front().y};
  for (const V2& v : ring) {
    b.x0 = std::min(b.x0, v.x);
    b.y0 = std::min(b.y0, v.y);
    b.x1 = std::max(b.x1, v.x);
    b.y1 = std::max(b.y1, v.y);
  }
  return b;
}

// False only where the crossing test below must answer false: outside the ring's rows, or
// left or right of its columns by more than rounding (a point left of a closed ring crosses
// it an even number of times).
double xMargin(const Box& b) { return 1e-9 * (std::max(std::abs(b.x0), std::abs(b.x1)) + 1); }

bool mayContain(const Box& b, const V2& pt) {
  if (pt.y < b.y0 || pt.y >= b.y1) return false;
  return pt.x >= b.x0 - xMargin(b) && pt.x <= b.x1 + xMargin(b);
}

// The rings' boxes filed in a coarse grid, so that a point meets only the rings that may
// contain it instead of every ring.
class RingBoxes {
 public:
  explicit RingBoxes(const RingSet& rings) {
    for (const Ring& ring : rings.rings) boxes_.push_back(boxOf(ring));
    all_ = boxes_.front();
    for (const Box& b : boxes_)
      all_ = {std::min(all_.x0, b.x0), std::min(all_.y0, b.y0), std::max(all_.x1, b.x1), std::max(all_.y1, b.y1)};
    side_ = std::clamp(int(std::sqrt(double(boxes_.size()))), 1, 64);
    cells_.resize(std::size_t(side_) * std::size_t(side_));
    for (std::size_t q = 0; q < boxes_.size(); ++q)
      for (int r = cell(boxes_[q].y0, all_.y0, all_.y1); r <= cell(boxes_[q].y1, all_.y0, all_.y1); ++r)
        for (int c = cell(boxes_[q].x0 - xMargin(boxes_[q]), all_.x0, all_.x1);
             c <= cell(boxes_[q].x1 + xMargin(boxes_[q]), all_.x0, all_.x1); ++c)
          cells_[std::size_t(r * side_ + c)].push_back(q);
  }
  // The rings, in ring order, whose boxes may hold the point.
  void near(const V2& pt, std::vector<std::size_t>& out) const {
    out.clear();
    const std::vector<std::size_t>& in =
        cells_[std::size_t(cell(pt.y, all_.y0, all_.y1) * side_ + cell(pt.x, all_.x0, all_.x1))];
    for (std::size_t q : in)
      if (mayContain(boxes_[q], pt)) out.push_back(q);
  }

 private:
  int cell(double v, double lo, double hi) const {
    return int(std::clamp(std::floor((v - lo) / std::max(hi - lo, 1e-300) * side_), 0.0, double(side_ - 1)));
  }
  std::vector<Box> boxes_;
  Box all_;
  int side_;
  std::vector<std::vector<std::size_t>> cells_;
};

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
  // The boxes' grid starts from the first ring's box: an empty set has none.
  if (count == 0) return out;
  std::vector<std::vector<std::size_t>> containers(count);
  const RingBoxes boxes(rings);
  std::vector<std::size_t> near;
  for (std::size_t r = 0; r < count; ++r) {
    boxes.near(rings.rings[r].front(), near);
    for (std::size_t q : near)
      if (q != r && ringContains(rings.rings[q], rings.rings[r].front())) {
        ++out.depth[r];
        containers[r].push_back(q);
      }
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

// The node of the outer list that a hole's leftmost node `hole` is joined to: the nearer end of
// the closest edge crossing to its left on its horizontal line (of equally close ones, the
// first met walking from the start node); m is -1 when there is none.
Earcut::Bridge Earcut::findBridge(std::int32_t hole, std::int32_t outerStart) {
  const double hx = node(hole).x, hy = node(hole).y;
  Bridge b{-1, -1e30};
  std::vector<std::int32_t> closest;
  bridges_->forEachEdgeAt(hy, [&](std::int32_t p) {
    const Node& a = node(p);
    const Node& n = node(a.next);
    if (!(hy <= a.y && n.y <= hy && n.y != a.y)) return;
    const double x = a.x + (hy - a.y) * (n.x - a.x) / (n.y - a.y);
    if (x > hx || x < b.qx) return;
    if (x > b.qx) closest.clear();
    b.qx = x;
    closest.push_back(p);
  });
  if (closest.empty()) return b;
  const std::int32_t p = closest.size() == 1 ? closest.front() : firstInWalk(outerStart, closest);
  b.m = node(p).x < node(node(p).next).x ? p : node(p).next;
  return b;
}

std::int32_t Earcut::firstInWalk(std::int32_t start, const std::vector<std::int32_t>& among) {
  std::int32_t p = start;
  do {
    if (std::find(among.begin(), among.end(), p) != among.end()) return p;
    p = node(p).next;
  } while (p != start);
  return among.front();
}

namespace {

double cross(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Inside or on the triangle (hole point h, ray crossing (qx, hy), bridge end m), either winding.
bool inBridgeTriangle(const Earcut::Node& h, double qx, const Earcut::Node& m, const Earcut::Node& p) {
  if (p.x > h.x || p.x < m.x || p.y < std::min(h.y, m.y) || p.y > std::max(h.y, m.y)) return false;
  const double d1 = cross(h.x, h.y, qx, h.y, p.x, p.y), d2 = cross(qx, h.y, m.x, m.y, p.x, p.y),
               d3 = cross(m.x, m.y, h.x, h.y, p.x, p.y);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

}  // namespace

// Whether some node other than the bridge end (or a copy of it) lies in the triangle between
// the hole point, the ray's crossing and the bridge end: then the bridge may cut the outline.
bool Earcut::blocked(std::int32_t h, const Bridge& b, std::int32_t) {
  const Node& hn = node(h);
  const Node& mn = node(b.m);
  bool found = false;
  bridges_->forEachNodeNear(mn.x, std::min(hn.y, mn.y), hn.x, std::max(hn.y, mn.y), [&](std::int32_t p) {
    const Node& q = node(p);
    if (!found && q.x != hn.x && !(q.x == mn.x && q.y == mn.y) && inBridgeTriangle(hn, b.qx, mn, q)) found = true;
  });
  return found;
}

// Whether the diagonal from a to b leaves a into the region's inside.
bool Earcut::locallyInside(std::int32_t a, std::int32_t b) {
  const Node &an = node(a), &bn = node(b), &ap = node(an.prev), &nx = node(an.next);
  return area(ap, an, nx) < 0 ? area(an, bn, nx) >= 0 && area(an, ap, bn) >= 0
                              : area(an, bn, ap) < 0 || area(an, nx, bn) < 0;
}

// For a blocked bridge: the node in the triangle with the smallest angle to the ray (the
// nearer one on a tie) from which the diagonal runs inside; such a node sees the hole point.
std::int32_t Earcut::visibleBridge(std::int32_t h, const Bridge& b, std::int32_t) {
  const Node& hn = node(h);
  const Node& mn = node(b.m);
  std::int32_t best = b.m;
  double tanMin = std::numeric_limits<double>::infinity();
  bridges_->forEachNodeNear(mn.x, std::min(hn.y, mn.y), hn.x, std::max(hn.y, mn.y), [&](std::int32_t p) {
    const Node& q = node(p);
    if (q.x == hn.x || !inBridgeTriangle(hn, b.qx, mn, q) || !locallyInside(p, h)) return;
    const double tan = std::abs(hn.y - q.y) / (hn.x - q.x);
    const bool better = tan < tanMin || (tan == tanMin && (q.x > node(best).x || (q.x == node(best).x && p < best)));
    if (!better) return;
    best = p;
    tanMin = tan;
  });
  return best;
}

namespace {

int side(double ax, double ay, double bx, double by, double px, double py) {
  const double c = cross(ax, ay, bx, by, px, py);
  return (c > 0) - (c < 0);
}

// Whether the closed segment a-b meets the ring (touching counts).
bool segmentMeetsRing(const Ring& ring, const Box& box, V2 a, V2 b) {
  if (std::max(a.x, b.x) < box.x0 || std::min(a.x, b.x) > box.x1 || std::max(a.y, b.y) < box.y0 ||
      std::min(a.y, b.y) > box.y1)
    return false;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const V2& c = ring[k];
    const V2& d = ring[(k + 1) % ring.size()];
    const int s1 = side(a.x, a.y, b.x, b.y, c.x, c.y), s2 = side(a.x, a.y, b.x, b.y, d.x, d.y);
    const int s3 = side(c.x, c.y, d.x, d.y, a.x, a.y), s4 = side(c.x, c.y, d.x, d.y, b.x, b.y);
    if (s1 * s2 > 0 || s3 * s4 > 0) continue;
    if (s1 != 0 || s2 != 0 || s3 != 0 || s4 != 0) return true;
    if (std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
        std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y))
      return true;
  }
  return false;
}

}  // namespace

bool inLeftmostOrder(const RingSet& rings, const std::vector<std::size_t>& holes) {
  double last = -std::numeric_limits<double>::infinity();
  for (std::size_t h : holes) {
    const double x = boxOf(rings.rings[h]).x0;
    if (x < last) return false;
    last = x;
  }
  return true;
}

std::int32_t Earcut::linkHole(const RingSet& rings, std::size_t h) {
  const std::int32_t last = linkRing(rings, h, !(signedArea(rings.rings[h]) > 0));
  return leftmost(node(last).next);
}

// Bridges the holes in ring order, each to the end of the edge its ray crosses first. False,
// leaving the nodes half joined, as soon as a bridge may cut the outline, an earlier bridge or
// a hole still to come; the holes must then be bridged by their leftmost points.
bool Earcut::bridgeInListOrder(const RingSet& rings, const std::vector<std::size_t>& holes, std::int32_t start) {
  std::vector<Box> boxes;
  boxes.reserve(holes.size());
  for (std::size_t h : holes) boxes.push_back(boxOf(rings.rings[h]));
  for (std::size_t k = 0; k < holes.size(); ++k) {
    const std::int32_t left = linkHole(rings, holes[k]);
    const Bridge b = findBridge(left, start);
    if (b.m < 0) continue;  // a hole without a bridge is left out
    if (b.qx < node(left).x) {
      if (blocked(left, b, start)) return false;
      const V2 h{node(left).x, node(left).y}, m{node(b.m).x, node(b.m).y};
      for (std::size_t later = k + 1; later < holes.size(); ++later)
        if (boxes[later].x0 <= h.x && segmentMeetsRing(rings.rings[holes[later]], boxes[later], h, m)) return false;
    }
    splitAt(b.m, left);
    fileJoin(b.m);
  }
  return true;
}

// Bridges the holes from the leftmost to the rightmost, so that every ray meets only the
// outline and holes already joined, each bridge moved to a node it can see.
void Earcut::bridgeByLeftmost(const RingSet& rings, const std::vector<std::size_t>& holes, std::int32_t start) {
  std::vector<std::int32_t> lefts;
  lefts.reserve(holes.size());
  for (std::size_t h : holes) lefts.push_back(linkHole(rings, h));
  std::stable_sort(lefts.begin(), lefts.end(), [&](std::int32_t a, std::int32_t b) { return node(a).x < node(b).x; });
  for (std::int32_t left : lefts) {
    const Bridge b = findBridge(left, start);
    if (b.m < 0) continue;
    const bool see = b.qx == node(left).x || !blocked(left, b, start);
    const std::int32_t m = see ? b.m : visibleBridge(left, b, start);
    splitAt(m, left);
    fileJoin(m);
  }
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

void Earcut::startBridging(const RingSet& rings, std::size_t r, const std::vector<std::size_t>& holes,
                           std::int32_t start) {
  Box box = boxOf(rings.rings[r]);
  std::size_t nodes = rings.rings[r].size();
  for (std::size_t h : holes) {
    const Box b = boxOf(rings.rings[h]);
    box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
    nodes += rings.rings[h].size() + 2;
  }
  bridges_ = std::make_unique<ear_index::BridgeGrid>(box.x0, box.y0, box.x1, box.y1, nodes);
  std::int32_t p = start;
  do {
    fileNode(p);
    p = node(p).next;
  } while (p != start);
}

void Earcut::fileNode(std::int32_t p) {
  bridges_->addNode(p, node(p).x, node(p).y);
  bridges_->addEdge(p, node(p).y, node(node(p).next).y);
}

// Files what splitAt(m, h) just joined: the hole's nodes, both copies, m's new edge.
void Earcut::fileJoin(std::int32_t m) {
  const auto m2 = std::int32_t(nodes_.size() - 2);
  std::int32_t p = node(m).next;
  for (;;) {
    fileNode(p);
    if (p == m2) break;
    p = node(p).next;
  }
  bridges_->addEdge(m, node(m).y, node(node(m).next).y);
}

bool Earcut::isEar(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work) {
  if (area(node(p), node(e), node(n)) >= 0) return false;
  if (index_) return isEarIndexed(p, e, n, work);
  for (std::int32_t q = node(n).next; q != p; q = node(q).next, ++work)
    if (spoils(q, p, e, n)) return false;
  return true;
}

// A reflex node in the candidate ear (p, e, n) or on its edges. In the second pass over a
// region with holes, nodes lying on the ear's corners are passed over: they are the copies a
// bridge makes, which touch the ear without entering it.
bool Earcut::spoils(std::int32_t q, std::int32_t p, std::int32_t e, std::int32_t n) {
  const Node& t = node(q);
  if (!inTriangle(node(p), node(e), node(n), t) || area(node(t.prev), t, node(t.next)) < 0) return false;
  if (!relaxed_) return true;
  for (std::int32_t corner : {p, e, n})
    if (node(corner).x == t.x && node(corner).y == t.y) return false;
  return true;
}

// The walk of isEar answered from the grid: the same verdict, and the same work, namely the
// nodes the walk from n.next would pass before the first node that spoils the ear.
bool Earcut::isEarIndexed(std::int32_t p, std::int32_t e, std::int32_t n, std::uint64_t& work) {
  const Node &a = node(p), &b = node(e), &c = node(n);
  double x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
  double y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
  // A margin far above rounding keeps every node the exact test could accept.
  const double margin = 1e-9 * (std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)}) + 1);
  x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
  ClipIndex& ix = *index_;
  const std::size_t count = ix.ranks.size(), rn = ix.rankOf[std::size_t(n)];
  std::size_t first = count;
  std::int32_t spoiler = -1;
  ix.grid.forEachNear(x0, y0, x1, y1, [&](std::int32_t q) {
    const Node& t = node(q);
    if (q == p || q == e || q == n || t.x < x0 || t.x > x1 || t.y < y0 || t.y > y1 || !spoils(q, p, e, n)) return;
    const std::size_t d = (ix.rankOf[std::size_t(q)] + count - rn) % count;
    if (d < first) {
      first = d;
      spoiler = q;
    }
  });
  if (spoiler < 0) {
    work += ix.live - 3;
    return true;
  }
  work += std::uint64_t(ix.ranks.between(rn, ix.rankOf[std::size_t(spoiler)]));
  return false;
}

void Earcut::buildClipIndex(std::int32_t start, std::size_t nodes) {
  index_.reset();
  if (search_ == EarSearch::kWalk || nodes < 64) return;
  // Only reflex nodes can spoil an ear, so only they are filed; a node turns reflex only when
  // a cut ear changes its neighbours, and is filed then (see fileIfReflex).
  std::vector<std::int32_t> ids, reflex;
  std::vector<double> xs, ys;
  std::int32_t p = start;
  do {
    ids.push_back(p);
    if (isReflex(p)) {
      reflex.push_back(p);
      xs.push_back(node(p).x);
      ys.push_back(node(p).y);
    }
    p = node(p).next;
  } while (p != start);
  index_ = std::make_unique<ClipIndex>(
      ClipIndex{{}, ear_index::Ranks(ids.size()), {}, std::vector<std::uint8_t>(nodes_.size(), 0), ids.size()});
  index_->grid.build(reflex, xs, ys, nodes_.size());
  index_->rankOf.assign(nodes_.size(), 0);
  for (std::size_t k = 0; k < ids.size(); ++k) index_->rankOf[std::size_t(ids[k])] = std::uint32_t(k);
  for (std::int32_t q : reflex) index_->filed[std::size_t(q)] = 1;
}

bool Earcut::isReflex(std::int32_t q) { return area(node(node(q).prev), node(q), node(node(q).next)) >= 0; }

void Earcut::fileIfReflex(std::int32_t q) {
  if (index_->filed[std::size_t(q)] || !isReflex(q)) return;
  index_->filed[std::size_t(q)] = 1;
  index_->grid.addLate(q);
}

// Walks the list cutting ears until a whole lap cuts none. The budget of 4 N + 16 iterations
// bounds the iterations between two ears and is renewed by each ear: long straight runs of
// collinear points (every straight mask segment is sampled every 8 px) need one lap per few
// ears, so one budget for the whole region would leave large caps half open. The total work
// (iterations and nodes tested) stays within what 4 N + 16 iterations of full tests could cost,
// so every region that one budget finished is cut exactly as before.
// Returns a node of what is left when the region could not be finished, else -1.
std::int32_t Earcut::clipEars(std::int32_t start, std::size_t nodes, std::vector<std::uint32_t>& triangles) {
  const std::size_t fullBudget = 4 * nodes + 16;
  const std::uint64_t workLimit = std::uint64_t(fullBudget) * (nodes + 1);
  std::size_t budget = fullBudget;
  std::uint64_t work = 0;
  buildClipIndex(start, nodes);
  std::int32_t e = start, stop = start;
  for (;;) {
    const std::int32_t p = node(e).prev, n = node(e).next;
    if (p == n) e = -1;
    if (p == n || budget == 0 || work >= workLimit) break;
    --budget;
    ++work;
    if (isEar(p, e, n, work)) {
      triangles.push_back(std::uint32_t(node(p).i));
      triangles.push_back(std::uint32_t(node(e).i));
      triangles.push_back(std::uint32_t(node(n).i));
      node(p).next = n;
      node(n).prev = p;
      if (index_) {
        index_->grid.retire(e);
        index_->ranks.retire(index_->rankOf[std::size_t(e)]);
        --index_->live;
        fileIfReflex(p);
        fileIfReflex(n);
      }
      e = stop = node(n).next;
      budget = fullBudget;
      continue;
    }
    e = n;
    if (e == stop) break;
  }
  index_.reset();
  return e;
}

// A second pass over what the first left of a region with holes.
void Earcut::clipRest(std::int32_t rest, std::vector<std::uint32_t>& triangles) {
  std::size_t left = 0;
  std::int32_t p = rest;
  do {
    ++left;
    p = node(p).next;
  } while (p != rest);
  relaxed_ = true;
  clipEars(rest, left, triangles);
  relaxed_ = false;
}

void Earcut::triangulate(const RingSet& rings, std::vector<std::uint32_t>& triangles) {
  const std::size_t count = rings.rings.size();
  const Nesting nesting = nestRings(rings);
  for (std::size_t r = 0; r < count; ++r) {
    if (nesting.depth[r] % 2 != 0) continue;
    const std::size_t made = nodes_.size();
    const bool forward = signedArea(rings.rings[r]) > 0;
    std::int32_t start = linkRing(rings, r, forward);
    std::vector<std::size_t> holes;
    for (std::size_t h = 0; h < count; ++h)
      if (nesting.parent[h] == long(r)) holes.push_back(h);
    // Bridges that are clear in ring order are kept, so that such outlines keep their
    // triangles (and content hashes); otherwise the region starts again. Holes already in
    // leftmost order are bridged that way at once: clear bridges come out the same.
    if (!holes.empty()) {
      startBridging(rings, r, holes, start);
      if (inLeftmostOrder(rings, holes)) {
        bridgeByLeftmost(rings, holes, start);
      } else if (!bridgeInListOrder(rings, holes, start)) {
        nodes_.resize(made);
        start = linkRing(rings, r, forward);
        startBridging(rings, r, holes, start);
        bridgeByLeftmost(rings, holes, start);
      }
      bridges_.reset();
    }
    const std::int32_t rest = clipEars(start, nodes_.size() - made, triangles);
    if (rest >= 0 && !holes.empty()) clipRest(rest, triangles);
  }
}

using velmoran::cross;
using velmoran::sub;
using velmoran::Vec3;

Vec3 vertexAt(const std::vector<float>& p, std::uint32_t v) { return {p[3 * v], p[3 * v + 1], p[3 * v + 2]}; }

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
    const Vec3 a = vertexAt(f.positions, v[0]);
    const Vec3 face = cross(sub(vertexAt(f.positions, v[1]), a), sub(vertexAt(f.positions, v[2]), a));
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
    const Vec3 a = vertexAt(f.positions, f.indices[t]);
    const Vec3 b = vertexAt(f.positions, f.indices[t + 1]);
    const Vec3 c = vertexAt(f.positions, f.indices[t + 2]);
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

std::vector<std::uint32_t> triangulateRings(const RingSet& rings, EarSearch search) {
  std::vector<std::uint32_t> triangles;
  Earcut(rings.points, search).triangulate(rings, triangles);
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
