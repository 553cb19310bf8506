// The frame's step schedule and layer resolution, on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "solver/grid/GridFrame.h"

namespace
{
namespace G = FlowGridSimple;

struct StepCase
{
    const char* name;
    float rate;
    FlowUint limit;
    bool variable;
    float summedDeltaTime;
    FlowUint steps;
    // Seconds left over after the steps; compared with a tolerance of 1e-5, since the expected
    // values are rounded fractions such as 1/60.
    float carried;
};

class StepSchedule : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(StepSchedule, TakesWholeStepsAndCarriesTheRest)
{
    const StepCase& c = GetParam();
    G::StepRates rates{c.rate, c.limit, 1.f, c.variable, false, 1u};
    G::StepSchedule s = G::decideSteps(rates, c.summedDeltaTime, 0.f, false);
    EXPECT_EQ(s.steps, c.steps);
    EXPECT_NEAR(s.timeAccumulator, c.carried, 1e-5f);
    // The step length is checked for fixed steps alone, where it is 1 / rate whatever the frame
    // time.
    if (!c.variable)
    {
        EXPECT_FLOAT_EQ(s.stepDeltaTime, 1.f / c.rate);
    }
}

// At 60 steps per second, 1/20 s holds three steps, so limit 2 leaves 1/60 and limit 1 leaves
// 2/60. 0.06 s holds 3.6 steps: three run and 0.06 - 0.05 = 0.01 stays. One second under limit 1
// would leave 59/60, but the carry is cut to 4/60. The variable row uses up its time and carries
// nothing. The Cases prefix keeps this suite apart from the plain StepSchedule tests below; row
// names become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepSchedule,
    ::testing::Values(StepCase{"Limit2", 60.f, 2u, false, 1.f / 20.f, 2u, 1.f / 60.f},
                      StepCase{"Limit1", 60.f, 1u, false, 1.f / 20.f, 1u, 1.f / 30.f},
                      StepCase{"Limit4", 60.f, 4u, false, 0.06f, 3u, 0.01f},
                      StepCase{"Paused", 60.f, 4u, false, 0.f, 0u, 0.f},
                      StepCase{"CarryIsCappedAtFourSteps", 60.f, 1u, false, 1.f, 1u, 4.f / 60.f},
                      StepCase{"Variable", 60.f, 3u, true, 0.3f, 3u, 0.f}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(StepSchedule, AccumulatorCarriesIntoTheNextFrameAndClearsWithAllLayers)
{
    // One frame of 1/80 s is shorter than a step of 1/60 s, so nothing runs; two frames give 1/40
    // s, enough for one. The scale of 0.5 must not shrink the collected time, or both frames would
    // count as 1/80 s and no step would run.
    G::StepRates rates{60.f, 2u, 0.5f, false, false, 1u};
    G::StepSchedule first = G::decideSteps(rates, 1.f / 80.f, 0.f, false);
    EXPECT_EQ(first.steps, 0u);
    G::StepSchedule second = G::decideSteps(rates, 1.f / 80.f, first.timeAccumulator, false);
    EXPECT_EQ(second.steps, 1u);
    EXPECT_FLOAT_EQ(second.stepDeltaTime, 0.5f / 60.f); // time scale applies to the step
    // The same carried time goes in, but the clear flag drops it: this frame's own 1/80 s remains,
    // too little for a step.
    G::StepSchedule cleared = G::decideSteps(rates, 1.f / 80.f, first.timeAccumulator, true);
    EXPECT_EQ(cleared.steps, 0u);
    EXPECT_NEAR(cleared.timeAccumulator, 1.f / 80.f, 1e-6f);
}

TEST(StepSchedule, ExtremeInputsStayBounded)
{
    G::StepRates rates{60.f, G::kMaxStepsPerFrame, 1.f, false, false, 1u};
    G::StepSchedule huge = G::decideSteps(rates, 1e30f, 0.f, false);
    EXPECT_EQ(huge.steps, G::kMaxStepsPerFrame);
    EXPECT_LE(huge.timeAccumulator, 4.f / 60.f);
    G::StepSchedule negative = G::decideSteps(rates, -5.f, 0.f, false);
    EXPECT_EQ(negative.steps, 0u);
}

// ---- layer resolution ----

class LayerResolution : public ::testing::Test
{
protected:
    // Starts from the defaults, so a test states just the fields that decide layers, levels and
    // sizes. The grid keeps pointers to explicit records, so the returned copy must outlive the
    // use of the grid that follows resolve().
    FlowGridSimulateLayerParams record(int layer, int level, int levelCount, float cellSize, float multiplier)
    {
        FlowGridSimulateLayerParams r = FlowGridSimulateLayerParams_default;
        r.layer = layer;
        r.level = level;
        r.levelCount = levelCount;
        r.densityCellSize = cellSize;
        r.levelCellSizeMultiplier = multiplier;
        return r;
    }

    void resolve(std::vector<FlowGridSimulateLayerParams*> records)
    {
        // The list lives in a member, so the array given to the grid is still there after this
        // call returns; the next call replaces it.
        pointers.assign(records.begin(), records.end());
        G::resolveLayers(grid.get(), {pointers.data(), pointers.size()});
    }

    // A copy of one resolved entry. Its record address tells an explicit entry, which is the
    // caller's own record, from one the grid derived.
    struct Entry
    {
        int layer, level;
        float cellSize;
        int sourceLevel;
        const void* record;
    };
    std::vector<Entry> entries()
    {
        std::vector<Entry> out;
        for (FlowUint64 i = 0u; i < grid->simulateLayers.size; i++)
        {
            const FlowGridSimulateLayerParams* e = grid->simulateLayers[i];
            out.push_back({e->layer, e->level, e->densityCellSize, grid->simulateLayerSourceLevels[i], e});
        }
        return out;
    }

    std::unique_ptr<G::Grid> grid = std::make_unique<G::Grid>();
    std::vector<void*> pointers;
};

TEST_F(LayerResolution, DerivedLevelsAreReplacedByExplicitAndLaterRecords)
{
    FlowGridSimulateLayerParams base = record(7, 0, 3, 1.f, 0.5f);
    resolve({&base});
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].record, &base);
    for (int p = 0; p < 3; p++)
    {
        EXPECT_EQ(e[p].level, p);
        EXPECT_FLOAT_EQ(e[p].cellSize, std::pow(0.5f, float(p)));
        EXPECT_EQ(e[p].sourceLevel, 0);
    }

