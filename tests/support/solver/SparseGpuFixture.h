// A WebGPU solver context with one sparse grid, plus read-back helpers, a ramp-filling kernel and
// a pass recorder in front of the context.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "solver/runtime/FlowContext.h"
#include "solver/shaders/FlowShaders.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/sparse/FlowSparseCPUState.h"
#include "solver/wgpu/flow_wgpu.h"
#include "tests/support/gpu_device_fixture.h"

// Passes seen by the context, in order.
struct RecordedPass
{
    // Empty when the pass was added without a debug label.
    std::string label;
    // Workgroup counts per axis, not threads, as fillRamp's own dispatch shows.
    FlowUint3 gridDim;
};

// Owns a solver context and what a test creates on it. The sparse grid is created with the
// recorder, a copy of the wgpu function table that notes compute passes, while the fixture's own
// copies and ramp passes go straight to wgpu and are not recorded. Objects listed in textures,
// pipelines, buffers and extraSparse are destroyed in TearDown. Each frame begins with frame(),
// and only then do params() and the returned table describe the blocks requested for it.
class SparseGpuTest : public testsupport::GpuDeviceTest
{
protected:
    void SetUp() override
    {
        GpuDeviceTest::SetUp();
        // ASSERT macros return only from the function they are in, so a failed device setup must
        // be noticed here.
        if (HasFatalFailure())
        {
            return;
        }
        wgpu = FlowGetContextInterface_wgpu();
        // The recorder forwards every slot; addPassCompute also notes the pass.
        recorder = *wgpu;
        recorder.addPassCompute = recordPass;
        // The slot is a plain function pointer and cannot carry the test, so recordPass finds it
        // through current(). It is set before any pass can be added.
        current() = this;
        ctx = FlowContextWgpu_create(dev().device, dev().queue);
        ASSERT_TRUE(ctx);
        sparseIf = FlowGetSparseInterface();
    }

