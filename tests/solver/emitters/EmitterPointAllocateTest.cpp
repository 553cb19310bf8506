// Point block allocation on hand-built layouts (no device: the allocator works on the host and
// runs its tasks through the context's executeTasks, served here by a serial loop).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "solver/emitters/FlowEmitterPoint.h"

namespace
{
// Runs the tasks in index order on the calling thread and returns after the last one, so results
// are complete when execute comes back. Each task gets 0 as its second argument and null as its
// third, so a task that dereferences the third cannot run here.
void serialTasks(FlowContext*, FlowUint taskCount, FlowUint, FlowContextTask_t task, void* userdata)
{
    for (FlowUint i = 0u; i < taskCount; i++)
    {
        task(i, 0u, nullptr, userdata);
    }
}

using Location = std::tuple<int, int, int, int>;

// Owns one op per test. Every run in a test executes that same op, so versions and the reported
// history carry over from one run to the next, and several tests depend on it; a new test starts
// again from a fresh op.
class EmitterPointAllocateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The interface is value-initialised, so every function pointer other than executeTasks
        // stays null. An allocator change that calls another context function would crash here
        // until the fixture supplies it.
        contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
        contextInterface.executeTasks = serialTasks;
        setLayers({{0, 0, 32.f, 0.25f}});
        table = FlowOp_EmitterPointAllocate_getOpInterface();
        FlowEmitterPointAllocatePinsIn in{};
        in.contextInterface = &contextInterface;
        FlowEmitterPointAllocatePinsOut out{};
        op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                           reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    void TearDown() override
    {
        FlowEmitterPointAllocatePinsIn in{};
        in.contextInterface = &contextInterface;
        FlowEmitterPointAllocatePinsOut out{};
        table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                       reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    // One row of the layout. The cell size goes to simLayers and the rest to layers;
    // disableEmitters comes last with a default so that rows can leave it out.
    struct LayerSpec
    {
        int layer, level;
        float blockSize, cellSize;
        FlowUint disableEmitters = 0u;
    };

    // Replaces the layout without touching the op, so a test can change layers between two runs.
    // The loop fills layers and simLayers in step: index i must describe the same layer in both.
    void setLayers(const std::vector<LayerSpec>& specs)
    {
        layers.clear();
        simLayers.clear();
        for (const LayerSpec& s : specs)
        {
            FlowSparseLayerParams l{};
            l.blockSizeWorld = {s.blockSize, s.blockSize, s.blockSize};
            l.layerAndLevel = FlowSparse_layerAndLevel(s.layer, s.level);
            l.forceDisableEmitters = s.disableEmitters;
            layers.push_back(l);
            simLayers.push_back({0u, s.cellSize});
        }
        // A single level entry serves the whole layout, even when a row names level 1.
        levels.assign(1, FlowSparseLevelParams{});
        levels[0].maxLocations = maxLocations;
    }

    // Executes the op once. The pins hold raw pointers into the fixture's vectors and the caller's
    // records, so these must stay alive and unmoved during the call. The result refers to the
    // member out, which the next run overwrites; copy a value first to compare it across runs. An
    // empty list executes with no records, which is how the tests remove them.
    const FlowEmitterPointAllocatePinsOut& run(const std::vector<const FlowEmitterPointParams*>& records,
                                               const std::vector<const FlowPointsParams*>& sets = {})
    {
        // Copied again here because a test may change maxLocations after SetUp has already stored
        // 4096 in the level.
        levels[0].maxLocations = maxLocations;
        FlowEmitterPointAllocatePinsIn in{};
        in.contextInterface = &contextInterface;
        in.sparseSimParams.sparseParams.layers = layers.data();
        in.sparseSimParams.sparseParams.layerCount = FlowUint(layers.size());
        in.sparseSimParams.sparseParams.levels = levels.data();
        in.sparseSimParams.sparseParams.levelCount = FlowUint(levels.size());
        in.sparseSimParams.simLayers = simLayers.data();
        in.sparseSimParams.layerCount = FlowUint(simLayers.size());
        in.params = records.data();
        in.paramCount = records.size();
        in.pointsParams = sets.data();
        in.pointsParamCount = sets.size();
        // Bits per axis: 2^5 = 32 voxels along each side of a block.
        in.baseBlockDimBits = {5u, 5u, 5u};
        // Cleared so that output left from an earlier run cannot satisfy an expectation.
        out = {};
        table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                       reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return out;
    }

    // Keeps the allocator's order and any duplicates, for tests that check either of them.
    std::vector<Location> locations() const
    {
        std::vector<Location> r;
        for (FlowUint64 i = 0; i < out.locationCount; i++)
        {
            r.emplace_back(out.locations[i].x, out.locations[i].y, out.locations[i].z, out.locations[i].w);
        }
        return r;
    }

    // Drops order and duplicates, so a block emitted twice goes unnoticed; check locations() or
    // locationCount where that matters.
    std::set<Location> locationSet() const
    {
        const auto v = locations();
        return {v.begin(), v.end()};
    }

    FlowContextInterface contextInterface{};
    FlowOpInterface* table = nullptr;
    FlowOp* op = nullptr;
    std::vector<FlowSparseLayerParams> layers;
    std::vector<FlowSparseSimLayerParams> simLayers;
    std::vector<FlowSparseLevelParams> levels;
    // Takes effect at the next run, which copies it into the level.
    FlowUint maxLocations = 4096u;
    FlowEmitterPointAllocatePinsOut out{};
};

// Stores a pointer to the vector's data, not a copy: the vector must outlive every run that uses
// the record and must not reallocate meanwhile. A temporary passed here would leave the record
// dangling.
FlowEmitterPointParams pointsRecord(FlowUint64 luid, const std::vector<FlowFloat3>& points, FlowUint64 version = 1u)
{
    FlowEmitterPointParams r = FlowEmitterPointParams_default;
    r.luid = luid;
    r.pointPositions = points.data();
    r.pointPositionsCount = points.size();
    r.pointPositionsVersion = version;
    return r;
}
} // namespace

