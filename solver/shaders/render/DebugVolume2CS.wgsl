// DebugVolume2CS: rebuilds the coarse density from the debug density, so that the coarse
// self-shadow sees the change; aprons included.
#include "FlowShader.wgsl"
#include "DebugVolumeCommon.wgsl"

@group(0) @binding(3) var densityShadowIn: texture_3d<f32>;
@group(0) @binding(4) var samplerIn: sampler;
@group(0) @binding(5) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let pc = globalParamsIn.velocityTable;
    let block = wg.y + globalParamsIn.blockIdxOffset;
    if (gid.x >= pc.threadsPerBlock || block >= pc.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(pc, gid.x);
    let fine = (vec3<f32>(t) + 0.5) * DebugVolumeLevelRatio();
    var d = DebugVolumeLocalReadLinear4f(densityShadowIn, samplerIn, globalParamsIn.table, block, fine);
    // The layer records stay in the layout without changing the result.
    d.w += 0.0 * f32(layerParamsIn[0].enabled);
    SparseLocalWrite(pc, block, t, d);
}