    // Everything made on the context is released before the context, and the context before the
    // base class tears down the device.
    void TearDown() override
    {
        for (FlowTexture* t : textures)
        {
            wgpu->destroyTexture(ctx, t);
        }
        for (FlowComputePipeline* p : pipelines)
        {
            wgpu->destroyComputePipeline(ctx, p);
        }
        // Stays null in tests that never call createSparse.
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
        }
        for (FlowSparse* s : extraSparse)
        {
            sparseIf->destroy(ctx, s);
        }
        for (FlowBuffer* b : buffers)
        {
            wgpu->destroyBuffer(ctx, b);
        }
        FlowContextWgpu_destroy(ctx);
        current() = nullptr;
        GpuDeviceTest::TearDown();
    }
    // Returns a reference to the one stored pointer, so that SetUp and TearDown can assign it. It
    // holds a single test at a time.
    static SparseGpuTest*& current()
    {
        static SparseGpuTest* t = nullptr;
        return t;
    }

    // Replaces addPassCompute in the recorder. The label and size are copied because params is
    // only borrowed for the call.
    static void recordPass(FlowContext* context, const FlowPassComputeParams* params)
    {
        SparseGpuTest* t = current();
        // A null label becomes an empty string, since a std::string must not be built from a null
        // pointer.
        t->passes.push_back({params->debugLabel ? params->debugLabel : "", params->gridDim});
        // With forwardPasses off, passes are noted but never reach the GPU, so a test can check
        // the list alone.
        if (t->forwardPasses)
        {
            t->wgpu->addPassCompute(context, params);
        }
    }

    // Passes recorded since the last call whose label is `label`.
    std::vector<RecordedPass> takePasses(const std::string& label)
    {
        std::vector<RecordedPass> out;
        for (const auto& p : passes)
        {
            if (p.label == label)
            {
                out.push_back(p);
            }
        }
        // The whole list is cleared, including passes with other labels, so a second call for
        // another label sees only what was added since.
        passes.clear();
        return out;
    }

    // ---- the sparse grid ----

    void createSparse(FlowUint maxLocations)
    {
        // Passing the recorder here makes the compute passes the grid adds through it show up in
        // passes.
        sparse = sparseIf->create(&recorder, ctx, maxLocations);
        ASSERT_TRUE(sparse);
    }

    // blockSize is the world length of a whole block, not of a cell: 8 with three bits per axis
    // gives cells of size 1.
    static FlowSparseUpdateLayerParams layer(int id, float blockSize, FlowUint clearOnRescale = 0u)
    {
        FlowSparseUpdateLayerParams r{};
        r.blockSizeWorld = {blockSize, blockSize, blockSize};
        r.layer = id;
        r.clearOnRescale = clearOnRescale;
        return r;
    }

    // One frame of the grid's calling order up to the table upload.
    FlowBufferTransient* frame(FlowSparse* s, std::vector<FlowSparseUpdateLayerParams> layers,
                               std::vector<FlowInt4> request, FlowUint3 bits, FlowUint minLifetime = 0u)
    {
        // The calls below keep a fixed order: begin the frame, update the layers, then the
        // locations, then add the passes that yield the table. The table is a transient, to be
        // used within this frame only.
        FlowContextWgpu_beginFrame(ctx);
        // Both updates must get the same id, and it grows with each frame; the first frame uses 1.
        updateId++;
        sparseIf->updateLayers(s, updateId, layers.data(), FlowUint(layers.size()));
        sparseIf->updateLocations(ctx, s, updateId, request.data(), FlowUint(request.size()), bits, minLifetime);
        FlowBufferTransient* table = nullptr;
        sparseIf->addPasses(ctx, s, &table);
        return table;
    }

    // Returns the state at the time of the call, so fetch it again after each frame() instead of
    // keeping an old copy.
    FlowSparseParams params(FlowSparse* s)
    {
        FlowSparseParams p{};
        sparseIf->getParams(s, &p);
        return p;
    }

    // ---- read-back ----

    template <class T>
    std::vector<T> readBuffer(FlowBufferTransient* src, std::size_t count)
    {
        // The buffer holds exactly count elements; T must be trivially copyable, as the bytes are
        // copied with memcpy.
        FlowBufferDesc desc{0u, 0u, 0u, count * sizeof(T)};
        FlowBuffer* rb = wgpu->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyBufferParams copy{0u, 0u, count * sizeof(T), src, wgpu->registerBufferAsTransient(ctx, rb),
                                      "read back"};
        wgpu->addPassCopyBuffer(ctx, &copy);
        std::vector<T> out(count);
        // The copy pass has to be added before mapping, because the mapped bytes are read straight
        // away.
        const void* mapped = wgpu->mapBuffer(ctx, rb);
        EXPECT_TRUE(mapped != nullptr);
        // A failed map is reported without stopping the test, and the result is then count
        // value-initialised elements.
        if (mapped != nullptr)
        {
            std::memcpy(out.data(), mapped, count * sizeof(T));
            wgpu->unmapBuffer(ctx, rb);
        }
        wgpu->destroyBuffer(ctx, rb);
        return out;
    }

    // An rgba32float texture of dim texels, read back as floats (x fastest).
    struct Volume
    {
        FlowUint3 dim{};
        std::vector<float> texels;
        const float* at(FlowUint x, FlowUint y, FlowUint z) const
        {
            // Points at the four floats of a texel: in a 10 x 10 x 10 volume, (1, 2, 3) starts at
            // float 4 * (1 + 10 * (2 + 10 * 3)) = 1284.
            return texels.data() + 4u * (x + dim.x * (y + dim.y * std::size_t(z)));
        }
    };

    Volume readTexture(FlowTextureTransient* tex, FlowUint3 dim)
    {
        // A texel takes 16 bytes, and rows are padded to the 256-byte multiple that WebGPU copies
        // need: 20 texels are 320 bytes, padded to 512.
        const FlowUint rowPitch = (dim.x * 16u + 255u) & ~255u;
        FlowBufferDesc desc{0u, 0u, 0u, FlowUint64(rowPitch) * dim.y * dim.z};
        FlowBuffer* rb = wgpu->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyTextureToBufferParams copy{};
        copy.bufferRowPitch = rowPitch;
        copy.bufferDepthPitch = dim.y;
        copy.textureExtent = dim;
        copy.src = tex;
        copy.dst = wgpu->registerBufferAsTransient(ctx, rb);
        copy.debugLabel = "read back texture";
        wgpu->addPassCopyTextureToBuffer(ctx, &copy);
        Volume v;
        v.dim = dim;
        v.texels.resize(std::size_t(dim.x) * dim.y * dim.z * 4u);
        const unsigned char* mapped = static_cast<const unsigned char*>(wgpu->mapBuffer(ctx, rb));
        EXPECT_TRUE(mapped != nullptr);
        if (mapped != nullptr)
        {
            // Copies row by row so that the padding does not end up in texels.
            for (FlowUint z = 0; z < dim.z; z++)
                for (FlowUint y = 0; y < dim.y; y++)
                    std::memcpy(&v.texels[4u * dim.x * (y + dim.y * std::size_t(z))],
                                mapped + std::size_t(rowPitch) * (y + dim.y * std::size_t(z)), dim.x * 16u);
            wgpu->unmapBuffer(ctx, rb);
        }
        wgpu->destroyBuffer(ctx, rb);
        return v;
    }

    // ---- fields ----

    FlowTexture* createField(const FlowSparseLevelParams& level, FlowTextureDesc* desc)
    {
        *desc = {};
        desc->textureType = eFlowTextureType_3d;
        // The field is both read as a texture and written as a storage texture, so it needs both
        // usages.
        desc->usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc->format = eFlowFormat_rgba32float;
        desc->width = level.dim.x;
        desc->height = level.dim.y;
        desc->depth = level.dim.z;
        desc->mipLevels = 1u;
        FlowTexture* t = wgpu->createTexture(ctx, desc);
        // The fixture owns the texture from here on; callers must not destroy it.
        textures.push_back(t);
        return t;
    }

    // Keeps a texture the migration handed out beyond this frame.
    FlowTexture* keep(FlowTextureTransient* transient)
    {
        // Acquiring turns the frame's transient into a texture that outlives the frame. It joins
        // textures, so TearDown destroys it.
        FlowTextureAcquire* acquire = wgpu->enqueueAcquireTexture(ctx, transient);
        FlowTexture* t = nullptr;
        EXPECT_TRUE(wgpu->getAcquiredTexture(ctx, acquire, &t));
        textures.push_back(t);
        return t;
    }

    // World position of cell t of a block at location loc, with cell size c.
    static FlowFloat3 cellCentre(const FlowInt4& loc, FlowUint3 bits, FlowInt3 t, float c)
    {
        // The shift turns a block coordinate into its first cell: block -1 with 3 bits starts at
        // cell -8, so cell 2 at size 0.5 has its centre at (-8 + 2 + 0.5) * 0.5 = -2.75.
        return {(float((loc.x << bits.x) + t.x) + 0.5f) * c, (float((loc.y << bits.y) + t.y) + 0.5f) * c,
                (float((loc.z << bits.z) + t.z) + 0.5f) * c};
    }

    // The field every ramp test writes: each channel linear in the world position.
    static FlowFloat4 ramp(FlowFloat3 w)
    {
        // The first channel weights the axes 1, 2 and 3, so swapped axes change its value. The
        // shader in fillRamp writes the same formula, and the two must be changed together.
        return {w.x + 2.f * w.y + 3.f * w.z, w.x, w.y, w.z};
    }

    // Fills every active block of level 0 (and the aprons it owns) with ramp(), through the
    // layout's own table; cellSizes[i] is the cell size of layer i.
    void fillRamp(FlowSparse* s, FlowBufferTransient* table, FlowTextureTransient* tex, std::vector<float> cellSizes)
    {
        // The pipeline is built on the first call and reused for the rest of the test.
        if (rampPipeline == nullptr)
        {
            std::string text = "// TestRampCS: fills a field with a linear ramp\n";
            text += FlowShaders::shaderSource("FlowShader.wgsl");
            text += "@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;\n";
            text += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
            // Each block gets its own row of workgroups: wg.y selects the block and gid.x the
            // thread within it. Threads past threadsPerBlock return early, because the dispatch is
            // rounded up to whole groups. Bindings 0 to 2 must match the descriptor writes below.
            text += R"wgsl(
struct RampParams {
    tableParams: FlowSparseLevelParams,
    cellSize: array<vec4<f32>, 4>,
}
@group(0) @binding(0) var<uniform> paramsIn: RampParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let block = wg.y;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let v = FlowRealToVirtual(p, block, t).vidx;
    let c = paramsIn.cellSize[FlowGetLayerParamIdx(p, block)].x;
    let w = (vec3<f32>(v.xyz) + 0.5) * c;
    SparseLocalWrite(p, block, t, vec4<f32>(w.x + 2.0 * w.y + 3.0 * w.z, w.x, w.y, w.z));
}
)wgsl";
            // The descriptor only points at the text, so it is kept in a member instead of this
            // local string.
            rampSource = text;
            FlowComputePipelineDesc desc{};
            desc.bytecode = rampSource.c_str();
            // The size includes the terminating null character.
            desc.bytecodeSizeInBytes = rampSource.size() + 1u;
            rampPipeline = wgpu->createComputePipeline(ctx, &desc);
            ASSERT_TRUE(rampPipeline);
            pipelines.push_back(rampPipeline);
        }
        const FlowSparseParams sp = params(s);
        // The layout must match RampParams in the shader: the level parameters, then four vec4
        // entries. WGSL uniform arrays need a 16-byte stride, so each cell size fills a whole vec4
        // and only x is read.
        struct
        {
            FlowSparseLevelParams level;
            FlowFloat4 cellSize[4];
        } uniform{};
        uniform.level = sp.levels[0];
        // Only four layers fit, and further sizes are ignored. A layer without a size keeps 0,
        // which makes its ramp 0 everywhere.
        for (std::size_t i = 0; i < cellSizes.size() && i < 4; i++)
        {
            uniform.cellSize[i] = {cellSizes[i], 0.f, 0.f, 0.f};
        }
        FlowBufferDesc bdesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(uniform)};
        FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &bdesc);
        // The pass added below still reads this buffer, so it is kept until TearDown.
        buffers.push_back(ub);
        std::memcpy(wgpu->mapBuffer(ctx, ub), &uniform, sizeof(uniform));
        wgpu->unmapBuffer(ctx, ub);
        FlowDescriptorWrite writes[3] = {};
        writes[0].type = eFlowDescriptorType_constantBuffer;
        writes[0].binding = 0u;
        writes[1].type = eFlowDescriptorType_structuredBuffer;
        writes[1].binding = 1u;
        writes[2].type = eFlowDescriptorType_rwTexture;
        writes[2].binding = 2u;
        // Resources pair with writes by index, so both arrays must keep the same order.
        FlowDescriptorResource resources[3] = {};
        resources[0].bufferTransient = wgpu->registerBufferAsTransient(ctx, ub);
        resources[1].bufferTransient = table;
        resources[2].textureTransient = tex;
        FlowPassComputeParams pass{};
        pass.pipeline = rampPipeline;
        // Rounds up to whole groups of 128 threads: 1000 threads give 1127 / 128 = 8 groups. The
        // constant must follow the shader's workgroup size.
        pass.gridDim = {(uniform.level.threadsPerBlock + 127u) / 128u, uniform.level.numLocations, 1u};
        pass.descriptorWriteCount = 3u;
        pass.descriptorWrites = writes;
        pass.resources = resources;
        pass.debugLabel = "TestRampCS";
        // Added through wgpu rather than the recorder, so ramp fills do not appear in passes.
        wgpu->addPassCompute(ctx, &pass);
    }

    // Unpacks three 10-bit slot coordinates with x in the lowest bits: 0x100402 is slot (2, 1, 1).
    FlowUint3 slotOf(FlowUint allocation) const
    {
        return {allocation & 1023u, (allocation >> 10) & 1023u, (allocation >> 20) & 1023u};
    }

    // Texel of cell t of the block with this allocation at the level.
    FlowUint3 texelOf(FlowUint allocation, const FlowSparseLevelParams& level, FlowInt3 t) const
    {
        // Blocks are stored with a one-texel apron on each side, hence the stride of b + 2 and the
        // offset of 1. With 8 cells, cell 3 in slot 2 is at 2 * 10 + 1 + 3 = 24. Cell -1 wraps as
        // unsigned and comes out at 20, the lower apron.
        const FlowUint3 s = slotOf(allocation);
        const FlowUint3 b = {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
        return {s.x * (b.x + 2u) + 1u + FlowUint(t.x), s.y * (b.y + 2u) + 1u + FlowUint(t.y),
                s.z * (b.z + 2u) + 1u + FlowUint(t.z)};
    }

    const FlowContextInterface* wgpu = nullptr;
    FlowContextInterface recorder{};
    FlowContext* ctx = nullptr;
    FlowSparseInterface* sparseIf = nullptr;
    FlowSparse* sparse = nullptr;
    // Further grids a test creates; those added here are destroyed in TearDown along with sparse.
    std::vector<FlowSparse*> extraSparse;
    FlowUint64 updateId = 0u;
    std::vector<RecordedPass> passes;
    bool forwardPasses = true;
    std::vector<FlowTexture*> textures;
    std::vector<FlowBuffer*> buffers;
    std::vector<FlowComputePipeline*> pipelines;
    FlowComputePipeline* rampPipeline = nullptr;
    std::string rampSource;
};
