// The value-range diagnostic: samples a float grid's index box on a lattice through the tree and
// prints what range of values its active voxels hold. Every offset followed is checked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_log.h"
#include "src/ae/vdb/nanovdb_reader.h"

using namespace nvdb_layout;
using nvdb_detail::childAt;
using nvdb_detail::rangeFits;
using nvdb_detail::rd;

namespace {

// Enough samples to see the data; a corrupt box must not turn the diagnostic into a hang.
constexpr int64_t kTargetSamples = 250000;
constexpr int64_t kMaxSamples = int64_t(1) << 24;

enum class Probe { Active, Inactive, Bad };

struct Walker {
  const uint8_t* p;
  uint64_t bound;
  uint64_t root;
  uint32_t tiles;
  // Root key -> first tile holding it; a hash lookup keeps many tiles from making every new key
  // a scan of the whole table.
  std::unordered_map<uint64_t, uint32_t> tileOfKey;
  uint64_t cachedKey = ~uint64_t(0);
  int64_t cachedTile = -1; // -1: no tile for the cached key

  Walker(const uint8_t* bytes, uint64_t size, uint64_t rootStart, uint32_t tileCount)
      : p(bytes), bound(size), root(rootStart), tiles(tileCount) {
    tileOfKey.reserve(tiles);
    for (uint32_t i = 0; i < tiles; ++i)
      tileOfKey.emplace(rd<uint64_t>(p, root + kRootHeaderSize + uint64_t(i) * kRootTileSize + kTileKey), i);
  }

  bool bit(uint64_t maskStart, uint32_t n) const {
    return (rd<uint64_t>(p, maskStart + 8 * (n >> 6)) >> (n & 63)) & 1u;
  }

  int64_t findTile(uint64_t key) {
    if (key == cachedKey) return cachedTile;
    cachedKey = key;
    const auto it = tileOfKey.find(key);
    cachedTile = it == tileOfKey.end() ? -1 : int64_t(it->second);
    return cachedTile;
  }

  // One internal level: a child node's start in `next`, or a tile's verdict.
  Probe internal(uint64_t node, uint32_t log2, uint32_t n, uint64_t childSize, uint64_t& next, float& value) const {
    const uint64_t entry = node + internalTable(log2) + uint64_t(n) * kInternalEntrySize;
    if (bit(node + internalChildMask(log2), n)) {
      return childAt(node, rd<int64_t>(p, entry), childSize, bound, next) ? Probe::Active : Probe::Bad;
    }
    next = 0;
    if (!bit(node + internalValueMask(log2), n)) return Probe::Inactive;
    value = rd<float>(p, entry);
    return Probe::Active;
  }

  Probe sample(int32_t x, int32_t y, int32_t z, float& value) {
    const int64_t t = findTile(rootKey(x, y, z));
    if (t < 0) return Probe::Inactive;
    const uint64_t tile = root + kRootHeaderSize + uint64_t(t) * kRootTileSize;
    const int64_t child = rd<int64_t>(p, tile + kTileChild);
    if (child == 0) {
      if (!rd<uint32_t>(p, tile + kTileState)) return Probe::Inactive;
      value = rd<float>(p, tile + kTileValue);
      return Probe::Active;
    }
    uint64_t upper = 0, lower = 0, leaf = 0;
    if (!childAt(root, child, kUpperSize, bound, upper)) return Probe::Bad;
    Probe r = internal(upper, kUpperLog2, upperIndex(x, y, z), kLowerSize, lower, value);
    if (r != Probe::Active || lower == 0) return r;
    r = internal(lower, kLowerLog2, lowerIndex(x, y, z), kLeafFloatSize, leaf, value);
    if (r != Probe::Active || leaf == 0) return r;
    const uint32_t n = leafIndex(x, y, z);
    if (!bit(leaf + kLeafValueMask, n)) return Probe::Inactive;
    value = rd<float>(p, leaf + kLeafValues + 4 * uint64_t(n));
    return Probe::Active;
  }
};

int strideFor(double voxels) {
  if (voxels <= double(kTargetSamples)) return 1;
  const double s = std::floor(std::cbrt(voxels / double(kTargetSamples)));
  return int(std::clamp(s, 1.0, 64.0));
}

void printRange(const GridValueRange& r, const char* label, const char* scaleName) {
  if (r.active == 0) {
    smoke::nvdb::logLine(logger::lvl::info, "[nvdb] %s range: NO ACTIVE samples found (stride=%d may be missing the data)\n", label, r.stride);
  } else {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: min=%.4f max=%.4f mean=%.4f (active samples=%d, inactive=%d, stride=%d)\n",
                 label, r.minimum, r.maximum, r.mean, r.active, r.inactive, r.stride);
    if (r.maximum > 0.0f && r.maximum < 0.5f)
      smoke::nvdb::logLine(logger::lvl::info, "[nvdb] HINT: %s max %.3f < 0.5 \xE2\x80\x94 bump '%s' to ~%.0f-%.0f for visible effect\n", label,
                   r.maximum, scaleName, 1.0 / r.maximum, 5.0 / r.maximum);
  }
  if (r.badOffsets > 0)
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: %d samples met node offsets outside the grid\n", label, r.badOffsets);
  if (r.truncated)
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: stopped after %lld samples\n", label, static_cast<long long>(kMaxSamples));
}

