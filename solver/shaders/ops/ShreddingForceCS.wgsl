// ShreddingForceCS: rotates the velocity around a noise axis without changing its speed
#include "VorticityCommon.wgsl"
#include "ForceNoise.wgsl"
#include "ForceRecords.wgsl"

struct ShreddingForceGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    slot: FlowShreddingSlot,
}

@group(0) @binding(0) var<uniform> globalParams: ShreddingForceGlobalParams;
#include "ForcePassBindings.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let sl = globalParams.slot;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || sl.enabled == 0u) {
        return;
    }
    let v4 = textureLoad(velocityIn, vox.texel, 0);
    let d = textureLoad(densityIn, vox.texel, 0);
    let v = v4.xyz;
    let s = length(v);
    // Smoke stands for density; no field gate.
    let weight = max(0.0, sl.constantMask + sl.velocityMask * s + sl.densityMask * d.w + sl.temperatureMask * d.x +
                          sl.smokeMask * d.w);
    var rotated = v;
    if (weight > 0.0 && s > 0.000001) {
        let q = VorticityWorldPos(vox.vidx, sl.cellSize) * sl.scale;
        let tau = sl.simTime * sl.timeScale;
        let octaves = ForceNoiseOctaves(clamp(sl.octaves, 1u, 8u), sl.gain, sl.lacunarity);
        let a = ForceVectorNoise(q, tau, sl.seed, octaves);
        let aLength = length(a);
        if (aLength > 0.0001) {
            let k = a / aLength;
            let theta = ForceFbm(q + vec3<f32>(7.13, 3.19, 11.07), tau, sl.seed + 7777u, octaves) * sl.amplitude *
                        weight * sl.deltaTime;
            // Rodrigues rotation of v about k by theta.
            rotated = v * cos(theta) + cross(k, v) * sin(theta) + k * dot(k, v) * (1.0 - cos(theta));
        }
    }
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(rotated, v4.w));
}
