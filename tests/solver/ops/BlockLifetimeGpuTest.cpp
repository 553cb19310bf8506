// Blocks live where smoke is: the grid with the real advection and summary operators, fed by a
// stand-in sphere emitter that requests one block and fills it with smoke while it is on.
#include "tests/support/solver/flow_gpu_fixture.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "solver/grid/FlowGrid.h"
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/FlowSummary.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/shaders/FlowShaders.h"

namespace
{
struct EmitterState
{
    bool on = false;
    float smoke = 0.f;
    std::vector<FlowInt4> blocks;
};

// The function-local static outlives a test, so whoever uses the operators has to set the whole
// state first, as the lifetime test does.
EmitterState& emitter()
{
    static EmitterState s;
    return s;
}

struct FlowStandInAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
};

// locations points into the vector held by emitter(), so that vector must not be resized while the
// grid still reads the request.
struct FlowStandInAllocatePinsOut
{
    const FlowInt4* locations;
    FlowUint64 locationCount;
};

struct FlowStandInEmitPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseTexture value;
};

struct FlowStandInEmitPinsOut
{
    FlowSparseTexture value;
};
} // namespace

// Each pins struct has its own block here, and a field added to a struct needs its line too.
// FLOW_REFLECT_TYPE is undefined after each block so that the next one can define it again.
#define FLOW_REFLECT_TYPE FlowStandInAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowStandInAllocatePinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, 0u, nullptr)
FLOW_REFLECT_END(FlowStandInAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowStandInAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowStandInAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, 0u, nullptr)
FLOW_REFLECT_END(FlowStandInAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowStandInEmitPinsIn
FLOW_REFLECT_BEGIN(FlowStandInEmitPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, 0u, nullptr)
FLOW_REFLECT_END(FlowStandInEmitPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowStandInEmitPinsOut
FLOW_REFLECT_BEGIN(FlowStandInEmitPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, 0u, nullptr)
FLOW_REFLECT_END(FlowStandInEmitPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

namespace
{
// The allocation keeps nothing between frames; the object exists to give create something to
// return and destroy something to free.
struct StandInAllocate
{
    int unused;
};

StandInAllocate* StandInAllocate_create(const FlowStandInAllocatePinsIn*, FlowStandInAllocatePinsOut*)
{
    return new StandInAllocate{};
}

void StandInAllocate_destroy(StandInAllocate* op, const FlowStandInAllocatePinsIn*, FlowStandInAllocatePinsOut*)
{
    delete op;
}

void StandInAllocate_execute(StandInAllocate*, const FlowStandInAllocatePinsIn*, FlowStandInAllocatePinsOut* out)
{
    // Switched off, the operator asks for nothing (null and a count of 0). From then on the
    // emitter no longer keeps its block, and the count depends on the smoke left behind.
    out->locations = emitter().on ? emitter().blocks.data() : nullptr;
    out->locationCount = emitter().on ? emitter().blocks.size() : 0u;
}

// Fills every cell of the requested block (and the aprons it owns) with (0, 0, 0, smoke).
struct StandInEmit
{
    FlowContextInterface ci;
    FlowComputePipeline* pipeline;
    FlowUploadBuffer constants;
    std::string source;
};

StandInEmit* StandInEmit_create(const FlowStandInEmitPinsIn* in, FlowStandInEmitPinsOut*)
{
    auto* op = new StandInEmit{};
    // The copy matches fields by name through the reflection data. It has to come first, because
    // the pipeline and the upload buffer below are created through op->ci.
    FlowReflectCopyByName(&op->ci, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    op->source = "// TestSmokeFillCS\n";
    op->source += FlowShaders::shaderSource("FlowShader.wgsl");
    op->source += "@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;\n";
    op->source += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
    // Each block gets its own row of workgroups, so wg.y is the block index and gid.x the thread
    // within the block. Threads past threadsPerBlock come from rounding up to whole groups of 128
    // and must leave before writing, as do those of every block but onlyBlock. The writes to
    // valueOut go through SparseLocalWrite.
    op->source += R"wgsl(
struct FillParams {
    table: FlowSparseLevelParams,
    value: vec4<f32>,
    onlyBlock: vec4<i32>,
}
@group(0) @binding(0) var<uniform> paramsIn: FillParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    if (gid.x >= p.threadsPerBlock || any(FlowBlockIdxToLocation(p, wg.y).location != paramsIn.onlyBlock)) {
        return;
    }
    SparseLocalWrite(p, wg.y, FlowComputeThreadIdx(p, gid.x), paramsIn.value);
}
)wgsl";
    FlowComputePipelineDesc desc{};
    desc.bytecode = op->source.c_str();
    // The extra byte counts the string's terminating zero.
    desc.bytecodeSizeInBytes = op->source.size() + 1u;
    op->pipeline = op->ci.createComputePipeline(in->context, &desc);
    FlowUploadBuffer_init(&op->constants, &op->ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    return op;
}

void StandInEmit_destroy(StandInEmit* op, const FlowStandInEmitPinsIn* in, FlowStandInEmitPinsOut*)
{
    // The pipeline and the buffers are released through op->ci and op->constants, so op may be
    // deleted only after both.
    op->ci.destroyComputePipeline(in->context, op->pipeline);
    FlowUploadBuffer_destroyBuffers(in->context, &op->constants);
    delete op;
}

void StandInEmit_execute(StandInEmit* op, const FlowStandInEmitPinsIn* in, FlowStandInEmitPinsOut* out)
{
    // The fill works in place: the output is the input texture itself. Setting it before the early
    // return lets velocity passes and frames without emission hand their field on unchanged.
    out->value = in->value;
    const FlowSparseParams& sp = in->value.sparseParams;
    // Density lives on level 0; the velocity passes get nothing.
    if (!emitter().on || in->value.levelIdx != 0u || sp.levelCount == 0u || sp.levels[0].numLocations == 0u)
    {
        return;
    }
    // These bytes are copied raw into the uniform buffer, so the order and sizes must match
    // FillParams in the shader: the table, then two vectors of 16 bytes each. Change both
    // together.
    struct
    {
        FlowSparseLevelParams table;
        FlowFloat4 value;
        FlowInt4 target;
    } params{sp.levels[0], {0.f, 0.f, 0.f, emitter().smoke}, emitter().blocks[0]};
    std::memcpy(FlowUploadBuffer_map(in->context, &op->constants, sizeof(params)), &params, sizeof(params));
    FlowBufferTransient* constants = FlowUploadBuffer_unmap(in->context, &op->constants);
    // Writes and resources pair up by index, and the bindings match the shader's 0, 1 and 2;
    // writes[0] has binding 0 from the zero initialisation.
    FlowDescriptorWrite writes[3] = {};
    writes[0].type = eFlowDescriptorType_constantBuffer;
    writes[1].type = eFlowDescriptorType_structuredBuffer;
    writes[1].binding = 1u;
    writes[2].type = eFlowDescriptorType_rwTexture;
    writes[2].binding = 2u;
    FlowDescriptorResource resources[3] = {};
    resources[0].bufferTransient = constants;
    resources[1].bufferTransient = in->value.sparseBuffer;
    resources[2].textureTransient = in->value.textureTransient;
    FlowPassComputeParams pass{};
    pass.pipeline = op->pipeline;
    // Rounds up to whole groups of 128 threads: 1024 threads take (1024 + 127) / 128 = 8 groups,
    // 1025 take 9. The y size gives one row per block.
    pass.gridDim = {(params.table.threadsPerBlock + 127u) / 128u, params.table.numLocations, 1u};
    pass.descriptorWriteCount = 3u;
    pass.descriptorWrites = writes;
    pass.resources = resources;
    pass.debugLabel = "TestSmokeFillCS";
    op->ci.addPassCompute(in->context, &pass);
}
} // namespace

FLOW_OP_IMPLEMENT_AS(StandInAllocate, "FlowEmitterSphereAllocate")
FLOW_OP_IMPLEMENT_AS(StandInEmit, "FlowEmitterSphere")

namespace
{
class BlockLifetimeGpuTest : public FlowGpuTest
{
protected:
    // One host frame of 1/60 s with one layer record of small blocks.
    void simulate(FlowGrid* grid, int frame)
    {
        void* layerPointer = &layer;
        FlowGridParamsTypeSnapshot types[1] = {
            {1u, &FlowGridSimulateLayerParams_FlowReflectDataType, &layerPointer, 1u}};
        // Time is absolute (frame 3 is at 0.05 s) and the step is fixed, so calls should pass
        // consecutive frame numbers. The snapshot and its arrays live on this stack frame, just
        // long enough for the simulate call below.
        FlowGridParamsDescSnapshot snapshot{1u, types, 1u, frame / 60.0, 1.f / 60.f, 0u, nullptr, 0u};
        FlowGridParamsDesc desc{&snapshot, 1u};
        FlowContextWgpu_beginFrame(ctx);
        FlowGetGridInterface()->simulate(ctx, grid, &desc, 0u);
    }

    FlowGridSimulateLayerParams layer = FlowGridSimulateLayerParams_default;
};

TEST_F(BlockLifetimeGpuTest, BlocksLiveWhileTheyHoldSmokeAndTheirLifetimeAfter)
{
    // Both lists are copied by value, so replacing the sphere emitter's entries stays within this
    // test and the shared lists keep the real operators.
    FlowOpList core = *FlowGetOpList();
    FlowExtOpList ext = *FlowGetExtOpList();
    ext.pEmitterSphereAllocate = FlowOp_StandInAllocate_getOpInterface;
    ext.pEmitterSphere = FlowOp_StandInEmit_getOpInterface;
    layer.densityCellSize = 1.f;
    layer.enableSmallBlocks = 1u;
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGridDesc desc{64u, 16u};
    FlowGrid* grid = gi->createGrid(ci, ctx, &core, &ext, &desc);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(gi->getActiveBlockCount(grid), 0u);

    // Smoke that falls to the threshold after three frames of fade (0.65 / s, 1/60 s a frame).
    const float fadePerFrame = 0.65f / 60.f;
    // One frame fades 0.01083, so the smoke starts at 0.02 + 0.02708 = 0.04708. After the last
    // emission it falls to 0.03625, 0.02542 and then 0.01458. The half step in 2.5 keeps the
    // values on both sides well clear of 0.02, so rounding can't move the crossing to another
    // frame.
    emitter() = {true, 0.02f + 2.5f * fadePerFrame, {{0, 0, 0, 0}}};
    std::vector<FlowUint> counts;
    const int lastEmission = 2;
    for (int frame = 0; frame < 16; frame++)
    {
        // Frames 0, 1 and 2 emit; each refills the block to the full value, so the fade counts
        // from frame 2.
        emitter().on = frame <= lastEmission;
        simulate(grid, frame);
        counts.push_back(gi->getActiveBlockCount(grid));
        std::printf("frame %d: %u blocks\n", frame, counts.back());
    }
    gi->destroyGrid(ctx, grid);

    EXPECT_EQ(counts[0], 1u); // the emitter's request
    EXPECT_EQ(counts[1], 7u); // the smoky block and its six neighbours, from frame 0's summary
    // Frame 4 is the last whose smoke lies above the threshold, frame 5 the first at or below it.
    // Frame 6 reads frame 5's summary (one readback) and requests nothing; the blocks requested
    // last in frame 5 live on for their 4 frames (6 to 9); in frame 10, six frames after the
    // last smoky one, they are gone.
    const int firstBelow = lastEmission + 3;
    // firstBelow is 2 + 3 = 5, so the loop covers frames 1 to 9 and the check after it frame 10. A
    // changed emission length moves both, but a changed fade or starting smoke needs a new offset
    // here.
    for (int frame = 1; frame < firstBelow + 5; frame++)
    {
        EXPECT_EQ(counts[std::size_t(frame)], 7u) << frame;
    }
    EXPECT_EQ(counts[std::size_t(firstBelow + 5)], 0u);
    EXPECT_EQ(counts.back(), 0u);
}

TEST_F(BlockLifetimeGpuTest, PoolHoldsSixteenCubedSlotsForFourThousandBlocks)
{
    FlowSparseInterface* s = FlowGetSparseInterface();
    // 4096 is 16 * 16 * 16. A single block is requested below, so the pool size checked here has
    // to come from this capacity and not from the blocks in use.
    FlowSparse* sparse = s->create(ci, ctx, 4096u);
    FlowSparseUpdateLayerParams l{};
    l.blockSizeWorld = {32.f, 16.f, 16.f};
    s->updateLayers(sparse, 1u, &l, 1u);
    FlowInt4 block = {0, 0, 0, 0};
    s->updateLocations(ctx, sparse, 1u, &block, 1u, {5u, 4u, 4u}, 0u);
    FlowSparseParams p{};
    s->getParams(sparse, &p);
    ASSERT_GE(p.levelCount, 1u);
    const FlowSparseLevelParams& l0 = p.levels[0];
    // A slot is the block edge plus one apron voxel on each side, hence blockDimLessOne + 1 + 2.
    // With 5 bits the x edge is 32 and the slot 34, so 16 slots need 544 voxels; in y and z the
    // edge is 16 and the slot 18, which needs 288. The integer division ignores a remainder
    // smaller than one slot.
    EXPECT_EQ(l0.dim.x / (l0.blockDimLessOne.x + 3u), 16u);
    EXPECT_EQ(l0.dim.y / (l0.blockDimLessOne.y + 3u), 16u);
    EXPECT_EQ(l0.dim.z / (l0.blockDimLessOne.z + 3u), 16u);
    s->destroy(ctx, sparse);
}
} // namespace
