// SparseClearLayersBody: zeroes the blocks of layers marked to clear on a block-size change.
// The including shader declares `valueOut` at binding 3 with its storage format.

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || blockIdx >= p.numLocations) {
        return;
    }
    if (SparseRescaleLayer(blockIdx).shouldClear != 0u) {
        SparseLocalWrite(p, blockIdx, FlowComputeThreadIdx(p, gid.x), vec4<f32>(0.0));
    }
}
