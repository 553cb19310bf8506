// Building the ear clipper's node grid and the bridge grid of hole edges.
#include "src/ae/scene/ear_index.h"

namespace smoke::ear_index {

// Files nodes into buckets over a box, about one bucket per two nodes. Grid::build sorts all ids
// at once into one flat array and resets the live flags and the late list, so it must run before
// addLate or retire; BridgeGrid starts empty and grows by one node or edge at a time. In both,
// origin, scale and counts must be set before row or column is called.
void Grid::build(const std::vector<std::int32_t>& ids, const std::vector<double>& xs, const std::vector<double>& ys,
                 std::size_t idCount) {
  double x1 = x0_ = xs.empty() ? 0 : xs.front(), y1 = y0_ = ys.empty() ? 0 : ys.front();
  for (std::size_t k = 0; k < xs.size(); ++k) {
    x0_ = std::min(x0_, xs[k]);
    x1 = std::max(x1, xs[k]);
    y0_ = std::min(y0_, ys[k]);
    y1 = std::max(y1, ys[k]);
  }
  // The tiny minimum keeps the divisions below defined when all nodes share an x or a y.
  const double w = std::max(x1 - x0_, 1e-9), h = std::max(y1 - y0_, 1e-9);
  const double cells = std::max(1.0, double(ids.size()) / 2);
  // 200 nodes in a 40 x 10 box give 100 cells of side 2, so 20 columns and 5 rows.
  const double side = std::sqrt(w * h / cells);
  cols_ = int(std::clamp(w / side, 1.0, 1024.0));
  rows_ = int(std::clamp(h / side, 1.0, 1024.0));
  sx_ = cols_ / w;
  sy_ = rows_ / h;

  live_.assign(idCount, 0);
  late_.clear();
  std::vector<std::uint32_t> cellOf(ids.size());
  starts_.assign(std::size_t(cols_) * std::size_t(rows_) + 1, 0);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    cellOf[k] = std::uint32_t(row(ys[k]) * cols_ + column(xs[k]));
    ++starts_[cellOf[k] + 1];
    live_[std::size_t(ids[k])] = 1;
  }
  // Turns counts into offsets: buckets of 2, 0 and 3 nodes give 0, 2, 2, 5.
  for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
  members_.assign(ids.size(), 0);
  // Write positions are a copy, because starts_ must keep the bucket bounds for searches.
  std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
  for (std::size_t k = 0; k < ids.size(); ++k) members_[fill[cellOf[k]]++] = ids[k];
}

BridgeGrid::BridgeGrid(double x0, double y0, double x1, double y1, std::size_t nodes) : x0_(x0), y0_(y0) {
  const double w = std::max(x1 - x0, 1e-9), h = std::max(y1 - y0, 1e-9);
  const double side = std::sqrt(w * h / std::max(1.0, double(nodes) / 2));
  cols_ = int(std::clamp(w / side, 1.0, 1024.0));
  rows_ = int(std::clamp(h / side, 1.0, 1024.0));
  sx_ = cols_ / w;
  sy_ = rows_ / h;
  cells_.resize(std::size_t(cols_) * std::size_t(rows_));
  edgeRows_.resize(std::size_t(rows_));
}

void BridgeGrid::addEdge(std::int32_t id, double ya, double yb) {
  // The ends may come in either order. The id is filed under each row it spans, so a lookup reads
  // just one row.
  const int r0 = row(std::min(ya, yb)), r1 = row(std::max(ya, yb));
  for (int r = r0; r <= r1; ++r) edgeRows_[std::size_t(r)].push_back(id);
}

}  // namespace smoke::ear_index
