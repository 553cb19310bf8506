// Damaged files and buffers: a damaged file is refused with a reason that says so, or what it
// holds is used; either way every load, probe, walk and rewrite stays inside its buffer. The
// reader's accessors refuse and count an access outside the buffer a step works on, so a
// missing check fails these tests in every build (and AddressSanitizer sees the rest).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/scratch_folder.h"

using namespace nvdb_layout;
using namespace nvdbw;

namespace {

using nvdb_detail::refusedAccesses;

// Whatever a damaged load produced must be usable by the later steps.
void exercise(NanoVdbGrid& g) {
  float lo[3], hi[3];
  nanovdb_probe_world_bbox(g, lo, hi);
  nanovdb_probe_temp_world_bbox(g, lo, hi);
  nanovdb_probe_flames_world_bbox(g, lo, hi);
  const float c[3] = {1, 2, 3}, r[3] = {10, 20, 30};
  nanovdb_apply_world_xform(g, 2.0f, c, c, nullptr, nullptr, 1, r);
}

// The statuses of a file refused for what it holds (never a read failure, never "loaded").
bool refusedAsDamaged(const std::string& status) {
  for (const char* reason : {"a damaged NanoVDB file (", "not a NanoVDB file", "a NanoVDB file without grids",
                             "a NanoVDB file stored compressed", "the file is empty"})
    if (status.starts_with(reason)) return true;
  return status.starts_with("all ") && status.find(" grids of the file are empty") != std::string::npos;
}

struct Outcome {
  bool ok;
  std::string status;
};

// Loads the bytes as a file; `loaded` receives the density words as the load left them. The
// load is refused as damaged or loads, and neither it nor the steps after it read outside.
Outcome loadBytes(const testsupport::ScratchFolder& dir, const std::vector<uint8_t>& bytes, NanoVdbGrid& g,
                  std::vector<uint32_t>* loaded = nullptr) {
  writeFile(dir / "bad.nvdb", bytes);
  char msg[128];
  const uint64_t refused = refusedAccesses();
  const bool ok = nanovdb_load((dir / "bad.nvdb").c_str(), g, msg, sizeof msg);
  EXPECT_EQ(ok, g.loaded);
  EXPECT_EQ(ok, !g.densityWords.empty());
  if (ok) {
    EXPECT_TRUE(std::string(msg).starts_with("loaded ")) << msg;
  } else {
    EXPECT_TRUE(refusedAsDamaged(msg)) << msg;
  }
  if (loaded) *loaded = g.densityWords;
  exercise(g);
  EXPECT_EQ(refusedAccesses(), refused) << "accesses outside the buffer; status: " << msg;
  return {ok, msg};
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
    for (uint64_t f :
         {uint64_t(0), kFileGridCount, kFileHeaderSize, kFileHeaderSize + kMetaNameSize, kFileHeaderSize + kMetaSize})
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

}  // namespace

TEST(NanoVdbCorrupt, TruncatedAtEveryHeaderBoundary) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  const std::vector<FileGrid> grids = {small("density", 3), small("temperature", 2), small("flames", 4)};
  const auto whole = segmentPerGrid(grids);
  for (uint64_t cut : boundaries(grids)) {
    for (uint64_t len : {cut, cut + 1, cut + 7}) {
      if (len > whole.size()) continue;
      SCOPED_TRACE(len);
      NanoVdbGrid g;
      std::vector<uint32_t> words;
      const bool ok = loadBytes(dir, std::vector<uint8_t>(whole.begin(), whole.begin() + long(len)), g, &words).ok;
      // Only a cut between segments (a few stray bytes after it are not read) leaves a loadable file.
      if (ok) {
        EXPECT_EQ(toBytes(words), grids[0].buffer);
      }
    }
  }
}

