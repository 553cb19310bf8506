// RadixSort2CS: workgroup 0 scans the global counters (exclusive, over all buckets and blocks);
// workgroup 1 scans each block's 16 local counters (exclusive, within the block).

#include "RadixSortParams.wgsl"
#include "RadixSortScan.wgsl"

@group(0) @binding(1) var<storage, read> countersIn: array<u32>;
@group(0) @binding(2) var<storage, read_write> countersOut: array<u32>;

fn loadCount(i: u32, end: u32) -> u32 {
    if (i < end) {
        return countersIn[i];
    }
    return 0u;
}

fn scanGlobal(t: u32) {
    let n = paramsIn.numCounters;
    let chunks = (n / 4u + 255u) / 256u;
    var running = 0u;
    for (var chunk = 0u; chunk < chunks; chunk++) {
        let base = 1024u * chunk + 4u * t;
        let c = vec4<u32>(loadCount(base, n), loadCount(base + 1u, n), loadCount(base + 2u, n), loadCount(base + 3u, n));
        let r = radixBlockScan(t, c);
        for (var i = 0u; i < 4u; i++) {
            if (base + i < n) {
                countersOut[base + i] = running + r.inclusive[i] - c[i];
            }
        }
        running += r.total;
        workgroupBarrier();
    }
}

var<workgroup> sRun: array<u32, 256>;

fn scanLocal(t: u32) {
    let n = paramsIn.numCounters;
    let chunks = (n / 4u + 255u) / 256u;
    for (var chunk = 0u; chunk < chunks; chunk++) {
        let base = 1024u * chunk + 4u * t;
        let c = vec4<u32>(loadCount(n + base, 2u * n), loadCount(n + base + 1u, 2u * n),
                          loadCount(n + base + 2u, 2u * n), loadCount(n + base + 3u, 2u * n));
        sRun[t] = c.x + c.y + c.z + c.w;
        workgroupBarrier();
        // The totals of the earlier threads of this run of 16 entries (four threads).
        let first = t & ~3u;
        var offset = 0u;
        for (var j = first; j < t; j++) {
            offset += sRun[j];
        }
        let e = vec4<u32>(offset, offset + c.x, offset + c.x + c.y, offset + c.x + c.y + c.z);
        for (var i = 0u; i < 4u; i++) {
            if (base + i < n) {
                countersOut[n + base + i] = e[i];
            }
        }
        workgroupBarrier();
    }
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_index) t: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    if (wg.y == 0u) {
        scanGlobal(t);
    } else {
        scanLocal(t);
    }
}
