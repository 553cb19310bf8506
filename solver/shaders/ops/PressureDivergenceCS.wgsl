// PressureDivergenceCS: divergence of the velocity minus its expansion source; zero inside solids.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureDivergenceParams {
    blockIdxOffset: u32,
    dextScale: f32,
    pad1: u32,
    pad2: u32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureDivergenceParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var velocityIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rg32float, write>;
@group(0) @binding(4) var maskIn: texture_3d<f32>;

#include "SparseLocalWrite.wgsl"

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
    let ex = vec3<i32>(1, 0, 0);
    let ey = vec3<i32>(0, 1, 0);
    let ez = vec3<i32>(0, 0, 1);
    let dx = textureLoad(velocityIn, r + ex, 0).x - textureLoad(velocityIn, r - ex, 0).x;
    let dy = textureLoad(velocityIn, r + ey, 0).y - textureLoad(velocityIn, r - ey, 0).y;
    let dz = textureLoad(velocityIn, r + ez, 0).z - textureLoad(velocityIn, r - ez, 0).z;
    var d = 0.5 * (dx + dy + dz) - paramsIn.dextScale * textureLoad(velocityIn, r, 0).w;
    if (textureLoad(maskIn, r, 0).x > 0.5) {
        d = 0.0;
    }
    SparseLocalWrite(p, block, t, vec4<f32>(0.0, d, 0.0, 0.0));
}
