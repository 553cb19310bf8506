// custom_raymarch_look: smoke gradients, volume noise, preview gates, fire palettes and the
// tone-map operators of the custom ray-march pass.

// Stop i of a gradient: gradients 0 to 3 are the emitters' smoke gradients, gradient 4 the fire's.
fn gradientStop(gradient: u32, i: u32) -> vec4<f32> {
    if (gradient < 4u) {
        return u.emGradStops[16u * gradient + i];
    }
    return u.fireGradStops[i];
}

// Colour of n stops at dt: first colour below the first stop, last above the last stop, linear
// between the first stop at or beyond dt and the one before.
fn gradientColor(gradient: u32, n: u32, dt: f32) -> vec3<f32> {
    let first = gradientStop(gradient, 0u);
    if (dt <= first.w) {
        return first.xyz;
    }
    let last = gradientStop(gradient, n - 1u);
    if (dt >= last.w) {
        return last.xyz;
    }
    for (var i = 1u; i < n; i++) {
        let b = gradientStop(gradient, i);
        if (b.w >= dt) {
            let a = gradientStop(gradient, i - 1u);
            let span = b.w - a.w;
            let w = select((dt - a.w) / span, 0.0, abs(span) <= 1e-6);
            return mix(a.xyz, b.xyz, w);
        }
    }
    return last.xyz;
}

fn emitterGradient(i: u32, dt: f32) -> vec3<f32> {
    let n = roundToInt(u.emGradInfo[i]);
    if (n >= 2) {
        return gradientColor(i, u32(min(n, 16)), dt);
    }
    if (dt < 0.5) {
        return mix(u.emLow[i].xyz, u.emMid[i].xyz, 2.0 * dt);
    }
    return mix(u.emMid[i].xyz, u.emHigh[i].xyz, 2.0 * (dt - 0.5));
}

// Albedo from density (clamped to [0, 1]) and the smoke-weighted emitter index of a sample.
// Smoke of the first emitter alone is the usual case: there the emitters are named by constants,
// so that their colours are read once for all samples rather than sample by sample.
fn smokeAlbedo(d: f32, s: vec4<f32>) -> vec3<f32> {
    let dt = clamp(d, 0.0, 1.0);
    let id = clamp(s.z / max(s.w, 1e-4), 0.0, 3.0);
    let i0 = floor(id);
    var a: vec3<f32>;
    var b: vec3<f32>;
    if (i0 == 0.0) {
        a = emitterGradient(0u, dt);
        b = emitterGradient(1u, dt);
    } else {
        a = emitterGradient(u32(i0), dt);
        b = emitterGradient(u32(min(i0 + 1.0, 3.0)), dt);
    }
    return mix(a, b, id - i0);
}

// ---- volume noise ----

fn latticeValue(c: vec3<i32>) -> f32 {
    return f32(hashBits3(bitcast<vec3<u32>>(c))) * (2.0 / 4294967296.0) - 1.0;
}

