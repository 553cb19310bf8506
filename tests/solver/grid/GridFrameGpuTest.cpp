// Frames of the grid over the recording context with counting stand-in operators.
#include "GridGpuFixture.h"

#include <cmath>
#include <cstdio>

namespace
{
using gridtest::FrameDesc;

TEST_F(GridGpuTest, StepsFramesResetsAndDestroysWithoutLeakingDeviceObjects)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_GT(gridtest::liveObjects().pipelines, 0); // the sparse grid's kernels
    EXPECT_EQ(gi->getActiveBlockCount(grid), 0u);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    for (int i = 0; i < 4; i++)
    {
        frame.time = i / 60.0;
        simulate(grid, frame);
    }
    EXPECT_EQ(gi->getActiveBlockCount(grid), 3u);
    EXPECT_GT(gridtest::liveObjects().buffers + gridtest::liveObjects().textures, 0);
    FlowGridDesc desc{32u, 16u};
    // The reset comes while blocks, buffers and textures are alive; the next frame must allocate
    // the three requested blocks again.
    gi->resetGrid(ctx, grid, &desc);
    simulate(grid, frame);
    EXPECT_EQ(gi->getActiveBlockCount(grid), 3u);
    // One density advection per step: a 60 Hz frame takes one step of 1/60 s.
    EXPECT_EQ(gridtest::calls()["FlowAdvectionCombustionDensity"].executes, 5);
    // Four frames before the reset and one after it make 5 steps, so 5 * 3 = 15 executes.
    EXPECT_EQ(gridtest::calls()["FlowEmitterSphere"].executes, 15); // three passes per step
    EXPECT_EQ(gridtest::calls()["FlowPressure"].executes, 5);
    EXPECT_EQ(gridtest::calls()["FlowSummary"].executes, 5);
    gi->destroyGrid(ctx, grid);

    // Counted only after destroyGrid, since a live grid still holds its pipelines and textures.
    const gridtest::ObjectCounts& live = gridtest::liveObjects();
    EXPECT_EQ(live.buffers, 0);
    EXPECT_EQ(live.textures, 0);
    EXPECT_EQ(live.samplers, 0);
    EXPECT_EQ(live.pipelines, 0);
    for (const auto& [name, c] : gridtest::calls())
    {
        EXPECT_EQ(c.liveInstances, 0) << name;
    }
}

