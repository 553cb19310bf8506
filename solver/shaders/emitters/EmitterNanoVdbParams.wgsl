// EmitterNanoVdbParams: the constants of both NanoVDB sampling kernels, byte for byte the host
// record. A range is (first word in its binding, size in words, channel, 0); size 0: no grid.

struct EmitterNanoVdbCS_Params {
    blockIdxOffset: u32,
    needsSrgbConversion: u32,
    velocityIsWorldSpace: u32,
    sourceIsVelocity: u32,
    table: FlowSparseLevelParams,
    targetValue: vec4<f32>,
    coupleRate: vec4<f32>,
    targetValueScale: vec4<f32>,
    vidxToWorld: vec3<f32>,
    isVelocity: u32,
    position: vec3<f32>,
    minDistance: f32,
    halfSizeInv: vec3<f32>,
    maxDistance: f32,
    halfSize: vec3<f32>,
    deltaTime: f32,
    anyStreamingClearEnabled: u32,
    absoluteValue: u32,
    minSmoke: f32,
    maxSmoke: f32,
    computeSpeed: u32,
    pad0: u32,
    pad1: u32,
    pad2: u32,
    worldToLocal: mat4x4<f32>,
    localToWorldVelocity: mat4x4<f32>,
    locationOffset: vec4<i32>,
    locationExtent: vec4<u32>,
    range_velocities: vec4<u32>,
    range_divergences: vec4<u32>,
    range_temperatures: vec4<u32>,
    range_fuels: vec4<u32>,
    range_burns: vec4<u32>,
    range_smokes: vec4<u32>,
    range_coupleRateVelocities: vec4<u32>,
    range_coupleRateDivergences: vec4<u32>,
    range_coupleRateTemperatures: vec4<u32>,
    range_coupleRateFuels: vec4<u32>,
    range_coupleRateBurns: vec4<u32>,
    range_coupleRateSmokes: vec4<u32>,
    range_distances: vec4<u32>,
    range_rgba8s: vec4<u32>,
}

struct EmitterNanoVdbVoxel {
    inside: bool,
    location: vec4<i32>,
    block: u32,
    t: vec3<i32>,
    vidx: vec3<i32>,
    local: vec3<f32>,
}

// Block and voxel of a thread: the batch walks the emitter's location box x fastest; voxels of
// unallocated blocks and voxels on or outside the box surface are not inside.
fn emNanoVdbVoxel(c: EmitterNanoVdbCS_Params, gx: u32, gy: u32) -> EmitterNanoVdbVoxel {
    var v: EmitterNanoVdbVoxel;
    v.inside = false;
    let p = c.table;
    if (gx >= p.threadsPerBlock) {
        return v;
    }
    let k = gy + c.blockIdxOffset;
    let e = c.locationExtent;
    let off = c.locationOffset;
    v.location = vec4<i32>(i32(k % e.x) + off.x, i32((k / e.x) % e.y) + off.y, i32(k / (e.x * e.y)) + off.z, off.w);
    v.block = FlowLocationToBlockIdx(p, v.location);
    if (v.block >= p.numLocations) {
        return v;
    }
    v.t = FlowComputeThreadIdx(p, gx);
    v.vidx = (v.location.xyz << p.blockDimBits) + v.t;
    let world = c.vidxToWorld * (vec3<f32>(v.vidx) + 0.5);
    v.local = (c.worldToLocal * vec4<f32>(world, 1.0)).xyz;
    v.inside = all(abs(v.local - c.position) < c.halfSize);
    return v;
}

// Texel of the voxel in the batch's temporary: blocks tiled 16 x 16 x 16 in block order.
fn emNanoVdbTempTexel(p: FlowSparseLevelParams, t: vec3<i32>, g: u32) -> vec3<i32> {
    let tile = vec3<u32>(g & 15u, (g >> 4u) & 15u, (g >> 8u) & 15u);
    return t + vec3<i32>(tile << p.blockDimBits);
}
