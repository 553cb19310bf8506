// Which grids of a file become density, temperature and flame mask, in files of one segment, of
// one segment per grid (as the format's tools write several grids) and of the older layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/scratch_folder.h"

using namespace nvdb_layout;
using namespace nvdbw;

namespace {

// One grid of a case, in file order. `voxels` is the count its record will claim, and `codec` goes
// into the record only, not into the segment header.
struct GridIn {
  const char* name;
  int voxels;  // also makes every buffer distinct
  uint16_t codec = 0;
};

// The three expected names must match grids of the same case exactly, including upper and lower
// case, because named() looks them up that way.
struct ChoiceCase {
  const char* label;
  std::vector<GridIn> grids;
  const char* density;
  const char* temperature;  // "" = none
  const char* flames;       // "" = none
};

// Order within a case matters: several cases differ only in which grid comes first, or put the
// expected pick after other candidates to show that the name outweighs the position.
const ChoiceCase kChoices[] = {
    {"density and flames: flames is the temperature", {{"density", 3}, {"flames", 4}}, "density", "flames", ""},
    {"empty smoke grid stands aside", {{"smoke", 0}, {"vel", 5}}, "vel", "", ""},
    {"heat beats temp", {{"density", 2}, {"temp", 3}, {"heat", 4}}, "density", "heat", ""},
    {"heat beats temp in either order", {{"density", 2}, {"heat", 3}, {"temp", 4}}, "density", "heat", ""},
    {"hottest grid is also the density pick", {{"heat", 3}, {"temp", 4}}, "heat", "", ""},
    {"equal scores: first wins",
     {{"density", 2}, {"Temperature", 3}, {"temperature", 4}},
     "density",
     "Temperature",
     ""},
    {"lone temperature grid is density only", {{"temperature", 6}}, "temperature", "", ""},
    {"all three", {{"temperature", 2}, {"flames", 3}, {"density", 4}}, "density", "temperature", "flames"},
    {"named density after others", {{"vel", 2}, {"Smoke", 3}, {"Temp", 4}}, "Smoke", "Temp", ""},
    {"compressed grid is skipped but kept in place", {{"density", 2, 1}, {"fog", 3}, {"HEAT", 4}}, "fog", "HEAT", ""},
    {"unnamed grids: first with voxels", {{"a", 0}, {"b", 2}, {"c", 3}}, "b", "", ""},
};

std::vector<FileGrid> gridsOf(const ChoiceCase& c) {
  std::vector<FileGrid> out;
  for (const GridIn& g : c.grids) {
    // A grid listed with 0 voxels is still built with one, and only the count is then set to 0.
    // Its buffer is therefore complete, and it is the record that calls it empty.
    FileGrid f = simpleGrid(g.name, g.voxels == 0 ? 1 : g.voxels);
    f.voxelCount = uint64_t(g.voxels);
    f.codec = g.codec;
    out.push_back(f);
  }
  return out;
}

// Returns a pointer into `grids`, or null if no name matches. The callers dereference it
// unchecked, so a misspelt name in kChoices would crash the test rather than fail it.
const FileGrid* named(const std::vector<FileGrid>& grids, const char* name) {
  for (const FileGrid& g : grids)
    if (g.name == name) return &g;
  return nullptr;
}

// Compares whole buffers as well as names, which shows that the words came from the right grid and
// were not altered. The ASSERT leaves only this helper; the calling loop goes on with the next
// layout.
void expectChoice(const ChoiceCase& c, const std::vector<FileGrid>& grids, const NanoVdbGrid& g) {
  ASSERT_TRUE(g.loaded);
  EXPECT_EQ(g.densityName, c.density);
  EXPECT_EQ(toBytes(g.densityWords), named(grids, c.density)->buffer);
  // An empty expected name starts with the terminating zero, so this tests for "none".
  EXPECT_EQ(g.hasTemperature, *c.temperature != 0);
  if (*c.temperature) {
    EXPECT_EQ(g.temperatureName, c.temperature);
    EXPECT_EQ(toBytes(g.temperatureWords), named(grids, c.temperature)->buffer);
  }
  EXPECT_EQ(g.hasFlames, *c.flames != 0);
  if (*c.flames) {
    EXPECT_EQ(g.flamesName, c.flames);
    EXPECT_EQ(toBytes(g.flamesWords), named(grids, c.flames)->buffer);
  }
}

}  // namespace

