// PressureSubtractCS: subtracts the pressure gradient from the velocity; solids take the
// collider's prescribed velocity, w passes through.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureSubtractParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureSubtractParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var pressureIn: texture_3d<f32>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(5) var maskIn: texture_3d<f32>;

#include "SparseLocalWrite.wgsl"

fn neighborPressure(r: vec3<i32>, i: u32, pSelf: f32) -> f32 {
    let q = r + PressureNeighbor(i);
    return mix(textureLoad(pressureIn, q, 0).x, pSelf, textureLoad(maskIn, q, 0).x);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let cell = PressureCellOf(p, paramsIn.blockIdxOffset, gid, wg);
    if (!cell.valid) {
        return;
    }
    let block = cell.block;
    let t = cell.t;
    let r = cell.r;
    let pSelf = textureLoad(pressureIn, r, 0).x;
    // Neighbours in the order +x, -x, +y, -y, +z, -z.
    let grad = 0.5 * vec3<f32>(neighborPressure(r, 0u, pSelf) - neighborPressure(r, 1u, pSelf),
                               neighborPressure(r, 2u, pSelf) - neighborPressure(r, 3u, pSelf),
                               neighborPressure(r, 4u, pSelf) - neighborPressure(r, 5u, pSelf));
    var u = textureLoad(velocityIn, r, 0);
    let m = textureLoad(maskIn, r, 0);
    // The mask is 0 or 1: a solid voxel takes the prescribed velocity bit for bit.
    let projected = select(u.xyz - grad, m.yzw, m.x > 0.5);
    SparseLocalWrite(p, block, t, vec4<f32>(projected, u.w));
}
