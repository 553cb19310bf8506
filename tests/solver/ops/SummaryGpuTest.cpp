// The summary kernel and the allocation that reads its copy a frame later, on the device.
#include "OpsGpuFixture.h"

#include "solver/ops/FlowSummary.h"

namespace
{
// One frame is allocate() followed by summarise(): the feedback that allocate() returns is the
// target summarise() writes, and a later allocate() turns it into block requests. Both operators
// are created once in SetUp, so what one frame leaves behind is there for the next, and a test has
// to run two frames to see an effect.
class SummaryGpuTest : public OpsGpuTest
{
protected:
    void SetUp() override
    {
        OpsGpuTest::SetUp();
        summaryOp = createOp(FlowOp_Summary_getOpInterface());
        allocateOp = createOp(FlowOp_SummaryAllocate_getOpInterface());
    }

    FlowSummaryAllocatePinsOut allocate()
    {
        FlowSummaryAllocatePinsIn in{};
        sparseIf->getSimParams(sparse, &in.sparseSimParams);
        in.params = paramList;
        in.paramCount = 1u;
        FlowSummaryAllocatePinsOut out{};
        execute(FlowOp_SummaryAllocate_getOpInterface(), allocateOp, in, &out);
        return out;
    }

    void summarise(FlowSummaryFeedback feedback, const FlowSparseTexture& velocity, const FlowSparseTexture& coarse)
    {
        FlowSummaryPinsIn in{};
        in.feedback = feedback;
        in.velocity = velocity;
        in.densityCoarse = coarse;
        in.params = paramList;
        in.paramCount = 1u;
        FlowSummaryPinsOut out{};
        execute(FlowOp_Summary_getOpInterface(), summaryOp, in, &out);
    }

    // One frame as the grid runs it: allocation first, the summary last; returns the requests.
    std::vector<FlowInt4> frameWith(const FieldFn& velocity, const FieldFn& coarse)
    {
        // The layout comes first because allocate() reads the sparse parameters of the current
        // grid.
        layout(blocks);
        const FlowSummaryAllocatePinsOut a = allocate();
        // Copied before the summary runs, so the result does not depend on how long the operator
        // keeps its location array.
        std::vector<FlowInt4> requested(a.locations, a.locations + a.locationCount);
        summarise(a.feedback, field(1u, velocity), field(1u, coarse));
        return requested;
    }

    static std::vector<std::array<int, 3>> xyz(const std::vector<FlowInt4>& l)
    {
        std::vector<std::array<int, 3>> out;
        for (const FlowInt4& v : l)
        {
            out.push_back({v.x, v.y, v.z});
        }
        return out;
    }

    FlowSummaryAllocateParams params = FlowSummaryAllocateParams_default;
    // The pins take an array of pointers. This chain ends at the member params, so a test can edit
    // params after SetUp and both operators read the edit.
    const FlowSummaryAllocateParams* paramPointer = &params;
    const FlowSummaryAllocateParams* const* paramList = &paramPointer;
    std::vector<FlowInt4> blocks = {{4, 4, 4, 0}, {6, 4, 4, 0}};
    FlowOp* summaryOp = nullptr;
    FlowOp* allocateOp = nullptr;
};

FlowFloat4 still(FlowInt3)
{
    return {0.f, 0.f, 0.f, 0.f};
}

// Velocity-level cells: blocks are 8 x 4 x 4 there, so x below 4 is a block's lower half.
FlowFloat4 smokyLowerHalfOfFirstBlock(FlowInt3 c)
{
    // Cell x 35 gives block 4 and offset 3, so 0.03; x 36 is offset 4, so 0; x 48 is block 6, so
    // 0.02.
    const bool first = (c.x >> 3) == 4;
    // The second block holds smoke of exactly the threshold, which does not keep it.
    return {0.f, 0.f, 0.f, first ? ((c.x & 7) < 4 ? 0.03f : 0.f) : 0.02f};
}

TEST_F(SummaryGpuTest, NextFrameRequestsTheSmokyBlockAndTheNeighboursItAsksFor)
{
    EXPECT_TRUE(frameWith(still, smokyLowerHalfOfFirstBlock).empty()); // no summary before the first
    const std::vector<FlowInt4> got = frameWith(still, smokyLowerHalfOfFirstBlock);
    // {5, 4, 4} is missing because the upper x half holds no smoke, while in y and z the smoke
    // reaches both sides.
    EXPECT_EQ(xyz(got), (std::vector<std::array<int, 3>>{{4, 4, 4}, {3, 4, 4}, {4, 3, 4}, {4, 5, 4}, {4, 4, 3},
                                                          {4, 4, 5}}));
    EXPECT_EQ(takePasses("SummaryCS").size(), 2u);
}

TEST_F(SummaryGpuTest, MovingThinSmokeKeepsABlockByTheSpeedRule)
{
    // Block 6 moves at 2, above the threshold of 1, and block 4 at 0.5 stays below it. The smoke
    // of 0.01 is over the 0.001 minimum.
    params.speedThreshold = 1.f;
    params.speedThresholdMinSmoke = 0.001f;
    params.enableNeighborAllocation = 0u;
    auto fast = [](FlowInt3 c) { return FlowFloat4{(c.x >> 3) == 6 ? 2.f : 0.5f, 0.f, 0.f, 0.f}; };
    auto thin = [](FlowInt3) { return FlowFloat4{0.f, 0.f, 0.f, 0.01f}; };
    frameWith(fast, thin);
    EXPECT_EQ(xyz(frameWith(fast, thin)), (std::vector<std::array<int, 3>>{{6, 4, 4}}));
}

TEST_F(SummaryGpuTest, DisabledLayersSummariseNothing)
{
    params.enabled = 0u;
    frameWith(still, smokyLowerHalfOfFirstBlock);
    // The second frame is the one that tells: the first is empty even with the layer enabled.
    EXPECT_TRUE(frameWith(still, smokyLowerHalfOfFirstBlock).empty());
}
} // namespace
