// EmitterPoint1CS: makes the samples of a point batch. Each sample is a voxel near its point
// (a stamp of up to eight corners, or a lattice ball for more) with a weight, keyed by the
// voxel's position in its block; the voxel's current value is kept for the final relaxation.

#include "FlowShader.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var valueIn: texture_3d<f32>;
@group(0) @binding(5) var<storage, read_write> oldValueOut: array<vec4<f32>>;
@group(0) @binding(6) var<storage, read_write> keyOut: array<u32>;
@group(0) @binding(7) var<storage, read_write> valOut: array<u32>;
@group(0) @binding(8) var<storage, read_write> keyLowOut: array<u32>;

struct EpStamp {
    voxel: vec3<i32>,
    weight: f32,
}

fn epWordAt(o: u32) -> f32 {
    return bitcast<f32>(arrayValuesIn[o]);
}

fn epVec3At(o: u32) -> vec3<f32> {
    return vec3<f32>(epWordAt(o), epWordAt(o + 1u), epWordAt(o + 2u));
}

// Up to eight corners around f, each weighted by its trilinear share.
fn epCornerStamp(f: vec3<f32>, sub: u32, P: u32) -> EpStamp {
    var o = vec3<f32>(0.5, 0.5, 0.5);
    if (P <= 1u) {
        o = vec3<f32>(0.0);
    } else if (P <= 2u) {
        o = vec3<f32>(0.5, 0.0, 0.0);
    } else if (P <= 4u) {
        o = vec3<f32>(0.5, 0.5, 0.0);
    }
    let voxel = FlowFloor_i(f - o) + vec3<i32>(vec3<u32>(sub & 1u, (sub >> 1u) & 1u, (sub >> 2u) & 1u));
    let d = max(vec3<f32>(0.0), vec3<f32>(1.0) - abs(f - (vec3<f32>(voxel) + 0.5)));
    return EpStamp(voxel, d.x * d.y * d.z);
}

// A solid odd-sided lattice ball of radius r voxels around floor(f), no bigger than P samples,
// full weight inside 80 % of the radius and a smooth fall-off over the rest.
fn epFootprint(f: vec3<f32>, sub: u32, P: u32, r: f32) -> EpStamp {
    // Every side above 33 shrinks past 33 (33^3 > 32768 >= P); starting there keeps d^3 in range.
    var d = min(2u * u32(ceil(r)) + 1u, 33u);
    while (d > 1u && d * d * d > P) {
        d -= 2u;
    }
    let h = d / 2u;
    let centre = FlowFloor_i(f);
    if (sub >= d * d * d) {
        return EpStamp(centre, 0.0);
    }
    let offset = vec3<i32>(vec3<u32>(sub % d, (sub / d) % d, sub / (d * d))) - vec3<i32>(i32(h));
    let rho = length(vec3<f32>(offset)) / max(f32(h), 0.5);
    if (rho > 1.0) {
        return EpStamp(centre, 0.0);
    }
    let e = clamp((rho - 0.8) * 5.0, 0.0, 1.0);
    return EpStamp(centre + offset, 1.0 - e * e * (3.0 - 2.0 * e));
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let i = gid.x + (gParams.pointBlockIdxOffset << 7u);
    let P = gParams.voxelsPerPoint;
    let p = i / P;
    let sub = i % P;
    if (p >= gParams.range_positions.y) {
        return;
    }
    var position = vec4<f32>(epVec3At(gParams.range_positions.x + 3u * p), 1.0) * gParams.localToWorld;

    // Earlier substeps place the point back along its velocity.
    if (gSubStepParams.subStepIdx >= 1u) {
        var v = gSubStepParams.defaultVelocity;
        if (p < gParams.range_velocities.y) {
            v = epVec3At(gParams.range_velocities.x + 3u * p);
        }
        if (gParams.velocityIsWorldSpace == 0u) {
            v = (vec4<f32>(v, 0.0) * gParams.localToWorldVelocity).xyz;
        }
        position = vec4<f32>(position.xyz - gSubStepParams.subStepAccumDeltaTime * (v * gSubStepParams.velocityScale), position.w);
    }
    let f = position.xyz * gParams.worldToVidx;

    var stamp: EpStamp;
    if (P <= 8u) {
        stamp = epCornerStamp(f, sub, P);
    } else {
        var r = 1.0;
        if (p < gParams.range_widths_count) {
            r = max(0.5, epWordAt(gParams.range_widths_offset + p) * gParams.worldToVidx.x);
        }
        stamp = epFootprint(f, sub, P, r);
    }

    let table = gParams.table;
    let location = vec4<i32>(stamp.voxel >> table.blockDimBits, gParams.layerAndLevel);
    let block = FlowLocationToBlockIdx(table, location);
    let t = stamp.voxel & vec3<i32>(table.blockDimLessOne);
    let threadIdx1D = (u32(t.z) << (table.blockDimBits.x + table.blockDimBits.y)) | (u32(t.y) << table.blockDimBits.x) | u32(t.x);
    let q = u32(stamp.weight * 1023.0) & 1023u;

    var old = vec4<f32>(0.0);
    if (block != 0xFFFFFFFFu) {
        let ri = FlowLocalVirtualToReal(table, block, t);
        if (ri.w != 0) {
            old = textureLoad(valueIn, ri.xyz, 0);
        }
    }
    keyOut[i] = (q << 22u) | threadIdx1D;
    valOut[i] = i;
    keyLowOut[i] = block;
    oldValueOut[i] = old;
}
