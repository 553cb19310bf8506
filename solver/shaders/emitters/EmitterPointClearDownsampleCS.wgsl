// EmitterPointClearDownsampleCS: rebuilds the coarse density of the batch's blocks from the
// cleared fine channel, one linear read at each coarse voxel's centre in fine block coordinates.

#include "FlowShader.wgsl"
#include "EmitterPointMarkParams.wgsl"
#include "EmitterBlockTexel.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterPointMarkCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueIn: texture_3d<f32>;
@group(0) @binding(3) var valueSampler: sampler;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let fine = paramsIn.table;
    let coarse = paramsIn.tableCoarse;
    let block = wg.y + paramsIn.blockIdxOffset;
    let c = FlowComputeThreadIdx(coarse, gid.x);
    let f = paramsIn.velocityToDensityBlockScale * (vec3<f32>(c) + 0.5);
    let ft = FlowFloor_i(f);
    var value = vec4<f32>(0.0);
    let ri = FlowLocalVirtualToReal(fine, block, ft);
    if (ri.w != 0) {
        let uvw = (vec3<f32>(ri.xyz) + f - vec3<f32>(ft)) * fine.dimInv;
        value = textureSampleLevel(valueIn, valueSampler, uvw, 0.0);
    }
    let wi = emOwnTexel(coarse, block, c);
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, value);
    }
}
