// PressureJacobiCS: one Jacobi sweep of the pressure Poisson equation; solid neighbours mirror the
// cell's own pressure where the mask is enabled.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureJacobiParams {
    blockIdxOffset: u32,
    dx2: f32,
    enableMask: u32,
    pad2: u32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureJacobiParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var pressureIn: texture_3d<f32>;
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
    let centre = textureLoad(pressureIn, r, 0);
    var sum = 0.0;
    for (var i = 0u; i < 6u; i++) {
        let q = r + PressureNeighbor(i);
        var pn = textureLoad(pressureIn, q, 0).x;
        if (paramsIn.enableMask != 0u) {
            pn = mix(pn, centre.x, textureLoad(maskIn, q, 0).x);
        }
        sum += pn;
    }
    let pNew = (sum - paramsIn.dx2 * centre.y) * (1.0 / 6.0);
    SparseLocalWrite(p, block, t, vec4<f32>(pNew, centre.y, 0.0, 0.0));
}
