// The simple advection operator: one cell per unit of velocity per step, clamped, and a fixed
// decay of 0.998 per step whatever the time step.
#include "OpsGpuFixture.h"

#include "solver/ops/FlowAdvection.h"

namespace
{
float xRamp(FlowInt3 c)
{
    return float(c.x) + 0.01f * float(c.y) + 0.0001f * float(c.z);
}

class AdvectionSimpleGpuTest : public OpsGpuTest
{
};

TEST_F(AdvectionSimpleGpuTest, MovesByTheVelocityInCellsClampedAndDecaysEachStep)
{
    layout({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
    FlowOpInterface* table = FlowOp_AdvectionSimple_getOpInterface();
    FlowOp* op = createOp(table);
    struct Case
    {
        float velocity;   // cells per step along x
        int expectedShift; // at most 15 cells
        float deltaTime;  // ignored
    };
    for (const Case& c : {Case{2.f, 2, 1.f / 60.f}, Case{40.f, 15, 0.5f}})
    {
        SCOPED_TRACE(c.velocity);
        FlowAdvectionSimplePinsIn in{};
        in.deltaTime = c.deltaTime;
        const float v = c.velocity;
        in.velocity = field(0u, [v](FlowInt3 cell) { return FlowFloat4{v, 0.f, 0.f, xRamp(cell)}; });
        FlowAdvectionSimplePinsOut out{};
        execute(table, op, in, &out);
        ASSERT_NE(out.velocity.textureTransient, in.velocity.textureTransient);
        const Field got = gather(out.velocity);
        const FlowSparseLevelParams& p = level(0u);
        for (FlowUint b = 0; b < p.numLocations; b++)
            for (FlowUint i = 0; i < p.threadsPerBlock; i++)
            {
                const FlowInt3 g = globalCell(0u, b, i);
                if (g.x < c.expectedShift)
                {
                    continue; // traced from outside the blocks
                }
                const FlowFloat4& r = got[std::size_t(b) * p.threadsPerBlock + i];
                // Hardware filtering at a texel centre leaks a few ulps of the neighbours.
                const float w = 0.998f * xRamp({g.x - c.expectedShift, g.y, g.z});
                ASSERT_NEAR(r.x, 0.998f * v, 4e-6f * v);
                ASSERT_NEAR(r.y, 0.f, 1e-6f);
                ASSERT_NEAR(r.w, w, 4e-6f * (1.f + w)) << g.x;
            }
    }

    // A level without blocks passes the input through and records nothing.
    layout({});
    passes.clear();
    FlowAdvectionSimplePinsIn in{};
    in.velocity = texture(0u, nullptr);
    FlowAdvectionSimplePinsOut out{};
    execute(table, op, in, &out);
    EXPECT_EQ(out.velocity.textureTransient, nullptr);
    EXPECT_TRUE(passes.empty());
}
} // namespace
