// Volumes from the reader's two sources (the procedural test sphere and a file written to disk
// and loaded) emitted by the solver's NanoVDB operators on the software device.
#include "tests/support/solver/EmitterNanoVdbGpuFixture.h"

#include "tests/support/nvdb_writer.h"
#include "src/ae/scene/vdb_feed.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/ae/make_vdb.h"
#include "tests/support/scratch_folder.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>

// The sphere fills the positive octant's leaf around the origin: voxel (x, y, z) samples index
// (x, y, z), which holds smoke exactly when x^2 + y^2 + z^2 < r^2.
TEST_F(EmitterNanoVdbGpuTest, TestSphereEmitsInsideTheSphereOnly)
{
    NanoVdbGrid sphere;
    const float radius = 6.f;
    nanovdb_make_test_sphere(sphere, radius);
    emit({nanoVdbSmokeRecord(sphere.densityWords, 3u)});
    Cells cells = readCells();
    int inside = 0;
    forEachVoxel([&](int x, int y, int z, FlowFloat3) {
        const float smoke = cells.at(x, y, z).w;
        const bool inSphere = x >= 0 && y >= 0 && z >= 0 && float(x * x + y * y + z * z) < radius * radius;
        inside += inSphere ? 1 : 0;
        EXPECT_EQ(smoke > 0.f, inSphere) << x << ", " << y << ", " << z << ": " << smoke;
        EXPECT_EQ(cells.at(x, y, z).x, 0.f) << "no temperature without a temperature grid";
    });
    EXPECT_GT(inside, 100);
}

// Voxels in three leaves on both sides of the origin, written to a file and loaded: the emitter
// writes each voxel's value where it lies and zero elsewhere in the volumes' box.
TEST_F(EmitterNanoVdbGpuTest, VolumeFileLoadedByTheReaderEmitsWhereItsVoxelsAre)
{
    nvdbw::GridSpec spec;
    spec.voxels = {{-6, -6, -6, 2.f}, {5, 2, 3, 4.f}, {-3, 4, -2, 1.f}, {-5, 5, -5, 0.5f}};
    const testsupport::ScratchFolder dir("velmoran_emitter_gpu_test");
    nvdbw::writeFile(dir / "volume.nvdb", nvdbw::segment({nvdbw::fileGrid(spec)}));
    NanoVdbGrid grid;
    char msg[256];
    ASSERT_TRUE(nanovdb_load((dir / "volume.nvdb").c_str(), grid, msg, sizeof msg)) << msg;

    emit({nanoVdbSmokeRecord(grid.densityWords, 3u, 10.f)});
    Cells cells = readCells();
    std::map<std::tuple<int, int, int>, float> want;
    for (const nvdbw::Voxel& v : spec.voxels)
    {
        want[{v.x, v.y, v.z}] = 10.f * v.value;
    }
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  const auto it = want.find({x, y, z});
                  return it != want.end() ? it->second : 0.f;
              }, 0.f), 0);
}

// Two frames of a series through the effect's emitter record: the second frame's box covers a
// voxel of the first frame that it holds no smoke in. That voxel keeps the smoke the first frame
// left (nothing moves it in between); the box is not cleared behind the new frame.
TEST_F(EmitterNanoVdbGpuTest, SeriesFrameKeepsEarlierSmokeInsideItsBox)
{
    const auto words = [](std::vector<nvdbw::Voxel> voxels) {
        nvdbw::GridSpec spec;
        spec.voxels = std::move(voxels);
        return nvdbw::toWords(nvdbw::buildGrid(spec));
    };
    const std::vector<uint32_t> first = words({{-5, 0, 0, 1.f}});
    const std::vector<uint32_t> second = words({{-7, 0, 0, 1.f}, {5, 1, 0, 1.f}});
    const float at[3] = {0.f, 0.f, 0.f};
    smoke::VdbInstance r;
    r.params.luid = 9u;
    smoke::setVdbEmitter(r, first.data(), first.size(), nullptr, 0, 2.f, 1.f, at, at, "s_0001.nvdb", 1, true);
    emit({r.params});
    smoke::setVdbEmitter(r, second.data(), second.size(), nullptr, 0, 2.f, 1.f, at, at, "s_0002.nvdb", 2, true);
    emit({r.params});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int x, int y, int z, FlowFloat3) {
                  const bool held = (x == -5 && y == 0 && z == 0) || (x == -7 && y == 0 && z == 0) ||
                                    (x == 5 && y == 1 && z == 0);
                  return held ? 2.f : 0.f;
              }), 0);
}

