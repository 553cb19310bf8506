// EmitterMeshBlock: the block of a workgroup row of the closest and apply passes: an index into
// the emitter's location range, or a block index of the level. The including kernel declares
// paramsIn and gTable.

struct MeshBlock {
    valid: bool,
    block: u32,
    location: vec4<i32>,
}

fn meshBlockOf(row: u32) -> MeshBlock {
    let p = paramsIn.table;
    let b = row + paramsIn.blockIdxOffset;
    var r: MeshBlock;
    if (paramsIn.dispatchBoundsLocations != 0u) {
        let e = paramsIn.locationExtent;
        let off = paramsIn.locationOffset;
        r.location = vec4<i32>(i32(b % e.x) + off.x, i32((b / e.x) % e.y) + off.y, i32(b / (e.x * e.y)) + off.z, off.w);
        r.block = FlowLocationToBlockIdx(p, r.location);
        r.valid = r.block < p.numLocations;
        return r;
    }
    let l = FlowBlockIdxToLocation(p, b);
    r.valid = l.valid && l.location.w == paramsIn.layerAndLevel;
    r.block = b;
    r.location = l.location;
    return r;
}
