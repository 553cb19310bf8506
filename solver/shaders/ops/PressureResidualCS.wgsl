// PressureResidualCS: residual of the unmasked pressure equation on one level.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureResidualParams {
    blockIdxOffset: u32,
    dx2Inv: f32,
    pad1: u32,
    pad2: u32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureResidualParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var pressureIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rg32float, write>;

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
    let centre = textureLoad(pressureIn, r, 0);
    var sum = 0.0;
    for (var i = 0u; i < 6u; i++) {
        sum += textureLoad(pressureIn, r + PressureNeighbor(i), 0).x;
    }
    let residual = centre.y - paramsIn.dx2Inv * (sum - 6.0 * centre.x);
    SparseLocalWrite(p, block, t, vec4<f32>(0.0, residual, 0.0, 0.0));
}
