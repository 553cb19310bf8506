// AdvectionVelocity1CS: semi-Lagrangian prediction of the velocity.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionCommon.wgsl"

@group(0) @binding(0) var<uniform> globals: AdvectionVelocityCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layers: array<AdvectionVelocityCS_LayerParams>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var smp: sampler;
@group(0) @binding(5) var valueOut: texture_storage_3d<rgba32float, write>;

// Each thread walks a run of cells along x and reads the layer record once for them.
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globals.table;
    let run = advectionRun(p);
    let vox = advectionVoxel(p, globals.blockIdxOffset, gid.x * run, wg.y);
    if (!vox.valid) {
        return;
    }
    let a = layers[FlowGetLayerParamIdx(p, vox.block)].advectParams.base;
    // The block's own table word serves every cell of the run.
    let own = advectionOwnWord(p, vox.block);
    for (var k = 0u; k < run; k++) {
        let t = vox.t + vec3<i32>(i32(k), 0, 0);
        let c = vec3<f32>(t) + vec3<f32>(0.5);
        let v = advectionReadOwn(a.globalFetch, velocityIn, smp, p, vox.block, own, a.valueToVelocityBlockScale * c);
        let value = advectionReadOwn(a.globalFetch, velocityIn, smp, p, vox.block, own, c - advectionDisplacement(p, a, v.xyz));
        advectionWriteOwn(valueOut, p, vox.block, own, t, value);
    }
}
