// NoiseForceCS: adds a volumetric noise velocity, or in pressure mode a noisy expansion source
#include "VorticityCommon.wgsl"
#include "ForceNoise.wgsl"
#include "ForceRecords.wgsl"

struct NoiseForceGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    force: FlowNoiseForceExtern,
}

@group(0) @binding(0) var<uniform> globalParams: NoiseForceGlobalParams;
#include "ForcePassBindings.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let f = globalParams.force;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || f.enabled == 0u) {
        return;
    }
    let v = textureLoad(velocityIn, vox.texel, 0);
    let d = textureLoad(densityIn, vox.texel, 0);
    let pos = VorticityWorldPos(vox.vidx, f.cellSize) + f.bias;
    let s = length(v.xyz);
    let T = d.x;
    let S = d.w;
    let gate = VorticityFieldGate(s, T, S, FlowVorticityGate(f.gateMode, f.gateThreshold, f.gateFeather, f.gateScale));
    // Smoke stands for density in the density term.
    let weight = max(0.0, f.constantMask + f.velocityMask * s + f.densityMask * S + f.temperatureMask * T +
                          f.smokeMask * S) * gate;
    let octaves = ForceNoiseOctaves(clamp(f.octaves, 1u, 8u), f.gain, f.lacunarity);
    let q = pos * f.scale;
    let tau = f.simTime * f.timeScale;
    if (f.curlMode == 2u) {
        var dw = 0.0;
        if (weight > 0.0) {
            let n = ForceFbm(q, tau, f.seed, octaves);
            let intensity = clamp(f.pad3, 0.0, 1.0);
            dw = f.amplitude * ((1.0 - intensity) + intensity * n) * weight * f.deltaTime;
        }
        SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz, clamp(v.w + dw, -4000.0, 4000.0)));
        return;
    }
    var force = vec3<f32>(0.0);
    if (weight > 0.0) {
        if (f.curlMode != 0u) {
            force = ForceCurlNoise(q, tau, f.seed, octaves);
        } else {
            force = ForceVectorNoise(q, tau, f.seed, octaves);
        }
        force = force * f.amplitude * weight * f.deltaTime;
    }
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz + force, v.w));
}
