// Lookup structures that let the ear clipper test a candidate ear against the nodes near it
// instead of walking the whole list, while answering exactly what the walk would answer: a
// bucket grid over node positions finds every live node in a box, and list ranks with a
// counting tree give how many live nodes the walk would have passed before a given one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace smoke::ear_index {

// Buckets of node ids over a fixed box. Nodes are never moved, only retired.
class Grid {
 public:
  // `xs`, `ys`: positions of the nodes `ids`, all below `idCount`; about one bucket per two
  // nodes, over the box of `xs` and `ys`.
  void build(const std::vector<std::int32_t>& ids, const std::vector<double>& xs, const std::vector<double>& ys,
             std::size_t idCount);
  // A node filed after the build, met by every search (there are few).
  void addLate(std::int32_t id) {
    late_.push_back(id);
    live_[std::size_t(id)] = 1;
  }
  void retire(std::int32_t id) { live_[std::size_t(id)] = 0; }

  // Calls f(id) for every live node whose bucket meets the box [x0, x1] × [y0, y1], and for the
  // live nodes filed late; the caller tests the exact position.
  template <class F>
  void forEachNear(double x0, double y0, double x1, double y1, F&& f) const {
    for (std::int32_t id : late_)
      if (live_[std::size_t(id)]) f(id);
    const int c0 = column(x0), c1 = column(x1), r0 = row(y0), r1 = row(y1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const std::size_t cell = std::size_t(r) * std::size_t(cols_) + std::size_t(c);
        for (std::uint32_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
          const std::int32_t id = members_[k];
          if (live_[std::size_t(id)]) f(id);
        }
      }
  }

 private:
  // Clamped before the conversion: a box may reach far beyond the filed nodes.
  int column(double x) const { return int(std::clamp(std::floor((x - x0_) * sx_), 0.0, double(cols_ - 1))); }
  int row(double y) const { return int(std::clamp(std::floor((y - y0_) * sy_), 0.0, double(rows_ - 1))); }

  double x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0;
  int cols_ = 1, rows_ = 1;
  std::vector<std::uint32_t> starts_;   // bucket b holds members_[starts_[b] .. starts_[b + 1])
  std::vector<std::int32_t> members_;
  std::vector<std::int32_t> late_;
  std::vector<std::uint8_t> live_;      // by node id
};

// The nodes joined so far while a region's holes are bridged: node ids by bucket of position,
// and the ids of nodes whose outgoing edge spans a row of buckets. Both only grow; an id whose
// edge changed is filed again under its new rows, and callers read the edge as it is now.
class BridgeGrid {
 public:
  // The box of the region's points and the number of nodes it will hold.
  BridgeGrid(double x0, double y0, double x1, double y1, std::size_t nodes);
  void addNode(std::int32_t id, double x, double y) { cells_[cell(column(x), row(y))].push_back(id); }
  void addEdge(std::int32_t id, double ya, double yb);

  // Calls f(id) once for every id filed under the row of y.
  template <class F>
  void forEachEdgeAt(double y, F&& f) {
    ++tick_;
    for (std::int32_t id : edgeRows_[std::size_t(row(y))]) {
      if (std::size_t(id) >= stamps_.size()) stamps_.resize(std::size_t(id) + 1, 0);
      if (stamps_[std::size_t(id)] == tick_) continue;
      stamps_[std::size_t(id)] = tick_;
      f(id);
    }
  }
  // Calls f(id) for every node whose bucket meets the box.
  template <class F>
  void forEachNodeNear(double x0, double y0, double x1, double y1, F&& f) const {
    const int c0 = column(x0), c1 = column(x1), r0 = row(y0), r1 = row(y1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c)
        for (std::int32_t id : cells_[cell(c, r)]) f(id);
  }

 private:
  // Clamped before the conversion: a box may reach far beyond the filed nodes.
  int column(double x) const { return int(std::clamp(std::floor((x - x0_) * sx_), 0.0, double(cols_ - 1))); }
  int row(double y) const { return int(std::clamp(std::floor((y - y0_) * sy_), 0.0, double(rows_ - 1))); }
  std::size_t cell(int c, int r) const { return std::size_t(r) * std::size_t(cols_) + std::size_t(c); }

  double x0_, y0_, sx_, sy_;
  int cols_, rows_;
  std::vector<std::vector<std::int32_t>> cells_;
  std::vector<std::vector<std::int32_t>> edgeRows_;
  std::vector<std::uint32_t> stamps_;
  std::uint32_t tick_ = 0;
};

// Live nodes counted by their rank along the list when clipping began; removal keeps the order.
class Ranks {
 public:
  explicit Ranks(std::size_t count) : tree_(count + 1, 0), count_(count) {
    for (std::size_t k = 0; k < count; ++k) add(k, 1);
  }
  void retire(std::size_t rank) { add(rank, -1); }
  std::size_t size() const { return count_; }
  // Live ranks strictly between a and b going forward round the list (a != b).
  std::int64_t between(std::size_t a, std::size_t b) const {
    if (a < b) return prefix(b) - prefix(a + 1);
    return (prefix(count_) - prefix(a + 1)) + prefix(b);
  }

 private:
  void add(std::size_t rank, std::int64_t v) {
    for (std::size_t k = rank + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += v;
  }
  // Live ranks below `end`.
  std::int64_t prefix(std::size_t end) const {
    std::int64_t s = 0;
    for (std::size_t k = end; k > 0; k -= k & (~k + 1)) s += tree_[k];
    return s;
  }

  std::vector<std::int64_t> tree_;
  std::size_t count_;
};

}  // namespace smoke::ear_index
