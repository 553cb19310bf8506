// EmitterNanoVdbCS: samples the emitter's NanoVDB grids at every voxel inside its box, blends the
// samples into the current values once with the constants' time step, and writes the result
// into the batch's temporary texture and weight 1 into the voxel weights. Every grid is sampled
// trilinearly: the grid's voxels seldom line up with the simulation's, and a nearest read would
// skip or repeat a voxel at the beat of the two spacings, which draws a smooth volume as a lattice
// of seams with a stair-stepped rim. Where they do line up, each cell reads its voxel alone.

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
    // The uploaded words first: every grid of this system lives there, and a branch that all
    // threads take costs one load where the switch costs the bindings'.
    if (channel == 0u) {
        return nanoVdbWords[w];
    }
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
#include "NanoVdbSample.wgsl"

fn emNanoVdbSrgbToLinear(v: f32) -> f32 {
    if (v <= 0.04045) {
        return v / 12.92;
    }
    return pow((v + 0.055) / 1.055, 2.4);
}

fn hasGrid(r: vec4<u32>) -> bool {
    return r.y != 0u;
}

// A grid the voxel reads, and the components of the coupling rate or of the target that the
// sample replaces.
struct EmNanoVdbRead {
    range: vec4<u32>,
    kind: u32,
    intoGoal: bool,
    mask: vec4<bool>,
}

fn emNanoVdbRead(range: vec4<u32>, kind: u32, intoGoal: bool, mask: vec4<bool>) -> EmNanoVdbRead {
    return EmNanoVdbRead(range, kind, intoGoal, mask);
}

const EM_NANOVDB_VELOCITY_READS: u32 = 4u;
const EM_NANOVDB_DENSITY_READS: u32 = 9u;

// The pass's reads in order; a later read replaces what an earlier one set (the colour grid
// replaces the channels' targets).
fn emNanoVdbReadOf(c: EmitterNanoVdbCS_Params, i: u32) -> EmNanoVdbRead {
    let xyz = vec4<bool>(true, true, true, false);
    let w = vec4<bool>(false, false, false, true);
    if (c.sourceIsVelocity != 0u) {
        switch (i) {
            case 0u: { return emNanoVdbRead(c.range_coupleRateVelocities, NVDB_READ_SCALAR, false, xyz); }
            case 1u: { return emNanoVdbRead(c.range_coupleRateDivergences, NVDB_READ_SCALAR, false, w); }
            case 2u: { return emNanoVdbRead(c.range_velocities, NVDB_READ_VECTOR, true, xyz); }
            default: { return emNanoVdbRead(c.range_divergences, NVDB_READ_SCALAR, true, w); }
        }
    }
    let channel = vec4<u32>(i % 4u) == vec4<u32>(0u, 1u, 2u, 3u);
    switch (i) {
        case 0u: { return emNanoVdbRead(c.range_coupleRateTemperatures, NVDB_READ_SCALAR, false, channel); }
        case 1u: { return emNanoVdbRead(c.range_coupleRateFuels, NVDB_READ_SCALAR, false, channel); }
        case 2u: { return emNanoVdbRead(c.range_coupleRateBurns, NVDB_READ_SCALAR, false, channel); }
        case 3u: { return emNanoVdbRead(c.range_coupleRateSmokes, NVDB_READ_SCALAR, false, channel); }
        case 4u: { return emNanoVdbRead(c.range_temperatures, NVDB_READ_SCALAR, true, channel); }
        case 5u: { return emNanoVdbRead(c.range_fuels, NVDB_READ_SCALAR, true, channel); }
        case 6u: { return emNanoVdbRead(c.range_burns, NVDB_READ_SCALAR, true, channel); }
        case 7u: { return emNanoVdbRead(c.range_smokes, NVDB_READ_SCALAR, true, channel); }
        default: { return emNanoVdbRead(c.range_rgba8s, NVDB_READ_COLOUR, true, vec4<bool>(true)); }
    }
}

