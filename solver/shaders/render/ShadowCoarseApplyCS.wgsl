// ShadowCoarseApplyCS: spreads the coarse opacity to every density voxel by trilinear lookup.
#include "FlowShader.wgsl"
#include "FlowRayMarch.wgsl"
#include "ShadowCommon.wgsl"

@group(0) @binding(7) var alphaIn: texture_3d<f32>;
@group(0) @binding(8) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParamsIn.densityTable;
    let pc = globalParamsIn.coarseDensityTable;
    let block = wg.y + globalParamsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let layer = layerParamsIn[FlowGetLayerParamIdx(p, block)];
    var v = textureLoad(gInput, FlowSingleVirtualToReal(p, block, t).xyz, 0);
    if (layer.enabled != 0u) {
        let coarse = (vec3<f32>(t) + 0.5) / FlowDrawLevelRatio(globalParamsIn);
        let a = FlowLocalReadLinear1f(alphaIn, gSampler, pc, block, coarse);
        v = ShadowApply(layer, v, 1.0 - a);
    }
    // The colour map stays in the layout without changing the result.
    v.w += 0.0 * textureSampleLevel(gColormap, gColormapSampler, vec2<f32>(0.5), 0.0).x;
    SparseLocalWrite(p, block, t, v);
}
