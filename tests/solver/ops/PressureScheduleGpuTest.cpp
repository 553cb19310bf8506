// What the projection records: the pass sequence of the V-cycle, the sweep counts per level
// count, the clamped velocity level, and the cases in which it hands its input through.
#include "PressureGpuFixture.h"

#include <cmath>

namespace
{
// Checks the projection by the list of passes it records rather than by computed values, except
// for the last test, which runs the operator and reads the velocity back. Recording switches off
// pass forwarding around a single projection, then passes are reduced to their labels and compared
// as a sequence or by count. The input of the latest recording is kept, so a test can tell a new
// output texture from the input handed back.
std::vector<std::string> labels(const std::vector<RecordedPass>& passes)
{
    std::vector<std::string> out;
    for (const RecordedPass& p : passes)
    {
        out.push_back(p.label);
    }
    return out;
}

// Compares whole labels, so a name that merely contains the wanted one is not counted.
int countOf(const std::vector<std::string>& all, const std::string& label)
{
    return int(std::count(all.begin(), all.end(), label));
}
} // namespace

class PressureScheduleTest : public PressureGpuTest
{
protected:
    // Records one projection without running it on the device.
    std::vector<RecordedPass> record(const FlowSparseParams& sp, FlowUint levelIdx, FlowSparseTexture* out = nullptr,
                                     std::vector<FlowPressureParams> perLayer = {}, bool defaults = true)
    {
        // The texture is made for the clamped level because sp.levels has no entry past the last
        // one, while the unclamped levelIdx still goes to the operator, whose own clamp is under
        // test.
        FlowTextureDesc desc{};
        FlowTexture* tex = createField(sp.levels[std::min(levelIdx, sp.levelCount - 1u)], &desc);
        // Drops passes recorded earlier, so the returned list covers this projection alone.
        passes.clear();
        forwardPasses = false;
        const FlowSparseTexture in = velocityOf(sp, levelIdx, wgpu->registerTextureAsTransient(ctx, tex));
        const FlowSparseTexture result = project(in, perLayer, defaults);
        // Restored so that later uploads and readbacks in the same test reach the device again.
        forwardPasses = true;
        if (out != nullptr)
        {
            *out = result;
        }
        lastInput = in;
        return passes;
    }

    FlowSparseTexture lastInput{};
};

TEST_F(PressureScheduleTest, TwoLevelVCycleRecordsItsPassesInOrder)
{
    const FlowSparseParams sp = layout(cube(2), {4u, 3u, 3u});
    // Levels 1 and 2 take part: one sweep on level 1, residual and restriction, four sweeps on
    // level 2, prolongation, one sweep back on level 1, and the two closing ones.
    const std::vector<std::string> expected = {
        "ColliderMaskCS",     "PressureDivergenceCS", "PressureJacobiCS",   "PressureResidualCS",
        "PressureRestrictCS", "PressureJacobiCS",     "PressureJacobiCS",   "PressureJacobiCS",
        "PressureJacobiCS",   "PressureProlongCS",    "PressureJacobiCS",   "PressureJacobiCS",
        "PressureJacobiCS",   "PressureSubtractCS"};
    const std::vector<RecordedPass> passes = record(sp, 1u);
    EXPECT_EQ(labels(passes), expected);
    // Level 1 of 16x8x8 blocks has 8x4x4 cells (one workgroup), level 2 has 4x2x2; 8 blocks each.
    ASSERT_EQ(passes.size(), expected.size());
    EXPECT_EQ(passes[2].gridDim.x, 1u);
    // y counts the blocks (2 * 2 * 2 = 8) and x the workgroups per block.
    EXPECT_EQ(passes[2].gridDim.y, 8u);
    EXPECT_EQ(passes[5].gridDim.x, 1u);
}

struct SweepCase
{
    FlowUint3 bits;
    FlowUint levelIdx;
    FlowUint solvedLevel; // the velocity level after the clamp
    // 4 + 2L for L levels: one sweep per level above the coarsest on the way down and again on the
    // way up, four on the coarsest and two at the end.
    int sweeps;
    // One less than the number of levels, as each transfer joins two neighbouring ones.
    int transfers; // residual, restriction and prolongation passes each
};

