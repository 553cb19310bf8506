// Volumes from the reader's two sources (the procedural test sphere and a file written to disk
// and loaded) emitted by the solver's NanoVDB operators on the software device.
#include "tests/solver/emitters/EmitterNanoVdbGpuFixture.h"

#include "nvdb_writer.h"
#include "src/ae/scene/vdb_feed.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/scratch_folder.h"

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
