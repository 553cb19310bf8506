// VelocityDragCS: damps the velocity by an amount driven by smoke, temperature and speed
#include "VorticityCommon.wgsl"
#include "ForceRecords.wgsl"

struct VelocityDragGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    drag: FlowVelocityDrag,
}

@group(0) @binding(0) var<uniform> globalParams: VelocityDragGlobalParams;
#include "ForcePassBindings.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let g = globalParams.drag;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || g.enabled == 0u) {
        return;
    }
    let v = textureLoad(velocityIn, vox.texel, 0);
    let d = textureLoad(densityIn, vox.texel, 0);
    let field = g.base + g.smokeCoeff * d.w + g.temperatureCoeff * d.x + g.velocityCoeff * length(v.xyz);
    let drag = clamp(g.strength * field * g.deltaTime, 0.0, 1.0);
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz * (1.0 - drag), v.w));
}
