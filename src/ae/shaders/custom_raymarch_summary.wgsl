// custom_raymarch_summary: entry point "blockSummary", one workgroup per block, run before the
// march. For each block it writes the largest magnitude of smoke, temperature and emitter index
// (infinite for a value that is not a number) over everything a sample taken in the block can
// reach: its texels with their apron in the atlas (what a filtered sample reaches) and the
// one-voxel shell of neighbouring voxels in the grid (what a trilinear sample reaches). Four words
// per block: smoke, temperature, emitter index, unused. A block whose samples cannot change a
// pixel is passed over by the march, and reads of a block holding zeros need no fetch.
// Entry point "summaryBoxes", one workgroup run after it, writes two boxes of block locations
// into the buffer's last sixteen words: the blocks whose smoke is not zero (outside it a shadow
// ray reads nothing and needs no lookup) and the blocks the march does not pass over (outside it
// the block walk needs no lookup); each as lowest x, y, z, highest x, y, z and two unused words.
// Entry point "locationMapBuild", run after both, writes the location map's entries (one
// invocation each) when its header says it is on.
// Entry point "apronCheck", one workgroup per block, run after the map, writes the block's fourth
// word: 1 where each apron texel of its slot holds, bit for bit, what the march reads for that
// voxel from the block that holds it (0 where no block holds it or its block reads nothing), else
// 0. A cell by such a block's border can then take its corners from the block's own slot.

const kSummaryThreads: u32 = 128u;

var<workgroup> sBlockMax: array<atomic<u32>, 3>;

// The float bits of |v|, ordered as unsigned words; NaN becomes infinity.
fn summaryBits(v: f32) -> u32 {
    return select(bitcast<u32>(abs(v)), 0x7F800000u, v != v);
}

// A block's slot in the atlas: its location, its first voxel, the atlas texel of that voxel, its
// size, and the size and texel count of the slot with its one-texel apron.
struct BlockSlot {
    loc: vec4<i32>,
    origin: vec3<i32>,
    first: vec3<i32>,
    dim: vec3<i32>,
    side: vec3<i32>,
    count: u32,
    valid: bool,  // the table gives the block a slot
}

fn blockSlotOf(block: u32) -> BlockSlot {
    var s: BlockSlot;
    s.loc = FlowBlockIdxToLocation(levelParams, block).location;
    let word = gTable[levelParams.blockLevelOffsetGlobal + block];
    s.origin = s.loc.xyz << levelParams.blockDimBits;
    s.first = FlowTableValueToTexel(vec3<i32>(0), word);
    s.dim = vec3<i32>(levelParams.blockDimLessOne) + vec3<i32>(1);
    s.side = s.dim + vec3<i32>(2);
    s.count = u32(s.side.x * s.side.y * s.side.z);
    s.valid = (word >> 31u) != 0u;
    return s;
}

// The local voxel (-1 to dim per axis) of the slot's texel i.
fn slotVoxel(s: BlockSlot, i: u32) -> vec3<i32> {
    let w = u32(s.side.x);
    let h = u32(s.side.y);
    return vec3<i32>(i32(i % w), i32((i / w) % h), i32(i / (w * h))) - vec3<i32>(1);
}

fn inApron(s: BlockSlot, q: vec3<i32>) -> bool {
    return any(q < vec3<i32>(0)) || any(q >= s.dim);
}

@compute @workgroup_size(128, 1, 1)
fn blockSummary(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3<u32>,
                @builtin(num_workgroups) groups: vec3<u32>) {
    let block = wg.y * groups.x + wg.x;
    if (block >= levelParams.numLocations) {
        return;
    }
    if (li < 3u) {
        atomicStore(&sBlockMax[li], 0u);
    }
    workgroupBarrier();

    let slot = blockSlotOf(block);
    // A block without a valid atlas slot is left to the march as it is.
    var m = select(vec3<u32>(0u), vec3<u32>(0x7F800000u), !slot.valid);
    var acc = FlowGlobalAccessorInit();
    for (var i = li; i < slot.count; i += kSummaryThreads) {
        let q = slotVoxel(slot, i);
        let t = textureLoad(densityTex, slot.first + q, 0);
        m = max(m, vec3<u32>(summaryBits(t.w), summaryBits(t.x), summaryBits(t.z)));
        if (inApron(slot, q)) {
            let a = FlowGlobalAccessorVirtualToReal(levelParams, vec4<i32>(slot.origin + q, slot.loc.w), acc);
            acc = a.accessor;
            if (a.readIdx.w != 0) {
                let n = textureLoad(densityTex, a.readIdx.xyz, 0);
                m = max(m, vec3<u32>(summaryBits(n.w), summaryBits(n.x), summaryBits(n.z)));
            }
        }
    }
    atomicMax(&sBlockMax[0], m.x);
    atomicMax(&sBlockMax[1], m.y);
    atomicMax(&sBlockMax[2], m.z);
    workgroupBarrier();
    if (li < 3u) {
        blockFlags[4u * block + li] = atomicLoad(&sBlockMax[li]);
    }
}

