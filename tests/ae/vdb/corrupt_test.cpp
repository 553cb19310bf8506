// Damaged files and buffers: every load, probe, walk and rewrite must stay inside its buffer
// (run under AddressSanitizer to see a stray read).
#include <gtest/gtest.h>

#include <random>

#include "nvdb_writer.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"

using namespace nvdb_layout;
using namespace nvdbw;

namespace {

// Whatever a damaged load produced must be usable by the later steps.
void exercise(NanoVdbGrid& g) {
  float lo[3], hi[3];
  nanovdb_probe_world_bbox(g, lo, hi);
  nanovdb_probe_temp_world_bbox(g, lo, hi);
  nanovdb_probe_flames_world_bbox(g, lo, hi);
  const float c[3] = {1, 2, 3}, r[3] = {10, 20, 30};
  nanovdb_apply_world_xform(g, 2.0f, c, c, nullptr, nullptr, 1, r);
}

// Loads the bytes as a file; `loaded` receives the density words as the load left them.
bool loadBytes(const TempDir& dir, const std::vector<uint8_t>& bytes, NanoVdbGrid& g,
               std::vector<uint32_t>* loaded = nullptr) {
  writeFile(dir / "bad.nvdb", bytes);
  char msg[80];
  const bool ok = nanovdb_load((dir / "bad.nvdb").c_str(), g, msg, sizeof msg);
  EXPECT_EQ(ok, g.loaded);
  EXPECT_EQ(ok, !g.densityWords.empty());
  if (loaded) *loaded = g.densityWords;
  exercise(g);
  return ok;
}

FileGrid small(const std::string& name, int n) {
  GridSpec s;
  s.name = name;
  for (int x = 0; x < n; ++x) s.voxels.push_back({x * 9, x, -x, 0.1f * float(x + 1)});
  return fileGrid(s);
}

// Offsets of the header fields of every segment and grid in a file made by segmentPerGrid.
std::vector<uint64_t> boundaries(const std::vector<FileGrid>& grids) {
  std::vector<uint64_t> at;
  uint64_t pos = 0;
  for (const FileGrid& g : grids) {
    for (uint64_t f : {uint64_t(0), kFileGridCount, kFileHeaderSize, kFileHeaderSize + kMetaNameSize,
                       kFileHeaderSize + kMetaSize})
      at.push_back(pos + f);
    const uint64_t grid = pos + kFileHeaderSize + kMetaSize + g.name.size() + 1;
    for (uint64_t f : {uint64_t(0), kGridSize, kMapMatF, kMapEnd, kGridHeaderSize, kTreeRootOffsetAbs, kGridAndTreeSize,
                       kGridAndTreeSize + kRootHeaderSize, kGridAndTreeSize + kRootHeaderSize + kRootTileSize})
      at.push_back(grid + f);
    pos = grid + g.buffer.size();
    at.push_back(pos - 1);
    at.push_back(pos);
  }
  return at;
}

} // namespace

TEST(NanoVdbCorrupt, TruncatedAtEveryHeaderBoundary) {
  TempDir dir;
  const std::vector<FileGrid> grids = {small("density", 3), small("temperature", 2), small("flames", 4)};
  const auto whole = segmentPerGrid(grids);
  for (uint64_t cut : boundaries(grids)) {
    for (uint64_t len : {cut, cut + 1, cut + 7}) {
      if (len > whole.size()) continue;
      SCOPED_TRACE(len);
      NanoVdbGrid g;
      std::vector<uint32_t> words;
      const bool ok = loadBytes(dir, std::vector<uint8_t>(whole.begin(), whole.begin() + long(len)), g, &words);
      // Only a cut between segments (a few stray bytes after it are not read) leaves a loadable file.
      if (ok) {
        EXPECT_EQ(toBytes(words), grids[0].buffer);
      }
    }
  }
}

TEST(NanoVdbCorrupt, ForgedOffsetsAndCountsAreRefusedOrContained) {
  TempDir dir;
  const FileGrid d = small("density", 5);
  const auto whole = segment({d});
  const uint64_t grid = kFileHeaderSize + kMetaSize + d.name.size() + 1;
  const uint64_t root = grid + kGridAndTreeSize;
  const uint64_t tile = root + kRootHeaderSize;
  const uint64_t upper = grid + kTree + uint64_t(get<int64_t>(d.buffer, kTree + 16));
  const uint64_t lower = grid + kTree + uint64_t(get<int64_t>(d.buffer, kTree + 8));
  struct Field {
    uint64_t at;
    int bytes;
  };
  const Field fields[] = {
      {kFileGridCount, 2},
      {kFileHeaderSize + kMetaGridSize, 8},
      {kFileHeaderSize + kMetaNameSize, 4},
      {grid + kGridSize, 8},
      {grid + kTree + kTreeNodeOffset, 8},
      {grid + kTree + kTreeNodeOffset + 8, 8},
      {grid + kTree + kTreeNodeOffset + 16, 8},
      {grid + kTreeRootOffsetAbs, 8},
      {grid + kTree + kTreeNodeCount, 4},
      {root + kRootBBox, 4},
      {root + kRootBBox + 12, 4},
      {root + kRootTableSize, 4},
      {tile + kTileKey, 8},
      {tile + kTileChild, 8},
      {upper + internalChildMask(kUpperLog2), 8},
      {upper + internalTable(kUpperLog2), 8},
      {lower + internalTable(kLowerLog2), 8},
  };
  const uint64_t values[] = {0, 1, 8, 672, 0x7fffffff, 0xffffffff, 0x8000000000000000ull, ~uint64_t(0),
                             ~uint64_t(0) - 100, uint64_t(whole.size()), uint64_t(whole.size()) - 8};
  for (const Field& f : fields) {
    for (uint64_t v : values) {
      SCOPED_TRACE(testing::Message() << "field at " << f.at << " = " << v);
      auto b = whole;
      for (int i = 0; i < f.bytes; ++i) b[f.at + i] = uint8_t(v >> (8 * i));
      NanoVdbGrid g;
      loadBytes(dir, b, g);
    }
  }
}

