// ForceNoise: the lattice value noise the force shaders share: a hash of integer lattice
// coordinates and time, quintic-faded value noise, its fractal sum, a three-channel vector noise
// and the curl of that vector noise (divergence-free up to discretisation).

// Octave count (used as given), amplitude factor and frequency factor per octave.
struct ForceNoiseOctaves {
    count: u32,
    gain: f32,
    lacunarity: f32,
}

// In [-1, 1); u32 arithmetic wraps, negative coordinates enter by their two's-complement bits.
fn ForceNoiseHash(i: vec4<i32>, seed: u32) -> f32 {
    let u = bitcast<vec4<u32>>(i);
    var h = seed;
    h ^= u.x * 0x8da6b343u;
    h ^= u.y * 0xd8163841u;
    h ^= u.z * 0xcb1ab31fu;
    h ^= u.w * 0xbb9a9e85u;
    h ^= h >> 13u;
    h *= 0x5bd1e995u;
    h ^= h >> 15u;
    return f32(h) * (2.0 / 4294967296.0) - 1.0;
}

fn ForceNoiseFade(t: f32) -> f32 {
    return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

// Trilinear over the faded cell position within one time slice.
fn ForceNoiseSlice(i: vec3<i32>, it: i32, u: vec3<f32>, seed: u32) -> f32 {
    let c000 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(0, 0, 0), it), seed);
    let c100 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(1, 0, 0), it), seed);
    let c010 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(0, 1, 0), it), seed);
    let c110 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(1, 1, 0), it), seed);
    let c001 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(0, 0, 1), it), seed);
    let c101 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(1, 0, 1), it), seed);
    let c011 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(0, 1, 1), it), seed);
    let c111 = ForceNoiseHash(vec4<i32>(i + vec3<i32>(1, 1, 1), it), seed);
    let x00 = mix(c000, c100, u.x);
    let x10 = mix(c010, c110, u.x);
    let x01 = mix(c001, c101, u.x);
    let x11 = mix(c011, c111, u.x);
    return mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}

fn ForceValueNoise(p: vec3<f32>, t: f32, seed: u32) -> f32 {
    let fi = floor(p);
    let f = p - fi;
    let ft = floor(t);
    let i = vec3<i32>(fi);
    let it = i32(ft);
    let u = vec3<f32>(ForceNoiseFade(f.x), ForceNoiseFade(f.y), ForceNoiseFade(f.z));
    let ut = ForceNoiseFade(t - ft);
    return mix(ForceNoiseSlice(i, it, u, seed), ForceNoiseSlice(i, it + 1, u, seed), ut);
}

fn ForceFbm(p: vec3<f32>, t: f32, seed: u32, o: ForceNoiseOctaves) -> f32 {
    var sum = 0.0;
    var norm = 0.0;
    var amp = 1.0;
    var freq = 1.0;
    for (var k = 0u; k < o.count; k++) {
        sum += amp * ForceValueNoise(p * freq, t * freq, seed + 13u * k);
        norm += amp;
        amp *= o.gain;
        freq *= o.lacunarity;
    }
    return sum / max(norm, 0.000001);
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
