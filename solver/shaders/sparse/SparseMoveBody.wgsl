// SparseMoveBody: moves the live blocks from the old texture into the new one when the cell
// size and block dimension stay and only the pool or the slots change. Each texel of a block's
// slot, aprons included, takes the old texel of the cell it shows: a cell of the block itself
// or, in the apron, of the neighbour on that side; zero where that block is not live in both
// layouts. Aprons are rebuilt from the neighbours' cells, never taken from the old aprons,
// which kernels that write only a block's own cells leave behind. With `interiorsCopied`, the
// cells of every block live in both layouts were moved by texture copies already, and only
// its apron shell is written here. The including shader declares `valueOut` at binding 6.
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
@group(0) @binding(5) var oldTexIn: texture_3d<f32>;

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

// Slot coordinate (-1 .. dim per axis) of texel i of the whole slot, x fastest.
fn SparseMoveSlotTexel(i: u32, dim: vec3<u32>) -> vec3<i32> {
    let s = dim + 2u;
    return vec3<i32>(vec3<u32>(i % s.x, (i / s.x) % s.y, i / (s.x * s.y))) - 1;
}

// Slot coordinate of texel i of the apron shell: the two z planes, then the two y rows of each
// inner z, then the two x ends of each inner row.
fn SparseMoveShellTexel(i: u32, dim: vec3<u32>) -> vec3<i32> {
    let s = dim + 2u;
    let planes = 2u * s.x * s.y;
    if (i < planes) {
        let r = i % (s.x * s.y);
        return vec3<i32>(i32(r % s.x) - 1, i32(r / s.x) - 1, select(-1, i32(dim.z), i >= s.x * s.y));
    }
    let j = i - planes;
    let rows = 2u * s.x * dim.z;
    if (j < rows) {
        let k = j / s.x;
        return vec3<i32>(i32(j % s.x) - 1, select(-1, i32(dim.y), (k & 1u) != 0u), i32(k >> 1u));
    }
    let m = j - rows;
    let k = m >> 1u;
    return vec3<i32>(select(-1, i32(dim.x), (m & 1u) != 0u), i32(k % dim.y), i32(k / dim.y));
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
    let dim = p.blockDimLessOne + 1u;
    let s = dim + 2u;
    let own = gTable[p.blockLevelOffsetLocal + FlowSingleToIdx(blockIdx)];
    let shellOnly = paramsIn.interiorsCopied != 0u && (sources[13] >> 31u) != 0u;
    let count = select(s.x * s.y * s.z, s.x * s.y * s.z - dim.x * dim.y * dim.z, shellOnly);
    let d = vec3<i32>(dim);
    for (var i = lane; i < count; i += 128u) {
        var a = SparseMoveSlotTexel(i, dim);
        if (shellOnly) {
            a = SparseMoveShellTexel(i, dim);
        }
        let side = select(select(vec3<i32>(0), vec3<i32>(-1), a < vec3<i32>(0)), vec3<i32>(1), a >= d);
        let v = sources[u32(side.x + 1 + 3 * (side.y + 1) + 9 * (side.z + 1))];
        var value = vec4<f32>(0.0);
        if ((v >> 31u) != 0u) {
            value = textureLoad(oldTexIn, FlowTableValueToTexel(a - side * d, v), 0);
        }
        textureStore(valueOut, FlowTableValueToTexel(a, own), value);
    }
}
