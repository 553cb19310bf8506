// VoxelInterpolatePropagateCS: at the coarsest level, an empty voxel takes the mean of the
// eight linear reads at its corners, so that coverage spreads one voxel per pass.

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
    let p = paramsIn.sampleTable;
    var d = viPoint(densityIn, p, v.block, v.t);
    var w = viPoint(voxelWeightIn, p, v.block, v.t).x;
    if (w == 0.0) {
        for (var i = 0; i < 8; i++) {
            let c = vec3<f32>(v.t) + 0.5 + vec3<f32>(f32(i & 1), f32((i >> 1) & 1), f32((i >> 2) & 1)) - 0.5;
            d += viLinear(densityIn, samplerIn, p, v.block, c);
            w += viLinear(voxelWeightIn, samplerIn, p, v.block, c).x;
        }
    }
    viNormalise(&d, &w);
    viWrite(v.block, v.t, d, w);
}
