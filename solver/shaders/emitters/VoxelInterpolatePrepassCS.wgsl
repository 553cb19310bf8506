// VoxelInterpolatePrepassCS: level 0 of the pyramid. Covered voxels (weight at least the layer's
// threshold) keep their density; in an enabled layer an uncovered voxel between two covered
// neighbours on an axis takes their mean; every other uncovered voxel starts empty.

@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var voxelWeightIn: texture_3d<f32>;
@group(0) @binding(5) var densityOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(6) var voxelWeightOut: texture_storage_3d<r32float, write>;

#include "VoxelInterpolateCommon.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let v = viVoxel(gid, wg);
    if (!v.valid) {
        return;
    }
    let layer = viLayer(v.block);
    let T = layer.threshold;
    let texel = FlowSingleVirtualToReal(paramsIn.table, v.block, v.t).xyz;
    var d = textureLoad(densityIn, texel, 0);
    var w = textureLoad(voxelWeightIn, texel, 0).x;
    if (layer.enabled != 0u && w < T) {
        var sum = vec4<f32>(0.0);
        var weightSum = 0.0;
        for (var a = 0; a < 3; a++) {
            var e = vec3<i32>(0);
            e[a] = 1;
            let wl = textureLoad(voxelWeightIn, texel - e, 0).x;
            let wh = textureLoad(voxelWeightIn, texel + e, 0).x;
            if (wl >= T && wh >= T) {
                sum += textureLoad(densityIn, texel - e, 0) + textureLoad(densityIn, texel + e, 0);
                weightSum += wl + wh;
            }
        }
        if (weightSum > 0.0) {
            d = sum / weightSum;
            w = 1.0;
        }
    }
    if (w < T) {
        d = vec4<f32>(0.0);
        w = 0.0;
    }
    viWrite(v.block, v.t, d, w);
}
