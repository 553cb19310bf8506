// EmitterSimpleCS: one sphere over its footprint of block locations, tested against each motion
// sub-step's frame, optionally widened by a back-trace along the fluid velocity.

#include "FlowShader.wgsl"
#include "EmitterModifiers.wgsl"
#include "EmitterVoxel.wgsl"

struct EmitterSphereCS_Params {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    targetValue: vec4<f32>,
    coupleRate: vec4<f32>,
    vidxToWorld: vec3<f32>,
    pad4: f32,
    worldToLocals: array<mat4x4<f32>, 32>,
    localToWorldOlds: array<mat4x4<f32>, 32>,
    physicsVelocityScale: f32,
    physicsDeltaTimeInv: f32,
    multisample: u32,
    numSubSteps: u32,
    numSubStepsInv: f32,
    radius: f32,
    radius2: f32,
    deltaTime: f32,
    position: vec3<f32>,
    pad5: f32,
    locationOffset: vec4<i32>,
    locationExtent: vec4<u32>,
    velocityTable: FlowSparseLevelParams,
    cellSizeInv: vec3<f32>,
    numTraceSamples: u32,
    valueToVelocityBlockScale: vec3<f32>,
    traceDeltaTime: f32,
}

@group(0) @binding(0) var<uniform> paramsIn: EmitterSphereCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueIn: texture_3d<f32>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var velocitySampler: sampler;
@group(0) @binding(5) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(6) var<uniform> gNoiseMask: EmitterNoiseMaskParams;
@group(0) @binding(7) var<uniform> gPressureNoise: EmitterPressureNoiseParams;
@group(0) @binding(8) var<uniform> gVelocityShape: EmitterVelocityShapeParams;

// Surface displacement in the emitter frame; independent of the mask's own switch.
fn bump(t: vec3<f32>) -> f32 {
    let m = gNoiseMask;
    if (m.bumpAmplitude <= 0.0) {
        return 0.0;
    }
    let octaves = clamp(m.octaves, 1u, 8u);
    return m.bumpAmplitude * emFbm(t * m.bumpScale, m.simTime * m.bumpAnimSpeed, octaves, m.gain, m.lacunarity, m.seed);
}

fn pointCoverage(s: u32, p: vec3<f32>) -> f32 {
    let l = vec4<f32>(p, 1.0) * paramsIn.worldToLocals[s];
    let t = l.xyz - paramsIn.position;
    var r2 = paramsIn.radius2;
    if (gNoiseMask.bumpAmplitude > 0.0) {
        // A bump deeper than the radius leaves no surface rather than a mirrored one.
        let r = max(paramsIn.radius + bump(t), 0.0);
        r2 = r * r;
    }
    return select(0.0, 1.0, dot(t, t) < r2);
}

fn velocityAt(location: vec4<i32>, q: vec3<f32>) -> vec4<f32> {
    let vp = paramsIn.velocityTable;
    let vidxf = vec3<f32>(location.xyz << vp.blockDimBits) + q;
    return FlowGlobalReadLinear4f(velocityIn, velocitySampler, vp, vidxf, location.w);
}

fn sphereCoverage(s: u32, p0: vec3<f32>, location: vec4<i32>, t: vec3<i32>) -> f32 {
    if (paramsIn.numTraceSamples == 0u) {
        return pointCoverage(s, p0);
    }
    var p = p0;
    var q = vec3<f32>(t) + 0.5;
    let step = 1.0 / f32(paramsIn.numTraceSamples);
    let count = min(paramsIn.numTraceSamples, 256u);
    var coverage = 0.0;
    for (var i = 0u; i < count; i++) {
        let v = velocityAt(location, paramsIn.valueToVelocityBlockScale * q);
        let d = step * paramsIn.traceDeltaTime * paramsIn.cellSizeInv * v.xyz;
        coverage = max(coverage, pointCoverage(s, p));
        p -= paramsIn.vidxToWorld * d;
        q -= d;
    }
    return coverage;
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    if (gid.x >= p.threadsPerBlock) {
        return;
    }
    let k = wg.y + paramsIn.blockIdxOffset;
    let e = paramsIn.locationExtent;
    let off = paramsIn.locationOffset;
    let location = vec4<i32>(i32(k % e.x) + off.x, i32((k / e.x) % e.y) + off.y, i32(k / (e.x * e.y)) + off.z, off.w);
    let block = FlowLocationToBlockIdx(p, location);
    if (block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let vidx = (location.xyz << p.blockDimBits) + t;
    let worldPos0 = paramsIn.vidxToWorld * (vec3<f32>(vidx) + 0.5);
    let mask = emNoiseMask(gNoiseMask, worldPos0);

    var value = vec4<f32>(0.0);
    var loaded = false;
    for (var s = 0u; s < paramsIn.numSubSteps; s++) {
        var coverage = 0.0;
        if (paramsIn.multisample != 0u) {
            for (var c = 0u; c < 8u; c++) {
                let o = vec3<f32>(f32(c & 1u), f32((c >> 1u) & 1u), f32((c >> 2u) & 1u)) * 0.5 - 0.25;
                coverage += 0.125 * sphereCoverage(s, worldPos0 + o * paramsIn.vidxToWorld, location, t);
            }
        } else {
            coverage = sphereCoverage(s, worldPos0, location, t);
        }
        coverage *= mask;
        if (coverage <= 0.0) {
            continue;
        }
        if (!loaded) {
            value = emLoadVoxel(p, block, t);
            loaded = true;
        }
        let rate = clamp(paramsIn.numSubStepsInv * paramsIn.deltaTime * paramsIn.coupleRate * coverage,
                         vec4<f32>(0.0), vec4<f32>(1.0));
        var goal = paramsIn.targetValue;
        if (paramsIn.physicsVelocityScale != 0.0) {
            let l = vec4<f32>(worldPos0, 1.0) * paramsIn.worldToLocals[s];
            let o = l * paramsIn.localToWorldOlds[s];
            goal = vec4<f32>(goal.xyz + paramsIn.physicsVelocityScale * (worldPos0 - o.xyz) * paramsIn.physicsDeltaTimeInv *
                                            f32(paramsIn.numSubSteps), goal.w);
        }
        value = emUpdate(value, goal, rate, worldPos0);
    }
    if (loaded) {
        emStoreVoxel(p, vidx, location.w, value);
    }
}
