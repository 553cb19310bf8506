// ShadowCoarseUpdateCS: marches from every coarse voxel towards the light and stores the
// opacity 1 - transmittance, aprons included.
#include "FlowShader.wgsl"
#include "FlowRayMarch.wgsl"
#include "ShadowCommon.wgsl"

@group(0) @binding(7) var valueOut: texture_storage_3d<r32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParamsIn.coarseDensityTable;
    let block = wg.y + globalParamsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let layer = layerParamsIn[FlowGetLayerParamIdx(p, block)];
    var alpha = 0.0;
    if (layer.enabled != 0u) {
        alpha = 1.0 - ShadowTransmittance(layer, p, block, t);
    }
    SparseLocalWrite(p, block, t, vec4<f32>(alpha, 0.0, 0.0, 0.0));
}