TEST_F(EmitterPointAllocateTest, StreamedRecordsAreCutIntoBatchesAndUnstreamedOnesKeepEveryPoint)
{
    // All points in one block, so the batches differ only in their slices.
    std::vector<FlowFloat3> points(2500000u, FlowFloat3{16.f, 16.f, 16.f});
    struct Case
    {
        FlowBool32 streaming;
        std::vector<FlowUint64> counts;
    };
    // 2 * 1048576 + 402848 = 2500000, so the last batch takes the remainder. Both cases use luid 7
    // on the same op, so the second also covers a record that turns streaming off.
    const Case cases[] = {{1u, {1048576u, 1048576u, 402848u}}, {0u, {2500000u}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.streaming ? "streaming" : "not streaming");
        FlowEmitterPointParams r = pointsRecord(7u, points);
        std::vector<float> smokes(1500000u, 3.f); // shorter than the points: slices end early
        r.pointSmokes = smokes.data();
        r.pointSmokesCount = smokes.size();
        r.pointSmokesVersion = 1u;
        r.enableStreaming = c.streaming;
        run({&r});
        const FlowEmitterPointFeedback& f = *out.feedback;
        ASSERT_EQ(f.instanceParamCount, c.counts.size());
        FlowUint64 total = 0u;
        for (FlowUint64 i = 0; i < f.instanceParamCount; i++)
        {
            const FlowEmitterPointParams& p = *f.instanceParams[i];
            EXPECT_EQ(p.pointPositionsCount, c.counts[i]) << "instance " << i;
            // Pointer equality shows that a batch is a slice of the caller's array and not a copy.
            EXPECT_EQ(p.pointPositions, points.data() + total) << "instance " << i;
            // The batches start at 0, 1048576 and 2097152, so the 1500000 smokes split into
            // 1048576, 451424 and 0. The test on total guards the unsigned subtraction, which
            // would wrap for the third batch.
            const FlowUint64 smokeWant = total < smokes.size() ? std::min(c.counts[i], smokes.size() - total) : 0u;
            EXPECT_EQ(p.pointSmokesCount, smokeWant) << "instance " << i;
            EXPECT_EQ(f.instanceBatches[i], FlowUint(i));
            EXPECT_EQ(f.instanceLuids[i], 7u);
            total += c.counts[i];
        }
        EXPECT_EQ(total, points.size()) << "every point is emitted";
        EXPECT_EQ(f.anyStreaming, c.streaming);
        EXPECT_EQ(f.anyNonStreaming, c.streaming ? 0u : 1u);
        EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, 0}}));
    }
}

