// SparseCS: builds, per block and level, the global table value and the 32-word local table.
#include "SparseTableParams.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: SparseShaderParams;
@group(0) @binding(1) var<storage, read> headIn: array<u32>;
@group(0) @binding(2) var<storage, read_write> sparseOut: array<u32>;

fn locationOf(p: FlowSparseLevelParams, block: u32) -> vec4<i32> {
    let o = p.locationOffset + 4u * block;
    return bitcast<vec4<i32>>(vec4<u32>(headIn[o], headIn[o + 1u], headIn[o + 2u], headIn[o + 3u]));
}

fn findBlock(p: FlowSparseLevelParams, loc: vec4<i32>) -> u32 {
    let m = bitcast<vec3<u32>>(loc.xyz) & p.tableDimLessOne;
    let bucket = m.x | (m.y << p.tableDimBits_x) | (m.z << p.tableDimBits_xy);
    let begin = headIn[2u * bucket];
    let end = headIn[2u * bucket + 1u];
    for (var b = begin; b < end; b++) {
        if (all(locationOf(p, b) == loc)) {
            return b;
        }
    }
    return 0xFFFFFFFFu;
}

// Table value of the brick in slot (allocation word) as seen from direction (i, j, k).
fn encode(allocation: u32, dir: vec3<i32>, blockDim: vec3<u32>, present: bool) -> u32 {
    let slot = vec3<u32>(allocation & 1023u, (allocation >> 10u) & 1023u, (allocation >> 20u) & 1023u);
    // Unsigned arithmetic: a negative difference wraps, the halving is exact for even sizes.
    let d = (slot * (blockDim + 2u) - bitcast<vec3<u32>>(dir) * blockDim) >> vec3<u32>(1u);
    let h = d & vec3<u32>(0x7FFu, 0x3FFu, 0x3FFu);
    return h.x | (h.y << 11u) | (h.z << 21u) | select(0u, 0x80000000u, present);
}

@compute @workgroup_size(32, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let p = paramsIn.tableParams;
    let level = wg.x;
    let lane = lid.x;
    let block = wg.y + paramsIn.sparseBlockIdxOffset;
    if (block >= p.numLocations) {
        return;
    }
    let lp = paramsIn.blockLevel[level];
    let blockDim = lp.blockDimLessOne + 1u;
    let location = locationOf(p, block);
    let own = headIn[p.allocationOffset + block];
    if (lane == 0u) {
        sparseOut[lp.blockLevelOffsetGlobal + block] = encode(own, vec3<i32>(0), blockDim, true);
    }
    var value = 0u;
    if (lane < 4u) {
        value = bitcast<u32>(location[lane]);
    } else if (lane >= 5u) {
        let n = i32(lane) - 5;
        let dir = vec3<i32>(n % 3 - 1, (n / 3) % 3 - 1, n / 9 - 1);
        let neighbor = findBlock(p, vec4<i32>(location.xyz + dir, location.w));
        if (neighbor != 0xFFFFFFFFu) {
            value = encode(headIn[p.allocationOffset + neighbor], dir, blockDim, true);
        } else {
            value = encode(own, vec3<i32>(0), blockDim, false);
        }
    }
    sparseOut[lp.blockLevelOffsetLocal + block * 32u + lane] = value;
}