    // Taken one by one, the records stand for 3 + 2 + 1 + 1 = 7 levels. In layer 7, level1 takes
    // over levels 1 and 2, and laterLevel0, with a level count of 1, replaces level 0 alone; with
    // layer 8 that leaves four entries.
    FlowGridSimulateLayerParams level1 = record(7, 1, 2, 0.3f, 0.25f);
    FlowGridSimulateLayerParams laterLevel0 = record(7, 0, 1, 2.f, 0.5f);
    FlowGridSimulateLayerParams otherLayer = record(8, 0, 1, 1.f, 0.5f);
    resolve({&base, &level1, &laterLevel0, &otherLayer});
    e = entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].record, &laterLevel0);   // later record of the same level wins
    EXPECT_EQ(e[1].record, &level1);        // explicit level replaces the derived one
    EXPECT_EQ(e[1].sourceLevel, 1);
    EXPECT_EQ(e[2].level, 2);               // level 2 now derived from the level-1 record
    EXPECT_EQ(e[2].sourceLevel, 1);
    EXPECT_FLOAT_EQ(e[2].cellSize, 0.3f * 0.25f);
    EXPECT_EQ(e[3].layer, 8);
    EXPECT_EQ(grid->advectionParams.size, 4u);
    EXPECT_EQ(grid->advectionParams[1], &level1.advection);
}

TEST_F(LayerResolution, ExtremeLevelCountsAndSizesStayBoundedAndFinite)
{
    // 3e38 is near the largest float, so one multiplication by 1e30 overflows to infinity unless
    // sizes are bounded; the 2^30 levels must be cut to kMaxLevelsPerRecord.
    FlowGridSimulateLayerParams huge = record(0, 0, 1 << 30, 3e38f, 1e30f);
    resolve({&huge});
    ASSERT_EQ(grid->simulateLayers.size, FlowUint64(G::kMaxLevelsPerRecord));
    FlowUint3 bits = G::baseBlockDimBits(grid.get());
    grid->autoCellSizeStep = G::kMaxAutoCellSizeStep;
    G::fillSparseLayers(grid.get(), false, bits);
    for (const FlowSparseUpdateLayerParams& s : grid->sparseUpdateLayerParams)
    {
        EXPECT_TRUE(std::isfinite(s.blockSizeWorld.x) && std::isfinite(s.blockSizeWorld.z));
        EXPECT_TRUE(std::isfinite(s.densityCellSize));
    }
}

TEST_F(LayerResolution, ZeroCellSizeClearsTheLayerWithZeroBlocks)
{
    FlowGridSimulateLayerParams cleared = record(0, 0, 1, 0.f, 0.5f);
    FlowGridSimulateLayerParams live = record(1, 0, 1, 0.5f, 0.5f);
    live.enableSmallBlocks = 1u;
    resolve({&cleared, &live});
    FlowUint3 bits = G::baseBlockDimBits(grid.get());
    // Four bits are 2^4 = 16 cells along x, which gives the block size of 16 * 0.5 = 8 expected
    // below.
    EXPECT_EQ(bits.x, 4u);
    // The result stays false although layer 0 is marked with forceClear: it reports a clear of all
    // layers, not of a single one.
    EXPECT_FALSE(G::fillSparseLayers(grid.get(), false, bits));
    EXPECT_EQ(grid->sparseUpdateLayerParams[0].forceClear, 1u);
    EXPECT_EQ(grid->sparseUpdateLayerParams[0].blockSizeWorld.x, 0.f);
    EXPECT_EQ(grid->sparseUpdateLayerParams[1].forceClear, 0u);
    EXPECT_FLOAT_EQ(grid->sparseUpdateLayerParams[1].blockSizeWorld.x, 16.f * 0.5f);
    EXPECT_TRUE(G::fillSparseLayers(grid.get(), true, bits)); // a global clear clears all
}

