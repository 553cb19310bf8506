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

#include "FlowValueNoise.wgsl"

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

// Where component j of the curl's vector noise samples the scalar noise.
fn emCurlOffset(j: u32) -> vec3<f32> {
    if (j == 1u) {
        return vec3<f32>(31.17, 73.19, 17.23);
    }
    if (j == 2u) {
        return vec3<f32>(11.13, 29.31, 97.41);
    }
    return vec3<f32>(0.0);
}

// The curl of a vector noise field by central differences: the six partial derivatives it needs,
// each from two samples. The samples are taken in one loop because the driver inlines every
// call: a call per sample made every kernel with this field take a minute to compile.
fn emCurl(v: EmitterVelocityShapeParams, q: vec3<f32>, tau: f32) -> vec3<f32> {
    let o = clamp(v.curlOctaves, 1u, 6u);
    let h = 0.1;
    let k = 0.5 / h;
    // Row a holds the derivatives along axis a.
    var dx = vec3<f32>(0.0);
    var dy = vec3<f32>(0.0);
    var dz = vec3<f32>(0.0);
    for (var n = 0u; n < 6u; n++) {
        let a = n / 2u;
        let j = (a + 1u + (n & 1u)) % 3u;
        let axis = vec3<u32>(a) == vec3<u32>(0u, 1u, 2u);
        var samples = vec2<f32>(0.0);
        for (var s = 0u; s < 2u; s++) {
            let e = select(vec3<f32>(0.0), vec3<f32>(select(h, -h, s == 1u)), axis);
            let f = emFbm(q + e + emCurlOffset(j), tau, o, 0.5, 2.0, v.curlSeed);
            samples = select(samples, vec2<f32>(f), vec2<u32>(s) == vec2<u32>(0u, 1u));
        }
        let d = (samples.x - samples.y) * k;
        let component = vec3<u32>(j) == vec3<u32>(0u, 1u, 2u);
        dx = select(dx, vec3<f32>(d), component & axis.xxx);
        dy = select(dy, vec3<f32>(d), component & axis.yyy);
        dz = select(dz, vec3<f32>(d), component & axis.zzz);
    }
    return vec3<f32>(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x);
}

fn emShapedVelocity(v: EmitterVelocityShapeParams, p: vec3<f32>) -> vec3<f32> {
    var r = vec3<f32>(0.0);
    if (v.curlAmplitude != 0.0) {
        r += emCurl(v, p * v.curlScale, v.simTime * v.curlAnimSpeed) * v.curlAmplitude;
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
