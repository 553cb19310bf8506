// custom_raymarch_summary: entry point "blockSummary", one workgroup per block, run before the
// march. It writes 1 for a block when anything a sample taken in it can reach is not zero in
// temperature, emitter index or smoke: its texels with their apron in the atlas (what a filtered
// sample reaches) and the one-voxel shell of neighbouring voxels in the grid (what a trilinear
// sample reaches). A block left at 0 reads as zero wherever a ray samples it, so the march may
// pass over it without changing a pixel.

const kSummaryThreads: u32 = 128u;

var<workgroup> sBlockHolds: atomic<u32>;

// NaN counts as something.
fn texelHolds(c: vec4<f32>) -> bool {
    return !(c.x == 0.0 && c.z == 0.0 && c.w == 0.0);
}

@compute @workgroup_size(128, 1, 1)
fn blockSummary(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3<u32>,
                @builtin(num_workgroups) groups: vec3<u32>) {
    let block = wg.y * groups.x + wg.x;
    if (block >= levelParams.numLocations) {
        return;
    }
    if (li == 0u) {
        atomicStore(&sBlockHolds, 0u);
    }
    workgroupBarrier();

    let loc = FlowBlockIdxToLocation(levelParams, block).location;
    let word = gTable[levelParams.blockLevelOffsetGlobal + block];
    let origin = loc.xyz << levelParams.blockDimBits;
    let first = FlowTableValueToTexel(vec3<i32>(0), word);
    let dim = vec3<i32>(levelParams.blockDimLessOne) + vec3<i32>(1);
    let side = dim + vec3<i32>(2);
    let count = u32(side.x * side.y * side.z);
    // A block without a valid atlas slot is left to the march as it is.
    var holds = (word >> 31u) == 0u;
    var acc = FlowGlobalAccessorInit();
    for (var i = li; i < count && !holds; i += kSummaryThreads) {
        let q = vec3<i32>(i32(i % u32(side.x)), i32((i / u32(side.x)) % u32(side.y)), i32(i / u32(side.x * side.y)))
            - vec3<i32>(1);
        holds = texelHolds(textureLoad(densityTex, first + q, 0));
        if (!holds && (any(q < vec3<i32>(0)) || any(q >= dim))) {
            let a = FlowGlobalAccessorVirtualToReal(levelParams, vec4<i32>(origin + q, loc.w), acc);
            acc = a.accessor;
            holds = a.readIdx.w != 0 && texelHolds(textureLoad(densityTex, a.readIdx.xyz, 0));
        }
    }
    if (holds) {
        atomicOr(&sBlockHolds, 1u);
    }
    workgroupBarrier();
    if (li == 0u) {
        blockFlags[block] = atomicLoad(&sBlockHolds);
    }
}
