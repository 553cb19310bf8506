// AdvectionDetail: the synthetic detail turbulence the density kernels add to their advecting
// velocity: the curl of three octave-summed 4D value noises.

#include "FlowValueNoise.wgsl"

fn detailField(p: vec3<f32>, time: f32) -> vec3<f32> {
    // Four octaves, each half the amplitude and twice the frequency of the one before.
    return vec3<f32>(emFbm(p, time, 4u, 0.5, 2.0, 1u),
                     emFbm(p + vec3<f32>(31.17, 73.19, 17.23), time, 4u, 0.5, 2.0, 1123u),
                     emFbm(p + vec3<f32>(11.13, 29.31, 97.41), time, 4u, 0.5, 2.0, 4561u));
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
