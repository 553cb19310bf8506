// ForceNoise: the lattice value noise the force shaders share: a hash of integer lattice
// coordinates and time, quintic-faded value noise, its fractal sum, a three-channel vector noise
// and the curl of that vector noise (divergence-free up to discretisation).

// Octave count (used as given), amplitude factor and frequency factor per octave.
struct ForceNoiseOctaves {
    count: u32,
    gain: f32,
    lacunarity: f32,
}

// The lattice hash, the quintic fade, the value noise and its octave sum are the emitters' ones.
#include "FlowValueNoise.wgsl"

// In [-1, 1); u32 arithmetic wraps, negative coordinates enter by their two's-complement bits.
fn ForceNoiseHash(i: vec4<i32>, seed: u32) -> f32 {
    return emhash3(i.x, i.y, i.z, i.w, seed);
}

fn ForceValueNoise(p: vec3<f32>, t: f32, seed: u32) -> f32 {
    return emValueNoise3D(p, t, seed);
}

fn ForceFbm(p: vec3<f32>, t: f32, seed: u32, o: ForceNoiseOctaves) -> f32 {
    return emFbm(p, t, o.count, o.gain, o.lacunarity, seed);
}

// Three decorrelated channels: offset domains and seeds seed, seed + 1123, seed + 4561.
fn ForceVectorNoise(p: vec3<f32>, t: f32, seed: u32, o: ForceNoiseOctaves) -> vec3<f32> {
    return vec3<f32>(ForceFbm(p, t, seed, o), ForceFbm(p + vec3<f32>(31.17, 73.19, 17.23), t, seed + 1123u, o),
                     ForceFbm(p + vec3<f32>(11.13, 29.31, 97.41), t, seed + 4561u, o));
}

fn ForceCurlNoise(p: vec3<f32>, t: f32, seed: u32, o: ForceNoiseOctaves) -> vec3<f32> {
    let e = 0.1;
    let ex = vec3<f32>(e, 0.0, 0.0);
    let ey = vec3<f32>(0.0, e, 0.0);
    let ez = vec3<f32>(0.0, 0.0, e);
    let dX = (ForceVectorNoise(p + ex, t, seed, o) - ForceVectorNoise(p - ex, t, seed, o)) / (2.0 * e);
    let dY = (ForceVectorNoise(p + ey, t, seed, o) - ForceVectorNoise(p - ey, t, seed, o)) / (2.0 * e);
    let dZ = (ForceVectorNoise(p + ez, t, seed, o) - ForceVectorNoise(p - ez, t, seed, o)) / (2.0 * e);
    return vec3<f32>(dY.z - dZ.y, dZ.x - dX.z, dX.y - dY.x);
}
