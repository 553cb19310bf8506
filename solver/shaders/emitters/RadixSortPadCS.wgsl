// RadixSortPadCS: fills the key slots behind the last key of the last block with all ones, so
// that they sort behind every real key.

#include "RadixSortParams.wgsl"

@group(0) @binding(1) var<storage, read_write> keyOut: array<u32>;

@compute @workgroup_size(1024, 1, 1)
fn main(@builtin(local_invocation_index) t: u32) {
    let idx = 1024u * (paramsIn.gridDim - 1u) + t;
    if (idx >= paramsIn.numKeys) {
        keyOut[idx] = 0xFFFFFFFFu;
    }
}
