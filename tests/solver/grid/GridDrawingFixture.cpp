// The density writer operator and the drawing fixture's frames, render data and images.
#include "GridDrawingFixture.h"

#include <algorithm>
#include <cstring>

#include "solver/grid/GridPins.h"
#include "solver/runtime/FlowUploadBuffer.h"

using namespace rendertest;

namespace gridtest
{
namespace
{
// Replaces the density advection operator with one that writes a known ball straight into the
// density texture, so the real shadow, debug volume and ray-march operators get a predictable
// input. SetUp fills the operator lists; the grid itself is created later, by the first
// simulateAndOffscreen, which runs the frames and then the offscreen passes. renderImage draws
// that grid and reads the pixels back, so it needs simulateAndOffscreen before it. The writer's
// settings live in one static object that the operator and the fixture share.
struct DensityWriter
{
    FlowComputePipeline* pipeline = nullptr;
    FlowUploadBuffer constants;
};

const FlowGridPinsAdvectionDensityIn* pinsIn(const FlowOpGenericPinsIn* in)
{
    return reinterpret_cast<const FlowGridPinsAdvectionDensityIn*>(in);
}

FlowOp* writerCreate(const FlowOpInterface*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* w = new DensityWriter{};
    FlowUploadBuffer_init(&w->constants, pinsIn(in)->contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    return reinterpret_cast<FlowOp*>(w);
}

void writerDestroy(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* w = reinterpret_cast<DensityWriter*>(op);
    // The pipeline is created by the first execute that has something to write, so it is still
    // null if no such execute came.
    if (w->pipeline != nullptr)
    {
        pinsIn(in)->contextInterface->destroyComputePipeline(pinsIn(in)->context, w->pipeline);
    }
    FlowUploadBuffer_destroyBuffers(pinsIn(in)->context, &w->constants);
    delete w;
}

void writerExecute(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    const FlowGridPinsAdvectionDensityIn* pins = pinsIn(in);
    auto* pinsOut = reinterpret_cast<FlowGridPinsAdvectionDensityOut*>(out);
    // The outputs pass on the input textures, since the ball is written in place. They are set
    // before the early return so that later operators get their handles even when nothing is
    // drawn.
    pinsOut->density = pins->density;
    pinsOut->voxelWeight = pins->voxelWeight;
    const FlowSparseTexture& d = pins->density;
    // The zero layer count must be caught here because layers[0] is read below.
    if (d.textureTransient == nullptr || d.sparseBuffer == nullptr || d.sparseParams.layerCount == 0u)
    {
        return;
    }
    auto* w = reinterpret_cast<DensityWriter*>(op);
    if (w->pipeline == nullptr)
    {
        w->pipeline = createBallPipeline(pins->contextInterface, pins->context);
    }
    const FlowSparseLevelParams& lp = d.sparseParams.levels[d.levelIdx];
    const FlowFloat3 b = d.sparseParams.layers[0].blockSizeWorld;
    // The voxel size is the block size over the voxels per block: a block 16 wide with
    // blockDimLessOne.x of 31 gives 16 / 32 = 0.5.
    const BallKernelParams u =
        ballKernelParams(writerBall(b), lp, b.x / float(lp.blockDimLessOne.x + 1u), writer().sentinel);
    std::memcpy(FlowUploadBuffer_map(pins->context, &w->constants, sizeof(u)), &u, sizeof(u));
    addBallPass(pins->contextInterface, pins->context, w->pipeline, FlowUploadBuffer_unmap(pins->context, &w->constants),
                d.sparseBuffer, d.textureTransient, lp);
}

void writerExecuteGroup(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    writerExecute(op, in, out);
}
} // namespace

WriterSettings& writer()
{
    static WriterSettings s;
    return s;
}

// The centre b is the corner shared by all 2 x 2 x 2 blocks, which span 0 to 2b. With b = (16, 8,
// 8) the radius is 7.2, so on y the ball spans 0.8 to 15.2 and stays inside 0 to 16.
Ball writerBall(FlowFloat3 b)
{
    Ball ball = writer().ball;
    ball.centre = b;
    ball.radius = 0.9f * std::min({b.x, b.y, b.z});
    return ball;
}

FlowOpInterface* writerInterface()
{
    static FlowOpInterface t{&FlowOpInterface_FlowReflectDataType,
                             "FlowAdvectionCombustionDensity",
                             nullptr,
                             &FlowGridPinsAdvectionDensityIn_FlowReflectDataType,
                             &FlowGridPinsAdvectionDensityOut_FlowReflectDataType,
                             nullptr,
                             0u,
                             writerCreate,
                             writerDestroy,
                             writerExecute,
                             writerExecuteGroup};
    return &t;
}
} // namespace gridtest

void GridDrawing::SetUp()
{
    GridGpuTest::SetUp();
    kit.init(ci, ctx);
    // The settings are static and outlive a test, so each test starts by putting the defaults
    // back.
    gridtest::writer() = {};
    lists.core.pAdvectionCombustionDensity = gridtest::writerInterface;
    lists.ext.pShadow = FlowOp_Shadow_getOpInterface;
    lists.ext.pDebugVolume = FlowOp_DebugVolume_getOpInterface;
    lists.ext.pRayMarch = FlowOp_RayMarch_getOpInterface;
    lists.ext.pRayMarchUpdateColormap = FlowOp_RayMarchUpdateColormap_getOpInterface;
    lists.ext.pRayMarchCopyTexture = FlowOp_RayMarchCopyTexture_getOpInterface;
    lists.ext.pRayMarchIsosurface = FlowOp_RayMarchIsosurface_getOpInterface;
    offscreenRecord = FlowGridOffscreenLayerParams_default;
    offscreenRecord.shadow.enabled = 0u;
    offscreenRecord.debugVolume.enabled = 0u;
    frame.layers = {layer(0.5f)};
    gridtest::requestedBlocks() = blockCube(2);
}

void GridDrawing::TearDown()
{
    // The grid is null when a test ends before simulateAndOffscreen created one. It goes first,
    // while the context it is destroyed with is still up.
    if (grid != nullptr)
    {
        FlowGetGridInterface()->destroyGrid(ctx, grid);
    }
    kit.release();
    destroyOwned();
    GridGpuTest::TearDown();
}

namespace
{
// Lists the records of one type in the frame, `first` ahead of the others, and adds no entry when
// there are none. The frame keeps the address of the pointer array, so `pointers` and `records`
// must stay unchanged until the grid has read the snapshot.
template <class T>
void addRecords(gridtest::FrameDesc& frame, const FlowReflectDataType* type, std::vector<T>& records,
                std::vector<void*>& pointers, const T* first = nullptr)
{
    pointers.clear();
    if (first != nullptr)
    {
        pointers.push_back(const_cast<T*>(first));
    }
    for (T& r : records)
    {
        pointers.push_back(&r);
    }
    if (!pointers.empty())
    {
        frame.types.push_back({1u, type, pointers.data(), pointers.size()});
    }
}
} // namespace

const FlowGridParamsDesc* GridDrawing::desc()
{
    frame.build();
    addRecords(frame, &FlowGridOffscreenLayerParams_FlowReflectDataType, moreOffscreenRecords, offscreenPointers,
               sendOffscreenRecord ? &offscreenRecord : nullptr);
    addRecords(frame, &FlowGridRenderLayerParams_FlowReflectDataType, renderRecords, renderPointers);
    addRecords(frame, &FlowGridIsosurfaceLayerParams_FlowReflectDataType, isosurfaceRecords, isosurfacePointers);
    // Taken after the records are added, because push_back may move the array behind frame.types.
    frame.snapshot.typeSnapshots = frame.types.data();
    frame.snapshot.typeSnapshotCount = frame.types.size();
    return &frame.desc;
}

void GridDrawing::simulateAndOffscreen(int frames)
{
    if (grid == nullptr)
    {
        grid = createGrid();
    }
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < frames; i++)
    {
        FlowContextWgpu_beginFrame(ctx);
        // frameIndex runs on across calls, so time keeps rising: three frames at 0, 1/60 and 2/60
        // s, then a further call starts at 3/60 s.
        frame.time = (frameIndex++) / 60.0;
        FlowGetGridInterface()->simulate(ctx, grid, desc(), 0u);
    }
    ASSERT_EQ(FlowGetGridInterface()->getActiveBlockCount(grid), 8u);
    FlowGetGridInterface()->offscreen(ctx, grid, desc());
}

