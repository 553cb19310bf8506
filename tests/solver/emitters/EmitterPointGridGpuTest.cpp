// The point emitter pair in a running grid built from the solver's own operator lists: the grid
// takes both by type name, converts its pins by field name (the feedback as an opaque value),
// allocates the blocks around the points, and every point pass binds without a backend error.
#include "tests/solver/wgpu/flow_gpu_fixture.h"

#include <set>
#include <tuple>
#include <vector>

#include "solver/emitters/FlowEmitterPoint.h"
#include "solver/grid/GridInternal.h"

// Steps a whole grid with two point emitter records and compares the text captured from stderr
// with an empty string. SetUp creates the grid from the solver's operator lists, simulate wraps
// the records and the layer in a one-snapshot description and runs one frame, and blocks reads the
// allocated block locations from the inner grid. The grid, layer and clock are shared by these
// helpers, so blocks tells something about the points only after simulate has run.
class EmitterPointGridGpuTest : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        FlowGpuTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is tested here
        // before ctx is used.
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
        // TearDown also runs when SetUp stopped early, with grid still null. The grid goes before
        // the base teardown because destroying it needs ctx.
        if (grid != nullptr)
        {
            FlowGetGridInterface()->destroyGrid(ctx, grid);
        }
        FlowGpuTest::TearDown();
    }

    std::string simulate(std::vector<FlowEmitterPointParams*> points)
    {
        std::vector<void*> layers = {&layer};
        std::vector<void*> records(points.begin(), points.end());
        FlowGridParamsTypeSnapshot types[] = {
            {1u, &FlowGridSimulateLayerParams_FlowReflectDataType, layers.data(), layers.size()},
            {1u, &FlowGridEmitterPointParams_FlowReflectDataType, records.data(), records.size()}};
        // The clock moves by the same sixtieth of a second that the snapshot passes as its time
        // step.
        time += 1.0 / 60.0;
        FlowGridParamsDescSnapshot snapshot{1u, types, 2u, time, 1.f / 60.f, 0u, nullptr, 0u};
        FlowGridParamsDesc desc{&snapshot, 1u};
        // Capturing spans the frame from its beginning to the flush, so messages written while
        // recording or submitting both count.
        StderrCapture capture;
        FlowContextWgpu_beginFrame(ctx);
        FlowGetGridInterface()->simulate(ctx, grid, &desc, 0u);
        FlowContextWgpu_flush(ctx);
        return capture.take();
    }

    std::set<std::tuple<int, int, int>> blocks()
    {
        FlowGrid* inner = nullptr;
        FlowGridOpt_getBackend(grid, &inner, nullptr);
        FlowGridSimple::Grid* g = FlowGridSimple::cast(inner);
        FlowSparseParams p{};
        g->sparseInterface.getParams(g->sparse, &p);
        std::set<std::tuple<int, int, int>> s;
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

TEST_F(EmitterPointGridGpuTest, PointsAllocateTheirBlocksAndEmitWithoutBackendErrors)
{
    // With blocks 32 units wide in x, 16 / 32 falls in block 0 and 80 / 32 = 2.5 in block 2; y and
    // z give 8 / 16, block 0.
    std::vector<FlowFloat3> positions = {{16.f, 8.f, 8.f}, {80.f, 8.f, 8.f}};
    FlowEmitterPointParams points = FlowEmitterPointParams_default;
    points.luid = 1u;
    points.pointPositions = positions.data();
    points.pointPositionsCount = positions.size();
    points.pointPositionsVersion = 1u;
    FlowEmitterPointParams streamed = points;
    streamed.luid = 2u;
    streamed.enableStreaming = 1u;
    streamed.streamClearAtStart = 1u;
    streamed.enableInterpolation = 1u;
    for (int frame = 0; frame < 3; frame++)
    {
        SCOPED_TRACE(frame);
        EXPECT_EQ(simulate({&points, &streamed}), "");
    }
    const auto got = blocks();
    // Only the presence of these two blocks is required; further allocated blocks do not fail the
    // test.
    EXPECT_TRUE(got.count({0, 0, 0}));
    EXPECT_TRUE(got.count({2, 0, 0}));
}
