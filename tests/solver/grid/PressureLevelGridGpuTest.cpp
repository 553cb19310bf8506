// The velocity level the grid migrates to, with small blocks (three levels): a level index beyond
// them is taken as the last level, so the pressure projection always finds its level.
#include "GridGpuFixture.h"

namespace
{
TEST_F(GridGpuTest, VelocityLevelBeyondTheSmallBlocksLevelsIsTheLastOne)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}};
    gridtest::FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].enableSmallBlocks = 1u;
    FlowGrid_setVelocityLevelIdx(3u);
    simulate(grid, frame);
    FlowGrid_setVelocityLevelIdx(1u);
    FlowSparseParams sp{};
    FlowGridSimple::Grid* g = inner(grid);
    ASSERT_TRUE(g->sparseInterface.getParams(g->sparse, &sp));
    ASSERT_EQ(sp.levelCount, 3u);
    // 16 x 8 x 8 blocks: level 2 has 4 x 2 x 2 cells per block.
    EXPECT_EQ(g->velocity.desc.width, sp.levels[2].dim.x);
    EXPECT_EQ(g->velocity.desc.height, sp.levels[2].dim.y);
    EXPECT_NE(g->velocity.desc.width, 0u);
    gi->destroyGrid(ctx, grid);
}
} // namespace