TEST_F(LayerResolution, CellSizeProbeRestartsTheSearchOnlyWhenASizeChanged)
{
    FlowGridSimulateLayerParams a = record(0, 0, 1, 0.5f, 0.5f);
    a.autoCellSize = 1u;
    resolve({&a});
    // First frame: no keys yet, so nothing is probed and the changed size restarts at 0.
    grid->autoCellSizeStep = 5u;
    G::checkAutoCellSize(grid.get());
    EXPECT_EQ(grid->autoCellSizeStep, 0u);
    // Storing the sizes is what lets the next check find them unchanged and keep step 5.
    G::storeCellSizes(grid.get());
    grid->autoCellSizeStep = 5u;
    G::checkAutoCellSize(grid.get());
    EXPECT_EQ(grid->autoCellSizeStep, 5u);
    // The grid sees this write without a new resolve(), because its entry points at the record
    // itself.
    a.densityCellSize = 0.25f;
    G::checkAutoCellSize(grid.get());
    EXPECT_EQ(grid->autoCellSizeStep, 0u);
}

TEST_F(LayerResolution, OnlyLayersWithBlocksSetTheStepRates)
{
    // The empty layer asks for 4 sub-steps and 240 steps per second, and both must be ignored
    // because its numLocations stays 0. The rates come from the live layer: 2 sub-steps and the
    // default 60.
    FlowGridSimulateLayerParams empty = record(0, 0, 1, 0.5f, 0.5f);
    empty.velocitySubSteps = 4u;
    empty.stepsPerSecond = 240.f;
    FlowGridSimulateLayerParams live = record(1, 0, 1, 0.5f, 0.5f);
    live.velocitySubSteps = 2u;
    live.maxStepsPerSimulate = 1000000u;
    resolve({&empty, &live});
    FlowSparseLayerParams layers[2]{};
    layers[1].numLocations = 3u;
    FlowSparseParams sparse{};
    sparse.layers = layers;
    sparse.layerCount = 2u;
    G::StepRates rates = G::activeStepRates(grid.get(), sparse);
    EXPECT_EQ(rates.velocitySubSteps, 2u);
    EXPECT_EQ(rates.rate, 60.f);
    EXPECT_EQ(rates.limit, G::kMaxStepsPerFrame); // an outside step limit is bounded
    sparse.layerCount = 0u;                        // no active entry: the defaults
    rates = G::activeStepRates(grid.get(), sparse);
    EXPECT_EQ(rates.velocitySubSteps, 1u);
    EXPECT_EQ(rates.scale, 1000.f);
}

TEST(GridVelocityLevel, IsStoredAtMostThree)
{
    // The setter takes no grid, so the level is one shared setting; 7 is cut to 3 on the way in.
    FlowGrid_setVelocityLevelIdx(7u);
    EXPECT_EQ(FlowGrid_getVelocityLevelIdx(), 3u);
    FlowGrid_setVelocityLevelIdx(1u);
    EXPECT_EQ(FlowGrid_getVelocityLevelIdx(), 1u);
}
} // namespace

namespace
{
// The parameter store reads a simulate record's layer, level and levelCount through its reflection.
TEST(GridRecords, SimulateLayerRecordHasTheFieldsTheParameterStoreReads)
{
    const FlowReflectDataType& t = FlowGridSimulateLayerParams_FlowReflectDataType;
    EXPECT_EQ(t.elementSize, FlowGridSimulateLayerParams_elementSize);
    // A field added to or removed from the record changes this count, so the number has to move
    // with it.
    EXPECT_EQ(t.childReflectDataCount, 32u);
    for (const char* name : {"layer", "level", "levelCount"})
    {
        FlowUint64 offset = 0u;
        EXPECT_TRUE(FlowReflectValueFieldOffset(&t, name, eFlowReflectType_int, &offset)) << name;
    }
    auto* d = static_cast<const FlowGridSimulateLayerParams*>(t.defaultValue);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->levelCount, 1);
    EXPECT_EQ(d->blockMinLifetime, 4u);
    EXPECT_EQ(d->stepsPerSecond, 60.f);
    EXPECT_EQ(d->physicsConvexCollision, 1u);
    EXPECT_EQ(d->advection.gravity.z, -100.f);
    EXPECT_EQ(d->nanoVdbExport.smokeEnabled, 1u);
    EXPECT_EQ(FlowGridReadbackParams_FlowReflectDataType.elementSize, 24u);
    EXPECT_STREQ(FlowGridReadbackParams_default.gridParamsName, "flowReadback");
    EXPECT_EQ(FlowGridReadbackData_FlowReflectDataType.defaultValue, nullptr);
}
} // namespace