TEST(NanoVdbCorrupt, WalkReportsChildOffsetsOutsideTheGrid) {
  // The load checks the tree's headers; offsets inside the nodes are the walk's to check.
  NanoVdbGrid sphere; // one node per level, each the first child of its parent
  nanovdb_make_test_sphere(sphere, 4.0f);
  auto b = toBytes(sphere.densityWords);
  const uint64_t upper = kTree + uint64_t(get<int64_t>(b, kTree + 16));
  put<int64_t>(b, upper + internalTable(kUpperLog2), int64_t(1) << 40);
  const GridValueRange r = dump_grid_value_range(toWords(b), "density", "Smoke scale");
  EXPECT_TRUE(r.measured);
  EXPECT_GT(r.badOffsets, 0);
  EXPECT_EQ(r.active, 0);
}

TEST(NanoVdbCorrupt, RandomByteFlipsInBuffers) {
  std::mt19937 rng(20240611);
  const auto base = small("density", 6).buffer;
  // Most of a grid is its upper node's table; aim half of the flips at the headers and nodes.
  std::uniform_int_distribution<uint64_t> anywhere(0, base.size() - 1), head(0, 2048);
  for (int round = 0; round < 400; ++round) {
    auto b = base;
    for (int k = 0; k < 4; ++k) {
      const uint64_t at = (k % 2) ? anywhere(rng) : head(rng);
      b[at] ^= uint8_t(1u << (rng() % 8));
    }
    auto w = toWords(b);
    dump_grid_value_range(w, "density", "Smoke scale");
    float lo[3], hi[3];
    probe_words_world_bbox(w, lo, hi);
    const float c[3] = {0, 0, 0};
    patch_grid_xform(w, 1.5f, c, c, 1, c);
  }
}

TEST(NanoVdbCorrupt, RandomByteFlipsInFiles) {
  TempDir dir;
  std::mt19937 rng(77);
  const std::vector<FileGrid> grids = {small("density", 2), small("heat", 3)};
  const auto whole = segmentPerGrid(grids);
  const auto marks = boundaries(grids);
  for (int round = 0; round < 150; ++round) {
    auto b = whole;
    for (int k = 0; k < 3; ++k) {
      const uint64_t at = std::min<uint64_t>(marks[rng() % marks.size()] + rng() % 16, b.size() - 1);
      b[at] ^= uint8_t(1u << (rng() % 8));
    }
    NanoVdbGrid g;
    loadBytes(dir, b, g);
  }
}

TEST(NanoVdbCorrupt, ValueWalkEndsOnEmptyAndHugeRootBoxes) {
  // An empty axis used to leave the other two axes walking up to 2^64 positions.
  struct Case {
    const char* name;
    int32_t lo[3], hi[3];
    bool truncated;
  };
  const Case cases[] = {
      {"empty z", {INT32_MIN, INT32_MIN, 5}, {INT32_MAX, INT32_MAX, 4}, false},
      {"empty x", {1, INT32_MIN, INT32_MIN}, {0, INT32_MAX, INT32_MAX}, false},
      {"all empty", {1, 1, 1}, {0, 0, 0}, false},
      {"whole index space", {INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GridValueRange r = dump_grid_value_range(toWords(tileGrid({{0, 0, 0, 0.5f}}, c.lo, c.hi)), "density", "Smoke scale");
    EXPECT_TRUE(r.measured);
    EXPECT_EQ(r.truncated, c.truncated);
    if (!c.truncated) {
      EXPECT_EQ(r.active + r.inactive + r.badOffsets, 0);
    }
    EXPECT_LE(int64_t(r.active) + r.inactive + r.badOffsets, int64_t(1) << 24);
  }
}

TEST(NanoVdbCorrupt, ValueWalkFindsTilesAmongManyKeys) {
  // Twenty thousand root tiles along x; the first tile of a key wins, as in a table scan.
  std::vector<ValueTile> tiles;
  constexpr int kTiles = 20000;
  for (int i = 0; i < kTiles; ++i) tiles.push_back({i, 0, 0, 0.1f * float(1 + i % 7), i % 5 != 4});
  tiles.push_back({3, 0, 0, 9.0f}); // same key as tile 3: never read
  const int32_t lo[3] = {0, 0, 0}, hi[3] = {kTiles * 4096 - 1, 0, 0};
  const GridValueRange r = dump_grid_value_range(toWords(tileGrid(tiles, lo, hi)), "density", "Smoke scale");
  ASSERT_TRUE(r.measured);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.badOffsets, 0);
  const int64_t points = (int64_t(hi[0]) / r.stride) + 1;
  EXPECT_EQ(int64_t(r.active) + r.inactive, points);
  EXPECT_NEAR(double(r.inactive) / double(points), 0.2, 0.01);
  EXPECT_FLOAT_EQ(r.minimum, 0.1f);
  EXPECT_FLOAT_EQ(r.maximum, 0.7f);
}
