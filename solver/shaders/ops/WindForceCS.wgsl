// WindForceCS: adds a global wind with large-scale gusts and fine turbulence
#include "VorticityCommon.wgsl"
#include "ForceNoise.wgsl"
#include "ForceRecords.wgsl"

struct WindForceGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    wind: FlowWindForceParams,
}

@group(0) @binding(0) var<uniform> globalParams: WindForceGlobalParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var velocityIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let w = globalParams.wind;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || w.enabled == 0u) {
        return;
    }
    let v = textureLoad(velocityIn, vox.texel, 0);
    let pos = VorticityWorldPos(vox.vidx, w.cellSize);
    // The direction's length scales the speed.
    let L = length(w.direction);
    var base = vec3<f32>(0.0);
    if (L > 0.000001) {
        base = (w.direction / L) * (w.speed * L);
    }
    let tau = w.simTime * w.animSpeed;
    let octaves = ForceNoiseOctaves(clamp(w.octaves, 1u, 8u), 0.5, 2.0);
    var jitter = vec3<f32>(0.0);
    if (any(w.randomization != vec3<f32>(0.0))) {
        // One gust field over a large scale, so the whole volume wobbles together.
        let q = pos * 0.05;
        let gust = vec3<f32>(ForceFbm(q, tau, w.seed + 101u, octaves),
                             ForceFbm(q + vec3<f32>(17.31, 41.13, 83.17), tau, w.seed + 202u, octaves),
                             ForceFbm(q + vec3<f32>(53.73, 11.19, 29.47), tau, w.seed + 303u, octaves));
        jitter = gust * w.randomization * (w.speed * max(L, 1.0));
    }
    var turbulence = vec3<f32>(0.0);
    if (w.chaos > 0.0) {
        turbulence = ForceCurlNoise(pos * w.chaosScale, tau, w.seed, octaves) * w.chaos;
    }
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz + (base + jitter + turbulence) * w.deltaTime, v.w));
}
