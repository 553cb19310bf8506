// VorticityCommon: what the vorticity and force passes share: the voxel a thread works on and
// the field gate. The including shader declares gTable.

#include "FlowShader.wgsl"

struct FlowVorticityGate {
    gateMode: f32,
    gateThreshold: f32,
    gateFeather: f32,
    gateScale: f32,
}

// A thread's voxel: its block (the workgroup row plus the batch's first block), its cell within
// the block, the cell's texel in the pool and its virtual voxel index.
struct VorticityVoxel {
    valid: bool,
    block: u32,
    t: vec3<i32>,
    texel: vec3<i32>,
    vidx: vec3<i32>,
}

fn VorticityVoxelOf(p: FlowSparseLevelParams, blockIdxOffset: u32, threadIdx: u32, row: u32) -> VorticityVoxel {
    var r: VorticityVoxel;
    r.block = row + blockIdxOffset;
    r.valid = threadIdx < p.threadsPerBlock && r.block < p.numLocations;
    if (!r.valid) {
        return r;
    }
    r.t = FlowComputeThreadIdx(p, threadIdx);
    r.texel = FlowSingleVirtualToReal(p, r.block, r.t).xyz;
    r.vidx = (FlowBlockIdxToLocation(p, r.block).location.xyz << p.blockDimBits) + r.t;
    return r;
}

// World position of a voxel's centre.
fn VorticityWorldPos(vidx: vec3<i32>, cellSize: vec3<f32>) -> vec3<f32> {
    return (vec3<f32>(vidx) + 0.5) * cellSize;
}

// The field gate: a 0..1 weight limiting a force to hot, cold, fast, slow, dense or sparse flow.
fn VorticityFieldGate(speed: f32, temperature: f32, smoke: f32, gate: FlowVorticityGate) -> f32 {
    let mode = i32(gate.gateMode + 0.5);
    var source = 0.0;
    switch (mode) {
        case 1, 2: { source = temperature; }
        case 3, 4: { source = speed; }
        case 5, 6: { source = smoke; }
        default: { return 1.0; }
    }
    let f = max(gate.gateFeather, 0.0001);
    let g = smoothstep(gate.gateThreshold - f, gate.gateThreshold + f, source * gate.gateScale);
    return select(g, 1.0 - g, (mode & 1) == 0);
}