TEST_F(EmitterPointAllocateTest, PointsNearAFaceAlsoAllocateTheNeighbourBlock)
{
    // Block size 32 world units, 32 voxels per block: two voxels are 2 units from a face.
    struct Case
    {
        FlowFloat3 point;
        std::set<Location> want;
    };
    // The margin is 2 / 32 = 0.0625 of a block, so neighbours are added below 0.0625 or above
    // 0.9375. In the last case x is 0.031 and y is 0.969: both face neighbours appear, but the
    // diagonal block (-1, 1, 0) does not.
    const Case cases[] = {
        {{16.f, 16.f, 16.f}, {{0, 0, 0, 0}}},
        {{0.f, 16.f, 16.f}, {{0, 0, 0, 0}, {-1, 0, 0, 0}}},           // fraction 0: low x face
        {{30.5f, 16.f, 16.f}, {{0, 0, 0, 0}, {1, 0, 0, 0}}},          // fraction 0.953 > 0.9375
        {{29.5f, 16.f, 16.f}, {{0, 0, 0, 0}}},                        // fraction 0.922
        {{1.f, 31.f, 16.f}, {{0, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}}}, // an edge: two faces
    };
    // Every record has positions version 1, so each case needs its own luid; otherwise its points
    // could be taken for the unchanged ones of the case before.
    FlowUint64 luid = 1u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "point " << c.point.x << ", " << c.point.y);
        std::vector<FlowFloat3> points = {c.point};
        FlowEmitterPointParams r = pointsRecord(luid++, points);
        run({&r});
        EXPECT_EQ(locationSet(), c.want);
    }
}

TEST_F(EmitterPointAllocateTest, ProjectiveTransformsDivideOnlyInFrontAndNonFinitePointsAreSkipped)
{
    std::vector<FlowFloat3> points = {{20.f, 20.f, 20.f}, {std::numeric_limits<float>::infinity(), 0.f, 0.f}};
    FlowEmitterPointParams r = pointsRecord(1u, points);
    r.localToWorld.w.w = 0.5f; // w = 0.5 doubles every position
    run({&r});
    // 20 / 0.5 = 40, and 40 / 32 = 1.25 gives block 1 on each axis. The infinite point adds no
    // block.
    EXPECT_EQ(locationSet(), (std::set<Location>{{1, 1, 1, 0}}));
    r.localToWorld.w.w = -1.f; // w below 0: used undivided
    r.pointPositionsVersion = 2u;
    run({&r});
    // Undivided, 20 / 32 = 0.625 stays in block 0; dividing by -1 would give -20 and block -1.
    EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, 0}}));
}

TEST_F(EmitterPointAllocateTest, PointSetsReplaceTheRecordsPointsAndShiftItsLayer)
{
    setLayers({{0, 0, 32.f, 0.25f}, {1, 0, 64.f, 0.5f}});
    std::vector<FlowFloat3> own = {{16.f, 16.f, 16.f}};
    std::vector<FlowFloat3> setPoints = {{100.f, 16.f, 16.f}};
    FlowPointsParams set = FlowPointsParams_default;
    set.luid = 42u;
    set.isVisible = 1u;
    set.layerOffset = 1;
    set.points = setPoints.data();
    set.pointsCount = 1u;
    set.pointsVersion = 1u;
    const FlowUint64 luids[] = {42u, 99u}; // 99 names no set: the record's own points again
    FlowEmitterPointParams r = pointsRecord(5u, own);
    r.pointsLuids = luids;
    r.pointsLuidsCount = 2u;
    r.followVisibility = 1u;
    run({&r}, {&set});
    // The set's point is placed with layer 1's block size: 100 / 64 = 1.56 gives block 1, where
    // layer 0's size of 32 would give block 3.
    EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, 0}, {1, 0, 0, 1}}));
    ASSERT_EQ(out.feedback->instanceLuidCount, 2u);
    // The set's instance carries the set's luid instead of the record's 5, and comes second
    // although 42 is listed first.
    EXPECT_EQ(out.feedback->instanceLuids[1], 42u);

    set.isVisible = 0u; // followed: the set's instance is disabled and allocates nothing
    run({&r}, {&set});
    EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, 0}}));
}

TEST_F(EmitterPointAllocateTest, LevelFollowsThePointWidth)
{
    // Layer 0 at levels 0 and 1 with cell sizes 0.25 and 1; the measure |2 cell - width| (identity
    // transform) makes widths 0.5 and 2 pick levels 0 and 1.
    setLayers({{0, 0, 32.f, 0.25f}, {0, 1, 128.f, 1.f}});
    // For width 0.5 the measures are |0.5 - 0.5| = 0 and |2 - 0.5| = 1.5; for width 2 they swap.
    // At level 1 the point lies at 16 / 128 = 0.125 of its block, clear of the face margin, so one
    // block is expected either way.
    for (auto [width, level] : {std::pair{0.5f, 0}, std::pair{2.f, 1}})
    {
        std::vector<FlowFloat3> points = {{16.f, 16.f, 16.f}};
        std::vector<float> widths = {width};
        FlowEmitterPointParams r = pointsRecord(FlowUint64(level) + 1u, points);
        r.levelCount = 2;
        r.pointWidths = widths.data();
        r.pointWidthsCount = 1u;
        r.pointWidthsVersion = 1u;
        run({&r});
        EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, FlowSparse_layerAndLevel(0, level)}}))
            << "width " << width;
    }
}

