// AdvectionFadeBody: damping and fade alone, in place of advection. The including kernel names
// its records AdvectionFadeGlobals and AdvectionFadeLayer and declares gTable first.

#include "AdvectionCommon.wgsl"

@group(0) @binding(0) var<uniform> globals: AdvectionFadeGlobals;
@group(0) @binding(1) var<storage, read> layers: array<AdvectionFadeLayer>;
@group(0) @binding(3) var valueIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globals.table;
    let vox = advectionVoxel(p, globals.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid) {
        return;
    }
    let m = layers[FlowGetLayerParamIdx(p, vox.block)].advectParams;
    let value = advectionLoadSelf(valueIn, p, vox.block, vox.t);
    advectionWrite(valueOut, p, vox.block, vox.t, advectionDampFade(value, m.dampingRate, m.fadeRate, m.base.deltaTime));
}
