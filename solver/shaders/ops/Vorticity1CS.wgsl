// Vorticity1CS: curl of the velocity (with its magnitude in w) and a seven-point low-pass
#include "VorticityCommon.wgsl"

struct Vorticity1CS_GlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
}

#include "VorticityLayerParams.wgsl"

@group(0) @binding(0) var<uniform> globalParams: Vorticity1CS_GlobalParams;
@group(0) @binding(1) var<storage, read> layerParams: array<VorticityCS_LayerParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
// The fanout write of SparseLocalWrite serves the curl; the low-pass follows the same targets.
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(5) var lowpassOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

fn load(r: vec3<i32>) -> vec4<f32> {
    return textureLoad(velocityIn, r, 0);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    // The layer records are bound for both confinement passes; this one has no use for them.
    _ = layerParams[0].forceScale;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid) {
        return;
    }
    let r = vox.texel;
    let v0 = load(r);
    let xp = load(r + vec3<i32>(1, 0, 0));
    let xm = load(r - vec3<i32>(1, 0, 0));
    let yp = load(r + vec3<i32>(0, 1, 0));
    let ym = load(r - vec3<i32>(0, 1, 0));
    let zp = load(r + vec3<i32>(0, 0, 1));
    let zm = load(r - vec3<i32>(0, 0, 1));
    // Central differences without the factor 1/2 and the cell size.
    let c = vec3<f32>(yp.z - ym.z - zp.y + zm.y, zp.x - zm.x - xp.z + xm.z, xp.y - xm.y - yp.x + ym.x);
    let curl = vec4<f32>(c, length(c));
    let lowpass = (v0 + xp + xm + yp + ym + zp + zm) / 7.0;

    let n = FlowLocalComputeNeighbor(p, vox.t);
    for (var i = 0; i < 8; i++) {
        let o = SparseNeighborOffset(n, i);
        if (o.w == 0) {
            continue;
        }
        let w = FlowLocalWriteNeighborIdx(p, o.x, o.y, o.z, vox.block, vox.t);
        textureStore(valueOut, w.xyz, select(vec4<f32>(0.0), curl, w.valid));
        textureStore(lowpassOut, w.xyz, select(vec4<f32>(0.0), lowpass, w.valid));
    }
}
