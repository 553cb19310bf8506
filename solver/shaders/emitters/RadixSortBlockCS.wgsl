// RadixSortBlockCS: sorts one block of 1024 keys and values on all key bits in one workgroup.

#include "RadixSortParams.wgsl"
#include "RadixSortScan.wgsl"

@group(0) @binding(1) var<storage, read> keyIn: array<u32>;
@group(0) @binding(2) var<storage, read> valIn: array<u32>;
@group(0) @binding(3) var<storage, read_write> keyOut: array<u32>;
@group(0) @binding(4) var<storage, read_write> valOut: array<u32>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    let base = 4u * (256u * (wg.y + paramsIn.blockIdxOffset) + t);
    var keys = vec4<u32>(keyIn[base], keyIn[base + 1u], keyIn[base + 2u], keyIn[base + 3u]);
    var vals = vec4<u32>(valIn[base], valIn[base + 1u], valIn[base + 2u], valIn[base + 3u]);
    for (var bit = 0u; bit < paramsIn.numKeyBits; bit++) {
        radixSplit(t, bit, &keys, &vals);
    }
    for (var i = 0u; i < 4u; i++) {
        keyOut[base + i] = keys[i];
        valOut[base + i] = vals[i];
    }
}
