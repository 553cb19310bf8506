// The box, sphere, point, mesh and NanoVDB emitters in a running grid built from the solver's own operator
// lists: the grid takes them by type name, hands them its pins by field name (the point
// allocator's feedback as an opaque value), and allocates the blocks they ask for; their passes
// bind without a backend error.
#include "tests/support/solver/flow_gpu_fixture.h"

#include <set>
#include <tuple>
#include <vector>

#include "tests/support/solver/NanoVdbTestGrid.h"
#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/emitters/FlowEmitterPoint.h"
#include "solver/grid/GridInternal.h"
#include "tests/support/output_capture.h"

namespace
{
using LocationSet = std::set<std::tuple<int, int, int>>;

// Each axis has its own half-open range, because blocks are longer in x than in y and z. The layer
// is left out, as in blocks().
LocationSet cube(int x0, int x1, int y0, int y1, int z0, int z1)
{
    LocationSet s;
    for (int z = z0; z < z1; z++)
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                s.emplace(x, y, z);
    return s;
}
} // namespace

// Keeps one grid and one running clock for the whole test, so successive simulate calls are
// successive frames and blocks from earlier frames can still be present.
class EmitterGridGpuTest : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        FlowGpuTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function. Without this
        // check the grid would be created on a context that may not exist.
        if (HasFatalFailure())
        {
            return;
        }
        FlowGridDesc desc{64u, 16u};
        grid = FlowGetGridInterface()->createGrid(ci, ctx, FlowGetOpList(), FlowGetExtOpList(), &desc);
        ASSERT_TRUE(grid);
        layer = FlowGridSimulateLayerParams_default;
        layer.densityCellSize = 1.f; // blocks of 32 x 16 x 16 world units
    }

    void TearDown() override
    {
        // The grid goes first because destroying it needs the context, which belongs to the base
        // fixture. It is null when SetUp stopped early.
        if (grid != nullptr)
        {
            FlowGetGridInterface()->destroyGrid(ctx, grid);
        }
        FlowGpuTest::TearDown();
    }

    // One simulated frame with these emitter records; returns what the backend printed.
    std::string simulate(std::vector<FlowEmitterSphereParams> spheres, std::vector<FlowEmitterBoxParams> boxes,
                         std::vector<FlowEmitterPointParams*> points = {}, std::vector<FlowEmitterMeshParams*> meshes = {},
                         std::vector<FlowEmitterNanoVdbParams*> volumes = {})
    {
        std::vector<void*> volumePointers(volumes.begin(), volumes.end());
        std::vector<void*> layers = {&layer}, spherePointers, boxPointers;
        std::vector<void*> pointPointers(points.begin(), points.end());
        std::vector<void*> meshPointers(meshes.begin(), meshes.end());
        // Spheres and boxes are taken by value and iterated by reference, so these pointers refer
        // to the parameter vectors, which live until the frame is done. Points, meshes and volumes
        // arrive as pointers to records the test owns.
        for (auto& s : spheres)
        {
            spherePointers.push_back(&s);
        }
        for (auto& b : boxes)
        {
            boxPointers.push_back(&b);
        }
        // One entry per record type, matched to the grid by its reflection type. A type without
        // records still gets an entry with count 0. The number of entries is repeated as 6u in the
        // snapshot below and has to change with this table.
        FlowGridParamsTypeSnapshot types[] = {
            {1u, &FlowGridSimulateLayerParams_FlowReflectDataType, layers.data(), layers.size()},
            {1u, &FlowGridEmitterSphereParams_FlowReflectDataType, spherePointers.data(), spherePointers.size()},
            {1u, &FlowGridEmitterBoxParams_FlowReflectDataType, boxPointers.data(), boxPointers.size()},
            {1u, &FlowGridEmitterPointParams_FlowReflectDataType, pointPointers.data(), pointPointers.size()},
            {1u, &FlowGridEmitterMeshParams_FlowReflectDataType, meshPointers.data(), meshPointers.size()},
            {1u, &FlowGridEmitterNanoVdbParams_FlowReflectDataType, volumePointers.data(), volumePointers.size()}};
        // Advanced before the snapshot is built, so each frame has a later absolute time than the
        // one before, in step with the delta of 1/60.
        time += 1.0 / 60.0;
        FlowGridParamsDescSnapshot snapshot{1u, types, 6u, time, 1.f / 60.f, 0u, nullptr, 0u};
        FlowGridParamsDesc desc{&snapshot, 1u};
        // Starts before the frame and is read after the flush, so messages printed while recording
        // or submitting are both caught. An empty string means that the backend reported nothing.
        testsupport::OutputCapture capture;
        FlowContextWgpu_beginFrame(ctx);
        FlowGetGridInterface()->simulate(ctx, grid, &desc, 0u);
        FlowContextWgpu_flush(ctx);
        return capture.take();
    }

    // Reads the allocated blocks from the grid's own layout: it unwraps the inner grid, casts it
    // to the implementation and asks its sparse structure for the current locations. The layer
    // index is dropped, so equal positions on different layers would merge.
    LocationSet blocks()
    {
        FlowGrid* inner = nullptr;
        FlowGridOpt_getBackend(grid, &inner, nullptr);
        FlowGridSimple::Grid* g = FlowGridSimple::cast(inner);
        FlowSparseParams p{};
        g->sparseInterface.getParams(g->sparse, &p);
        LocationSet s;
        for (FlowUint64 i = 0; i < p.locationCount; i++)
        {
            s.emplace(p.locations[i].x, p.locations[i].y, p.locations[i].z);
        }
        return s;
    }

    FlowGrid* grid = nullptr;
    FlowGridSimulateLayerParams layer{};
    double time = 0.0;
};

