// Operators run on the software device over a small sparse grid: fields are written block by
// block from CPU values and read back the same way, so each test compares against a CPU
// reference of the kernel's arithmetic.
#pragma once

#include "tests/support/solver/SparseGpuFixture.h"

#include <functional>

#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowOpKernels.h"
#include "solver/shaders/FlowShaders.h"

// Cell i of a block as the kernels number it: x fastest.
inline FlowInt3 cellOf(const FlowSparseLevelParams& p, FlowUint i)
{
    // The masks work because block dimensions are powers of two. In a 16 x 8 x 8 block with bits
    // 4, 3, 3, cell 200 gives x = 200 & 15 = 8, y = (200 >> 4) & 7 = 4 and z = (200 >> 7) & 7 = 1,
    // and back again 1 * 128 + 4 * 16 + 8 = 200.
    return {int(i & p.blockDimLessOne.x), int((i >> p.blockDimBits.x) & p.blockDimLessOne.y),
            int((i >> (p.blockDimBits.x + p.blockDimBits.y)) & p.blockDimLessOne.z)};
}

// Turns CPU functions into sparse textures and textures back into CPU arrays, so that an operator
// can run in between. A test calls layout first, because it sets the table and sparseParams that
// the other helpers read; then it builds inputs with field, makes the operator with createOp, runs
// it with execute and reads the result with gather. Both directions use the same [block, cell]
// order, so expected and actual values compare index by index.
class OpsGpuTest : public SparseGpuTest
{
protected:
    // Values of one level, indexed [block * threadsPerBlock + cell].
    using Field = std::vector<FlowFloat4>;
    // A value per global cell (block location << bits + cell) of the level.
    using FieldFn = std::function<FlowFloat4(FlowInt3 cell)>;

    // Operators go before the base fixture is torn down, because destroy is handed pins that point
    // to the recorder and the context.
    void TearDown() override
    {
        for (auto& [op, table] : ops)
        {
            FlowOpGenericPinsIn* in = lifetimePins();
            table->destroy(op, in, nullptr);
        }
        ops.clear();
        SparseGpuTest::TearDown();
    }

    // A sparse grid of blocks 16 x 8 x 8 (velocity level 8 x 4 x 4) in one layer whose density
    // cells measure cellSize, holding `blocks`; ends with the table of the frame.
    void layout(const std::vector<FlowInt4>& blocks, float cellSize = 1.f, FlowUint maxLocations = 16u)
    {
        // The grid is created on the first call and reused afterwards, so maxLocations has no
        // effect on later calls in the same test.
        if (sparse == nullptr)
        {
            createSparse(maxLocations);
        }
        FlowSparseUpdateLayerParams l = layer(0, 0.f);
        // World size is cells times cell size: with cellSize 0.5 a block of 16 x 8 x 8 cells
        // measures 8 x 4 x 4.
        l.blockSizeWorld = {16.f * cellSize, 8.f * cellSize, 8.f * cellSize};
        l.densityCellSize = cellSize;
        // The last argument holds the block dimensions as powers of two: 2^4 = 16 cells in x and
        // 2^3 = 8 in y and z.
        table = frame(sparse, {l}, blocks, {4u, 3u, 3u});
        // Read after frame has run, so that the parameters and the table describe the same set of
        // blocks.
        sparseParams = params(sparse);
    }

    const FlowSparseLevelParams& level(FlowUint levelIdx) const { return sparseParams.levels[levelIdx]; }

    FlowInt3 globalCell(FlowUint levelIdx, FlowUint block, FlowUint i) const
    {
        const FlowSparseLevelParams& p = level(levelIdx);
        const FlowInt4 loc = sparseParams.locations[block];
        const FlowInt3 t = cellOf(p, i);
        // The location counts whole blocks, so the shift turns it into cells: location x = 2 in a
        // 16-cell block with local x = 5 gives 2 * 16 + 5 = 37.
        return {(loc.x << p.blockDimBits.x) + t.x, (loc.y << p.blockDimBits.y) + t.y, (loc.z << p.blockDimBits.z) + t.z};
    }

    Field sample(FlowUint levelIdx, const FieldFn& fn) const
    {
        const FlowSparseLevelParams& p = level(levelIdx);
        // Sized for the blocks that hold a location now, so a Field made before another call of
        // layout may no longer fit.
        Field f(std::size_t(p.numLocations) * p.threadsPerBlock);
        for (FlowUint b = 0; b < p.numLocations; b++)
            for (FlowUint i = 0; i < p.threadsPerBlock; i++)
                f[std::size_t(b) * p.threadsPerBlock + i] = fn(globalCell(levelIdx, b, i));
        return f;
    }

