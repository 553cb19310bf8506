// VoxelInterpolateUpsampleCS: level l from level l + 1. In an enabled layer a voxel below the
// threshold adds the coarser level's linear read at its position and is normalised.

@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var voxelWeightIn: texture_3d<f32>;
@group(0) @binding(5) var coarseDensityIn: texture_3d<f32>;
@group(0) @binding(6) var coarseVoxelWeightIn: texture_3d<f32>;
@group(0) @binding(7) var samplerIn: sampler;
@group(0) @binding(8) var densityOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(9) var voxelWeightOut: texture_storage_3d<r32float, write>;

#include "VoxelInterpolateCommon.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let v = viVoxel(gid, wg);
    if (!v.valid) {
        return;
    }
    let layer = viLayer(v.block);
    let p = paramsIn.table;
    var d = viPoint(densityIn, p, v.block, v.t);
    var w = viPoint(voxelWeightIn, p, v.block, v.t).x;
    if (layer.enabled != 0u && w < layer.threshold) {
        let f = 0.5 * (vec3<f32>(v.t) + 0.5);
        d += viLinear(coarseDensityIn, samplerIn, paramsIn.sampleTable, v.block, f);
        w += viLinear(coarseVoxelWeightIn, samplerIn, paramsIn.sampleTable, v.block, f).x;
        viNormalise(&d, &w);
    }
    viWrite(v.block, v.t, d, w);
}
