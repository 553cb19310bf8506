// EmitterBoxCopyCS: copies the own texels of the box kernel's listed blocks that its boxes can
// reach from the temporary texture back into the value, which completes the call's two half steps.

#include "FlowShader.wgsl"
#include "EmitterBoxCells.wgsl"

struct EmitterBoxCopyCS_Params {
    blockIdxOffset: u32,
    pad1: u32,
    instanceCount: u32,
    deltaTime: f32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: EmitterBoxCopyCS_Params;
@group(0) @binding(1) var<storage, read> gBlockIdx: array<u32>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var valueIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(5) var<storage, read> gRange: array<vec4<u32>>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let block = gBlockIdx[wg.y + paramsIn.blockIdxOffset];
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    if (!emRunInCells(gRange[wg.y + paramsIn.blockIdxOffset], t, 1u)) {
        return;
    }
    let own = FlowSingleVirtualToReal(p, block, t);
    if (own.w != 0) {
        textureStore(valueOut, own.xyz, textureLoad(valueIn, own.xyz, 0));
    }
}