    // A grid texture of the level holding `values`, written through the table with the aprons.
    FlowSparseTexture field(FlowUint levelIdx, const Field& values)
    {
        const FlowSparseLevelParams& p = level(levelIdx);
        FlowTextureTransient* tex = flowOpLevelTexture(ctx, wgpu, eFlowFormat_rgba32float, p);
        FlowBufferTransient* data = upload(values.data(), values.size() * sizeof(FlowFloat4));
        // The extra bindings start at 2 because runKernel itself supplies 0, the level parameters,
        // and 1, the table.
        runKernel(fillPipeline(), "TestFieldFillCS", p, {{eFlowDescriptorType_structuredBuffer, 2u, {data, nullptr, nullptr}},
                                                         {eFlowDescriptorType_rwTexture, 3u, {nullptr, tex, nullptr}}});
        return texture(levelIdx, tex);
    }

    FlowSparseTexture field(FlowUint levelIdx, const FieldFn& fn) { return field(levelIdx, sample(levelIdx, fn)); }

    // Also wraps a texture written by an operator so that gather can read it. The table and
    // parameters are those of the latest layout, and tex must be an rgba32float texture of the
    // given level, as neither is checked.
    FlowSparseTexture texture(FlowUint levelIdx, FlowTextureTransient* tex) const
    {
        FlowSparseTexture t{};
        t.textureTransient = tex;
        t.sparseBuffer = table;
        t.sparseParams = sparseParams;
        t.levelIdx = levelIdx;
        t.format = eFlowFormat_rgba32float;
        return t;
    }

    // Every cell of every block of the texture's level, read through the table.
    Field gather(const FlowSparseTexture& t)
    {
        // The level comes from the fixture's parameters and not from t.sparseParams, so t has to
        // belong to the current layout.
        const FlowSparseLevelParams& p = level(t.levelIdx);
        const std::size_t count = std::size_t(p.numLocations) * p.threadsPerBlock;
        // One 16-byte vec4 per cell. The copy-source usage is there for the read back to the CPU
        // at the end.
        FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u,
                            count * sizeof(FlowFloat4)};
        FlowBuffer* out = wgpu->createBuffer(ctx, eFlowMemoryType_device, &desc);
        buffers.push_back(out);
        FlowBufferTransient* outT = wgpu->registerBufferAsTransient(ctx, out);
        runKernel(gatherPipeline(), "TestFieldGatherCS", p,
                  {{eFlowDescriptorType_texture, 2u, {nullptr, t.textureTransient, nullptr}},
                   {eFlowDescriptorType_rwStructuredBuffer, 3u, {outT, nullptr, nullptr}}});
        return readBuffer<FlowFloat4>(outT, count);
    }

    // Creates an operator from its getter with the recording interface; destroyed at tear-down.
    FlowOp* createOp(FlowOpInterface* table)
    {
        // The parameter hides the member of the same name: here table is the operator's interface,
        // not the buffer with the sparse table.
        FlowOp* op = table->create(table, lifetimePins(), nullptr);
        // The interface is kept beside the operator because TearDown must destroy it through the
        // table that created it.
        ops.push_back({op, table});
        return op;
    }

    // Takes the input pins by value, so the two context pins can be filled in without changing the
    // caller's struct; a test sets just the remaining pins. In must have members named
    // contextInterface and context.
    template <class In, class Out>
    void execute(FlowOpInterface* table, FlowOp* op, In in, Out* out)
    {
        in.contextInterface = &recorder;
        in.context = ctx;
        table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(out));
    }

    FlowBufferTransient* table = nullptr;
    FlowSparseParams sparseParams{};

