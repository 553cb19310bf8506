// FlowValueNoise: four-dimensional value noise (a hashed lattice in space and time, quintic
// blending) and its octave sum, shared by the emitters' modifiers and the detail turbulence.

fn emhash3(ix: i32, iy: i32, iz: i32, it: i32, seed: u32) -> f32 {
    var h = seed;
    h ^= bitcast<u32>(ix) * 0x8da6b343u;
    h ^= bitcast<u32>(iy) * 0xd8163841u;
    h ^= bitcast<u32>(iz) * 0xcb1ab31fu;
    h ^= bitcast<u32>(it) * 0xbb9a9e85u;
    h ^= h >> 13u;
    h *= 0x5bd1e995u;
    h ^= h >> 15u;
    return f32(h) * (2.0 / 4294967296.0) - 1.0;
}

fn emss5(t: f32) -> f32 {
    return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

fn emValueNoise3D(p: vec3<f32>, t: f32, seed: u32) -> f32 {
    let c = floor(p);
    let ct = floor(t);
    let i = vec3<i32>(c);
    let it = i32(ct);
    let f = p - c;
    let u = vec3<f32>(emss5(f.x), emss5(f.y), emss5(f.z));
    let ut = emss5(t - ct);
    var slices: array<f32, 2>;
    for (var w = 0; w < 2; w++) {
        let a00 = mix(emhash3(i.x, i.y, i.z, it + w, seed), emhash3(i.x + 1, i.y, i.z, it + w, seed), u.x);
        let a10 = mix(emhash3(i.x, i.y + 1, i.z, it + w, seed), emhash3(i.x + 1, i.y + 1, i.z, it + w, seed), u.x);
        let a01 = mix(emhash3(i.x, i.y, i.z + 1, it + w, seed), emhash3(i.x + 1, i.y, i.z + 1, it + w, seed), u.x);
        let a11 = mix(emhash3(i.x, i.y + 1, i.z + 1, it + w, seed), emhash3(i.x + 1, i.y + 1, i.z + 1, it + w, seed), u.x);
        slices[w] = mix(mix(a00, a10, u.y), mix(a01, a11, u.y), u.z);
    }
    return mix(slices[0], slices[1], ut);
}

fn emFbm(p: vec3<f32>, t: f32, octaves: u32, gain: f32, lacunarity: f32, seed: u32) -> f32 {
    var sum = 0.0;
    var norm = 0.0;
    var amp = 1.0;
    var freq = 1.0;
    for (var i = 0u; i < octaves; i++) {
        sum += amp * emValueNoise3D(p * freq, t * freq, seed + 13u * i);
        norm += amp;
        amp *= gain;
        freq *= lacunarity;
    }
    return sum / max(norm, 1e-6);
}