TEST_F(PressureScheduleTest, SweepCountsFollowTheLevelCount)
{
    const SweepCase cases[] = {
        {{5u, 4u, 4u}, 0u, 0u, 4 + 2 * 4, 3}, // four levels
        {{4u, 3u, 3u}, 0u, 0u, 4 + 2 * 3, 2}, // small blocks: three levels
        {{4u, 3u, 3u}, 1u, 1u, 4 + 2 * 2, 1},
        {{4u, 3u, 3u}, 2u, 2u, 40, 0}, // one level: plain sweeps
        {{4u, 3u, 3u}, 3u, 2u, 40, 0}, // beyond the small blocks' levels: the last one
    };
    for (const SweepCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits.x << " level " << c.levelIdx);
        // The cases differ in block size, so the sparse object is dropped and layout creates a new
        // one.
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
            sparse = nullptr;
        }
        const FlowSparseParams sp = layout(cube(1), c.bits);
        FlowSparseTexture out{};
        const std::vector<std::string> all = labels(record(sp, c.levelIdx, &out));
        EXPECT_EQ(countOf(all, "PressureJacobiCS"), c.sweeps);
        EXPECT_EQ(countOf(all, "PressureResidualCS"), c.transfers);
        EXPECT_EQ(countOf(all, "PressureRestrictCS"), c.transfers);
        EXPECT_EQ(countOf(all, "PressureProlongCS"), c.transfers);
        EXPECT_EQ(countOf(all, "PressureDivergenceCS"), 1);
        EXPECT_EQ(countOf(all, "PressureSubtractCS"), 1);
        EXPECT_EQ(countOf(all, "ColliderMaskCS"), 1);
        // The output must carry the clamped index: the last case asks for level 3 and gets 2.
        EXPECT_EQ(out.levelIdx, c.solvedLevel);
    }
}

TEST_F(PressureScheduleTest, HandsTheInputThroughWhenNothingIsToBeDone)
{
    struct GateCase
    {
        const char* name;
        int blocksPerSide;
        std::vector<FlowSparseUpdateLayerParams> layers;
        std::vector<FlowPressureParams> params;
        bool projects;
    };
    FlowSparseUpdateLayerParams coreOff = layer(0, 1.f);
    coreOff.forceDisableCoreSimulation = 1u;
    const FlowPressureParams on = FlowPressureParams_default;
    const FlowPressureParams off = {0u};
    // In the last case the blocks lie in layer 0, whose pressure is off, yet passes are expected:
    // one enabled layer is enough, whether or not it holds blocks.
    const GateCase cases[] = {
        {"no locations", 0, {layer(0, 1.f)}, {on}, false},
        {"no layers", 1, {}, {on}, false},
        {"pressure disabled", 1, {layer(0, 1.f)}, {off}, false},
        {"core simulation off", 1, {coreOff}, {on}, false},
        {"no params records", 1, {layer(0, 1.f)}, {}, false},
        {"one of two layers enabled", 1, {layer(0, 1.f), layer(1, 1.f)}, {off, on}, true},
    };
    for (const GateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
            sparse = nullptr;
        }
        const FlowSparseParams sp = layout(cube(c.blocksPerSide), {3u, 3u, 3u}, c.layers);
        FlowSparseTexture out{};
        // `defaults` is false so that the case without params records is not filled with default
        // ones.
        const std::vector<RecordedPass> recorded = record(sp, 0u, &out, c.params, false);
        EXPECT_EQ(!recorded.empty(), c.projects);
        EXPECT_EQ(out.textureTransient == lastInput.textureTransient, !c.projects);
    }
}

TEST_F(PressureScheduleTest, RigidRotationIsNearlyUnchanged)
{
    const FlowSparseParams sp = layout(cube(3), {3u, 3u, 3u});
    // Middle of the grid: 3 blocks of 8 cells span 24.
    const float c = 12.f;
    FlowTextureTransient* in = upload(sp, 0u, [&](FlowInt3 v) {
        return FlowFloat4{-(float(v.y) + 0.5f - c), float(v.x) + 0.5f - c, 0.f, 0.f};
    });
    const Sampled before = sample(sp, 0u, in);
    const Sampled after = sample(sp, 0u, project(velocityOf(sp, 0u, in)).textureTransient);
    double change = 0.0, norm = 0.0;
    for (const auto& [k, u] : before)
    {
        // Cells 6 to 17 are kept on each axis, 12 of 24.
        const int x = std::get<0>(k), y = std::get<1>(k), z = std::get<2>(k);
        // The walls (zero velocity beyond the blocks) cut the rotation; judge the inner part.
        if (std::min({x, y, z}) < 6 || std::max({x, y, z}) >= 18)
        {
            continue;
        }
        const FlowFloat4 v = after.at(k);
        change += double(v.x - u.x) * (v.x - u.x) + double(v.y - u.y) * (v.y - u.y) + double(v.z - u.z) * (v.z - u.z);
        // The input has no z component, so it is left out here, while `change` includes any z
        // velocity the projection adds.
        norm += double(u.x) * u.x + double(u.y) * u.y;
    }
    // About 0.019 here: the cycle leaves a divergence-free field nearly as it is.
    EXPECT_LT(std::sqrt(change / norm), 0.05);
}