TEST_F(EmitterGridGpuTest, SphereAndBoxBlocksAppearAroundThemAndFollowTheSphere)
{
    FlowEmitterSphereParams sphere = FlowEmitterSphereParams_default;
    sphere.temperature = 1.f;
    sphere.smoke = 1.f;
    sphere.coupleRateSmoke = 2.f;
    EXPECT_EQ(simulate({sphere}, {}), "");
    // An exact comparison works only in this first frame, when there are no older blocks.
    EXPECT_EQ(blocks(), cube(-1, 1, -1, 1, -1, 1));

    // Moved far away: new blocks around the new place (the old ones live out their lifetime).
    sphere.localToWorld.w = {100.f, 0.f, 0.f, 1.f};
    FlowEmitterBoxParams box = FlowEmitterBoxParams_default;
    // z from 95 to 105 over blocks of 16 gives blocks 5 and 6, while x and y from -5 to 5 give
    // blocks -1 and 0.
    box.position = {0.f, 0.f, 100.f};
    box.halfSize = {5.f, 5.f, 5.f};
    EXPECT_EQ(simulate({sphere}, {box}), "");
    const LocationSet got = blocks();
    // Only the presence of the new blocks is checked, because those of the first frame are still
    // alive. x = 100 lies in block 3, which starts at 96, and the sphere also reaches back into
    // block 2.
    for (const auto& l : cube(2, 4, -1, 1, -1, 1))
    {
        EXPECT_TRUE(got.count(l)) << "sphere block " << std::get<0>(l) << ", " << std::get<1>(l) << ", " << std::get<2>(l);
    }
    for (const auto& l : cube(-1, 1, -1, 1, 5, 7))
    {
        EXPECT_TRUE(got.count(l)) << "box block " << std::get<0>(l) << ", " << std::get<1>(l) << ", " << std::get<2>(l);
    }
}

TEST_F(EmitterGridGpuTest, PointsAllocateTheirBlocksAndEmitWithoutBackendErrors)
{
    // 16 / 32 = 0.5 and 80 / 32 = 2.5, so the points sit in the middle of blocks 0 and 2 along x,
    // away from any block border.
    std::vector<FlowFloat3> positions = {{16.f, 8.f, 8.f}, {80.f, 8.f, 8.f}};
    FlowEmitterPointParams points = FlowEmitterPointParams_default;
    points.luid = 1u;
    points.pointPositions = positions.data();
    points.pointPositionsCount = positions.size();
    points.pointPositionsVersion = 1u;
    // Shares the positions of the first record but has a luid of its own, so the direct and the
    // streamed path run side by side in each frame.
    FlowEmitterPointParams streamed = points;
    streamed.luid = 2u;
    streamed.enableStreaming = 1u;
    streamed.streamClearAtStart = 1u;
    streamed.enableInterpolation = 1u;
    // More than one frame is needed to run the streamed record both at its start and after it.
    for (int frame = 0; frame < 3; frame++)
    {
        SCOPED_TRACE(frame);
        EXPECT_EQ(simulate({}, {}, {&points, &streamed}), "");
    }
    const LocationSet got = blocks();
    EXPECT_TRUE(got.count({0, 0, 0}));
    EXPECT_TRUE(got.count({2, 0, 0}));
}

