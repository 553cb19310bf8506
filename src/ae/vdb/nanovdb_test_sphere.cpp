// A procedural NanoVDB grid: one node per tree level and one leaf at the origin, holding a
// Gaussian octant of a sphere. Gives the emitter and the reader a volume without a file.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_xform.h"

using namespace nvdb_layout;
using nvdb_detail::wr;

namespace {

// Builds a complete grid in one zeroed buffer, with the root and its single tile, the upper node,
// the lower node and the leaf back to back after the grid and tree headers. The voxel loop fills
// the leaf and gathers one Stats, which is then copied into every level, so it must finish before
// the headers are written. Fields left unwritten rely on the buffer being zero.
constexpr uint64_t kRoot = kGridAndTreeSize;
constexpr uint64_t kUpper = kRoot + kRootHeaderSize + kRootTileSize;
constexpr uint64_t kLower = kUpper + kUpperSize;
constexpr uint64_t kLeaf = kLower + kLowerSize;
constexpr uint64_t kTotal = kLeaf + kLeafFloatSize;
static_assert(kTotal % 32 == 0);

// Until a voxel is added the box is inverted (low above high), which the value-range diagnostic
// takes as empty.
struct Stats {
  int32_t lo[3] = {INT_MAX, INT_MAX, INT_MAX};
  int32_t hi[3] = {INT_MIN, INT_MIN, INT_MIN};
  float mn = 0, mx = 0;
  double sum = 0, sumSq = 0;
  uint64_t count = 0;
  void add(int32_t x, int32_t y, int32_t z, float v) {
    const int32_t c[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
    // The first value seeds both extremes; otherwise the initial 0 would remain the minimum of
    // all-positive data.
    mn = count ? std::min(mn, v) : v;
    mx = count ? std::max(mx, v) : v;
    sum += v;
    sumSq += double(v) * v;
    ++count;
  }
  float avg() const { return count ? float(sum / double(count)) : 0.0f; }
  float dev() const {
    if (!count) return 0.0f;
    const double m = sum / double(count);
    // Rounding can push the variance slightly below zero, and the clamp keeps the root from giving
    // NaN. Values 1 and 0.5 give 0.625 - 0.5625 = 0.0625, so 0.25.
    return float(std::sqrt(std::max(0.0, sumSq / double(count) - m * m)));
  }
};

void writeBox(uint8_t* p, uint64_t at, const Stats& s) {
  for (int a = 0; a < 3; ++a) {
    wr<int32_t>(p, at + 4 * a, s.lo[a]);
    wr<int32_t>(p, at + 12 + 4 * a, s.hi[a]);
  }
}

void writeStats(uint8_t* p, uint64_t at, const Stats& s) {
  wr<float>(p, at, s.mn);
  wr<float>(p, at + 4, s.mx);
  wr<float>(p, at + 8, s.avg());
  wr<float>(p, at + 12, s.dev());
}

// Bits count from the lowest of each byte: n = 10 sets bit 2 of byte 1. Bits are only ever set, so
// the mask must start at zero.
void setBit(uint8_t* p, uint64_t maskStart, uint32_t n) { p[maskStart + n / 8] |= uint8_t(1u << (n % 8)); }

void writeGridHeader(uint8_t* p, const Stats& s) {
  wr<uint64_t>(p, kGridMagic, kMagicGrid);
  wr<uint64_t>(p, kGridChecksum, ~uint64_t(0)); // no checksum
  wr<uint32_t>(p, kGridVersion, kWriteVersion);
  wr<uint32_t>(p, kGridFlags, kGridFlagHasBBox | kGridFlagHasMinMax | kGridFlagBreadthFirst);
  wr<uint32_t>(p, kGridIndex, 0);
  wr<uint32_t>(p, kGridCount, 1);
  wr<uint64_t>(p, kGridSize, kTotal);
  // No terminator is copied; the zeroed buffer supplies it.
  std::memcpy(p + kGridName, "smoke", 5);
  for (int i = 0; i < 3; ++i) {
    // Elements 0, 4 and 8 are the diagonal, making the map an identity: world and index
    // coordinates agree.
    wr<float>(p, kMapMatF + 4 * (4 * i), 1.0f);
    wr<float>(p, kMapInvMatF + 4 * (4 * i), 1.0f);
    wr<double>(p, kMapMatD + 8 * (4 * i), 1.0);
    wr<double>(p, kMapInvMatD + 8 * (4 * i), 1.0);
    wr<double>(p, kGridVoxelSize + 8 * i, 1.0);
    wr<double>(p, kGridWorldBBox + 8 * i, s.count ? double(s.lo[i]) : 0.0);
    // The world box reaches the far side of the last voxel, so index 7 ends at 8.0.
    wr<double>(p, kGridWorldBBox + 24 + 8 * i, s.count ? double(s.hi[i]) + 1.0 : 0.0);
  }
  wr<float>(p, kMapTaperF, 1.0f);
  wr<double>(p, kMapTaperD, 1.0);
  wr<uint32_t>(p, kGridClass, kClassFogVolume);
  wr<uint32_t>(p, kGridType, kTypeFloat);
}

void writeTree(uint8_t* p, const Stats& s) {
  // Tree offsets run from leaf up to root and count from the tree's start, whereas child offsets
  // below count from the node that holds them.
  const int64_t offsets[4] = {int64_t(kLeaf - kTree), int64_t(kLower - kTree), int64_t(kUpper - kTree),
                              int64_t(kRoot - kTree)};
  for (int i = 0; i < 4; ++i) wr<int64_t>(p, kTree + kTreeNodeOffset + 8 * i, offsets[i]);
  for (int i = 0; i < 3; ++i) wr<uint32_t>(p, kTree + kTreeNodeCount + 4 * i, 1);
  wr<uint64_t>(p, kTree + kTreeVoxelCount, s.count);

  writeBox(p, kRoot + kRootBBox, s);
  wr<uint32_t>(p, kRoot + kRootTableSize, 1);
  writeStats(p, kRoot + kRootMinimum, s);
  const uint64_t tile = kRoot + kRootHeaderSize;
  wr<uint64_t>(p, tile + kTileKey, rootKey(0, 0, 0));
  wr<int64_t>(p, tile + kTileChild, int64_t(kUpper - kRoot));

  // One upper and one lower node, each with its first slot pointing at the next level.
  const struct { uint64_t at; uint32_t log2; uint64_t child; } internals[2] = {
      {kUpper, kUpperLog2, kLower}, {kLower, kLowerLog2, kLeaf}};
  for (const auto& n : internals) {
    writeBox(p, n.at, s);
    // Voxels span 0 to 7 on each axis, so slot 0 is the one in use and its entry sits at the
    // table's start.
    setBit(p, n.at + internalChildMask(n.log2), 0);
    writeStats(p, n.at + internalStats(n.log2), s);
    wr<int64_t>(p, n.at + internalTable(n.log2), int64_t(n.child - n.at));
  }
}

} // namespace

// Only `densityWords`, `path` and `loaded` are written; the other members keep what the caller
// had. A radius of 0 gives a valid grid without active voxels.
void nanovdb_make_test_sphere(NanoVdbGrid& grid, float radius) {
  grid.densityWords.assign(kTotal / 4, 0);
  uint8_t* p = reinterpret_cast<uint8_t*>(grid.densityWords.data());
  const float r2 = radius * radius;
  Stats s;
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t z = 0; z < 8; ++z) {
        const float d2 = float(x * x + y * y + z * z);
        // The negated test also skips every voxel when the radius is NaN.
        if (!(d2 < r2)) continue;
        // The value is 1 at the origin and nears exp(-2), about 0.135, at the surface. With radius
        // 4, a squared distance of 4 gives exp(-4/8), about 0.61.
        const float v = std::exp(-d2 / (r2 / 2.0f));
        const uint32_t n = leafIndex(x, y, z);
        setBit(p, kLeaf + kLeafValueMask, n);
        wr<float>(p, kLeaf + kLeafValues + 4 * n, v);
        s.add(x, y, z, v);
      }
  // With no voxels the box still holds its INT_MAX and INT_MIN seeds, whose difference would
  // overflow.
  if (s.count) {
    for (int a = 0; a < 3; ++a) p[kLeaf + kLeafBBoxDif + a] = uint8_t(s.hi[a] - s.lo[a]);
    for (int a = 0; a < 3; ++a) wr<int32_t>(p, kLeaf + kLeafBBoxMin + 4 * a, s.lo[a]);
    p[kLeaf + kLeafFlags] = 2; // has a box
  }
  writeStats(p, kLeaf + kLeafStats, s);
  writeGridHeader(p, s);
  writeTree(p, s);
  grid.path = "<procedural sphere>";
  grid.loaded = true;
}