private:
    // Refills and returns a member, not a local, so the pointer stays valid after the call. The
    // cast relies on the operators' pin structs beginning with these same two pointers in this
    // order.
    FlowOpGenericPinsIn* lifetimePins()
    {
        lifetime = {&recorder, ctx};
        return reinterpret_cast<FlowOpGenericPinsIn*>(&lifetime);
    }

    FlowBufferTransient* upload(const void* data, std::size_t bytes)
    {
        FlowBufferDesc desc{eFlowBufferUsage_structuredBuffer, 0u, 16u, bytes};
        FlowBuffer* b = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &desc);
        buffers.push_back(b);
        std::memcpy(wgpu->mapBuffer(ctx, b), data, bytes);
        // The copy has to be finished before the unmap, as the mapped pointer must not be used
        // afterwards.
        wgpu->unmapBuffer(ctx, b);
        return wgpu->registerBufferAsTransient(ctx, b);
    }

    // Compiles on the first call and returns the cached pipeline later. cache and source refer to
    // members of the fixture, one pair per kernel, so the two kernels must not share them.
    FlowComputePipeline* kernel(FlowComputePipeline*& cache, std::string& source, const char* name, const char* body)
    {
        if (cache == nullptr)
        {
            source = std::string("// ") + name + "\n";
            source += FlowShaders::shaderSource("FlowShader.wgsl");
            source += body;
            FlowComputePipelineDesc desc{};
            desc.bytecode = source.c_str();
            // Counts the terminating zero of c_str as well, hence the extra byte.
            desc.bytecodeSizeInBytes = source.size() + 1u;
            cache = wgpu->createComputePipeline(ctx, &desc);
            EXPECT_TRUE(cache);
            pipelines.push_back(cache);
        }
        return cache;
    }

    FlowComputePipeline* fillPipeline()
    {
        // main passes no texture to SparseLocalWrite, so the included text has to find valueOut
        // under this name at module scope.
        std::string body = "@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;\n";
        body += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
        body += R"wgsl(
@group(0) @binding(0) var<uniform> tableParams: FlowSparseLevelParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var<storage, read> values: array<vec4<f32>>;
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = tableParams;
    let block = wg.y;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    SparseLocalWrite(p, block, FlowComputeThreadIdx(p, gid.x), values[block * p.threadsPerBlock + gid.x]);
}
)wgsl";
        fillBody = body;
        return kernel(fillKernel, fillSource, "TestFieldFillCS", fillBody.c_str());
    }

    FlowComputePipeline* gatherPipeline()
    {
        return kernel(gatherKernel, gatherSource, "TestFieldGatherCS", R"wgsl(
@group(0) @binding(0) var<uniform> tableParams: FlowSparseLevelParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueIn: texture_3d<f32>;
@group(0) @binding(3) var<storage, read_write> values: array<vec4<f32>>;
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = tableParams;
    let block = wg.y;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let r = FlowSingleVirtualToReal(p, block, FlowComputeThreadIdx(p, gid.x));
    values[block * p.threadsPerBlock + gid.x] = textureLoad(valueIn, r.xyz, 0);
}
)wgsl");
    }

    // One binding with its resource, kept together until runKernel splits them into the two arrays
    // that the pass expects.
    struct Bind
    {
        FlowUint type;
        FlowUint binding;
        FlowDescriptorResource resource;
    };

    void runKernel(FlowComputePipeline* pipeline, const char* label, const FlowSparseLevelParams& p,
                   std::vector<Bind> extra)
    {
        FlowBufferDesc desc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(FlowSparseLevelParams)};
        FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &desc);
        buffers.push_back(ub);
        std::memcpy(wgpu->mapBuffer(ctx, ub), &p, sizeof(p));
        wgpu->unmapBuffer(ctx, ub);
        std::vector<Bind> all = {{eFlowDescriptorType_constantBuffer, 0u, {wgpu->registerBufferAsTransient(ctx, ub), nullptr, nullptr}},
                                 {eFlowDescriptorType_structuredBuffer, 1u, {table, nullptr, nullptr}}};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<FlowDescriptorWrite> writes(all.size());
        std::vector<FlowDescriptorResource> resources(all.size());
        // Entry i of writes and entry i of resources describe the same binding, so both arrays
        // must be filled in the same order.
        for (std::size_t i = 0; i < all.size(); i++)
        {
            writes[i] = {};
            writes[i].type = all[i].type;
            writes[i].binding = all[i].binding;
            resources[i] = all[i].resource;
        }
        FlowPassComputeParams pass{};
        pass.pipeline = pipeline;
        // Rows of 128 threads in x, one block per step in y. A 16 x 8 x 8 block has 1024 cells and
        // needs (1024 + 127) / 128 = 8 groups, an 8 x 4 x 4 block has 128 and needs 1. Rounding up
        // may start surplus threads, which the kernels turn away by comparing gid.x with
        // threadsPerBlock.
        pass.gridDim = {(p.threadsPerBlock + 127u) / 128u, p.numLocations, 1u};
        pass.descriptorWriteCount = FlowUint(all.size());
        pass.descriptorWrites = writes.data();
        pass.resources = resources.data();
        pass.debugLabel = label;
        wgpu->addPassCompute(ctx, &pass);
    }

    struct LifetimePins
    {
        const FlowContextInterface* contextInterface;
        FlowContext* context;
    } lifetime{};
    std::vector<std::pair<FlowOp*, FlowOpInterface*>> ops;
    FlowComputePipeline* fillKernel = nullptr;
    FlowComputePipeline* gatherKernel = nullptr;
    std::string fillSource, gatherSource, fillBody;
};