FlowGridRenderData GridDrawing::renderData()
{
    FlowGridRenderData data{};
    FlowGetGridInterface()->getRenderData(ctx, grid, &data);
    return data;
}

FieldView GridDrawing::densityView(const FlowGridRenderData& data) const
{
    const FlowSparseLevelParams& level = data.sparseParams.levels[0];
    const FlowFloat3 b = data.sparseParams.layers[0].blockSizeWorld;
    // The scale is voxels per world unit, the inverse of the voxel size: 32 voxels over a block 16
    // wide give 2.
    return {data.densityTexture,
            data.sparseBuffer,
            level,
            {float(level.blockDimLessOne.x + 1u) / b.x, float(level.blockDimLessOne.y + 1u) / b.y,
             float(level.blockDimLessOne.z + 1u) / b.z},
            data.sparseParams.layers[0].layerAndLevel};
}

std::vector<float> GridDrawing::renderImage()
{
    const FlowGridRenderData data = renderData();
    const FlowFloat3 b = data.sparseParams.layers[0].blockSizeWorld;
    EXPECT_GT(b.x, 0.f);
    FlowTextureTransient* bg = kit.flat2D(kW, kH, kBackground);
    const float zero[4] = {0.f, 0.f, 0.f, 0.f};
    FlowTextureTransient* depth = kit.flat2D(1u, 1u, zero);
    const float size = std::max({b.x, b.y, b.z});
    // The blocks' near face lies at 2 * b.z, so the camera stands four block sizes in front of it:
    // for b = (16, 8, 8) at z = 16 + 64 = 80.
    const FlowFloat4x4 view = translationView({b.x, b.y, 2.f * b.z + 4.f * size});
    const FlowFloat4x4 proj = perspective(0.6f, 1.f, 0.1f * size, 20.f * size);
    FlowTextureTransient* out = nullptr;
    FlowGetGridInterface()->render(ctx, grid, desc(), &view, &proj, &proj, kW, kH, 1u, 1u, 1.f, depth,
                                   eFlowFormat_rgba32float, bg, &out);
    EXPECT_NE(out, nullptr);
    // Without an output texture the image is empty, so callers check the size before they index
    // pixels.
    return out != nullptr ? kit.read2D(out, kW, kH) : std::vector<float>{};
}
