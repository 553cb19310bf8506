// EmitterBlockTexel: the voxel's own texel in a block kernel, found through the block's location
// (x of the result < 0 and w 0 when the block index is past the level's blocks or the lookup
// fails). Halo copies kept by neighbouring blocks are not part of it.

fn emOwnTexel(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<i32> {
    let l = FlowBlockIdxToLocation(p, block);
    if (!l.valid) {
        return vec4<i32>(-1, 0, 0, 0);
    }
    let vidx = vec4<i32>((l.location.xyz << p.blockDimBits) + t, l.location.w);
    return FlowGlobalVirtualToReal(p, vidx);
}
