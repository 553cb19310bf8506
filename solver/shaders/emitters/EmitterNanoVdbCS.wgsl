// EmitterNanoVdbCS: samples the emitter's NanoVDB grids at every voxel inside its box, blends the
// samples into the current values once with the constants' time step, and writes the result
// into the batch's temporary texture and weight 1 into the voxel weights.

#include "FlowShader.wgsl"
#include "EmitterNanoVdbParams.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterNanoVdbCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var<storage, read> nanoVdbWords: array<u32>;
@group(0) @binding(3) var<storage, read> nanoVdbDistancesIn: array<u32>;
@group(0) @binding(4) var<storage, read> nanoVdbVelocitiesIn: array<u32>;
@group(0) @binding(5) var<storage, read> nanoVdbDivergencesIn: array<u32>;
@group(0) @binding(6) var<storage, read> nanoVdbTemperaturesIn: array<u32>;
@group(0) @binding(7) var<storage, read> nanoVdbFuelsIn: array<u32>;
@group(0) @binding(8) var<storage, read> nanoVdbBurnsIn: array<u32>;
@group(0) @binding(9) var<storage, read> nanoVdbSmokesIn: array<u32>;
@group(0) @binding(10) var valueIn: texture_3d<f32>;
@group(0) @binding(11) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(12) var voxelWeightOut: texture_storage_3d<r32float, write>;

fn nvdbChannelWord(channel: u32, w: u32) -> u32 {
    switch (channel) {
        case 0u: { return nanoVdbWords[w]; }
        case 1u: { return nanoVdbDistancesIn[w]; }
        case 2u: { return nanoVdbVelocitiesIn[w]; }
        case 3u: { return nanoVdbDivergencesIn[w]; }
        case 4u: { return nanoVdbTemperaturesIn[w]; }
        case 5u: { return nanoVdbFuelsIn[w]; }
        case 6u: { return nanoVdbBurnsIn[w]; }
        case 7u: { return nanoVdbSmokesIn[w]; }
        default: { return 0u; }
    }
}

#include "NanoVdbAccess.wgsl"

fn emNanoVdbSrgbToLinear(v: f32) -> f32 {
    if (v <= 0.04045) {
        return v / 12.92;
    }
    return pow((v + 0.055) / 1.055, 2.4);
}

fn hasGrid(r: vec4<u32>) -> bool {
    return r.y != 0u;
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let c = paramsIn;
    let v = emNanoVdbVoxel(c, gid.x, wg.y);
    if (!v.inside) {
        return;
    }
    let p = c.table;
    let pos = v.local;
    var rate = c.coupleRate;
    var goal = c.targetValue;
    if (c.sourceIsVelocity != 0u) {
        if (hasGrid(c.range_coupleRateVelocities)) {
            let s = nvdbScalar(c.range_coupleRateVelocities, nvdbNearest(c.range_coupleRateVelocities, pos));
            rate = vec4<f32>(s, s, s, rate.w);
        }
        if (hasGrid(c.range_coupleRateDivergences)) {
            rate.w = nvdbScalar(c.range_coupleRateDivergences, nvdbNearest(c.range_coupleRateDivergences, pos));
        }
        if (hasGrid(c.range_velocities)) {
            goal = vec4<f32>(nvdbVector(c.range_velocities, nvdbNearest(c.range_velocities, pos)), goal.w);
        }
        if (hasGrid(c.range_divergences)) {
            goal.w = nvdbScalar(c.range_divergences, nvdbNearest(c.range_divergences, pos));
        }
        if (c.velocityIsWorldSpace == 0u) {
            goal = vec4<f32>((c.localToWorldVelocity * vec4<f32>(goal.xyz, 0.0)).xyz, goal.w);
        }
    } else {
        let rates = array<vec4<u32>, 4>(c.range_coupleRateTemperatures, c.range_coupleRateFuels,
                                        c.range_coupleRateBurns, c.range_coupleRateSmokes);
        let goals = array<vec4<u32>, 4>(c.range_temperatures, c.range_fuels, c.range_burns, c.range_smokes);
        for (var i = 0u; i < 4u; i++) {
            if (hasGrid(rates[i])) {
                rate[i] = nvdbScalar(rates[i], nvdbNearest(rates[i], pos));
            }
            if (hasGrid(goals[i])) {
                goal[i] = nvdbScalar(goals[i], nvdbNearest(goals[i], pos));
            }
        }
        if (hasGrid(c.range_rgba8s)) {
            goal = nvdbColour(c.range_rgba8s, nvdbNearest(c.range_rgba8s, pos));
        }
        if (c.needsSrgbConversion != 0u) {
            goal = vec4<f32>(emNanoVdbSrgbToLinear(goal.x), emNanoVdbSrgbToLinear(goal.y), emNanoVdbSrgbToLinear(goal.z), goal.w);
        }
    }
    goal *= c.targetValueScale;
    if (c.absoluteValue != 0u) {
        goal = abs(goal);
    }
    if (c.sourceIsVelocity != 0u && c.computeSpeed != 0u) {
        let speed = length(goal.xyz);
        goal = vec4<f32>(speed, speed, speed, goal.w);
    }
    if (hasGrid(c.range_distances)) {
        let d = nvdbTrilinear(c.range_distances, pos);
        if (d < c.minDistance || d > c.maxDistance) {
            rate = vec4<f32>(0.0);
        }
    }
    if (c.sourceIsVelocity == 0u && (goal.w < c.minSmoke || goal.w > c.maxSmoke)) {
        rate = vec4<f32>(0.0);
    }
    var value = vec4<f32>(0.0);
    let ri = FlowLocalVirtualToReal(p, v.block, v.t);
    if (ri.w != 0) {
        value = textureLoad(valueIn, ri.xyz, 0);
    }
    let r = clamp(c.deltaTime * rate, vec4<f32>(0.0), vec4<f32>(1.0));
    value = value + r * (goal - value);
    textureStore(valueOut, emNanoVdbTempTexel(p, v.t, wg.y), value);
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(v.vidx, v.location.w));
    if (wi.w != 0) {
        textureStore(voxelWeightOut, wi.xyz, vec4<f32>(1.0, 0.0, 0.0, 0.0));
    }
}
