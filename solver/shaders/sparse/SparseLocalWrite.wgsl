// SparseLocalWrite: writes a cell and, on the block's faces, edges and corners, the matching
// apron texels (the neighbour's brick when present, else zero into the block's own apron).
// The including shader declares the storage texture `valueOut`.

fn SparseNeighborOffset(n: vec3<i32>, i: i32) -> vec4<i32> {
    let b = vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    // Offsets along an axis the cell does not touch would repeat another write.
    let skip = any((b != vec3<i32>(0)) & (n == vec3<i32>(0)));
    return vec4<i32>(n * b, select(1, 0, skip));
}

fn SparseLocalWrite(p: FlowSparseLevelParams, block: u32, t: vec3<i32>, value: vec4<f32>) {
    let n = FlowLocalComputeNeighbor(p, t);
    for (var i = 0; i < 8; i++) {
        let o = SparseNeighborOffset(n, i);
        if (o.w == 0) {
            continue;
        }
        let w = FlowLocalWriteNeighborIdx(p, o.x, o.y, o.z, block, t);
        textureStore(valueOut, w.xyz, select(vec4<f32>(0.0), value, w.valid));
    }
}
