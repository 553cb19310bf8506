// AdvectionVelocity2CS: MacCormack correction, damping and fade of the velocity, resampling of
// the density onto the velocity grid, buoyancy and burn expansion.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "AdvectionCommon.wgsl"

@group(0) @binding(0) var<uniform> globals: AdvectionVelocityCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layers: array<AdvectionVelocityCS_LayerParams>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var predictIn: texture_3d<f32>;
@group(0) @binding(5) var densityIn: texture_3d<f32>;
@group(0) @binding(6) var smp: sampler;
@group(0) @binding(7) var velocityOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(8) var coarseDensityOut: texture_storage_3d<rgba32float, write>;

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
    // The block's own table words serve every cell of the run.
    let own = advectionOwnWord(p, vox.block);
    let ownDensity = advectionOwnWord(globals.tableDensity, vox.block);
    for (var k = 0u; k < run; k++) {
        let t = vox.t + vec3<i32>(i32(k), 0, 0);
        let c = vec3<f32>(t) + vec3<f32>(0.5);
        let predict = advectionLoadOwn(predictIn, own, t);
        var value = predict;
        if (advectionNeedsCorrection(predict, m.blendThreshold)) {
            let v = advectionLocalReadOwn(velocityIn, smp, p, vox.block, own, a.valueToVelocityBlockScale * c);
            let d = advectionDisplacement(p, a, v.xyz);
            let predictRev = advectionLocalReadOwn(predictIn, smp, p, vox.block, own, c + d);
            let old = advectionLoadOwn(velocityIn, own, t);
            value = advectionBlend(predict, old, predictRev, m.blendFactor);
            value = advectionClamp(velocityIn, p, vox.block, own, c - d, value);
        }
        value = advectionDampFade(value, m.dampingRate, m.fadeRate, a.deltaTime);
        let den = advectionLocalReadOwn(densityIn, smp, globals.tableDensity, vox.block, ownDensity, layer.velocityToDensityBlockScale * c);
        value = combustVelocity(value, den, layer.combustParams, a.deltaTime);
        advectionWriteOwn(velocityOut, p, vox.block, own, t, value);
        advectionWriteOwn(coarseDensityOut, p, vox.block, own, t, den);
    }
}