TEST_F(GridGpuTest, APausedFrameRunsNoOperator)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].physicsCollisionEnabled = 1u;
    // A layer number other than 0 shows that the collision list takes the number from the record
    // and not its index.
    frame.layers[0].layer = 5;
    // A zero time step is what makes the frame count as paused.
    frame.deltaTime = 0.f;
    simulate(grid, frame);
    FlowGridSimple::Grid* g = inner(grid);
    EXPECT_EQ(gridtest::calls()["FlowSummaryAllocate"].executes, 0);
    // The paused frame still took in its layer records: the version rose to 1 and the collision
    // list was filled, although no allocation pass ran.
    EXPECT_EQ(g->layerParamsVersion, 1u);
    ASSERT_EQ(g->physicsCollisionLayers.size, 1u);
    EXPECT_EQ(g->physicsCollisionLayers[0], 5);
    // Asking to simulate while paused runs the frame, with no step.
    frame.layers[0].simulateWhenPaused = 1u;
    simulate(grid, frame);
    EXPECT_EQ(gridtest::calls()["FlowSummaryAllocate"].executes, 1);
    // The allocation pass ran, but a zero time step leaves no simulation step to advance the
    // density.
    EXPECT_EQ(gridtest::calls()["FlowAdvectionCombustionDensity"].executes, 0);
    EXPECT_EQ(g->layerParamsVersion, 2u);

    // Without layer records a paused frame still runs once to clear the old layers.
    g->timeAccumulator = 0.01f;
    frame.layers.clear();
    simulate(grid, frame);
    EXPECT_EQ(g->layerParamsVersion, 3u);
    EXPECT_EQ(g->timeAccumulator, 0.f);
    simulate(grid, frame);
    // The layers are already cleared, so a second paused frame without records is skipped and the
    // version stays at 3.
    EXPECT_EQ(g->layerParamsVersion, 3u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, ActiveBlockCountFollowsTheAllocationRequests)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FrameDesc frame;
    frame.layers = {layer()};
    // A short lifetime lets unrequested blocks disappear within the few empty frames at the end of
    // the list.
    frame.layers[0].blockMinLifetime = 1u;
    frame.readbacks = {FlowGridReadbackParams_default};
    frame.readbacks[0].gridParamsName = "flowReadbackFrames";
    // The requests grow from 1 to 3 to 5 blocks, fall back to 1 and then stay empty for three
    // frames, so both allocation and expiry are seen.
    const std::vector<std::vector<FlowInt4>> requests = {
        {{0, 0, 0, 0}},
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}},
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}},
        {{0, 0, 0, 0}},
        {},
        {},
        {},
    };
    std::vector<FlowUint> counts;
    for (std::size_t i = 0; i < requests.size(); i++)
    {
        gridtest::requestedBlocks() = requests[i];
        frame.time = double(i) / 60.0;
        simulate(grid, frame);
        counts.push_back(gi->getActiveBlockCount(grid));
        gridtest::Published published = gridtest::readPublished("flowReadbackFrames");
        ASSERT_TRUE(published.mapped);
        std::printf("frame %zu: requested %zu blocks, active %u, published %u (GPU frame completed %llu)\n", i,
                    requests[i].size(), counts.back(), published.data.numLocations,
                    static_cast<unsigned long long>(published.data.lastGlobalFrameCompleted));
        // The published count must match the direct query in the same frame, not one frame late.
        EXPECT_EQ(published.data.numLocations, counts.back());
        // The record names the last GPU frame known complete: the one before this frame's.
        EXPECT_EQ(published.data.lastGlobalFrameCompleted + 1u, ci->getCurrentGlobalFrame(ctx));
    }
    // Requests are met in their frame; unrequested blocks live on for their lifetime, then go.
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 3u);
    EXPECT_EQ(counts[2], 5u);
    // One block is requested here while up to five may still be living out their lifetime, so only
    // the range 1 to 5 is certain.
    EXPECT_GE(counts[3], 1u);
    EXPECT_LE(counts[3], 5u);
    EXPECT_EQ(counts.back(), 0u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, DefaultReadbackRecordPublishesTheBlockCount)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}, {0, 0, 1, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    frame.readbacks = {FlowGridReadbackParams_default};
    // A half is exact in binary, and differs from the zero a forgotten time would leave.
    frame.time = 0.5;
    simulate(grid, frame);

    gridtest::Published published = gridtest::readPublished("flowReadback");
    ASSERT_TRUE(published.mapped);
    ASSERT_EQ(published.snapshotCount, 1u);
    ASSERT_EQ(published.typeSnapshotCount, 3u);
    EXPECT_DOUBLE_EQ(published.absoluteSimTime, 0.5);
    EXPECT_TRUE(published.firstIsReadbackData);
    EXPECT_EQ(published.instanceCounts[0], 1u);
    EXPECT_EQ(published.data.numLocations, gi->getActiveBlockCount(grid));
    EXPECT_EQ(published.data.numLocations, 2u);
    // This is the grid's capacity, which stays at 64 although only 2 blocks are live.
    EXPECT_EQ(published.data.maxLocations, 64u);
    EXPECT_EQ(published.instanceCounts[1], 0u); // the stub exporter has no readbacks
    EXPECT_EQ(published.instanceCounts[2], 0u);

    // The render-data readback list is kept only when a record asks for it.
    EXPECT_EQ(inner(grid)->renderDataNanoVdb.readbackCount, 0u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, CellSizeSearchReachesALayoutInsideTheBlockBudget)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    // The budget of 64 blocks is a quarter of the 256 that the base cell size would need.
    FlowGrid* grid = createGrid(64u);
    ASSERT_NE(grid, nullptr);
    gridtest::coverExtent() = 64.f; // 4 x 8 x 8 = 256 blocks at the base cell size
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].autoCellSize = 1u;
    simulate(grid, frame);
    FlowGridSimple::Grid* g = inner(grid);
    EXPECT_GT(g->autoCellSizeStep, 0u);
    EXPECT_GT(gi->getActiveBlockCount(grid), 0u);
    EXPECT_LT(gi->getActiveBlockCount(grid), 64u);
    // The search grows the step 1, 3, 7, ... while the blocks do not fit.
    const std::vector<FlowFloat3>& sizes = gridtest::seenBlockSizes();
    // One size is logged for each layout tried. Step s scales the cells by 2^(s/3), so step 1
    // gives blocks about 20.16 wide and step 3 gives 32. At step 3 the extent takes 2 x 4 x 4 = 32
    // blocks, which fits the budget of 64.
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_FLOAT_EQ(sizes[0].x, 16.f);
    EXPECT_NEAR(sizes[1].x, 16.f * std::exp2(1.f / 3.f), 1e-3f);
    EXPECT_NEAR(sizes[2].x, 16.f * std::exp2(3.f / 3.f), 1e-3f);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, CellSizeSearchStaysFiniteWhenNothingFits)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid(8u);
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 100; i++)
    {
        gridtest::requestedBlocks().push_back({i, 0, 0, 0}); // fixed blocks: no cell size fits them
    }
    FrameDesc frame;
    // From 1e20, some 62 doublings would pass the largest float, about 3.4e38, so a search without
    // a limit would soon reach infinity.
    frame.layers = {layer(1.0e20f)};
    frame.layers[0].autoCellSize = 1u;
    simulate(grid, frame);
    FlowGridSimple::Grid* g = inner(grid);
    // Since nothing fits, the search must end at its highest step instead of going on.
    EXPECT_EQ(g->autoCellSizeStep, FlowGridSimple::kMaxAutoCellSizeStep);
    for (const FlowFloat3& s : gridtest::seenBlockSizes())
    {
        ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
    }
    // Even with 100 blocks requested, the count stays within the budget of 8.
    EXPECT_LE(gi->getActiveBlockCount(grid), 8u);
    gi->destroyGrid(ctx, grid);
}
} // namespace

