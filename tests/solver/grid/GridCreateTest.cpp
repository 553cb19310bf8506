// Grid creation and teardown: operator slots taken by type name, created and destroyed once.
#include "GridTestOps.h"
#include "tests/support/solver/flow_gpu_fixture.h"

#include "solver/grid/GridInternal.h"
#include "solver/params/GridParamsSimple.h"

namespace
{
namespace G = FlowGridSimple;

// Creates and destroys grids from lists of test operators and checks which slots get filled.
// makeLists supplies the operator lists, and gridtest::calls() tallies creates, destroys and live
// instances by type name. That tally is shared between tests, so SetUp resets it before each one.
// Tests that get a grid also destroy it, since the tally of destroys is complete only after that.
class GridCreate : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        FlowGpuTest::SetUp();
        gridtest::reset();
    }
};

TEST_F(GridCreate, TakesEverySlotByTypeNameAndDestroysEachOperatorOnce)
{
    gridtest::TestLists lists = gridtest::makeLists();
    FlowGridDesc desc{64u, 16u};
    FlowGrid* handle = G::createGrid(ci, ctx, &lists.core, &lists.ext, &desc);
    ASSERT_NE(handle, nullptr);
    G::Grid* grid = G::cast(handle);

    EXPECT_EQ(grid->activeBlockCount, 0u);
    EXPECT_EQ(grid->simulateLayers.size, 0u);
    EXPECT_EQ(grid->timeAccumulator, 0.f);
    EXPECT_EQ(grid->layerParamsVersion, 1u);
    EXPECT_NE(grid->sparse, nullptr);
    EXPECT_NE(grid->sparseIsosurface, nullptr);
    // Points at a member of the grid itself, so a grid must stay at the address where it was
    // created.
    EXPECT_EQ(grid->velocity.contextInterface, &grid->contextInterface);
    EXPECT_EQ(grid->densityIsosurface.contextInterface, &grid->contextInterface);
    EXPECT_EQ(grid->divergenceNanoVdb.transientFrame, ~FlowUint64(0u));
    // The operator array and the name table share one index, so a slot added to one needs its name
    // at the same place in the other.
    for (FlowUint i = 0u; i < G::eOpCount; i++)
    {
        const G::GridOp& slot = grid->ops[i];
        EXPECT_STREQ(slot.opInterface.opTypename, G::kGridOpTypenames[i]);
        EXPECT_NE(slot.opInterface.execute, nullptr) << G::kGridOpTypenames[i];
        EXPECT_NE(slot.op, nullptr) << G::kGridOpTypenames[i];
    }
    // The simple advection operator is listed but never taken.
    EXPECT_EQ(gridtest::calls().count("FlowAdvectionSimple"), 0u);
    EXPECT_EQ(gridtest::calls().size(), 24u); // 27 slots less the three real stubs

    G::destroyGrid(ctx, handle);
    // Read after destroyGrid: one create, one destroy and no live instance rule out both leaks and
    // double destruction.
    for (const auto& [name, c] : gridtest::calls())
    {
        EXPECT_EQ(c.creates, 1) << name;
        EXPECT_EQ(c.destroys, 1) << name;
        EXPECT_EQ(c.liveInstances, 0) << name;
    }
}

TEST_F(GridCreate, ASlotUnderAnotherTypeNameStaysAbsent)
{
    // The two named operators are listed under a changed type name, such as FlowVorticityOther, so
    // the getter exists but the name check fails.
    gridtest::TestLists lists = gridtest::makeLists({"FlowVorticity", "FlowEmitterBox"});
    lists.ext.pShadow = nullptr; // a list without the operator at all
    FlowGridDesc desc{64u, 16u};
    FlowGrid* handle = G::createGrid(ci, ctx, &lists.core, &lists.ext, &desc);
    ASSERT_NE(handle, nullptr);
    G::Grid* grid = G::cast(handle);
    for (G::GridOpSlot absent : {G::eOp_Vorticity, G::eOp_EmitterBox, G::eOp_Shadow})
    {
        const G::GridOp& slot = grid->ops[absent];
        EXPECT_EQ(slot.opInterface.create, nullptr);
        EXPECT_EQ(slot.opInterface.destroy, nullptr);
        EXPECT_EQ(slot.opInterface.execute, nullptr);
        EXPECT_EQ(slot.opInterface.executeGroup, nullptr);
        EXPECT_EQ(slot.op, nullptr);
        // The null arguments do no harm because an absent slot makes executeOp return false
        // instead of running anything.
        EXPECT_FALSE(G::executeOp(grid, absent, nullptr, nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(gridtest::calls().count("FlowVorticityOther"), 0u);
    EXPECT_NE(grid->ops[G::eOp_Pressure].op, nullptr);
    G::destroyGrid(ctx, handle);
    // Destroying a grid with absent slots must still reach the operators that are there.
    EXPECT_EQ(gridtest::calls()["FlowPressure"].destroys, 1);
}

TEST_F(GridCreate, ResetChangesOnlyTheSparseGrids)
{
    gridtest::TestLists lists = gridtest::makeLists();
    FlowGridDesc desc{64u, 16u};
    FlowGrid* handle = G::createGrid(ci, ctx, &lists.core, &lists.ext, &desc);
    ASSERT_NE(handle, nullptr);
    G::Grid* grid = G::cast(handle);
    grid->timeAccumulator = 0.25f;
    FlowOp* pressure = grid->ops[G::eOp_Pressure].op;
    FlowGridDesc bigger{128u, 32u};
    G::resetGrid(ctx, handle, &bigger);
    EXPECT_EQ(grid->timeAccumulator, 0.25f);
    EXPECT_EQ(grid->ops[G::eOp_Pressure].op, pressure);
    // The equal pointer above isn't proof enough, as a new operator could land at the old address;
    // the create count settles it.
    EXPECT_EQ(gridtest::calls()["FlowPressure"].creates, 1);
    G::destroyGrid(ctx, handle);
}

TEST_F(GridCreate, MissingArgumentsOrSparseInterfaceGiveNoGrid)
{
    gridtest::TestLists lists = gridtest::makeLists();
    FlowGridDesc desc{64u, 16u};
    EXPECT_EQ(G::createGrid(ci, ctx, nullptr, &lists.ext, &desc), nullptr);
    EXPECT_EQ(G::createGrid(ci, ctx, &lists.core, &lists.ext, nullptr), nullptr);
    // Changes the list in place, so this case has to follow those that need it intact.
    lists.core.getSparseInterface = nullptr;
    EXPECT_EQ(G::createGrid(ci, ctx, &lists.core, &lists.ext, &desc), nullptr);
    // An empty tally shows that each refusal came before any operator was created, so nothing is
    // left to clean up.
    EXPECT_TRUE(gridtest::calls().empty());
}
} // namespace