TEST(NanoVdbCorrupt, ForgedOffsetsAndCountsAreRefusedOrContained) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  const FileGrid d = small("density", 5);
  const auto whole = segment({d});
  const uint64_t grid = kFileHeaderSize + kMetaSize + d.name.size() + 1;
  const uint64_t root = grid + kGridAndTreeSize;
  const uint64_t tile = root + kRootHeaderSize;
  const uint64_t upper = grid + kTree + uint64_t(get<int64_t>(d.buffer, kTree + 16));
  const uint64_t lower = grid + kTree + uint64_t(get<int64_t>(d.buffer, kTree + 8));
  // refusedWhenFar: a size, count or offset the load checks; pointing at or past the file's
  // end (or, for an offset, back into the headers) it must refuse the file as damaged. The
  // others are the walk's to contain.
  struct Field {
    uint64_t at;
    int bytes;
    bool refusedWhenFar;
  };
  const Field fields[] = {
      {kFileGridCount, 2, false},
      {kFileHeaderSize + kMetaGridSize, 8, true},
      {kFileHeaderSize + kMetaNameSize, 4, true},
      {grid + kGridSize, 8, true},
      {grid + kTree + kTreeNodeOffset, 8, true},
      {grid + kTree + kTreeNodeOffset + 8, 8, true},
      {grid + kTree + kTreeNodeOffset + 16, 8, true},
      {grid + kTreeRootOffsetAbs, 8, true},
      {grid + kTree + kTreeNodeCount, 4, false},
      {root + kRootBBox, 4, false},
      {root + kRootBBox + 12, 4, false},
      {root + kRootTableSize, 4, true},
      {tile + kTileKey, 8, false},
      {tile + kTileChild, 8, false},
      {upper + internalChildMask(kUpperLog2), 8, false},
      {upper + internalTable(kUpperLog2), 8, false},
      {lower + internalTable(kLowerLog2), 8, false},
  };
  const uint64_t values[] = {0,
                             1,
                             8,
                             672,
                             0x7fffffff,
                             0xffffffff,
                             0x8000000000000000ull,
                             ~uint64_t(0),
                             ~uint64_t(0) - 100,
                             uint64_t(whole.size()),
                             uint64_t(whole.size()) - 8};
  for (const Field& f : fields) {
    for (uint64_t v : values) {
      SCOPED_TRACE(testing::Message() << "field at " << f.at << " = " << v);
      auto b = whole;
      for (int i = 0; i < f.bytes; ++i) b[f.at + i] = uint8_t(v >> (8 * i));
      NanoVdbGrid g;
      const Outcome o = loadBytes(dir, b, g);
      const uint64_t stored = f.bytes == 8 ? v : v & ((uint64_t(1) << (8 * f.bytes)) - 1);
      if (f.refusedWhenFar && stored >= whole.size()) {
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.status.starts_with("a damaged NanoVDB file (")) << o.status;
      }
    }
  }
}

TEST(NanoVdbCorrupt, WalkReportsChildOffsetsOutsideTheGrid) {
  // The load checks the tree's headers; offsets inside the nodes are the walk's to check.
  NanoVdbGrid sphere;  // one node per level, each the first child of its parent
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
    const uint64_t refused = refusedAccesses();
    const GridValueRange r = dump_grid_value_range(w, "density", "Smoke scale");
    EXPECT_LE(int64_t(r.active) + r.inactive + r.badOffsets, int64_t(1) << 24);
    float lo[3], hi[3];
    if (probe_words_world_bbox(w, lo, hi)) {
      for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(lo[a]) && std::isfinite(hi[a]) && lo[a] <= hi[a]);
    }
    const float c[3] = {0, 0, 0};
    EXPECT_TRUE(patch_grid_xform(w, 1.5f, c, c, 1, c)) << "the map lies inside every grid buffer";
    EXPECT_EQ(w.size(), base.size() / 4) << "the rewrite never resizes a grid";
    EXPECT_EQ(refusedAccesses(), refused) << "round " << round;
  }
}

TEST(NanoVdbCorrupt, RandomByteFlipsInFiles) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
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

// The seam the tests above count through: an access past the scoped buffer, before it, or with
// an offset that would wrap is refused and counted; a write so refused leaves the bytes alone.
TEST(NanoVdbCorrupt, AccessesOutsideTheScopedBufferAreRefusedAndCounted) {
  std::vector<uint8_t> bytes(32, 0x11);
  const uint8_t* p = bytes.data() + 8;
  const nvdb_detail::BufferScope whole(bytes.data(), bytes.size());
  const nvdb_detail::BufferScope inner(p, 16);
  const uint64_t start = refusedAccesses();
  EXPECT_EQ(nvdb_detail::rd<uint32_t>(p, 12), 0x11111111u);
  EXPECT_EQ(refusedAccesses(), start);
  struct Case {
    const char* what;
    const uint8_t* at;
    uint64_t off;
  };
  const Case cases[] = {{"last byte past the end", p, 13},
                        {"at the end", p, 16},
                        {"before the start", p - 4, 0},
                        {"wrapping offset", p, ~uint64_t(0) - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = refusedAccesses();
    EXPECT_EQ(nvdb_detail::rd<uint32_t>(c.at, c.off), 0u);
    EXPECT_EQ(refusedAccesses(), before + 1);
  }
  nvdb_detail::wr<uint32_t>(bytes.data() + 8, 14, 0);
  EXPECT_EQ(bytes[22], 0x11) << "a refused write leaves the buffer alone";
  {
    const nvdb_detail::BufferScope narrower(p, 4);
    EXPECT_EQ(nvdb_detail::rd<uint32_t>(p, 4), 0u);
  }
  EXPECT_EQ(nvdb_detail::rd<uint32_t>(p, 4), 0x11111111u) << "the outer scope is back";
  EXPECT_EQ(refusedAccesses(), start + 6);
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
    const GridValueRange r =
        dump_grid_value_range(toWords(tileGrid({{0, 0, 0, 0.5f}}, c.lo, c.hi)), "density", "Smoke scale");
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
  tiles.push_back({3, 0, 0, 9.0f});  // same key as tile 3: never read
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