namespace
{
TEST_F(GridGpuTest, SubstepsRunTheDensityPhaseOnceAndTheVelocityPhasePerSubstep)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].velocitySubSteps = 2u;
    // Two emitters of one type share a single execute, so they show up as a parameter count of 2
    // and not as extra calls.
    frame.sphereEmitters = 2;
    simulate(grid, frame);

    auto& calls = gridtest::calls();
    const float step = 1.f / 60.f;
    ASSERT_EQ(calls["FlowAdvectionCombustionDensity"].log.size(), 1u);
    EXPECT_FLOAT_EQ(calls["FlowAdvectionCombustionDensity"].log[0].deltaTime, step);
    for (const char* name : {"FlowAdvectionCombustionVelocity", "FlowVorticity"})
    {
        ASSERT_EQ(calls[name].log.size(), 2u) << name;
        // The second entry is checked: both velocity iterations run on half of the 1/60 s step,
        // that is 1/120 s.
        EXPECT_FLOAT_EQ(calls[name].log[1].deltaTime, step / 2.f) << name;
    }
    EXPECT_EQ(calls["FlowPressure"].executes, 2);

    // Emission: density pass, then per velocity iteration before and after the projection.
    const std::vector<gridtest::Execute>& sphere = calls["FlowEmitterSphere"].log;
    // One density pass plus two velocity iterations with two passes each: 1 + 2 * 2 = 5.
    ASSERT_EQ(sphere.size(), 5u);
    EXPECT_EQ(sphere[0].densityParamCount, 2u);
    EXPECT_EQ(sphere[0].velocityParamCount, 0u);
    EXPECT_FLOAT_EQ(sphere[0].deltaTime, step);
    for (std::size_t i = 1; i < sphere.size(); i++)
    {
        EXPECT_EQ(sphere[i].velocityParamCount, 2u) << i;
        EXPECT_EQ(sphere[i].densityParamCount, 0u) << i;
        // After the density pass at index 0, indices 1 and 3 come before the projection and 2 and
        // 4 after it, so even indices are the post-pressure ones.
        EXPECT_EQ(sphere[i].isPostPressure, i % 2u == 0u) << i;
        EXPECT_FLOAT_EQ(sphere[i].deltaTime, step / 2.f) << i;
    }
    for (const gridtest::Execute& e : sphere)
    {
        EXPECT_TRUE(e.hasValueTexture);
    }
    // Emitters without records still run, with empty lists.
    const std::vector<gridtest::Execute>& nanoVdb = calls["FlowEmitterNanoVdb"].log;
    const std::vector<gridtest::Execute>& point = calls["FlowEmitterPoint"].log;
    ASSERT_EQ(nanoVdb.size(), 5u);
    ASSERT_EQ(point.size(), 5u);
    EXPECT_EQ(nanoVdb[0].densityParamCount, 0u);
    // The streaming version the point emitter hands back reaches the NanoVDB emitter of the same
    // pass, and the NanoVDB emitter's reaches the next pass; other emitters see none.
    for (std::size_t i = 0; i < 5u; i++)
    {
        // Each of the two emitters raises the version by one. In pass 0 the point emitter sees 0
        // and NanoVDB sees 1; in pass 1 they see 2 and 3, and after five passes the grid holds 10.
        EXPECT_EQ(point[i].streamingVersion, 2u * i) << i;
        EXPECT_EQ(nanoVdb[i].streamingVersion, 2u * i + 1u) << i;
        EXPECT_EQ(sphere[i].streamingVersion, 0u) << i;
    }
    EXPECT_EQ(inner(grid)->streamingVersion, 10u);
    // The summary receives the allocation stand-in's feedback, whatever the field's place.
    ASSERT_EQ(calls["FlowSummary"].log.size(), 1u);
    EXPECT_NE(calls["FlowSummary"].log[0].feedback, nullptr);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, StateIsKeptBetweenFramesAndTheStubExportLeavesNoBuffers)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    for (int i = 0; i < 3; i++)
    {
        frame.time = i / 60.0;
        simulate(grid, frame);
    }
    FlowGridSimple::Grid* g = inner(grid);
    // These fields carry the simulation from one frame to the next, so after the last frame each
    // must still hold a texture and know its format.
    for (FlowTextureVariable* v : {&g->velocity, &g->density, &g->coarseDensity, &g->voxelWeightFine,
                                   &g->voxelWeightCoarse})
    {
        EXPECT_NE(v->transientTexture, nullptr);
        EXPECT_NE(v->transientFormat, eFlowFormat_unknown);
    }
    EXPECT_EQ(g->density.transientFormat, eFlowFormat_rgba16float);
    EXPECT_EQ(g->voxelWeightFine.transientFormat, eFlowFormat_r8unorm);
    // The layer does not ask for interpolation, so no interpolated copy is kept.
    EXPECT_EQ(g->densityInterpolated.transientTexture, nullptr);
    for (FlowBufferVariable* v : {&g->temperatureNanoVdb, &g->fuelNanoVdb, &g->burnNanoVdb, &g->smokeNanoVdb,
                                  &g->velocityNanoVdb, &g->divergenceNanoVdb})
    {
        EXPECT_EQ(v->transientBuffer, nullptr);
        EXPECT_EQ(v->buffer, nullptr);
    }
    EXPECT_EQ(g->renderDataNanoVdb.readbackCount, 0u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, InterpolationAdvancesADensityCopyByTheLeftoverTime)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].interpolateTimeSteps = 1u;
    frame.layers[0].timeScale = 0.5f;
    // 1/80 s is 0.0125 s, short of the 0.0167 s that a step needs, so all of it is left over for
    // the interpolation.
    frame.deltaTime = 1.f / 80.f; // less than one 60 Hz step
    simulate(grid, frame);
    const auto& log = gridtest::calls()["FlowAdvectionCombustionDensity"].log;
    ASSERT_EQ(log.size(), 1u); // no step, only the interpolation pass
    // The time scale applies to the interpolation pass: 0.5 * 0.0125 = 0.00625 s.
    EXPECT_FLOAT_EQ(log[0].deltaTime, 0.5f / 80.f);
    EXPECT_NE(inner(grid)->densityInterpolated.transientTexture, nullptr);
    // The accumulator keeps the unscaled 0.0125 s: interpolating uses up none of the time owed to
    // the next step.
    EXPECT_NEAR(inner(grid)->timeAccumulator, 1.f / 80.f, 1e-6f);
    gi->destroyGrid(ctx, grid);
}
} // namespace

