// AdvectionDownsampleCS: resamples the density onto the velocity grid (the coarse density).
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionCommon.wgsl"

@group(0) @binding(0) var<uniform> globals: AdvectionVelocityCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layers: array<AdvectionVelocityCS_LayerParams>;
@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var smp: sampler;
@group(0) @binding(5) var valueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globals.table;
    let vox = advectionVoxel(p, globals.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid) {
        return;
    }
    let scale = layers[FlowGetLayerParamIdx(p, vox.block)].velocityToDensityBlockScale;
    let c = vec3<f32>(vox.t) + vec3<f32>(0.5);
    let den = advectionLocalRead(densityIn, smp, globals.tableDensity, vox.block, scale * c);
    advectionWrite(valueOut, p, vox.block, vox.t, den);
}
