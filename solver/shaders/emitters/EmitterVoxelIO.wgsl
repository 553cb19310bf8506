// EmitterVoxelIO: reading and writing one voxel of an emit kernel. The including kernel
// declares valueIn and valueOut.

// The voxel's current value through the block's neighbour table; an unmapped texel reads 0.
fn emLoadVoxel(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<f32> {
    let ri = FlowLocalVirtualToReal(p, block, t);
    if (ri.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureLoad(valueIn, ri.xyz, 0);
}

// Only the voxel's own texel is written; halo copies keep what advection left.
fn emStoreVoxel(p: FlowSparseLevelParams, vidx: vec3<i32>, layerAndLevel: i32, value: vec4<f32>) {
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(vidx, layerAndLevel));
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, value);
    }
}

// The block's own table word. The texel it gives a cell is the one both lookups above give: the
// local table's centre word and the global word of the block's location are built from the same
// allocation of the same first match in the location hash.
fn emOwnWord(p: FlowSparseLevelParams, block: u32) -> u32 {
    return gTable[p.blockLevelOffsetLocal + FlowSingleToIdx(block)];
}

fn emLoadOwn(own: vec4<i32>) -> vec4<f32> {
    if (own.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureLoad(valueIn, own.xyz, 0);
}

fn emStoreOwn(own: vec4<i32>, value: vec4<f32>) {
    if (own.w != 0) {
        textureStore(valueOut, own.xyz, value);
    }
}
