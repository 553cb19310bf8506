// The cost floor of a pass over sparse blocks, shared by the benchmark programs: one load and one
// store per voxel of a level's blocks. Bindings: 0 the level record, 1 the block table, 2 the
// source texture, 3 the rgba32float destination; workgroups of 128 threads, (threads per block /
// 128, block count, 1) of them.
#pragma once

#include <string>
#include <string_view>

namespace FlowShaders
{
std::string_view shaderSource(std::string_view fileName);
}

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