// Reads of a float grid at world points: each point goes through the grid's
// single-precision inverse map to the nearest voxel. Points where no active voxel is read 0.
std::vector<float> sampleFloatGrid(const uint8_t* p, const std::vector<std::array<float, 3>>& points) {
  std::vector<float> values(points.size(), 0.0f);
  const uint64_t bound = rd<uint64_t>(p, kGridSize);
  const uint64_t root = nvdb_detail::rootStart(p, bound);
  const nvdb_detail::BufferScope grid(p, bound);
  Walker w(p, bound, root, rd<uint32_t>(p, root + kRootTableSize));
  float inv[9], t[3];
  for (int i = 0; i < 9; ++i) inv[i] = rd<float>(p, kMapInvMatF + 4 * uint64_t(i));
  for (int i = 0; i < 3; ++i) t[i] = rd<float>(p, kMapVecF + 4 * uint64_t(i));
  for (std::size_t n = 0; n < points.size(); ++n) {
    int32_t idx[3];
    bool inside = true;
    for (int r = 0; r < 3; ++r) {
      double v = 0.0;
      for (int c = 0; c < 3; ++c) v += double(inv[3 * r + c]) * (double(points[n][c]) - t[c]);
      v = std::round(v);
      inside = inside && std::isfinite(v) && std::fabs(v) < 2.0e9;
      idx[r] = inside ? int32_t(v) : 0;
    }
    float v = 0.0f;
    if (inside && w.sample(idx[0], idx[1], idx[2], v) == Probe::Active && std::isfinite(v)) values[n] = v;
  }
  return values;
}

} // namespace

std::vector<float> sample_grid_at_world(const std::vector<uint32_t>& words,
                                        const std::vector<std::array<float, 3>>& points) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(words.data());
  const uint64_t size = uint64_t(words.size()) * 4;
  const nvdb_detail::BufferScope buffer(p, size);
  if (!nvdb_detail::hasGridMagic(p, size) || nvdb_detail::checkGridBuffer(p, size) != nullptr ||
      rd<uint32_t>(p, kGridType) != kTypeFloat)
    return {};
  return sampleFloatGrid(p, points);
}

GridValueRange dump_grid_value_range(const std::vector<uint32_t>& words, const char* label, const char* scaleName) {
  GridValueRange r;
  label = label ? label : "grid";
  scaleName = scaleName ? scaleName : "";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(words.data());
  const uint64_t size = uint64_t(words.size()) * 4;
  const nvdb_detail::BufferScope buffer(p, size);
  if (!nvdb_detail::hasGridMagic(p, size)) {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: skipped (not a grid)\n", label);
    return r;
  }
  if (const char* why = nvdb_detail::checkGridBuffer(p, size)) {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: skipped (%s)\n", label, why);
    return r;
  }
  r.gridType = rd<uint32_t>(p, kGridType);
  if (r.gridType != kTypeFloat) {
    smoke::nvdb::logLine(logger::lvl::debug, "[nvdb] %s range: skipped (grid_type=%u, FLOAT=%u)\n", label, r.gridType, kTypeFloat);
    return r;
  }
  r.measured = true;
  const uint64_t bound = rd<uint64_t>(p, kGridSize);
  const uint64_t root = nvdb_detail::rootStart(p, bound);
  const uint32_t tiles = rd<uint32_t>(p, root + kRootTableSize);

  int32_t lo[3], hi[3];
  double voxels = 1;
  bool empty = false;
  for (int a = 0; a < 3; ++a) {
    lo[a] = rd<int32_t>(p, root + kRootBBox + 4 * a);
    hi[a] = rd<int32_t>(p, root + kRootBBox + 12 + 4 * a);
    empty = empty || hi[a] < lo[a];
    voxels *= hi[a] >= lo[a] ? double(int64_t(hi[a]) - lo[a] + 1) : 0.0;
  }
  r.stride = strideFor(voxels);
  if (empty) {
    // A box empty along one axis holds no voxel; walking the other two axes would find none.
    printRange(r, label, scaleName);
    return r;
  }
  // The walk stays inside the grid's own bytes, not only inside the buffer that holds them.
  const nvdb_detail::BufferScope grid(p, bound);
  Walker w(p, bound, root, tiles);
  double sum = 0;
  float mn = std::numeric_limits<float>::max(), mx = -std::numeric_limits<float>::max();
  // Each loop level has its own budget of steps (the innermost one counts samples), so no level
  // of the lattice can run unbounded whatever the box.
  int64_t xSteps = 0, ySteps = 0, samples = 0;
  auto within = [&](int64_t& used) {
    if (++used > kMaxSamples) r.truncated = true;
    return !r.truncated;
  };
  for (int64_t x = lo[0]; x <= hi[0] && within(xSteps); x += r.stride)
    for (int64_t y = lo[1]; y <= hi[1] && within(ySteps); y += r.stride)
      for (int64_t z = lo[2]; z <= hi[2] && within(samples); z += r.stride) {
        float v = 0;
        switch (w.sample(int32_t(x), int32_t(y), int32_t(z), v)) {
        case Probe::Active:
          mn = std::min(mn, v);
          mx = std::max(mx, v);
          sum += v;
          ++r.active;
          break;
        case Probe::Inactive: ++r.inactive; break;
        case Probe::Bad: ++r.badOffsets; break;
        }
      }
  if (r.active > 0) {
    r.minimum = mn;
    r.maximum = mx;
    r.mean = float(sum / r.active);
  }
  printRange(r, label, scaleName);
  return r;
}

void nanovdb_dump_density_range(const NanoVdbGrid& grid) {
  if (!grid.loaded) return;
  dump_grid_value_range(grid.densityWords, "density", "Smoke scale");
  if (grid.hasTemperature) dump_grid_value_range(grid.temperatureWords, "temperature", "Temp scale");
}
