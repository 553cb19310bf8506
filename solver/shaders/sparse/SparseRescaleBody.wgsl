// SparseRescaleBody: writes every active block from the old texture, resampled linearly through
// the old table. The including shader declares `valueOut` at binding 6 with its storage format.
//
// One invocation walks a row of cells along x: the block's location and layer are read once per
// row, and the old block under the row is looked up again only when the row crosses into another
// one, where a lookup per cell would walk the old hash table for every cell.

@group(0) @binding(4) var samplerIn: sampler;
@group(0) @binding(5) var oldTexIn: texture_3d<f32>;

// The old block of a location and its table value (0 when the old layout lacks it).
struct SparseOldBlockCache {
    location: vec4<i32>,
    value: u32,
}

fn SparseOldBlockCacheLookup(c: SparseOldBlockCache, loc: vec4<i32>) -> SparseOldBlockCache {
    if (all(loc == c.location)) {
        return c;
    }
    let po = paramsIn.tableParamsOld;
    let block = SparseOldLocationToBlockIdx(po, loc);
    var v = 0u;
    if (block != 0xFFFFFFFFu) {
        v = gTableOld[po.blockLevelOffsetGlobal + block];
    }
    return SparseOldBlockCache(loc, v);
}

// The neighbour table values a row's writes can need, read once per row: for each combination
// of the row's y and z apron sides (index by + 2 bz), the value with x offset 0, -1 and +1.
struct SparseRowNeighbors {
    centre: vec4<u32>,
    below: vec4<u32>,
    above: vec4<u32>,
}

fn SparseRowNeighborsRead(p: FlowSparseLevelParams, block: u32, n: vec3<i32>) -> SparseRowNeighbors {
    var r = SparseRowNeighbors(vec4<u32>(0u), vec4<u32>(0u), vec4<u32>(0u));
    for (var j = 0; j < 4; j++) {
        let by = j & 1;
        let bz = j >> 1u;
        if ((by == 1 && n.y == 0) || (bz == 1 && n.z == 0)) {
            continue;
        }
        let y = n.y * by;
        let z = n.z * bz;
        r.centre[j] = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, 0, y, z)];
        r.below[j] = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, -1, y, z)];
        r.above[j] = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, 1, y, z)];
    }
    return r;
}

// SparseLocalWrite with the table values of the row.
fn SparseRowWrite(t: vec3<i32>, n: vec3<i32>, nb: SparseRowNeighbors, value: vec4<f32>) {
    for (var i = 0; i < 8; i++) {
        let o = SparseNeighborOffset(n, i);
        if (o.w == 0) {
            continue;
        }
        let j = i >> 1u;
        var v = nb.centre[j];
        if (o.x < 0) {
            v = nb.below[j];
        } else if (o.x > 0) {
            v = nb.above[j];
        }
        let r = FlowTableValueToIndexWrite(t, v, o.x, o.y, o.z);
        textureStore(valueOut, r.xyz, select(vec4<f32>(0.0), value, r.w != 0));
    }
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let po = paramsIn.tableParamsOld;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= (p.threadsPerBlock >> p.blockDimBits.x) || blockIdx >= p.numLocations) {
        return;
    }
    let rowStart = gid.x << p.blockDimBits.x;
    let location = FlowBlockIdxToLocation(p, blockIdx).location;
    let layer = SparseRescaleLayer(blockIdx);
    // Starts at a location no block has, so the first cell always looks its block up.
    var cache = SparseOldBlockCache(vec4<i32>(0x40000000), 0u);
    let neighbors = SparseRowNeighborsRead(p, blockIdx, FlowLocalComputeNeighbor(p, FlowComputeThreadIdx(p, rowStart)));
    for (var x = 0u; x <= p.blockDimLessOne.x; x++) {
        let threadIdx = FlowComputeThreadIdx(p, rowStart + x);
        var value = vec4<f32>(0.0);
        if (layer.shouldClear == 0u && SparseRescaleKeepsCells(layer)) {
            // The same cell is loaded: a filtered sample at its centre would blend in a trace of
            // its neighbours, as texel coordinates are not exact in float.
            let cell = (location.xyz << p.blockDimBits) + threadIdx;
            cache = SparseOldBlockCacheLookup(cache, vec4<i32>(cell >> po.blockDimBits, location.w));
            let r = FlowTableValueToIndexRead(cell & vec3<i32>(po.blockDimLessOne), cache.value);
            if (r.w != 0) {
                value = textureLoad(oldTexIn, r.xyz, 0);
            }
        } else if (layer.shouldClear == 0u) {
            let pos = SparseRescaleOldPosition(layer, (location.xyz << p.blockDimBits) + threadIdx);
            let cell = floor(pos);
            let oldCell = vec3<i32>(cell);
            cache = SparseOldBlockCacheLookup(cache, vec4<i32>(oldCell >> po.blockDimBits, location.w));
            let r = FlowTableValueToIndexRead(oldCell & vec3<i32>(po.blockDimLessOne), cache.value);
            if (r.w != 0) {
                value = textureSampleLevel(oldTexIn, samplerIn, (vec3<f32>(r.xyz) + pos - cell) * po.dimInv, 0.0);
            }
        }
        SparseRowWrite(threadIdx, FlowLocalComputeNeighbor(p, threadIdx), neighbors, value);
    }
}
