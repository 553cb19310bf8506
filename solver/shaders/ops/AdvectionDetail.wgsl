// AdvectionDetail: the synthetic detail turbulence the density kernels add to their advecting
// velocity: the curl of three octave-summed 4D value noises.

fn detailHash(ix: i32, iy: i32, iz: i32, it: i32, seed: u32) -> f32 {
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

fn detailFade(x: f32) -> f32 {
    return x * x * x * (x * (x * 6.0 - 15.0) + 10.0);
}

fn detailNoise(p: vec3<f32>, time: f32, seed: u32) -> f32 {
    let fl = floor(p);
    let i = vec3<i32>(fl);
    let f = p - fl;
    let it = i32(floor(time));
    let ft = time - floor(time);
    let s = vec3<f32>(detailFade(f.x), detailFade(f.y), detailFade(f.z));
    var slices = array<f32, 2>(0.0, 0.0);
    for (var d = 0; d < 2; d++) {
        var c: array<f32, 8>;
        for (var k = 0; k < 8; k++) {
            c[k] = detailHash(i.x + (k & 1), i.y + ((k >> 1) & 1), i.z + ((k >> 2) & 1), it + d, seed);
        }
        let x00 = mix(c[0], c[1], s.x);
        let x10 = mix(c[2], c[3], s.x);
        let x01 = mix(c[4], c[5], s.x);
        let x11 = mix(c[6], c[7], s.x);
        slices[d] = mix(mix(x00, x10, s.y), mix(x01, x11, s.y), s.z);
    }
    return mix(slices[0], slices[1], detailFade(ft));
}

fn detailFbm(p: vec3<f32>, time: f32, seed: u32) -> f32 {
    var sum = 0.0;
    var ampSum = 0.0;
    var amp = 1.0;
    var freq = 1.0;
    for (var i = 0u; i < 4u; i++) {
        sum += amp * detailNoise(p * freq, time * freq, seed + 13u * i);
        ampSum += amp;
        amp *= 0.5;
        freq *= 2.0;
    }
    return sum / max(ampSum, 1e-6);
}

fn detailField(p: vec3<f32>, time: f32) -> vec3<f32> {
    return vec3<f32>(detailFbm(p, time, 1u), detailFbm(p + vec3<f32>(31.17, 73.19, 17.23), time, 1123u),
                     detailFbm(p + vec3<f32>(11.13, 29.31, 97.41), time, 4561u));
}

fn detailCurl(p: vec3<f32>, time: f32) -> vec3<f32> {
    let e = 0.1;
    let k = 0.5 / e;
    let dx = (detailField(p + vec3<f32>(e, 0.0, 0.0), time) - detailField(p - vec3<f32>(e, 0.0, 0.0), time)) * k;
    let dy = (detailField(p + vec3<f32>(0.0, e, 0.0), time) - detailField(p - vec3<f32>(0.0, e, 0.0), time)) * k;
    let dz = (detailField(p + vec3<f32>(0.0, 0.0, e), time) - detailField(p - vec3<f32>(0.0, 0.0, e), time)) * k;
    return vec3<f32>(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x);
}

// The detail velocity at cell t of a density block, scaled by how far the flow moves per step.
fn detailVelocity(g: AdvectionDensityCS_GlobalParams, a: SemiLagrangianParams, block: u32, t: vec3<i32>, v: vec3<f32>) -> vec3<f32> {
    let strength = bitcast<f32>(g.pad1);
    if (!(strength > 0.0)) {
        return vec3<f32>(0.0);
    }
    let cell = FlowRealToVirtual(g.table, block, t).vidx.xyz;
    let energy = min(1.0, length(a.deltaTime * a.cellSizeInv * v));
    return detailCurl(vec3<f32>(cell) * bitcast<f32>(g.pad2), bitcast<f32>(g.pad3)) * (strength * energy);
}