// Lowest x, y, z and highest x, y, z of the locations of blocks holding smoke, then of blocks
// the march does not pass over.
var<workgroup> sBoxes: array<atomic<i32>, 12>;

const kSmokeBox: u32 = 0u;
const kMarchBox: u32 = 8u;

fn boxesOffset() -> u32 {
    return arrayLength(&blockFlags) - 16u;
}

struct LocationBox {
    lo: vec3<i32>,
    hi: vec3<i32>,
}

fn locationBox(which: u32) -> LocationBox {
    let o = boxesOffset() + which;
    return LocationBox(bitcast<vec3<i32>>(vec3<u32>(blockFlags[o], blockFlags[o + 1u], blockFlags[o + 2u])),
                       bitcast<vec3<i32>>(vec3<u32>(blockFlags[o + 3u], blockFlags[o + 4u], blockFlags[o + 5u])));
}

fn growBox(first: u32, loc: vec3<i32>) {
    atomicMin(&sBoxes[first], loc.x);
    atomicMin(&sBoxes[first + 1u], loc.y);
    atomicMin(&sBoxes[first + 2u], loc.z);
    atomicMax(&sBoxes[first + 3u], loc.x);
    atomicMax(&sBoxes[first + 4u], loc.y);
    atomicMax(&sBoxes[first + 5u], loc.z);
}

@compute @workgroup_size(128, 1, 1)
fn summaryBoxes(@builtin(local_invocation_index) li: u32) {
    if (li < 12u) {
        atomicStore(&sBoxes[li], select(0x7FFFFFFF, -0x7FFFFFFF - 1, li % 6u >= 3u));
    }
    workgroupBarrier();
    let coldInert = coldSampleIsInert();
    for (var b = li; b < levelParams.numLocations; b += kSummaryThreads) {
        let summary = blockSummaryOf(b);
        let loc = FlowBlockIdxToLocation(levelParams, b).location.xyz;
        if (blockFlags[4u * b] != 0u) {
            growBox(0u, loc);
        }
        if (!blockIsInert(summary, coldInert)) {
            growBox(6u, loc);
        }
    }
    workgroupBarrier();
    if (li < 12u) {
        blockFlags[boxesOffset() + li + select(0u, 2u, li >= 6u)] = bitcast<u32>(atomicLoad(&sBoxes[li]));
    }
}

@compute @workgroup_size(64, 1, 1)
fn locationMapBuild(@builtin(global_invocation_id) gid: vec3<u32>) {
    let h = locationMap[0];
    let i = gid.x;
    if (h.x == 0u || i >= h.y * h.z * h.w) {
        return;
    }
    let d = vec3<u32>(i % h.y, (i / h.y) % h.z, i / (h.y * h.z));
    let loc = vec4<i32>(levelParams.globalLocationMin.xyz + vec3<i32>(d), u.layerAndLevel);
    locationMap[1u + i] = mapEntryFor(loc, FlowLocationToBlockIdx(levelParams, loc));
}

var<workgroup> sApronExact: atomic<u32>;

@compute @workgroup_size(128, 1, 1)
fn apronCheck(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3<u32>,
              @builtin(num_workgroups) groups: vec3<u32>) {
    let block = wg.y * groups.x + wg.x;
    if (block >= levelParams.numLocations) {
        return;
    }
    loadMapHeader();
    if (li == 0u) {
        atomicStore(&sApronExact, 1u);
    }
    workgroupBarrier();
    let slot = blockSlotOf(block);
    var exact = slot.valid;
    for (var i = li; exact && i < slot.count; i += kSummaryThreads) {
        let q = slotVoxel(slot, i);
        if (inApron(slot, q)) {
            let v = slot.origin + q;
            let a = rayAccessorOf(vec4<i32>(v >> levelParams.blockDimBits, slot.loc.w), kReadAll);
            let held = bitcast<vec4<u32>>(textureLoad(densityTex, slot.first + q, 0));
            let read = bitcast<vec4<u32>>(loadTap(v, a));
            exact = all(held == read);
        }
    }
    if (!exact) {
        atomicStore(&sApronExact, 0u);
    }
    workgroupBarrier();
    if (li == 0u) {
        blockFlags[4u * block + 3u] = atomicLoad(&sApronExact);
    }
}
