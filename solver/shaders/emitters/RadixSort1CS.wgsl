// RadixSort1CS: the 16-bucket histogram of one digit per block, written twice: bucket-major
// into the global half of the counters and block-major into the local half.

#include "RadixSortParams.wgsl"

@group(0) @binding(1) var<storage, read> keyIn: array<u32>;
@group(0) @binding(2) var<storage, read_write> counters: array<u32>;

// 8-bit lanes for the first two reductions, then 16-bit lanes in two sets of eight buckets.
var<workgroup> sCount8: array<vec4<u32>, 256>;
var<workgroup> sCount16: array<vec4<u32>, 32>;

fn countDigit(c: ptr<function, vec4<u32>>, d: u32) {
    if (d < 8u) {
        (*c)[d / 2u] += 1u << (16u * (d % 2u));
    } else {
        (*c)[(d - 8u) / 2u] += 1u << (8u + 16u * ((d - 8u) % 2u));
    }
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    let block = wg.y + paramsIn.blockIdxOffset;
    let base = 4u * (256u * block + t);
    var c = vec4<u32>(0u);
    for (var i = 0u; i < 4u; i++) {
        countDigit(&c, (keyIn[base + i] >> paramsIn.passStart) & paramsIn.passMask);
    }
    sCount8[t] = c;
    workgroupBarrier();
    if (t < 64u) {
        sCount8[t] = sCount8[t] + sCount8[t + 64u] + sCount8[t + 128u] + sCount8[t + 192u];
    }
    workgroupBarrier();
    if (t < 16u) {
        var lo = vec4<u32>(0u);
        var hi = vec4<u32>(0u);
        for (var j = 0u; j < 4u; j++) {
            let v = sCount8[t + 16u * j];
            lo += v & vec4<u32>(0x00FF00FFu);
            hi += (v & vec4<u32>(0xFF00FF00u)) >> vec4<u32>(8u);
        }
        sCount16[t] = lo;
        sCount16[16u + t] = hi;
    }
    workgroupBarrier();
    let s = t / 128u;
    let l = t % 128u;
    if (l < 4u) {
        sCount16[16u * s + l] = sCount16[16u * s + l] + sCount16[16u * s + l + 4u] + sCount16[16u * s + l + 8u] +
                                sCount16[16u * s + l + 12u];
    }
    workgroupBarrier();
    if (l == 0u) {
        let v = sCount16[16u * s] + sCount16[16u * s + 1u] + sCount16[16u * s + 2u] + sCount16[16u * s + 3u];
        let numBlocks = paramsIn.gridDim;
        for (var comp = 0u; comp < 4u; comp++) {
            let b0 = 8u * s + 2u * comp;
            let n0 = v[comp] & 0xFFFFu;
            let n1 = v[comp] >> 16u;
            counters[b0 * numBlocks + block] = n0;
            counters[(b0 + 1u) * numBlocks + block] = n1;
            counters[16u * numBlocks + 16u * block + b0] = n0;
            counters[16u * numBlocks + 16u * block + b0 + 1u] = n1;
        }
    }
}