// Above the smoke band's lower edge, a voxel the target would leave with less smoke than it holds
// is pulled in proportion to how far the target lies above the edge, fully from
// EM_NANOVDB_SOFT_EDGE of the smoke scale on; smoke is still added at once. A hard edge leaves the
// simulation's smoke on one side and the file's thin rim on the other: where a series' volume
// moves, that seam follows the new frame's voxels as a staircase that shadows draw as rectangles.
const EM_NANOVDB_SOFT_EDGE: f32 = 0.05;

fn emNanoVdbEdgePull(c: EmitterNanoVdbCS_Params, goal: f32, held: f32) -> f32 {
    let width = EM_NANOVDB_SOFT_EDGE * abs(c.targetValueScale.w);
    let above = goal - c.minSmoke;
    // An unbounded band (the default) puts every target infinitely far above the edge.
    if (c.sourceIsVelocity != 0u || goal >= held || !(above < width)) {
        return 1.0;
    }
    return clamp(above / width, 0.0, 1.0);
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
    // Every grid read goes through the one nvdbSample below: first the distance grid, then the
    // pass's reads.
    let reads = 1u + select(EM_NANOVDB_DENSITY_READS, EM_NANOVDB_VELOCITY_READS, c.sourceIsVelocity != 0u);
    var distance = 0.0;
    for (var j = 0u; j < reads; j++) {
        var read = emNanoVdbRead(c.range_distances, NVDB_READ_SCALAR, false, vec4<bool>(false));
        if (j >= 1u) {
            read = emNanoVdbReadOf(c, j - 1u);
        }
        if (!hasGrid(read.range)) {
            continue;
        }
        let sample = nvdbSample(read.range, nvdbWorldToIndex(read.range, pos), read.kind);
        if (j == 0u) {
            distance = sample.x;
        } else if (read.intoGoal) {
            goal = select(goal, sample, read.mask);
        } else {
            rate = select(rate, sample, read.mask);
        }
    }
    if (c.sourceIsVelocity != 0u) {
        if (c.velocityIsWorldSpace == 0u) {
            goal = vec4<f32>((c.localToWorldVelocity * vec4<f32>(goal.xyz, 0.0)).xyz, goal.w);
        }
    } else if (c.needsSrgbConversion != 0u) {
        goal = vec4<f32>(emNanoVdbSrgbToLinear(goal.x), emNanoVdbSrgbToLinear(goal.y), emNanoVdbSrgbToLinear(goal.z), goal.w);
    }
    goal *= c.targetValueScale;
    if (c.absoluteValue != 0u) {
        goal = abs(goal);
    }
    if (c.sourceIsVelocity != 0u && c.computeSpeed != 0u) {
        let speed = length(goal.xyz);
        goal = vec4<f32>(speed, speed, speed, goal.w);
    }
    if (hasGrid(c.range_distances) && (distance < c.minDistance || distance > c.maxDistance)) {
        rate = vec4<f32>(0.0);
    }
    if (c.sourceIsVelocity == 0u && (goal.w < c.minSmoke || goal.w > c.maxSmoke)) {
        rate = vec4<f32>(0.0);
    }
    var value = vec4<f32>(0.0);
    let ri = FlowLocalVirtualToReal(p, v.block, v.t);
    if (ri.w != 0) {
        value = textureLoad(valueIn, ri.xyz, 0);
    }
    let r = clamp(c.deltaTime * rate, vec4<f32>(0.0), vec4<f32>(1.0)) * emNanoVdbEdgePull(c, goal.w, value.w);
    value = value + r * (goal - value);
    textureStore(valueOut, emNanoVdbTempTexel(p, v.t, wg.y), value);
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(v.vidx, v.location.w));
    if (wi.w != 0) {
        textureStore(voxelWeightOut, wi.xyz, vec4<f32>(1.0, 0.0, 0.0, 0.0));
    }
}
