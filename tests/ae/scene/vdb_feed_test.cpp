// The NanoVDB emitter feed: series mapping, the cached series listing, loads and the cached
// case, the automatic scale and the emitter record handed to the session.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "solver/sparse/NanoVdbLayout.h"
#include "src/ae/scene/vdb_feed.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/ae/model_fixtures.h"
#include "tests/support/output_capture.h"

namespace {

namespace fs = std::filesystem;
using model_tests::ScratchDir;

NanoVdbSequence series(std::initializer_list<int> frames) {
  NanoVdbSequence s;
  for (const int f : frames) s.entries.push_back({f, "f" + std::to_string(f)});
  return s;
}

TEST(VdbSeries, FrameToFileMapping) {
  struct Case {
    NanoVdbSequence seq;
    int offset;
    float speed;
    int simFrame, file;
  };
  const NanoVdbSequence tenToTwenty = series({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  const Case cases[] = {
      {tenToTwenty, 0, 1, 3, 10},  // clamped to the first file
      {tenToTwenty, 0, 1, 15, 15},
      {tenToTwenty, 0, 1, 40, 20},     // clamped to the last
      {tenToTwenty, 5, 1, 9, 14},      // the offset adds to the frame
      {tenToTwenty, 10, 0.5f, 3, 12},  // 1.5 rounds away from zero to 2
      {tenToTwenty, 10, 0, 3, 13},     // speed 0 counts as 1
      {tenToTwenty, 10, -2, 3, 13},
      {tenToTwenty, 0, 2, 6, 12},
      {series({1, 3, 5}), 4, 1, 0, 3},  // the largest frame not above the target
      {series({1, 3, 5}), 0, 1e30f, 1000000000, 5},
      {series({1, 3, 5}), -2147483647, 1, -1000000000, 1},
  };
  for (const Case& c : cases) {
    const smoke::VdbSeriesPick pick = smoke::pickVdbSeriesEntry(c.seq, c.offset, c.speed, c.simFrame);
    EXPECT_EQ(pick.frame, c.file) << c.offset << " " << c.speed << " " << c.simFrame;
    EXPECT_EQ(pick.file, "f" + std::to_string(c.file));
  }
}

TEST(VdbSeries, MeasuredEntries) {
  const std::vector<std::size_t> forty = smoke::vdbScaleSampleIndices(40);
  ASSERT_EQ(forty.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(forty[i], i * 39 / 15);
  EXPECT_EQ(std::vector<std::size_t>(forty.begin(), forty.begin() + 5), (std::vector<std::size_t>{0, 2, 5, 7, 10}));
  EXPECT_EQ(forty.back(), 39u);
  EXPECT_EQ(smoke::vdbScaleSampleIndices(3), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(smoke::vdbScaleSampleIndices(16).size(), 16u);
  EXPECT_EQ(smoke::vdbScaleSampleIndices(1), (std::vector<std::size_t>{0}));
}

TEST(VdbSeries, UpAxisSwitch) {
  for (const char* on : {"z", "Z", "1", "zup"}) EXPECT_TRUE(smoke::vdbUpAxisZFromValue(on)) << on;
  for (const char* off : {"y", "Y", "0", "", "up-z"}) EXPECT_FALSE(smoke::vdbUpAxisZFromValue(off)) << off;
  EXPECT_FALSE(smoke::vdbUpAxisZFromValue(nullptr));
}

// A raw grid file of the procedural sphere: voxels 0 .. ceil(radius) - 1 along each axis.
std::string writeSphere(const ScratchDir& dir, const std::string& name, float radius) {
  NanoVdbGrid grid;
  nanovdb_make_test_sphere(grid, radius);
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(grid.densityWords.data()), std::streamsize(grid.densityWords.size() * 4));
  return path;
}

// A listing this old is trusted: only a change of the folder makes the feed list it again.
void ageFolder(const ScratchDir& dir, std::chrono::minutes age) {
  fs::last_write_time(dir.path(), fs::file_time_type::clock::now() - age);
}

smoke::SmokeParams::EmitterSlot vdbSlot(const std::string& path) {
  smoke::SmokeParams::EmitterSlot s{};
  s.enabled = 1;
  s.type = 5;
  std::strncpy(s.vdbPath, path.c_str(), sizeof s.vdbPath - 1);
  s.vdbSmokeScale = 2.0f;
  s.vdbTemperatureScale = 3.0f;
  s.vdbPlaybackSpeed = 1.0f;
  s.position[0] = 100;
  s.position[1] = 50;
  return s;
}

struct Session {
  smoke::FlowSession s;
  Session() {
    for (int k = 0; k < 4; ++k) s.vdbs[k].params.luid = 400 + k;
  }
  smoke::VdbInstance& slot(int k) { return s.vdbs[k]; }
};

TEST(VdbFeed, SeriesFramesLoadTheirFiles) {
  ScratchDir dir;
  for (int f = 10; f <= 20; ++f) writeSphere(dir, "smoke_00" + std::to_string(f) + ".nvdb", 1.5f + float(f % 3));
  ageFolder(dir, std::chrono::minutes(60));
  smoke::SmokeParams::EmitterSlot slot = vdbSlot(dir.file("smoke_0012.nvdb"));
  Session session;
  struct Step {
    int simFrame;
    const char* file;
    int frame;
  };
  const Step steps[] = {{3, "smoke_0010.nvdb", 10}, {15, "smoke_0015.nvdb", 15}, {40, "smoke_0020.nvdb", 20}};
  std::uint64_t version = 0;
  for (const Step& st : steps) {
    smoke::feedVdbSlot(session.s, slot, 1, st.simFrame);
    const smoke::VdbInstance& r = session.slot(1);
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.path, dir.file(st.file));
    EXPECT_EQ(r.frame, st.frame);
    EXPECT_EQ(r.versionCounter, ++version);
    EXPECT_EQ(r.params.nanoVdbSmokes, r.densityWords.data());
    EXPECT_EQ(r.params.nanoVdbSmokesVersion, version);
  }
  // The other slots are left alone.
  EXPECT_FALSE(session.slot(0).active);
  EXPECT_TRUE(session.slot(0).densityWords.empty());

  slot.vdbFrameOffset = 4;
  slot.vdbPlaybackSpeed = 0.5f;
  smoke::feedVdbSlot(session.s, slot, 1, 13);  // 4 + 6.5 rounded away from zero
  EXPECT_EQ(session.slot(1).frame, 11);
}

TEST(VdbFeed, AutomaticScaleFitsTheLargestVolume) {
  ScratchDir dir;
  // Boxes of 2, 3 and 4 voxels: the series is fitted to its largest, centred on the first.
  writeSphere(dir, "plume_1.nvdb", 1.5f);
  writeSphere(dir, "plume_2.nvdb", 3.0f);
  writeSphere(dir, "plume_3.nvdb", 4.0f);
  const std::string single = writeSphere(dir, "ball.nvdb", 1.5f);
  smoke::SmokeParams::EmitterSlot slot = vdbSlot(dir.file("plume_2.nvdb"));
  Session session;
  smoke::feedVdbSlot(session.s, slot, 0, 2);
  smoke::VdbInstance& r = session.slot(0);
  ASSERT_TRUE(r.autoScaleValid);
  EXPECT_FLOAT_EQ(r.autoScale, 125.0f);
  EXPECT_EQ(r.autoScaleKey, dir.file("plume_2.nvdb"));
  EXPECT_EQ(std::vector<float>(r.autoScaleCenter, r.autoScaleCenter + 3), (std::vector<float>{1, 1, 1}));
  // File 2 (3 voxels) now spans 375 units round its own centre's image at the slot position.
  float lo[3], hi[3];
  ASSERT_TRUE(probe_words_world_bbox(r.densityWords, lo, hi));
  EXPECT_NEAR(hi[0] - lo[0], 375.0f, 1e-3f);
  EXPECT_NEAR(lo[0], 100.0f - 125.0f, 1e-3f);
  EXPECT_NEAR(lo[1], 50.0f - 125.0f, 1e-3f);

  // A single file: 2 voxels give 250 (500 over the longest side), a new path measures again.
  slot = vdbSlot(single);
  smoke::feedVdbSlot(session.s, slot, 0, 2);
  EXPECT_FLOAT_EQ(r.autoScale, 250.0f);
  EXPECT_EQ(r.autoScaleKey, single);
  ASSERT_TRUE(probe_words_world_bbox(r.densityWords, lo, hi));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(hi[a] - lo[a], 500.0f, 1e-3f) << a;
  EXPECT_NEAR(0.5f * (lo[0] + hi[0]), 100.0f, 1e-3f);
  EXPECT_NEAR(0.5f * (lo[1] + hi[1]), 50.0f, 1e-3f);
}

TEST(VdbFeed, UnchangedFramesReuseTheirWords) {
  ScratchDir dir;
  const std::string path = writeSphere(dir, "ball.nvdb", 3.0f);
  smoke::SmokeParams::EmitterSlot slot = vdbSlot(path);
  Session session;
  smoke::feedVdbSlot(session.s, slot, 2, 0);
  smoke::VdbInstance& r = session.slot(2);
  ASSERT_TRUE(r.active);
  EXPECT_EQ(r.versionCounter, 1u);
  EXPECT_EQ(r.frame, 0);
  EXPECT_EQ(r.params.luid, 402u);  // the engine's identity survives the rebuild
  EXPECT_EQ(r.params.smokeScale, 2.0f);
  EXPECT_EQ(r.params.temperatureScale, 3.0f);

  // Only a scale changes, and the file is gone: no file access, the version stays.
  fs::remove(path);
  slot.vdbSmokeScale = 7.0f;
  smoke::feedVdbSlot(session.s, slot, 2, 1);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.versionCounter, 1u);
  EXPECT_EQ(r.params.smokeScale, 7.0f);

  // Moving the slot reloads; with the file gone the load fails, the emitter goes quiet and the
  // words stay for the next try.
  const std::vector<std::uint32_t> words = r.densityWords;
  slot.position[0] = 120;
  smoke::feedVdbSlot(session.s, slot, 2, 2);
  EXPECT_FALSE(r.active);
  EXPECT_EQ(r.densityWords, words);
  EXPECT_EQ(r.versionCounter, 1u);
  writeSphere(dir, "ball.nvdb", 3.0f);
  smoke::feedVdbSlot(session.s, slot, 2, 3);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.versionCounter, 2u);
  EXPECT_EQ(r.lastPosition[0], 120.0f);
}

TEST(VdbFeed, SlotsThatAreNotVolumesGoQuiet) {
  ScratchDir dir;
  const std::string path = writeSphere(dir, "ball.nvdb", 3.0f);
  Session session;
  smoke::VdbInstance& r = session.slot(3);
  auto disabled = vdbSlot(path);
  disabled.enabled = 0;
  auto sphere = vdbSlot(path);
  sphere.type = 0;
  auto noPath = vdbSlot("");
  for (const auto& slot : {disabled, sphere, noPath}) {
    smoke::feedVdbSlot(session.s, vdbSlot(path), 3, 0);
    ASSERT_TRUE(r.active);
    smoke::feedVdbSlot(session.s, slot, 3, 0);
    EXPECT_FALSE(r.active);
    EXPECT_FALSE(r.densityWords.empty());
  }
}

TEST(VdbFeed, SeriesListingFollowsTheFolder) {
  ScratchDir dir;
  writeSphere(dir, "s_1.nvdb", 3.0f);
  writeSphere(dir, "s_2.nvdb", 3.0f);
  ageFolder(dir, std::chrono::minutes(60));
  const auto before = fs::last_write_time(dir.path());
  const smoke::SmokeParams::EmitterSlot slot = vdbSlot(dir.file("s_1.nvdb"));
  Session session;
  smoke::feedVdbSlot(session.s, slot, 0, 9);
  EXPECT_EQ(session.slot(0).frame, 2);

  // A file added while the folder's time stands still is not listed: the series is cached.
  writeSphere(dir, "s_3.nvdb", 3.0f);
  fs::last_write_time(dir.path(), before);
  smoke::feedVdbSlot(session.s, slot, 0, 9);
  EXPECT_EQ(session.slot(0).frame, 2);
  EXPECT_EQ(smoke::cachedVdbSeries(dir.file("s_1.nvdb"))->entries.size(), 2u);

  // Once the folder has changed the series is listed again.
  ageFolder(dir, std::chrono::minutes(30));
  smoke::feedVdbSlot(session.s, slot, 0, 9);
  EXPECT_EQ(session.slot(0).frame, 3);
  // A listing right after a change may have missed a file of the same clock tick: it is
  // taken again next time even though the folder's time has not moved.
  const auto fresh = fs::file_time_type::clock::now();
  fs::last_write_time(dir.path(), fresh);
  EXPECT_EQ(smoke::cachedVdbSeries(dir.file("s_1.nvdb"))->entries.size(), 3u);
  writeSphere(dir, "s_4.nvdb", 3.0f);
  fs::last_write_time(dir.path(), fresh);
  EXPECT_EQ(smoke::cachedVdbSeries(dir.file("s_1.nvdb"))->entries.size(), 4u);
}

// A file whose inverse map is not finite or does not undo its forward map is refused with a
// warning that says so; the slot goes quiet and keeps the words it held, as after a failed load.
TEST(VdbFeed, FilesWhoseMapsDoNotInvertAreRefused) {
  struct Case {
    const char* what;
    std::uint64_t offset;  // float of the map to damage
    float value;
    const char* reason;
  };
  const Case cases[] = {
      {"a NaN in the inverse", nvdb_layout::kMapInvMatF + 16, std::nanf(""), "index-to-world map is not finite"},
      {"an inverse of another scale", nvdb_layout::kMapInvMatF, 0.5f, "inverse map does not invert its forward map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string good = writeSphere(dir, "good.nvdb", 3.0f);
    NanoVdbGrid grid;
    nanovdb_make_test_sphere(grid, 3.0f);
    std::memcpy(reinterpret_cast<char*>(grid.densityWords.data()) + c.offset, &c.value, sizeof c.value);
    const std::string bad = dir.file("bad.nvdb");
    std::ofstream(bad, std::ios::binary)
        .write(reinterpret_cast<const char*>(grid.densityWords.data()), std::streamsize(grid.densityWords.size() * 4));
    Session session;
    smoke::feedVdbSlot(session.s, vdbSlot(good), 2, 0);
    ASSERT_TRUE(session.slot(2).active);
    const std::vector<std::uint32_t> held = session.slot(2).densityWords;
    testsupport::OutputCapture stderrCapture;
    smoke::feedVdbSlot(session.s, vdbSlot(bad), 2, 0);
    const std::string err = stderrCapture.take();
    EXPECT_FALSE(session.slot(2).active);
    EXPECT_EQ(session.slot(2).densityWords, held);
    EXPECT_NE(err.find("[VDB] Emitter 3 refused " + bad + ": " + c.reason), std::string::npos) << err;
  }
}

TEST(VdbFeed, EmitterRecordFromWords) {
  smoke::VdbInstance r;
  r.params.luid = 77;
  const std::vector<std::uint32_t> density = {1, 2, 3}, temperature = {4, 5};
  const float at[3] = {0, 0, 0};
  smoke::setVdbEmitter(r, density.data(), 3, temperature.data(), 2, 0.5f, 0.25f, at, at, "a.nvdb", 4, false);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.versionCounter, 1u);
  const FlowEmitterNanoVdbParams& p = r.params;
  EXPECT_EQ(p.luid, 77u);
  EXPECT_EQ(p.enabled, 1u);
  EXPECT_EQ(std::memcmp(&p.localToWorld, &FlowFloat4x4_identity, sizeof p.localToWorld), 0);
  EXPECT_EQ(p.smokeScale, 0.5f);
  EXPECT_EQ(p.temperatureScale, 0.25f);
  // Channels with a grid are pulled to it; the others keep the simulation (no glowing box).
  EXPECT_EQ(p.coupleRateSmoke, 1000000.0f);
  EXPECT_EQ(p.coupleRateTemperature, 1000000.0f);
  for (const float rate : {p.coupleRateVelocity, p.coupleRateDivergence, p.coupleRateFuel, p.coupleRateBurn})
    EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(p.nanoVdbSmokesCount, 3u);
  EXPECT_EQ(p.nanoVdbTemperatures, r.temperatureWords.data());
  EXPECT_EQ(p.nanoVdbTemperaturesCount, 2u);
  EXPECT_EQ(p.nanoVdbTemperaturesVersion, 1u);
  EXPECT_EQ(p.minDistance, FlowEmitterNanoVdbParams_default.minDistance);
  EXPECT_EQ(p.minSmoke, FlowEmitterNanoVdbParams_default.minSmoke) << "heat without smoke still heats";

  // Same path, frame and counts: not copied again (contents are not compared).
  const std::vector<std::uint32_t> other = {9, 9, 9};
  smoke::setVdbEmitter(r, other.data(), 3, temperature.data(), 2, 0.5f, 0.25f, at, at, "a.nvdb", 4, false);
  EXPECT_EQ(r.densityWords, density);
  EXPECT_EQ(r.versionCounter, 1u);
  smoke::setVdbEmitter(r, other.data(), 3, nullptr, 2, 0.5f, 0.25f, at, at, "a.nvdb", 4, false);
  EXPECT_EQ(r.densityWords, other);
  EXPECT_TRUE(r.temperatureWords.empty());
  EXPECT_EQ(r.params.nanoVdbTemperatures, nullptr);
  EXPECT_EQ(r.params.coupleRateTemperature, 0.0f) << "no temperature grid, no heating";
  EXPECT_GT(r.params.minSmoke, 0.0f) << "voxels without smoke keep what the simulation carries";
  EXPECT_LT(r.params.minSmoke, 1e-30f);
  EXPECT_EQ(r.versionCounter, 2u);
  smoke::setVdbEmitter(r, nullptr, 3, nullptr, 0, 0.5f, 0.25f, at, at, "a.nvdb", 4, true);
  EXPECT_FALSE(r.active);
  EXPECT_TRUE(r.densityWords.empty());
  EXPECT_EQ(r.params.nanoVdbSmokes, nullptr);
}

}  // namespace