namespace
{
TEST_F(GridGpuTest, TwoReadbackRecordsOfOneNamePublishTwoSnapshotsIntoOneStore)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    frame.readbacks = {FlowGridReadbackParams_default, FlowGridReadbackParams_default};
    frame.readbacks[0].gridParamsName = "flowReadbackTwice";
    frame.readbacks[1].gridParamsName = "flowReadbackTwice";
    // Twelve frames with two records each publish 24 snapshots, enough to tell reuse from steady
    // growth against the limit of 8 below.
    for (int i = 0; i < 12; i++)
    {
        frame.time = i / 60.0;
        simulate(grid, frame);
        gridtest::Published published = gridtest::readPublished("flowReadbackTwice");
        ASSERT_TRUE(published.mapped);
        // Both records publish in every frame; the second does not replace the first.
        EXPECT_EQ(published.snapshotCount, 2u) << i;
        EXPECT_EQ(published.data.numLocations, 1u);
    }
    FlowGridSimple::Grid* g = inner(grid);
    // Records of the same name share one channel, so there is a single entry for the two of them.
    ASSERT_EQ(g->gridParamsReadbacks.size, 1u);
    // Snapshots the store can no longer deliver are reused: the channel does not keep growing.
    EXPECT_LE(g->gridParamsReadbacks[0]->snapshots.capacity, 8u);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
    // The grid's teardown reset the store.
    EXPECT_EQ(gridtest::readPublished("flowReadbackTwice").snapshotCount, 0u);
}
} // namespace
