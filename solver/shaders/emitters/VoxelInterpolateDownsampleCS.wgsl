// VoxelInterpolateDownsampleCS: level l of the pyramid from level l - 1, one linear read at the
// centre of the voxel's 2^3 finer voxels, normalised by the read weight.

@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var voxelWeightIn: texture_3d<f32>;
@group(0) @binding(5) var samplerIn: sampler;
@group(0) @binding(6) var densityOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(7) var voxelWeightOut: texture_storage_3d<r32float, write>;

#include "VoxelInterpolateCommon.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let v = viVoxel(gid, wg);
    if (!v.valid) {
        return;
    }
    _ = viLayer(v.block);
    let f = 2.0 * (vec3<f32>(v.t) + 0.5);
    var d = viLinear(densityIn, samplerIn, paramsIn.sampleTable, v.block, f);
    var w = viLinear(voxelWeightIn, samplerIn, paramsIn.sampleTable, v.block, f).x;
    viNormalise(&d, &w);
    viWrite(v.block, v.t, d, w);
}
