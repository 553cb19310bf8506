// EmitterModifiers: the noise mask, pressure noise and shaped velocity shared by the box and
// sphere kernels, and their value-noise fractal. The including kernel declares the records.

struct EmitterNoiseMaskParams {
    enabled: u32,
    octaves: u32,
    seed: u32,
    invert: u32,
    scale: f32,
    lacunarity: f32,
    gain: f32,
    threshold: f32,
    softness: f32,
    animSpeed: f32,
    simTime: f32,
    pad0: f32,
    bias: vec3<f32>,
    pad1: f32,
    bumpAmplitude: f32,
    bumpScale: f32,
    bumpAnimSpeed: f32,
    bumpPad1: f32,
    shapeMode: u32,
    shapePad0: u32,
    shapePad1: u32,
    shapePad2: u32,
    shapeCenter: vec3<f32>,
    shapeSoftness: f32,
    shapeHalfSize: vec3<f32>,
    shapePad3: f32,
}

struct EmitterPressureNoiseParams {
    enabled: u32,
    isVelocityPass: u32,
    octaves: u32,
    seed: u32,
    rate: f32,
    intensity: f32,
    scale: f32,
    animSpeed: f32,
    simTime: f32,
    pad0: f32,
    pad1: f32,
    pad2: f32,
}

struct EmitterVelocityShapeParams {
    mode: u32,
    blend: f32,
    curlSeed: u32,
    curlOctaves: u32,
    curlScale: f32,
    curlAmplitude: f32,
    curlAnimSpeed: f32,
    simTime: f32,
    torusCenterAndRadius: vec4<f32>,
    torusAxisAndMag: vec4<f32>,
    radialCenterAndMag: vec4<f32>,
    radialFalloffPad: vec4<f32>,
}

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

fn emNoiseMask(m: EmitterNoiseMaskParams, p: vec3<f32>) -> f32 {
    if (m.enabled == 0u) {
        return 1.0;
    }
    let amount = clamp(m.threshold, 0.0, 1.0);
    if (amount <= 1e-4) {
        return 1.0;
    }
    let octaves = clamp(m.octaves, 1u, 8u);
    var n = emFbm(p * m.scale + m.bias, m.simTime * m.animSpeed, octaves, m.gain, m.lacunarity, m.seed) * 0.5 + 0.5;
    n = clamp((n - 0.5) * 2.0 + 0.5, 0.0, 1.0);
    if (m.invert != 0u) {
        n = 1.0 - n;
    }
    let s = clamp(m.softness, 0.01, 0.5);
    let pattern = smoothstep(0.5 - s, 0.5 + s, n);
    return mix(1.0, pattern, amount);
}

// Signed divergence source, applied once per contributing emitter after its update.
fn emPressure(m: EmitterPressureNoiseParams, w: f32, p: vec3<f32>) -> f32 {
    if (m.enabled == 0u || m.isVelocityPass == 0u) {
        return w;
    }
    let n = emFbm(p * m.scale, m.simTime * m.animSpeed, clamp(m.octaves, 1u, 8u), 0.5, 2.0, m.seed);
    let i = clamp(m.intensity, 0.0, 1.0);
    return clamp(w + m.rate * ((1.0 - i) + i * n), -4000.0, 4000.0);
}

fn emCurlField(v: EmitterVelocityShapeParams, q: vec3<f32>, tau: f32) -> vec3<f32> {
    let o = clamp(v.curlOctaves, 1u, 6u);
    return vec3<f32>(emFbm(q, tau, o, 0.5, 2.0, v.curlSeed),
                     emFbm(q + vec3<f32>(31.17, 73.19, 17.23), tau, o, 0.5, 2.0, v.curlSeed),
                     emFbm(q + vec3<f32>(11.13, 29.31, 97.41), tau, o, 0.5, 2.0, v.curlSeed));
}

fn emShapedVelocity(v: EmitterVelocityShapeParams, p: vec3<f32>) -> vec3<f32> {
    var r = vec3<f32>(0.0);
    if (v.curlAmplitude != 0.0) {
        let q = p * v.curlScale;
        let tau = v.simTime * v.curlAnimSpeed;
        let h = 0.1;
        let k = 0.5 / h;
        let dx = (emCurlField(v, q + vec3<f32>(h, 0.0, 0.0), tau) - emCurlField(v, q - vec3<f32>(h, 0.0, 0.0), tau)) * k;
        let dy = (emCurlField(v, q + vec3<f32>(0.0, h, 0.0), tau) - emCurlField(v, q - vec3<f32>(0.0, h, 0.0), tau)) * k;
        let dz = (emCurlField(v, q + vec3<f32>(0.0, 0.0, h), tau) - emCurlField(v, q - vec3<f32>(0.0, 0.0, h), tau)) * k;
        r += vec3<f32>(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x) * v.curlAmplitude;
    }
    let ringMag = v.torusAxisAndMag.w;
    if (ringMag != 0.0) {
        let axis = v.torusAxisAndMag.xyz;
        let rel = p - v.torusCenterAndRadius.xyz;
        let a = dot(rel, axis);
        let radial = rel - a * axis;
        let rho = length(radial);
        let dir = radial / max(rho, 1e-4);
        let uv = vec2<f32>(rho - v.torusCenterAndRadius.w, a);
        let m = length(uv);
        if (m >= 1e-4) {
            r += ringMag * ((-uv.y / m) * dir + (uv.x / m) * axis);
        }
    }
    let radialMag = v.radialCenterAndMag.w;
    if (radialMag != 0.0) {
        let rel = p - v.radialCenterAndMag.xyz;
        let d = length(rel);
        if (d >= 1e-4) {
            var falloff = 1.0;
            if (v.radialFalloffPad.x > 1e-4) {
                falloff = clamp(1.0 - d / v.radialFalloffPad.x, 0.0, 1.0);
            }
            r += rel / d * radialMag * falloff;
        }
    }
    return r;
}
