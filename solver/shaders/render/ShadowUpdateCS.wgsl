// ShadowUpdateCS: marches from every density voxel towards the light and stores the
// transmittance in z (raw mode: scales x, y, z), aprons included.
#include "FlowShader.wgsl"
#include "FlowRayMarch.wgsl"
#include "ShadowCommon.wgsl"

@group(0) @binding(7) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParamsIn.densityTable;
    let block = wg.y + globalParamsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let layer = layerParamsIn[FlowGetLayerParamIdx(p, block)];
    var v = textureLoad(gInput, FlowSingleVirtualToReal(p, block, t).xyz, 0);
    if (layer.enabled != 0u) {
        v = ShadowApply(layer, v, ShadowTransmittance(layer, p, block, t));
    }
    SparseLocalWrite(p, block, t, v);
}
