// AdvectionDensity2CS: MacCormack correction, damping and fade of the density record, then the
// burn chemistry.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionCommon.wgsl"
#include "AdvectionDetail.wgsl"

@group(0) @binding(0) var<uniform> globals: AdvectionDensityCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layers: array<AdvectionDensityCS_LayerParams>;
@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var predictIn: texture_3d<f32>;
@group(0) @binding(5) var velocityIn: texture_3d<f32>;
@group(0) @binding(6) var smp: sampler;
@group(0) @binding(7) var valueOut: texture_storage_3d<rgba32float, write>;

// Each thread walks a run of cells along x and reads the layer record once for them.
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globals.table;
    let run = advectionRun(p);
    let vox = advectionVoxel(p, globals.blockIdxOffset, gid.x * run, wg.y);
    if (!vox.valid) {
        return;
    }
    let layer = layers[FlowGetLayerParamIdx(p, vox.block)];
    let m = layer.advectParams;
    let a = m.base;
    // The block's location and own table words serve every cell of the run.
    let loc = FlowBlockIdxToLocation(p, vox.block).location;
    let own = advectionOwnWord(p, vox.block);
    let ownVelocity = advectionOwnWord(globals.tableVelocity, vox.block);
    for (var k = 0u; k < run; k++) {
        let t = vox.t + vec3<i32>(i32(k), 0, 0);
        let c = vec3<f32>(t) + vec3<f32>(0.5);
        let predict = advectionLoadOwn(predictIn, own, t);
        var value = predict;
        if (advectionNeedsCorrection(predict, m.blendThreshold)) {
            var v = advectionLocalReadOwn(velocityIn, smp, globals.tableVelocity, vox.block, ownVelocity, a.valueToVelocityBlockScale * c).xyz;
            v += detailVelocity(globals, a, vox.block, t, v);
            let d = advectionDisplacement(p, a, v);
            let predictRev = advectionCornerRead(a.globalFetch, predictIn, p, vox.block, loc, own, c + d);
            let old = advectionLoadOwn(densityIn, own, t);
            value = advectionBlend(predict, old, predictRev, m.blendFactor);
            value = advectionClamp(densityIn, p, vox.block, own, c - d, value);
        }
        value = advectionDampFade(value, m.dampingRate, m.fadeRate, a.deltaTime);
        value = combustSimulate(value, layer.combustParams, a.deltaTime);
        advectionWriteOwn(valueOut, p, vox.block, own, t, value);
    }
}