TEST_F(EmitterGridGpuTest, MeshBlocksFollowTheTriangleAcrossBlocksWithoutVertices)
{
    // The vertices fall in blocks (-2, -2, 0), (1, -2, 0) and (-2, 1, 0). The hypotenuse follows y
    // = -x / 2.
    const FlowFloat3 positions[] = {{-40.f, -20.f, 4.f}, {40.f, -20.f, 4.f}, {-40.f, 20.f, 4.f}};
    const int indices[] = {0, 1, 2};
    const int counts[] = {3};
    FlowEmitterMeshParams mesh = FlowEmitterMeshParams_default;
    mesh.luid = 1u;
    mesh.meshPositions = positions;
    mesh.meshPositionsCount = 3u;
    mesh.meshPositionsVersion = 1u;
    mesh.meshFaceVertexIndices = indices;
    mesh.meshFaceVertexIndicesCount = 3u;
    mesh.meshFaceVertexIndicesVersion = 1u;
    mesh.meshFaceVertexCounts = counts;
    mesh.meshFaceVertexCountsCount = 1u;
    mesh.meshFaceVertexCountsVersion = 1u;
    mesh.smoke = 1.f;
    EXPECT_EQ(simulate({}, {}, {}, {&mesh}), "");
    const LocationSet got = blocks();
    // This block spans x 0 to 32 and y -16 to 0. Its corner (0, -16) lies below the hypotenuse, so
    // the triangle crosses it, and a method that looked at vertices only would miss it.
    EXPECT_TRUE(got.count({0, -1, 0})) << "crossed by the triangle, no vertex inside";
    EXPECT_TRUE(got.count({-2, 0, 0}));
    // The nearest corner of this block, (32, 0), is already above the hypotenuse, which has y =
    // -16 there. The bounding box of the triangle would include the block, so this tells the two
    // apart.
    EXPECT_FALSE(got.count({1, 0, 0})) << "beyond the hypotenuse";
    for (const auto& l : got)
    {
        EXPECT_EQ(std::get<2>(l), 0) << "the band around z = 4 stays in the blocks of z 0..16";
    }
    // Records and version numbers are unchanged, so this frame repeats the same mesh.
    EXPECT_EQ(simulate({}, {}, {}, {&mesh}), "") << "a second frame runs the emission on the kept blocks";
}

TEST_F(EmitterGridGpuTest, NanoVdbVolumesAllocateTheirLeafBlocksAndEmitDirectAndStreamedWithoutBackendErrors)
{
    NanoVdbTestGridDesc d;
    d.origin[0] = 40; // world [40, 48] x [0, 8] x [0, 8]: block (1, 0, 0)
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    FlowEmitterNanoVdbParams direct = nanoVdbSmokeRecord(g.words, 1u);
    // The same volume under a second luid, so the direct and the streamed emission are both
    // exercised in one grid.
    FlowEmitterNanoVdbParams streamed = direct;
    streamed.luid = 2u;
    streamed.enableStreaming = 1u;
    streamed.streamClearAtStart = 1u;
    for (int frame = 0; frame < 3; frame++)
    {
        SCOPED_TRACE(frame);
        EXPECT_EQ(simulate({}, {}, {}, {}, {&direct, &streamed}), "");
    }
    // 40 / 32 = 1.25 and 48 / 32 = 1.5, so the volume lies wholly in block 1 along x. Both records
    // ask for this block, so the check does not tell which of them allocated it.
    EXPECT_TRUE(blocks().count({1, 0, 0}));
}
