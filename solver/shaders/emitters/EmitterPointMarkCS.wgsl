// EmitterPointMarkCS: a stream starts, so every voxel of the batch's blocks loses its coverage
// weight; the splats of the stream mark the voxels they reach with weight 1 again.

#include "FlowShader.wgsl"
#include "EmitterPointMarkParams.wgsl"
#include "EmitterBlockTexel.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterPointMarkCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var voxelWeightOut: texture_storage_3d<r32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let block = wg.y + paramsIn.blockIdxOffset;
    let t = FlowComputeThreadIdx(p, gid.x);
    let wi = emOwnTexel(p, block, t);
    if (wi.w != 0) {
        textureStore(voxelWeightOut, wi.xyz, vec4<f32>(0.0));
    }
}
