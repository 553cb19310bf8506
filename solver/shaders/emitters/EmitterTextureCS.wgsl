// EmitterTextureCS: an oriented box whose voxels take their targets and rates from a grid of
// cells, read as halves from the emitter's array buffer (constants where a cell or an entry is
// missing), with an optional signed-distance band.

#include "FlowShader.wgsl"
#include "EmitterVoxelIO.wgsl"

// Each range: (first float of the array in the buffer, element count of the array).
struct EmitterTextureCS_Params {
    blockIdxOffset: u32,
    isVelocity: u32,
    textureFirstElement: u32,
    needsSrgbConversion: u32,
    textureWidth: u32,
    textureHeight: u32,
    textureDepth: u32,
    deltaTime: f32,
    table: FlowSparseLevelParams,
    targetValue: vec4<f32>,
    coupleRate: vec4<f32>,
    targetValueScale: vec4<f32>,
    vidxToWorld: vec3<f32>,
    velocityIsWorldSpace: u32,
    worldToLocal: mat4x4<f32>,
    localToWorldVelocity: mat4x4<f32>,
    halfSizeInv: vec3<f32>,
    pad2: f32,
    halfSize: vec3<f32>,
    pad3: f32,
    position: vec3<f32>,
    textureIsColumnMajor: u32,
    locationOffset: vec4<i32>,
    locationExtent: vec4<u32>,
    minDistance: f32,
    maxDistance: f32,
    range_distances: vec2<u32>,
    range_velocities: vec2<u32>,
    range_divergences: vec2<u32>,
    range_temperatures: vec2<u32>,
    range_fuels: vec2<u32>,
    range_burns: vec2<u32>,
    range_smokes: vec2<u32>,
    range_coupleRateVelocities: vec2<u32>,
    range_coupleRateDivergences: vec2<u32>,
    range_coupleRateTemperatures: vec2<u32>,
    range_coupleRateFuels: vec2<u32>,
    range_coupleRateBurns: vec2<u32>,
    range_coupleRateSmokes: vec2<u32>,
}

@group(0) @binding(0) var<uniform> paramsIn: EmitterTextureCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(3) var valueIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;

// Half j of the buffer: word j / 2, low 16 bits for even j.
fn texHalf(j: u32) -> f32 {
    return unpack2x16float(arrayValuesIn[j / 2u])[j % 2u];
}

fn texEntry(r: vec2<u32>, i: u32, fallback: f32) -> f32 {
    if (i < r.y) {
        return texHalf(r.x + i);
    }
    return fallback;
}

fn texCellIndex(c: vec3<u32>) -> u32 {
    var i = (c.z * paramsIn.textureHeight + c.y) * paramsIn.textureWidth + c.x;
    if (paramsIn.textureIsColumnMajor != 0u) {
        i = (c.x * paramsIn.textureHeight + c.y) * paramsIn.textureDepth + c.z;
    }
    return i + paramsIn.textureFirstElement;
}

fn texSrgbToLinear(v: f32) -> f32 {
    if (v <= 0.04045) {
        return v / 12.92;
    }
    return pow((v + 0.055) / 1.055, 2.4);
}

// Trilinear signed distance at uvw, corners clamped into the grid.
fn texDistance(uvw: vec3<f32>, dims: vec3<u32>) -> f32 {
    let f = uvw * vec3<f32>(dims) - 0.5;
    let c0 = floor(f);
    let w1 = f - c0;
    let w0 = 1.0 - w1;
    let r = paramsIn.range_distances;
    var d = 0.0;
    for (var k = 0u; k < 8u; k++) {
        let o = vec3<u32>(k & 1u, (k >> 1u) & 1u, (k >> 2u) & 1u);
        let c = clamp(vec3<i32>(c0) + vec3<i32>(o), vec3<i32>(0), vec3<i32>(dims) - 1);
        let idx = min(texCellIndex(vec3<u32>(c)), r.y - 1u);
        let w = select(w0, w1, o == vec3<u32>(1u));
        d += w.x * w.y * w.z * texHalf(r.x + idx);
    }
    return d;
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
    let worldPos = paramsIn.vidxToWorld * (vec3<f32>(vidx) + 0.5);
    let l = (paramsIn.worldToLocal * vec4<f32>(worldPos, 1.0)).xyz - paramsIn.position;
    if (any(abs(l) >= paramsIn.halfSize)) {
        return;
    }
    let uvw = 0.5 * l * paramsIn.halfSizeInv + 0.5;
    let dims = vec3<u32>(paramsIn.textureWidth, paramsIn.textureHeight, paramsIn.textureDepth);
    let hasGrid = all(dims > vec3<u32>(0u));

    var rate = paramsIn.coupleRate;
    var goal = paramsIn.targetValue;
    let cell = vec3<i32>(floor(uvw * vec3<f32>(dims)));
    if (hasGrid && all(cell >= vec3<i32>(0)) && all(cell < vec3<i32>(dims))) {
        let i = texCellIndex(vec3<u32>(cell));
        if (paramsIn.isVelocity != 0u) {
            let cr = texEntry(paramsIn.range_coupleRateVelocities, i, rate.x);
            if (i < paramsIn.range_coupleRateVelocities.y) {
                rate = vec4<f32>(cr, cr, cr, rate.w);
            }
            rate.w = texEntry(paramsIn.range_coupleRateDivergences, i, rate.w);
            let rv = paramsIn.range_velocities;
            if (i < rv.y) {
                goal = vec4<f32>(texHalf(rv.x + 3u * i), texHalf(rv.x + 3u * i + 1u), texHalf(rv.x + 3u * i + 2u), goal.w);
            }
            goal.w = texEntry(paramsIn.range_divergences, i, goal.w);
        } else {
            rate = vec4<f32>(texEntry(paramsIn.range_coupleRateTemperatures, i, rate.x),
                             texEntry(paramsIn.range_coupleRateFuels, i, rate.y),
                             texEntry(paramsIn.range_coupleRateBurns, i, rate.z),
                             texEntry(paramsIn.range_coupleRateSmokes, i, rate.w));
            goal = vec4<f32>(texEntry(paramsIn.range_temperatures, i, goal.x),
                               texEntry(paramsIn.range_fuels, i, goal.y),
                               texEntry(paramsIn.range_burns, i, goal.z),
                               texEntry(paramsIn.range_smokes, i, goal.w));
        }
    }
    if (paramsIn.isVelocity != 0u && paramsIn.velocityIsWorldSpace == 0u) {
        goal = vec4<f32>((paramsIn.localToWorldVelocity * vec4<f32>(goal.xyz, 0.0)).xyz, goal.w);
    }
    if (paramsIn.isVelocity == 0u && paramsIn.needsSrgbConversion != 0u) {
        goal = vec4<f32>(texSrgbToLinear(goal.x), texSrgbToLinear(goal.y), texSrgbToLinear(goal.z), goal.w);
    }
    goal *= paramsIn.targetValueScale;
    if (paramsIn.range_distances.y != 0u && hasGrid) {
        let d = texDistance(uvw, dims);
        if (d < paramsIn.minDistance || d > paramsIn.maxDistance) {
            rate = vec4<f32>(0.0);
        }
    }
    var value = emLoadVoxel(p, block, t);
    let r = clamp(paramsIn.deltaTime * rate, vec4<f32>(0.0), vec4<f32>(1.0));
    value = value + r * (goal - value);
    emStoreVoxel(p, vidx, location.w, value);
}
