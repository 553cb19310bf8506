// SparseNanoVdbComputeStats1CS: statistics of tree level 1; no effect in this system (no
// dispatch reaches the one invocation that would write).
#include "SparseNanoVdbParams.wgsl"

@group(0) @binding(2) var<storage, read_write> nanovdbInOut: array<u32>;

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    if (gid.x == 0xFFFFFFFFu) {
        nanovdbInOut[0] = 0u * (paramsIn.blockIdxOffset1 + cacheIn[0]);
    }
}
