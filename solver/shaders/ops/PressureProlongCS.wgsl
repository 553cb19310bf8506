// PressureProlongCS: adds the coarse level's interpolated correction to the fine pressure.
#include "FlowShader.wgsl"
#include "PressureCommon.wgsl"

struct PressureProlongParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    tableFine: FlowSparseLevelParams,
    tableCoarse: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: PressureProlongParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var fineIn: texture_3d<f32>;
@group(0) @binding(3) var coarseIn: texture_3d<f32>;
@group(0) @binding(4) var linearSampler: sampler;
@group(0) @binding(5) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let pf = paramsIn.tableFine;
    let pc = paramsIn.tableCoarse;
    let block = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= pf.threadsPerBlock || block >= pf.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(pf, gid.x);
    let ratio = PressureBlockDim(pf) / PressureBlockDim(pc);
    let c = (vec3<f32>(t) + 0.5) / ratio;
    let correction = PressureLocalReadLinear(coarseIn, linearSampler, pc, block, c).x;
    let r = FlowLocalVirtualToReal(pf, block, t);
    var pd = vec4<f32>(0.0);
    if (r.w != 0) {
        pd = textureLoad(fineIn, r.xyz, 0);
    }
    SparseLocalWrite(pf, block, t, vec4<f32>(pd.x + correction, pd.y, 0.0, 0.0));
}