// A series whose thin smoke moves along x: the second frame's trailing edge lies where the first
// frame left smoke. Across that edge the two frames blend, the smoke still rising along x as in
// both frames, with no step down to the new frame's first voxel: a hard edge there follows the
// voxels and the ray march's shadows draw it as rectangles. A frame emitted into empty cells, or
// repeated, and the new frame where it holds a twentieth of its scale or more, give each cell its
// voxel's value.
TEST_F(EmitterNanoVdbGpuTest, SeriesFrameThatMovesBlendsIntoEarlierSmokeWithoutASeam)
{
    // Smoke rising by 0.01 a voxel along x from zero at x0, over the whole y-z face.
    const auto ramp = [](int x0) {
        nvdbw::GridSpec spec;
        for (int z = -8; z < 8; ++z)
            for (int y = -8; y < 8; ++y)
                for (int x = x0 + 1; x < 8; ++x)
                    spec.voxels.push_back({x, y, z, 0.01f * float(x - x0)});
        return nvdbw::toWords(nvdbw::buildGrid(spec));
    };
    const auto rampValue = [](int x0, int x) { return x > x0 ? 0.01f * float(x - x0) : 0.f; };
    const std::vector<uint32_t> first = ramp(-8), second = ramp(-4);
    const float at[3] = {0.f, 0.f, 0.f};
    smoke::VdbInstance r;
    r.params.luid = 11u;
    smoke::setVdbEmitter(r, first.data(), first.size(), nullptr, 0, 1.f, 1.f, at, at, "m_0001.nvdb", 1, true);
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        emit({r.params});
        Cells cells = readCells();
        EXPECT_EQ(mismatches(cells, 3, [&](int x, int, int, FlowFloat3) { return rampValue(-8, x); }, 1e-6f), 0)
            << "emit " << repeat + 1 << " of the first frame";
    }
    smoke::setVdbEmitter(r, second.data(), second.size(), nullptr, 0, 1.f, 1.f, at, at, "m_0002.nvdb", 2, true);
    emit({r.params});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int, int, FlowFloat3) {
                  return x >= 1 ? rampValue(-4, x) : x <= -4 ? rampValue(-8, x) : cells.at(x, 0, 0).w;
              }, 1e-6f), 0) << "the new frame from 0.05 on, the first frame's smoke behind the new one";
    for (int x = -7; x < 8; ++x)
    {
        EXPECT_GE(cells.at(x, 0, 0).w, cells.at(x - 1, 0, 0).w - 1e-6f) << "the smoke steps down at x = " << x;
    }
}

namespace {

// A fog sphere as the standard tools write it: the OpenVDB module writes the file and the
// command-line converter makes the NanoVDB file that the reader loads.
std::vector<uint32_t> realFogSphere(const vdb_test::FogSphere& sphere, double voxelSize) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  EXPECT_TRUE(vdb_test::makeFogSphereVdb(dir / "fog.vdb", {sphere}, voxelSize)) << "Debian's OpenVDB Python module";
  EXPECT_TRUE(vdb_test::convertToNvdb(dir / "fog.vdb", dir / "fog.nvdb")) << "Debian's NanoVDB converter";
  NanoVdbGrid grid;
  char msg[256];
  EXPECT_TRUE(nanovdb_load((dir / "fog.nvdb").c_str(), grid, msg, sizeof msg)) << msg;
  return grid.densityWords;
}

// The value the file holds at index (x, y, z), as the module computed and stored it.
float fogValue(const vdb_test::FogSphere& s, int x, int y, int z) {
  const double d = std::sqrt(std::pow(x - s.centre[0], 2.0) + std::pow(y - s.centre[1], 2.0) +
                             std::pow(z - s.centre[2], 2.0));
  return d < s.radius ? float(s.peak * (1.0 - d / s.radius)) : 0.0f;
}

}  // namespace

// Voxel size 1 and an identity map put voxel ijk (index box [ijk, ijk + 1]) on cell ijk: every
// cell takes its voxel's value alone, and the smoke's centroid is the sphere's centre.
TEST_F(EmitterNanoVdbGpuTest, RealFogSphereOnTheCellsReadsEveryVoxelExactly) {
  vdb_test::FogSphere s;
  s.centre[0] = -1.0f;
  s.centre[2] = 1.0f;
  const std::vector<uint32_t> words = realFogSphere(s, 1.0);
  ASSERT_FALSE(words.empty());
  emit({nanoVdbSmokeRecord(words, 3u)});
  Cells cells = readCells();
  EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) { return fogValue(s, x, y, z); }, 0.f), 0);
}

// The sphere's centre in world units is its centre voxel's middle, (centre + 0.5) x voxel size;
// the smoke of the cells must stay centred there whatever the voxel size, as a half-voxel shift
// of the samples would move it by half a voxel on every axis.
TEST_F(EmitterNanoVdbGpuTest, RealFogSphereKeepsItsCentreAtAnyVoxelSize) {
  FlowUint64 luid = 4u;
  for (const double voxelSize : {1.0, 0.7, 1.3}) {
    SCOPED_TRACE(voxelSize);
    nextFrame();
    vdb_test::FogSphere s;
    s.radius = float(5.0 / voxelSize);
    s.centre[1] = -1.0f;
    const std::vector<uint32_t> words = realFogSphere(s, voxelSize);
    ASSERT_FALSE(words.empty());
    // Words of the same size may land where the last ones were: new words get a new version.
    FlowEmitterNanoVdbParams r = nanoVdbSmokeRecord(words, luid);
    r.nanoVdbSmokesVersion = luid++;
    emit({r});
    Cells cells = readCells();
    double mass = 0.0, moment[3] = {0.0, 0.0, 0.0};
    forEachVoxel([&](int x, int y, int z, FlowFloat3 p) {
      const double v = cells.at(x, y, z).w;
      mass += v;
      moment[0] += v * p.x, moment[1] += v * p.y, moment[2] += v * p.z;
    });
    ASSERT_GT(mass, 0.0);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(moment[a] / mass, (s.centre[a] + 0.5) * voxelSize, 0.05) << "axis " << a;
  }
}
