// SparseOldTable: lookups in the table of the previous layout, bound as `gTableOld`.

@group(0) @binding(3) var<storage, read> gTableOld: array<u32>;

fn SparseOldLocationToBlockIdx(p: FlowSparseLevelParams, loc: vec4<i32>) -> u32 {
    let m = bitcast<vec3<u32>>(loc.xyz) & p.tableDimLessOne;
    let bucket = m.x | (m.y << p.tableDimBits_x) | (m.z << p.tableDimBits_xy);
    let begin = gTableOld[2u * bucket];
    let end = gTableOld[2u * bucket + 1u];
    for (var b = begin; b < end; b++) {
        let o = p.locationOffset + 4u * b;
        let l = bitcast<vec4<i32>>(vec4<u32>(gTableOld[o], gTableOld[o + 1u], gTableOld[o + 2u], gTableOld[o + 3u]));
        if (all(l == loc)) {
            return b;
        }
    }
    return 0xFFFFFFFFu;
}

// (texel, valid) of old virtual cell vidx.
fn SparseOldGlobalVirtualToReal(p: FlowSparseLevelParams, vidx: vec4<i32>) -> vec4<i32> {
    let block = SparseOldLocationToBlockIdx(p, vec4<i32>(vidx.xyz >> p.blockDimBits, vidx.w));
    var v = 0u;
    if (block != 0xFFFFFFFFu) {
        v = gTableOld[p.blockLevelOffsetGlobal + block];
    }
    return FlowTableValueToIndexRead(vidx.xyz & vec3<i32>(p.blockDimLessOne), v);
}
