// RadixSort3CS: sorts each block on the pass's digit, then scatters every key and value to its
// bucket's global offset plus its rank among the block's keys of that digit.

#include "RadixSortParams.wgsl"
#include "RadixSortScan.wgsl"

@group(0) @binding(1) var<storage, read> keyIn: array<u32>;
@group(0) @binding(2) var<storage, read> valIn: array<u32>;
@group(0) @binding(3) var<storage, read> counters: array<u32>;
@group(0) @binding(4) var<storage, read_write> keyOut: array<u32>;
@group(0) @binding(5) var<storage, read_write> valOut: array<u32>;

var<workgroup> sGlobal: array<u32, 16>;
var<workgroup> sLocal: array<u32, 16>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    let block = wg.y + paramsIn.blockIdxOffset;
    let numBlocks = paramsIn.gridDim;
    if (t < 16u) {
        sGlobal[t] = counters[t * numBlocks + block];
        sLocal[t] = counters[t + 16u * (numBlocks + block)];
    }
    let base = 4u * (256u * block + t);
    var keys = vec4<u32>(keyIn[base], keyIn[base + 1u], keyIn[base + 2u], keyIn[base + 3u]);
    var vals = vec4<u32>(valIn[base], valIn[base + 1u], valIn[base + 2u], valIn[base + 3u]);
    for (var bit = paramsIn.passStart; bit < paramsIn.passStart + paramsIn.passNumBits; bit++) {
        radixSplit(t, bit, &keys, &vals);
    }
    workgroupBarrier();
    for (var j = 0u; j < 4u; j++) {
        let s = t + 256u * j;
        let key = sKeys[s];
        let d = (key >> paramsIn.passStart) & paramsIn.passMask;
        let dst = s - sLocal[d] + sGlobal[d];
        keyOut[dst] = key;
        valOut[dst] = sVals[s];
    }
}