// Runs every case in four layouts. The choice must not depend on whether the grids share a segment
// or on which container magic the file carries.
TEST(NanoVdbChoice, GridsChosenByNameInEveryFileLayout) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  for (const ChoiceCase& c : kChoices) {
    const auto grids = gridsOf(c);
    const struct {
      const char* layout;
      std::vector<uint8_t> bytes;
    } layouts[] = {
        {"one segment", segment(grids)},
        {"segment per grid", segmentPerGrid(grids)},
        {"older release", segment(grids, kMagicLegacy)},
        {"older release, segment per grid", segmentPerGrid(grids, kMagicLegacy)},
    };
    for (const auto& l : layouts) {
      SCOPED_TRACE(std::string(c.label) + " / " + l.layout);
      writeFile(dir / "choice.nvdb", l.bytes);
      NanoVdbGrid g;
      char msg[80];
      ASSERT_TRUE(nanovdb_load((dir / "choice.nvdb").c_str(), g, msg, sizeof msg)) << msg;
      expectChoice(c, grids, g);
      // Only the start of the status is compared, for example "loaded file 'vel' [5 vx]"; the size
      // that follows depends on the buffer and is left out. The voxel count is the one from the
      // record.
      const std::string want = std::string("loaded file '") + c.density + "' [" +
                               std::to_string(named(grids, c.density)->voxelCount) + " vx]";
      EXPECT_EQ(std::string(msg).substr(0, want.size()), want);
    }
  }
}

// A damaged temperature or flames grid must cost only itself: the load succeeds, density is intact
// and the other secondary grid is still there.
TEST(NanoVdbChoice, BrokenSecondaryGridsAreSkippedNotFatal) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  auto dens = simpleGrid("density", 2);
  auto temp = simpleGrid("temperature", 3);
  auto flames = simpleGrid("flames", 4);
  struct Case {
    const char* label;
    // Receives the temperature grid first and the flames grid second, both as copies. The record
    // is written after the damage, so its size still matches the buffer, even for the grid with
    // one byte too many.
    std::function<void(FileGrid&, FileGrid&)> spoil;
    bool temperature, flames;
  };
  // In the last case +8 reaches the third node count, that of the upper nodes, which claims 9
  // where the grid has 1.
  const Case cases[] = {
      {"temperature without magic", [](FileGrid& t, FileGrid&) { t.buffer[3] = 'x'; }, false, true},
      {"temperature with its root outside",
       [](FileGrid& t, FileGrid&) { put<int64_t>(t.buffer, kTreeRootOffsetAbs, int64_t(1) << 40); }, false, true},
      {"temperature of odd size", [](FileGrid& t, FileGrid&) { t.buffer.push_back(0); }, false, true},
      {"flames with nodes outside",
       [](FileGrid&, FileGrid& f) { put<uint32_t>(f.buffer, kTree + kTreeNodeCount + 8, 9); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh copies per case, so that damage does not carry over to the next one.
    FileGrid t = temp, f = flames;
    c.spoil(t, f);
    writeFile(dir / "sec.nvdb", segmentPerGrid({dens, t, f}));
    NanoVdbGrid g;
    char msg[80];
    ASSERT_TRUE(nanovdb_load((dir / "sec.nvdb").c_str(), g, msg, sizeof msg)) << msg;
    EXPECT_EQ(toBytes(g.densityWords), dens.buffer);
    EXPECT_EQ(g.hasTemperature, c.temperature);
    // A refused grid must leave no words behind, not just a cleared flag.
    EXPECT_EQ(g.temperatureWords.empty(), !c.temperature);
    EXPECT_EQ(g.hasFlames, c.flames);
  }
}

TEST(NanoVdbChoice, QuantisedGridsLoadWithVoxelsAndWorldBounds) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  GridSpec d16;
  d16.name = "density";
  d16.type = kTypeFp16;
  // x runs from -9 to 8, 18 voxels across four leaves and on both sides of zero, so negative
  // origins are covered as well.
  for (int x = -9; x < 9; ++x) d16.voxels.push_back({x, 2, 30, 0.25f + 0.01f * float(x)});
  d16.mat[0] = d16.mat[4] = d16.mat[8] = 0.1;  // 0.1 world units per voxel
  d16.vec[1] = 5.0;
  GridSpec t16 = d16;
  t16.name = "temperature";
  // Keeps the first four voxels, x = -9 to -6, so that the temperature box differs from the
  // density box.
  t16.voxels.resize(4);
  writeFile(dir / "q.nvdb", segmentPerGrid({fileGrid(d16), fileGrid(t16)}));

  NanoVdbGrid g;
  char msg[80];
  ASSERT_TRUE(nanovdb_load((dir / "q.nvdb").c_str(), g, msg, sizeof msg)) << msg;
  EXPECT_EQ(std::string(msg).substr(0, 26), "loaded file 'density' [18 ");
  ASSERT_TRUE(g.hasTemperature);
  float lo[3], hi[3];
  ASSERT_TRUE(nanovdb_probe_world_bbox(g, lo, hi));
  // The box runs to the far face of the last voxel: x from -9 * 0.1 = -0.9 to (8 + 1) * 0.1 = 0.9.
  // In y the offset is added, 5 + 2 * 0.1 = 5.2 up to 5.3.
  EXPECT_NEAR(lo[0], -0.9f, 1e-5f);
  EXPECT_NEAR(hi[0], 0.9f, 1e-5f);
  EXPECT_NEAR(lo[1], 5.2f, 1e-5f);
  EXPECT_NEAR(hi[1], 5.3f, 1e-5f);
  EXPECT_NEAR(lo[2], 3.0f, 1e-5f);
  EXPECT_NEAR(hi[2], 3.1f, 1e-5f);
  ASSERT_TRUE(nanovdb_probe_temp_world_bbox(g, lo, hi));
  // The last temperature voxel is x = -6, so its far face is at -5 * 0.1 = -0.5.
  EXPECT_NEAR(hi[0], -0.5f, 1e-5f);
  const GridValueRange r = dump_grid_value_range(g.densityWords, "density", "Smoke scale");
  // Values of a 16-bit grid are not measured, but its type is still reported.
  EXPECT_FALSE(r.measured);
  EXPECT_EQ(r.gridType, kTypeFp16);
}

