// EmitterPointClearMarkedCS: a stream has finished; every voxel that no streamed splat marked
// (weight below 15/16) is cleared, marked voxels keep their value.

#include "FlowShader.wgsl"
#include "EmitterPointMarkParams.wgsl"
#include "EmitterBlockTexel.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterPointMarkCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var voxelWeightIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let block = wg.y + paramsIn.blockIdxOffset;
    let t = FlowComputeThreadIdx(p, gid.x);
    var weight = 0.0;
    let ri = FlowLocalVirtualToReal(p, block, t);
    if (ri.w != 0) {
        weight = textureLoad(voxelWeightIn, ri.xyz, 0).x;
    }
    if (weight < 0.9375) {
        let wi = emOwnTexel(p, block, t);
        if (wi.w != 0) {
            textureStore(valueOut, wi.xyz, vec4<f32>(0.0));
        }
    }
}