TEST_F(EmitterPointAllocateTest, RemovedRecordsLeaveOnlyTheStreamedHistory)
{
    std::vector<FlowFloat3> points = {{16.f, 16.f, 16.f}, {80.f, 16.f, 16.f}};
    FlowEmitterPointParams r = pointsRecord(3u, points);
    r.enableStreaming = 1u;
    r.streamClearAtStart = 1u;
    run({&r});
    const FlowUint64 version = out.feedback->allocationVersion;
    EXPECT_EQ(out.feedback->anyStreamingClear, 1u);
    EXPECT_EQ(locations().size(), 2u);

    // (0, 0) equals the stored pair: ignored. (5, 5) starts a history with the main blocks.
    out.feedback->reportUpdate(out.feedback->userdata, 0u, 0u);
    // A null userdata must be ignored: had this pair been stored, the next run would already show
    // a history.
    out.feedback->reportUpdate(nullptr, 9u, 9u);
    run({&r});
    EXPECT_EQ(locations().size(), 2u) << "no history yet";
    out.feedback->reportUpdate(out.feedback->userdata, 5u, 5u);
    out.feedback->reportUpdate(out.feedback->userdata, 5u, 5u); // the same pair again: nothing
    run({&r});
    // Two main blocks plus the same two from the history; locationSet() would hide the repeats.
    EXPECT_EQ(locations().size(), 4u) << "main blocks plus the history, duplicates kept";

    run({});
    // The version was read after the first run, so this also shows that neither the repeated runs
    // nor the reported history raised it.
    EXPECT_EQ(out.feedback->allocationVersion, version + 1u) << "one rise for the removal";
    EXPECT_EQ(out.feedback->instanceLuidCount, 0u);
    EXPECT_EQ(out.feedback->anyStreaming, 0u);
    EXPECT_EQ(locationSet(), (std::set<Location>{{0, 0, 0, 0}, {2, 0, 0, 0}})) << "only the history";

    // A layer that disables emitters drops its blocks from the history.
    setLayers({{0, 0, 32.f, 0.25f, 1u}});
    run({});
    EXPECT_EQ(out.locationCount, 0u);
}

TEST_F(EmitterPointAllocateTest, ChangedBlockSizeRescalesTheHistoryInTheOutput)
{
    std::vector<FlowFloat3> points = {{16.f, 16.f, 16.f}};
    FlowEmitterPointParams r = pointsRecord(3u, points);
    run({&r});
    out.feedback->reportUpdate(out.feedback->userdata, 1u, 1u);
    setLayers({{0, 0, 16.f, 0.25f}}); // half the block size: the old block covers 2^3 new ones
    run({});
    // Checked apart from the set, which would not reveal a block written twice.
    EXPECT_EQ(out.locationCount, 8u);
    std::set<Location> want;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
                want.insert({x, y, z, 0});
    EXPECT_EQ(locationSet(), want);
}

TEST_F(EmitterPointAllocateTest, UnchangedInstancesKeepTheirVersionAndUnversionedArraysRecompute)
{
    std::vector<FlowFloat3> points = {{16.f, 16.f, 16.f}};
    FlowEmitterPointParams r = pointsRecord(3u, points);
    run({&r});
    const FlowUint64 v = out.feedback->allocationVersion;
    const FlowUint64 instanceVersion = out.feedback->instanceVersions[0];
    run({&r});
    EXPECT_EQ(out.feedback->allocationVersion, v);
    EXPECT_EQ(out.feedback->instanceVersions[0], instanceVersion);
    r.pointPositionsVersion = 0u; // version 0: changed on every execute
    run({&r});
    run({&r});
    // Two executes with version 0 give two rises, although the points themselves never changed.
    EXPECT_EQ(out.feedback->allocationVersion, v + 2u);
    EXPECT_EQ(out.feedback->instanceVersions[0], instanceVersion + 2u);
}

TEST_F(EmitterPointAllocateTest, MaxLocationsCapsTheBlocksOfAnInstance)
{
    maxLocations = 3u;
    std::vector<FlowFloat3> points;
    for (int i = 0; i < 10; i++)
    {
        // Block centres, so no face neighbour uses up part of the cap.
        points.push_back({16.f + 32.f * float(i), 16.f, 16.f});
    }
    FlowEmitterPointParams r = pointsRecord(3u, points);
    run({&r});
    // Compared in order: the cap keeps the blocks of the first three points and drops the other
    // seven.
    EXPECT_EQ(locations(), (std::vector<Location>{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}));
}
