// The cost floor of a pass over sparse blocks, shared by the benchmark programs: one load and one
// store per voxel of a level's blocks. Bindings: 0 the level record, 1 the block table, 2 the
// source texture, 3 the rgba32float destination; workgroups of 128 threads, (threads per block /
// 128, block count, 1) of them.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "solver/runtime/FlowContext.h"
#include "solver/shaders/FlowShaders.h"
#include "solver/sparse/FlowSparse.h"

inline std::string sparseCopyKernelSource(const char* name)
{
    std::string source = std::string("// ") + name + "\n";
    source += FlowShaders::shaderSource("FlowShader.wgsl");
    source += R"wgsl(
@group(0) @binding(0) var<uniform> p: FlowSparseLevelParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    if (gid.x >= p.threadsPerBlock || wg.y >= p.numLocations) {
        return;
    }
    let r = FlowSingleVirtualToReal(p, wg.y, FlowComputeThreadIdx(p, gid.x)).xyz;
    textureStore(valueOut, r, textureLoad(valueIn, r, 0));
}
)wgsl";
    return source;
}

// The copy's pipeline (named `name` in its source) and the upload buffer of its level record.
struct SparseCopyPass
{
    FlowComputePipeline* pipeline = nullptr;
    FlowBuffer* uniform = nullptr;
};

inline SparseCopyPass makeSparseCopyPass(const FlowContextInterface* ci, FlowContext* ctx, const char* name)
{
    const std::string source = sparseCopyKernelSource(name);
    FlowComputePipelineDesc pdesc{};
    pdesc.bytecode = source.c_str();
    pdesc.bytecodeSizeInBytes = source.size() + 1u;
    FlowBufferDesc udesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(FlowSparseLevelParams)};
    return {ci->createComputePipeline(ctx, &pdesc), ci->createBuffer(ctx, eFlowMemoryType_upload, &udesc)};
}

// Records the copy over a level's blocks: `uniform` (an upload buffer of one level record) takes
// the level, and the kernel copies `src` into `dst`.
inline void addSparseCopyPass(const FlowContextInterface* ci, FlowContext* ctx, FlowComputePipeline* pipeline,
                              FlowBuffer* uniform, FlowBufferTransient* table, const FlowSparseLevelParams& level,
                              FlowTextureTransient* src, FlowTextureTransient* dst)
{
    std::memcpy(ci->mapBuffer(ctx, uniform), &level, sizeof(level));
    ci->unmapBuffer(ctx, uniform);
    FlowDescriptorWrite writes[4] = {};
    const FlowUint types[4] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                               eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture};
    for (FlowUint i = 0; i < 4u; i++)
    {
        writes[i].type = types[i];
        writes[i].binding = i;
    }
    FlowDescriptorResource resources[4] = {};
    resources[0].bufferTransient = ci->registerBufferAsTransient(ctx, uniform);
    resources[1].bufferTransient = table;
    resources[2].textureTransient = src;
    resources[3].textureTransient = dst;
    FlowPassComputeParams pass{pipeline, {(level.threadsPerBlock + 127u) / 128u, level.numLocations, 1u}, 4u,
                               writes, resources, "TextureCopyCS"};
    ci->addPassCompute(ctx, &pass);
}
