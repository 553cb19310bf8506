// DebugVolumeCS: rewrites the density the renderer sees (velocity views, channel scale and
// offset, slice plane), aprons included so that trilinear reads across block faces match.
#include "FlowShader.wgsl"
#include "DebugVolumeCommon.wgsl"

@group(0) @binding(3) var densityShadowIn: texture_3d<f32>;
@group(0) @binding(4) var velocityIn: texture_3d<f32>;
@group(0) @binding(5) var samplerIn: sampler;
@group(0) @binding(6) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParamsIn.table;
    let block = wg.y + globalParamsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let readIdx = FlowSingleVirtualToReal(p, block, t);
    var d = vec4<f32>(0.0);
    if (readIdx.w != 0) {
        d = textureLoad(densityShadowIn, readIdx.xyz, 0);
    }
    let coarse = (vec3<f32>(t) + 0.5) / DebugVolumeLevelRatio();
    let v = DebugVolumeLocalReadLinear4f(velocityIn, samplerIn, globalParamsIn.velocityTable, block, coarse);
    let layer = layerParamsIn[FlowGetLayerParamIdx(p, block)];
    if (layer.enabled == 1u) {
        if (layer.enableSpeedAsTemperature != 0u) {
            d.x = length(v.xyz * layer.velocityScale);
        }
        if (layer.enableVelocityAsDensity != 0u) {
            d = vec4<f32>(abs(v.xyz * layer.velocityScale), d.w);
        }
        if (layer.enableDivergenceAsSmoke != 0u) {
            d.w = v.w;
        }
        d = layer.outputScale * d + layer.outputOffset;
        if (layer.outputScaleBySmoke != 0u) {
            d = vec4<f32>(d.xyz * d.w, d.w);
        }
        if (layer.slicePlaneThickness != 0.0) {
            let vidx = FlowRealToVirtual(p, block, t).vidx;
            let pos = (vec3<f32>(vidx.xyz) + 0.5) * layer.vidxToWorld;
            let distance = dot(vec4<f32>(pos, 1.0), layer.slicePlane);
            let far = abs(distance) > abs(0.5 * layer.slicePlaneThickness);
            if ((layer.slicePlaneThickness > 0.0 && far) || (layer.slicePlaneThickness < 0.0 && !far)) {
                d.w = 0.0;
            }
        }
    }
    SparseLocalWrite(p, block, t, d);
}
