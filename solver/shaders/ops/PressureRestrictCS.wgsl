// PressureRestrictCS: averages the fine residual into the coarser level's right-hand side; the
// coarse pressure starts at zero.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureRestrictParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    tableFine: FlowSparseLevelParams,
    tableCoarse: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureRestrictParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var residualIn: texture_3d<f32>;
@group(0) @binding(3) var linearSampler: sampler;
@group(0) @binding(4) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let pc = paramsIn.tableCoarse;
    let pf = paramsIn.tableFine;
    let block = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= pc.threadsPerBlock || block >= pc.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(pc, gid.x);
    // The coarse cell's centre in fine cells: the filtered read averages the fine cells it covers.
    let ratio = PressureBlockDim(pf) / PressureBlockDim(pc);
    let f = ratio * (vec3<f32>(t) + 0.5);
    let v = PressureLocalReadLinear(residualIn, linearSampler, pf, block, f);
    SparseLocalWrite(pc, block, t, vec4<f32>(0.0, v.y, 0.0, 0.0));
}
