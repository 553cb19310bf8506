// SparseClearNewBody: zeroes the newly allocated blocks of a level and their aprons.
// The including shader declares `valueOut` at binding 2 with its storage format.

struct SparseClearNewParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    tableParams: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> paramsIn: SparseClearNewParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let k = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || k >= p.numNewLocations) {
        return;
    }
    let threadIdx = FlowComputeThreadIdx(p, gid.x);
    let blockIdx = FlowNewListIdxToBlockIdx(p, k);
    let readIdx = FlowSingleVirtualToReal(p, blockIdx, threadIdx).xyz;
    let n = FlowLocalComputeNeighbor(p, threadIdx);
    for (var i = 0; i < 8; i++) {
        let o = SparseNeighborOffset(n, i);
        if (o.w != 0) {
            textureStore(valueOut, readIdx + o.xyz, vec4<f32>(0.0));
        }
    }
}