TEST(NanoVdbChoice, SphereRoundTripsAndMeasures) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  const float radius = 5.0f;
  NanoVdbGrid sphere;
  nanovdb_make_test_sphere(sphere, radius);
  EXPECT_TRUE(sphere.loaded);
  EXPECT_EQ(sphere.path, "<procedural sphere>");

  // What the leaf should hold, from the definition.
  int active = 0;
  float mn = 1e9f, mx = -1e9f;
  double sum = 0;
  // Recomputes the expected values independently of the reader. At radius 5 a voxel counts when d2
  // < 25, so each index stays within 0..4 and one 8x8x8 leaf covers them all. The maximum is 1 at
  // the origin, the minimum exp(-24 / 12.5) at d2 = 24.
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      for (int z = 0; z < 8; ++z) {
        const float d2 = float(x * x + y * y + z * z);
        if (d2 >= radius * radius) continue;
        const float v = std::exp(-d2 / (radius * radius / 2));
        ++active;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        sum += v;
      }
  const GridValueRange r = dump_grid_value_range(sphere.densityWords, "density", "Smoke scale");
  ASSERT_TRUE(r.measured);
  EXPECT_EQ(r.stride, 1);
  EXPECT_EQ(r.active, active);
  EXPECT_EQ(r.active + r.inactive, 125);  // the box is the active voxels' 5x5x5
  EXPECT_FLOAT_EQ(r.maximum, mx);
  EXPECT_FLOAT_EQ(r.minimum, mn);
  EXPECT_NEAR(r.mean, sum / active, 1e-5);
  EXPECT_EQ(r.badOffsets, 0);

  float lo[3], hi[3];
  ASSERT_TRUE(nanovdb_probe_world_bbox(sphere, lo, hi));
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(lo[a], 0.0f);
    EXPECT_FLOAT_EQ(hi[a], 5.0f);
  }

  // The same grid is loaded raw, in a container, and in a second segment behind "vel", where it
  // must be picked by name. All three must give identical words.
  const FileGrid asFile{"smoke", toBytes(sphere.densityWords), uint64_t(active), 0};
  for (const auto& bytes :
       {toBytes(sphere.densityWords), segment({asFile}), segmentPerGrid({simpleGrid("vel"), asFile})}) {
    writeFile(dir / "s.nvdb", bytes);
    NanoVdbGrid g;
    char msg[80];
    ASSERT_TRUE(nanovdb_load((dir / "s.nvdb").c_str(), g, msg, sizeof msg)) << msg;
    EXPECT_EQ(g.densityWords, sphere.densityWords);
  }
}

TEST(NanoVdbChoice, ValueWalkFollowsSeveralNodesAndNegativeIndices) {
  GridSpec s;
  // Four voxels in four different upper nodes, with origins at x = 0, -4096, 4096 and -8192. The
  // minimum and maximum sit in the two outermost ones, so a walk that missed a root tile would
  // change the result.
  s.voxels = {{0, 0, 0, 0.5f}, {-3, 1, 2, 0.2f}, {4100, 1, 2, 0.9f}, {-5000, 3, 1, 0.1f}};
  const auto words = toWords(buildGrid(s));
  const GridValueRange r = dump_grid_value_range(words, "density", "Smoke scale");
  ASSERT_TRUE(r.measured);
  EXPECT_EQ(r.stride, 1);  // 9101 x 4 x 3 voxels
  EXPECT_EQ(r.active, 4);
  EXPECT_FLOAT_EQ(r.minimum, 0.1f);
  EXPECT_FLOAT_EQ(r.maximum, 0.9f);
  EXPECT_EQ(r.badOffsets, 0);
}
