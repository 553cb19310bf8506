// ForcesCS: applies the list of up to eight typed forces, each gated by the field and a sphere region
#include "VorticityCommon.wgsl"
#include "ForceNoise.wgsl"
#include "ForceRecords.wgsl"

struct ForcesGlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    list: FlowForcesExtern,
}

@group(0) @binding(0) var<uniform> globalParams: ForcesGlobalParams;
#include "ForcePassBindings.wgsl"

// The list's noise: gain 0.5, lacunarity 2 and the fixed seeds 12345, 13468, 16906.
const kForcesNoiseSeed = 12345u;

fn nearest(x: f32) -> i32 {
    return i32(floor(x + 0.5));
}

struct ForceSample {
    p: vec3<f32>,
    v: vec3<f32>,
    speed: f32,
    temperature: f32,
    smoke: f32,
    dt: f32,
    simTime: f32,
}

fn regionGate(f: FlowForceGpu, p: vec3<f32>) -> f32 {
    let radius = f.gateScaleRegion.y;
    if (radius <= 0.0) {
        return 1.0;
    }
    let feather = max(f.gateScaleRegion.z, 0.001);
    return 1.0 - smoothstep(radius - feather, radius + feather, length(p - f.centerAndType.xyz));
}

fn radialFalloff(falloff: f32, r: f32) -> f32 {
    if (falloff > 0.0001) {
        return clamp(1.0 - r / falloff, 0.0, 1.0);
    }
    return 1.0;
}

fn typedForce(f: FlowForceGpu, x: ForceSample) -> vec3<f32> {
    let type_ = nearest(f.centerAndType.w);
    if (type_ == 0 || f.gateScaleRegion.w < 0.5) {
        return vec3<f32>(0.0);
    }
    let fieldGate = VorticityFieldGate(x.speed, x.temperature, x.smoke,
                                       FlowVorticityGate(f.animGate.y, f.animGate.z, f.animGate.w, f.gateScaleRegion.x));
    let w = fieldGate * regionGate(f, x.p);
    if (w <= 0.0) {
        return vec3<f32>(0.0);
    }
    let c = f.centerAndType.xyz;
    let a = normalize(f.axisAndStrength.xyz + vec3<f32>(0.00001));
    let k = f.axisAndStrength.w;
    let size = f.sizeFalloffFreqOct.x;
    let falloff = f.sizeFalloffFreqOct.y;
    let freq = f.sizeFalloffFreqOct.z;
    let octaves = ForceNoiseOctaves(u32(clamp(nearest(f.sizeFalloffFreqOct.w), 1, 6)), 0.5, 2.0);
    let tau = x.simTime * f.animGate.x;
    var force = vec3<f32>(0.0);
    switch (type_) {
        case 1: {
            force = ForceCurlNoise(x.p * freq, tau, kForcesNoiseSeed, octaves) * k;
        }
        case 2: {
            let r = length(x.p - c);
            if (r > 0.0001) {
                let e = (x.p - c) / r;
                let seed = bitcast<u32>(nearest(f.extraA.y));
                let n = ForceFbm(x.p * freq, tau, seed, octaves);
                let intensity = clamp(f.extraA.x, 0.0, 1.0);
                force = e * k * mix(1.0, n, intensity) * radialFalloff(falloff, r);
            }
        }
        case 3: {
            let r = length(x.p - c);
            if (r >= 0.0001) {
                force = (x.p - c) / r * k * radialFalloff(falloff, r);
            }
        }
        case 4: {
            let along = dot(x.p - c, a);
            let rho = (x.p - c) - along * a;
            let r = length(rho);
            let e = rho / max(r, 0.0001);
            let profile = clamp(1.0 - r / max(size, 0.001), 0.0, 1.0);
            // Swirl around the axis plus a lift along it of half the strength.
            force = (cross(a, e) * k + a * (k * 0.5)) * profile;
        }
        case 5: {
            force = a * k;
        }
        case 6: {
            force = -x.v * clamp(k * x.dt, 0.0, 1.0) / max(x.dt, 0.00001);
        }
        case 7: {
            let b = normalize(ForceCurlNoise(x.p * freq, tau, kForcesNoiseSeed, octaves) + vec3<f32>(0.00001));
            // Perpendicular to v: turns the flow without adding speed to first order.
            force = cross(b, x.v) * k;
        }
        default: {
        }
    }
    return force * w * x.dt;
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let list = globalParams.list;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || list.enabled == 0u) {
        return;
    }
    let v = textureLoad(velocityIn, vox.texel, 0);
    let d = textureLoad(densityIn, vox.texel, 0);
    let x = ForceSample(VorticityWorldPos(vox.vidx, list.cellSize), v.xyz, length(v.xyz), d.x, d.w, list.deltaTime,
                        list.simTime);
    var add = vec3<f32>(0.0);
    let count = min(list.numForces, 8u);
    for (var i = 0u; i < count; i++) {
        add += typedForce(globalParams.list.forces[i], x);
    }
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz + add, v.w));
}
