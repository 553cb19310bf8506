// The grid over the recording context: its tables, accessors and transient hand-over.
#include "GridGpuFixture.h"

namespace
{
// The outer grid and the grid it wraps each have their own table. Asking twice has to give the
// same address, and the different createGrid entries show that the tables do not merely alias one
// implementation.
TEST(GridInterfaces, GettersReturnTheirOwnStableTables)
{
    FlowGridInterface* outer = FlowGetGridInterface();
    FlowGridInterface* inner = FlowGetGridInterfaceNoOpt();
    EXPECT_EQ(outer, FlowGetGridInterface());
    EXPECT_EQ(inner, FlowGetGridInterfaceNoOpt());
    EXPECT_NE(outer, inner);
    EXPECT_EQ(outer->interfaceReflectDataType, &FlowGridInterface_FlowReflectDataType);
    EXPECT_EQ(FlowGridInterface_FlowReflectDataType.childReflectDataCount, 14u);
    EXPECT_NE(outer->createGrid, inner->createGrid);
}

TEST(GridInterfaces, AccessorsAcceptANullGrid)
{
    // The address 1 is a marker that is never dereferenced. Finding null afterwards proves that
    // the accessor wrote its output, which a variable starting as null could not show.
    FlowGrid* innerGrid = reinterpret_cast<FlowGrid*>(1);
    FlowContext* context = reinterpret_cast<FlowContext*>(1);
    FlowGridOpt_getBackend(nullptr, &innerGrid, &context);
    EXPECT_EQ(innerGrid, nullptr);
    EXPECT_EQ(context, nullptr);
    FlowGridOpt_getBackend(nullptr, nullptr, nullptr);
    FlowGridOpt_flush(nullptr);
    EXPECT_EQ(FlowGridOpt_getContextOpt(nullptr), nullptr);
    FlowContextInterface* ci = reinterpret_cast<FlowContextInterface*>(1);
    context = reinterpret_cast<FlowContext*>(1);
    FlowGridOpt_getRawBackend(nullptr, &ci, &context);
    EXPECT_EQ(ci, nullptr);
    EXPECT_EQ(context, nullptr);
}

TEST_F(GridGpuTest, AccessorsReachTheInnerGridAndTheRecordingContext)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FlowGrid* innerGrid = nullptr;
    FlowContext* recording = nullptr;
    FlowGridOpt_getBackend(grid, &innerGrid, &recording);
    ASSERT_NE(innerGrid, nullptr);
    // The two accessors return different pointer types for one object, so the addresses are
    // compared as void pointers.
    EXPECT_EQ(static_cast<void*>(recording), static_cast<void*>(FlowGridOpt_getContextOpt(grid)));
    FlowContextInterface* backendInterface = nullptr;
    FlowContext* backend = nullptr;
    FlowGridOpt_getRawBackend(grid, &backendInterface, &backend);
    EXPECT_EQ(backend, ctx);
    ASSERT_NE(backendInterface, nullptr);
    // Comparing a slot instead of the table's address leaves the grid free to hold its own copy of
    // the interface.
    EXPECT_EQ(backendInterface->createTexture, counted.createTexture);
    EXPECT_EQ(FlowGetGridInterface()->getActiveBlockCount(grid), 0u);
    FlowGetGridInterface()->setResourceMinLifetime(ctx, grid, 3u);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
    // The grid was created with the counted table, so a texture it failed to release would leave
    // this above zero.
    EXPECT_EQ(gridtest::liveObjects().textures, 0);
}

TEST_F(GridGpuTest, CallsWithoutOutputsWriteNothingAndStillFlush)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    // Null output structures have to be accepted by both getters, with a grid that has not
    // simulated a frame.
    gi->getRenderData(ctx, grid, nullptr);
    gi->getIsosurfaceData(ctx, grid, nullptr);
    // The inner grid may hand back no texture; a null output address is skipped.
    gi->copyTexture(ctx, grid, 4u, 4u, eFlowFormat_rgba8unorm, nullptr, nullptr);
    gi->render(ctx, grid, nullptr, nullptr, nullptr, nullptr, 4u, 4u, 4u, 4u, 1.f, nullptr, eFlowFormat_rgba8unorm,
               nullptr, nullptr);
    // Here too a non-null marker is planted, so the null found afterwards was written by the call
    // and is not left over from initialization.
    FlowTextureTransient* out = reinterpret_cast<FlowTextureTransient*>(1);
    gi->copyTexture(ctx, grid, 4u, 4u, eFlowFormat_rgba8unorm, nullptr, &out);
    EXPECT_EQ(out, nullptr);
    FlowGridRenderData data{};
    data.colormap = reinterpret_cast<FlowTextureTransient*>(1);
    gi->getRenderData(ctx, grid, &data);
    EXPECT_EQ(data.colormap, nullptr);
    EXPECT_EQ(data.nanoVdb.readbackCount, 0u);
    gi->destroyGrid(ctx, grid);
}
} // namespace
