// EmitterPoint4CS: copies the relaxed value down to the coarse density texture: every sample
// writes the trilinear read of the value level at its coarse voxel's centre (all samples of a
// run write the same value).

#include "FlowShader.wgsl"
#include "EmitterPointParams.wgsl"
#include "EmitterBlockTexel.wgsl"

@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var<storage, read> keyIn: array<u32>;
@group(0) @binding(5) var<storage, read> valIn: array<u32>;
@group(0) @binding(6) var<storage, read> keyLowIn: array<u32>;
@group(0) @binding(7) var valueIn: texture_3d<f32>;
@group(0) @binding(8) var valueSampler: sampler;
@group(0) @binding(9) var coarseValueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    if (gid.y == 0xFFFFFFFFu) {
        textureStore(coarseValueOut, vec3<i32>(0), vec4<f32>(f32(gSubStepParams.subStepIdx + arrayValuesIn[0])));
    }
    let samples = gParams.range_positions.y * gParams.voxelsPerPoint;
    let j = gid.x + (gParams.pointBlockIdxOffset << 7u);
    if (j >= samples) {
        return;
    }
    let fine = gParams.table;
    let coarse = gParams.tableCoarse;
    let block = keyIn[j];
    if (block >= fine.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(fine, keyLowIn[valIn[j]] & kThreadIdxMask);
    let c = t >> (fine.blockDimBits - coarse.blockDimBits);
    let f = gParams.velocityToDensityBlockScale * (vec3<f32>(c) + 0.5);
    let ft = FlowFloor_i(f);
    var value = vec4<f32>(0.0);
    let ri = FlowLocalVirtualToReal(fine, block, ft);
    if (ri.w != 0) {
        value = textureSampleLevel(valueIn, valueSampler, (vec3<f32>(ri.xyz) + f - vec3<f32>(ft)) * fine.dimInv, 0.0);
    }
    let wi = emOwnTexel(coarse, block, c);
    if (wi.w != 0) {
        textureStore(coarseValueOut, wi.xyz, value);
    }
}
