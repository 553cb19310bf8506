// SparseMoveBody: moves the live blocks from the old texture into the new one when the cell
// size and block dimension stay and only the pool or the slots change. Each texel of a block's
// slot, aprons included, takes the old texel of the cell it shows: a cell of the block itself
// or, in the apron, of the neighbour on that side; zero where that block is not live in both
// layouts. Aprons are rebuilt from the neighbours' cells, never taken from the old aprons,
// which kernels that write only a block's own cells leave behind. With `interiorsCopied`, the
// cells of every block live in both layouts were moved by texture copies already, and so were
// the apron faces that show such a block; the rest of the apron shell is written here. The including shader declares `oldTexIn` (read) at
// binding 5 and `valueOut` (write) at binding 6, both storage textures of the field's format:
// the old texture is read as storage, which the software device loads much faster than a
// sampled texture.
//
// One workgroup moves one block: the 27 old blocks its slot can show are looked up once.

struct SparseMoveParams {
    blockIdxOffset: u32,
    interiorsCopied: u32,
    pad2: u32,
    pad3: u32,
    tableParams: FlowSparseLevelParams,
    tableParamsOld: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: SparseMoveParams;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

var<workgroup> sources: array<u32, 27>;

// Old table value of the block at dir from the block, when it is live in the new layout (its
// local table entry is valid) and in the old one; 0 otherwise.
fn SparseMoveSource(p: FlowSparseLevelParams, block: u32, location: vec4<i32>, dir: vec3<i32>) -> u32 {
    let v = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, dir.x, dir.y, dir.z)];
    if ((v >> 31u) == 0u) {
        return 0u;
    }
    let po = paramsIn.tableParamsOld;
    let old = SparseOldLocationToBlockIdx(po, vec4<i32>(location.xyz + dir, location.w));
    if (old == 0xFFFFFFFFu) {
        return 0u;
    }
    return gTableOld[po.blockLevelOffsetGlobal + old];
}

// The apron coordinate on side k (0 low, 1 high) of an axis with n cells.
fn SparseMoveApron(k: u32, n: u32) -> i32 {
    return select(-1, i32(n), k != 0u);
}

// Writes slot texel a (-1 .. dim per axis) of the block from the old cell it shows; with
// `copied`, a texel whose source block is live was written by a face copy and is left.
fn SparseMoveTexel(a: vec3<i32>, d: vec3<i32>, own: u32, copied: bool) {
    let side = select(select(vec3<i32>(0), vec3<i32>(-1), a < vec3<i32>(0)), vec3<i32>(1), a >= d);
    let v = sources[u32(side.x + 1 + 3 * (side.y + 1) + 9 * (side.z + 1))];
    if (copied && (v >> 31u) != 0u) {
        return;
    }
    var value = vec4<f32>(0.0);
    if ((v >> 31u) != 0u) {
        value = textureLoad(oldTexIn, FlowTableValueToTexel(a - side * d, v));
    }
    textureStore(valueOut, FlowTableValueToTexel(a, own), value);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(local_invocation_index) lane: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (blockIdx >= p.numLocations) {
        return;
    }
    let location = FlowBlockIdxToLocation(p, blockIdx).location;
    if (lane < 27u) {
        let dir = vec3<i32>(i32(lane % 3u) - 1, i32((lane / 3u) % 3u) - 1, i32(lane / 9u) - 1);
        sources[lane] = SparseMoveSource(p, blockIdx, location, dir);
    }
    workgroupBarrier();
    // Block sides are powers of two: the texel of each index below takes shifts and masks alone.
    let n = p.blockDimLessOne + 1u;
    let m = p.blockDimLessOne;
    let b = p.blockDimBits;
    let d = vec3<i32>(n);
    let own = gTable[p.blockLevelOffsetLocal + FlowSingleToIdx(blockIdx)];
    if (paramsIn.interiorsCopied == 0u || (sources[13] >> 31u) == 0u) {
        for (var i = lane; i < n.x * n.y * n.z; i += 128u) {
            SparseMoveTexel(vec3<i32>(vec3<u32>(i & m.x, (i >> b.x) & m.y, i >> (b.x + b.y))), d, own, false);
        }
    }
    // The six faces, low side then high side of each axis; with the interiors copied, the faces
    // that show a live block were copied too.
    let copied = paramsIn.interiorsCopied != 0u;
    for (var i = lane; i < 2u * n.x * n.y; i += 128u) {
        SparseMoveTexel(vec3<i32>(i32(i & m.x), i32((i >> b.x) & m.y), SparseMoveApron(i >> (b.x + b.y), n.z)), d, own,
                        copied);
    }
    for (var i = lane; i < 2u * n.x * n.z; i += 128u) {
        SparseMoveTexel(vec3<i32>(i32(i & m.x), SparseMoveApron(i >> (b.x + b.z), n.y), i32((i >> b.x) & m.z)), d, own,
                        copied);
    }
    for (var i = lane; i < 2u * n.y * n.z; i += 128u) {
        SparseMoveTexel(vec3<i32>(SparseMoveApron(i >> (b.y + b.z), n.x), i32(i & m.y), i32((i >> b.y) & m.z)), d, own,
                        copied);
    }
    // The twelve edges, four along each axis.
    for (var i = lane; i < 4u * n.x; i += 128u) {
        let e = i >> b.x;
        SparseMoveTexel(vec3<i32>(i32(i & m.x), SparseMoveApron(e & 1u, n.y), SparseMoveApron(e >> 1u, n.z)), d, own, false);
    }
    for (var i = lane; i < 4u * n.y; i += 128u) {
        let e = i >> b.y;
        SparseMoveTexel(vec3<i32>(SparseMoveApron(e & 1u, n.x), i32(i & m.y), SparseMoveApron(e >> 1u, n.z)), d, own, false);
    }
    for (var i = lane; i < 4u * n.z; i += 128u) {
        let e = i >> b.z;
        SparseMoveTexel(vec3<i32>(SparseMoveApron(e & 1u, n.x), SparseMoveApron(e >> 1u, n.y), i32(i & m.z)), d, own, false);
    }
    // The eight corners.
    if (lane < 8u) {
        SparseMoveTexel(vec3<i32>(SparseMoveApron(lane & 1u, n.x), SparseMoveApron((lane >> 1u) & 1u, n.y),
                                  SparseMoveApron(lane >> 2u, n.z)), d, own, false);
    }
}