fn valueNoise(p: vec3<f32>) -> f32 {
    let cf = floor(p);
    let c = vec3<i32>(cf);
    let f = p - cf;
    let w = f * f * (vec3<f32>(3.0) - 2.0 * f);
    let x00 = mix(latticeValue(c), latticeValue(c + vec3<i32>(1, 0, 0)), w.x);
    let x10 = mix(latticeValue(c + vec3<i32>(0, 1, 0)), latticeValue(c + vec3<i32>(1, 1, 0)), w.x);
    let x01 = mix(latticeValue(c + vec3<i32>(0, 0, 1)), latticeValue(c + vec3<i32>(1, 0, 1)), w.x);
    let x11 = mix(latticeValue(c + vec3<i32>(0, 1, 1)), latticeValue(c + vec3<i32>(1, 1, 1)), w.x);
    return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

fn applyVolumeNoise(p: vec3<f32>, density: f32) -> f32 {
    if (u.volNoise.x <= 0.0) {
        return density;
    }
    let octaves = clamp(i32(max(1.0, u.volNoise.z)), 1, 4);
    var q = p * u.volNoise.y + vec3<f32>(u.volNoise.w);
    var amp = 1.0;
    var sum = 0.0;
    var ampSum = 0.0;
    for (var o = 0; o < octaves; o++) {
        sum += amp * valueNoise(q);
        ampSum += amp;
        q = q * 2.0;
        amp = amp * 0.5;
    }
    return max(0.0, density * (1.0 + u.volNoise.x * (sum / ampSum)));
}

// ---- preview gates ----

fn previewGate(mode: i32, temperature: f32, smoke: f32, speed: f32) -> f32 {
    var source = 0.0;
    if (mode == 1 || mode == 2) {
        source = temperature;
    } else if (mode == 3 || mode == 4) {
        source = speed;
    } else if (mode == 5 || mode == 6) {
        source = smoke;
    } else {
        return 1.0;
    }
    let n = source * u.gatePreview.w;
    let f = max(u.gatePreview.z, 1e-4);
    let gate = smoothstep(u.gatePreview.y - f, u.gatePreview.y + f, n);
    return select(gate, 1.0 - gate, mode % 2 == 0);
}

fn frustumDistance(p: vec3<f32>) -> f32 {
    var d = 1e30;
    for (var i = 0; i < 6; i++) {
        let pl = u.frustumPlanes[i];
        d = min(d, dot(pl.xyz, p) + pl.w + u.frustumInfo.y);
    }
    return d;
}

// ---- fire ----

const kBlackbody = array<vec3<f32>, 9>(
    vec3<f32>(1.000, 0.220, 0.000), vec3<f32>(1.000, 0.467, 0.027), vec3<f32>(1.000, 0.600, 0.220),
    vec3<f32>(1.000, 0.714, 0.435), vec3<f32>(1.000, 0.792, 0.588), vec3<f32>(1.000, 0.855, 0.718),
    vec3<f32>(1.000, 0.902, 0.824), vec3<f32>(1.000, 0.941, 0.914), vec3<f32>(1.000, 0.976, 0.992));
const kEmber = array<vec3<f32>, 9>(
    vec3<f32>(0.000, 0.000, 0.000), vec3<f32>(0.502, 0.173, 0.000), vec3<f32>(0.776, 0.333, 0.071),
    vec3<f32>(0.996, 0.463, 0.110), vec3<f32>(0.961, 0.482, 0.125), vec3<f32>(0.922, 0.498, 0.137),
    vec3<f32>(0.886, 0.514, 0.145), vec3<f32>(0.918, 0.624, 0.302), vec3<f32>(0.996, 0.765, 0.443));
const kBlueHot = array<vec3<f32>, 9>(
    vec3<f32>(0.000, 0.000, 0.000), vec3<f32>(0.450, 0.100, 0.000), vec3<f32>(1.000, 0.780, 0.480),
    vec3<f32>(1.000, 0.480, 0.120), vec3<f32>(1.000, 0.620, 0.220), vec3<f32>(1.000, 0.900, 0.720),
    vec3<f32>(0.300, 0.560, 1.000), vec3<f32>(0.060, 0.240, 1.000), vec3<f32>(0.000, 0.080, 1.000));

fn fireBbT(temperature: f32) -> f32 {
    let y = u.fireParams.y;
    return clamp((temperature - y) / max(u.fireParams.z - y, 0.001), 0.0, 1.0);
}

fn firePaletteAt(bbT: f32) -> vec3<f32> {
    let x = pow(clamp(bbT, 0.0, 1.0), max(u.fireGrade.y, 0.001));
    let mode = u.fireGrade.x;
    var c = vec3<f32>(0.0);
    if (mode > 1.5 && mode < 2.5) {
        let n = roundToInt(u.fireGradInfo.x);
        if (n > 0) {
            c = gradientColor(4u, u32(min(n, 16)), x);
        }
    } else {
        var table = kEmber;
        if (mode < 0.5) {
            table = kBlackbody;
        } else if (mode > 2.5) {
            table = kBlueHot;
        }
        let s = x * 8.0;
        let i = min(u32(floor(s)), 8u);
        c = mix(table[i], table[min(i + 1u, 8u)], s - f32(i));
    }
    return mix(c, c * u.fireTint.xyz, clamp(u.fireGrade.w, 0.0, 1.0));
}

fn fireBrightness(bbT: f32) -> f32 {
    let p = clamp(u.grade.z, 0.0, 1.0);
    let e = mix(max(u.fireGrade.z, 0.001), 4.0, p);
    return pow(clamp(bbT, 0.0, 1.0), e) * mix(1.0, 10.0, p);
}

fn fireEmission(temperature: f32) -> vec3<f32> {
    if (u.fireParams.x <= 0.5) {
        return vec3<f32>(0.0);
    }
    let b = fireBbT(temperature);
    return firePaletteAt(b) * fireBrightness(b) * u.fireParams.w;
}

// ---- tone mapping ----

fn tmUchimura(x: f32) -> f32 {
    let P = 1.0;
    let a = 1.0;
    let m = 0.22;
    let l = 0.4;
    let c = 1.33;
    let b = 0.0;
    let l0 = (P - m) * l / a;
    let S0 = m + l0;
    let S1 = m + a * l0;
    let C2 = a * P / (P - S1);
    let CP = -C2 / P;
    let w0 = 1.0 - smoothstep(0.0, m, x);
    let w2 = select(0.0, 1.0, x >= m + l0);
    let w1 = 1.0 - w0 - w2;
    let T = m * pow(max(x / max(m, 1e-6), 1e-6), c) + b;
    let S = P - (P - S1) * exp(CP * (x - S0));
    let L = m + a * (x - m);
    return T * w0 + L * w1 + S * w2;
}

fn hableCurve(y: f32) -> f32 {
    let A = 0.15;
    let B = 0.50;
    let C = 0.10;
    let D = 0.20;
    let E = 0.02;
    let F = 0.30;
    return (y * (A * y + C * B) + D * E) / (y * (A * y + B) + D * F) - E / F;
}

fn tm_lottes(x: f32) -> f32 {
    let a = 1.6;
    let d = 0.977;
    let H = 8.0;
    let i = 0.18;
    let o = 0.267;
    let Ha = pow(H, a);
    let ia = pow(i, a);
    let b = (Ha * pow(i, d) - pow(o, d) * i) / ((Ha - ia) * o);
    let k = (pow(H, a * d) * pow(i, d) - Ha * ia * o) / ((Ha - ia) * o);
    let p = pow(x, a);
    return p / (p * b + k);
}

fn toneMapChannel(op: i32, x: f32) -> f32 {
    switch (op) {
        case 1: {
            return x / (1.0 + x);
        }
        case 2: {
            return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
        }
        case 3: {
            return tmUchimura(x);
        }
        case 4: {
            return hableCurve(2.0 * x) / hableCurve(11.2);
        }
        case 5: {
            return x * (1.0 + x / 16.0) / (1.0 + x);
        }
        case 6: {
            let y = max(x - 0.004, 0.0);
            return y * (6.2 * y + 0.5) / (y * (6.2 * y + 1.7) + 0.06);
        }
        case 7: {
            return tm_lottes(x);
        }
        default: {
            return clamp(x, 0.0, 1.0);
        }
    }
}

fn applyGrade(colour: vec3<f32>) -> vec3<f32> {
    let c = colour * u.grade.x;
    let op = roundToInt(u.grade.y);
    if (op == 0) {
        return c;
    }
    let k = max(c, vec3<f32>(0.0));
    return vec3<f32>(toneMapChannel(op, k.x), toneMapChannel(op, k.y), toneMapChannel(op, k.z));
}

// Straight output, as the host takes layer pixels: the colour is divided by its coverage and
// graded; where nothing covers the pixel the colour is 0.
fn finishPixel(colour: vec3<f32>, alpha: f32) -> vec4<f32> {
    if (!(alpha > 0.0)) {
        return vec4<f32>(0.0, 0.0, 0.0, alpha);
    }
    let straight = colour / max(alpha, 0.0001);
    return vec4<f32>(applyGrade(straight), alpha);
}
