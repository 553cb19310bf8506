// RadixSortScan: the workgroup scan of four counts per thread (256 threads) and the stable
// one-bit split of 1024 keys and values held in workgroup memory.

var<workgroup> sScanA: array<u32, 256>;
var<workgroup> sScanB: array<u32, 256>;
var<workgroup> sKeys: array<u32, 1024>;
var<workgroup> sVals: array<u32, 1024>;

struct RadixScanResult {
    inclusive: vec4<u32>, // per count, inclusive over the workgroup in thread order
    total: u32,
}

fn radixScanAt(a: u32, back: u32, useA: bool) -> u32 {
    if (a < back) {
        return 0u;
    }
    if (useA) {
        return sScanA[a - back];
    }
    return sScanB[a - back];
}

// Must be called by all 256 threads.
fn radixBlockScan(t: u32, count: vec4<u32>) -> RadixScanResult {
    let own = count.x + count.y + count.z + count.w;
    workgroupBarrier();
    sScanA[t] = own;
    workgroupBarrier();
    sScanB[t] = sScanA[t] + radixScanAt(t, 1u, true) + radixScanAt(t, 2u, true) + radixScanAt(t, 3u, true);
    workgroupBarrier();
    sScanA[t] = sScanB[t] + radixScanAt(t, 4u, false) + radixScanAt(t, 8u, false) + radixScanAt(t, 12u, false);
    workgroupBarrier();
    sScanB[t] = sScanA[t] + radixScanAt(t, 16u, true) + radixScanAt(t, 32u, true) + radixScanAt(t, 48u, true);
    workgroupBarrier();
    let w = sScanB[t] + radixScanAt(t, 64u, false) + radixScanAt(t, 128u, false) + radixScanAt(t, 192u, false);
    var r: RadixScanResult;
    r.total = sScanB[63] + sScanB[127] + sScanB[191] + sScanB[255];
    let z = w - count.w;
    let y = z - count.z;
    let x = y - count.y;
    r.inclusive = vec4<u32>(x, y, z, w);
    return r;
}

// Stable split on one bit: keys with the bit clear first, both groups in input order. Thread t
// holds slots 4t .. 4t + 3 before and after; workgroup memory keeps the result until the next call.
fn radixSplit(t: u32, bit: u32, keys: ptr<function, vec4<u32>>, vals: ptr<function, vec4<u32>>) {
    let k = *keys;
    let v = *vals;
    let pred = vec4<u32>(1u - ((k.x >> bit) & 1u), 1u - ((k.y >> bit) & 1u), 1u - ((k.z >> bit) & 1u),
                         1u - ((k.w >> bit) & 1u));
    let scan = radixBlockScan(t, pred);
    for (var i = 0u; i < 4u; i++) {
        var slot = 4u * t + i - scan.inclusive[i] + scan.total;
        if (pred[i] == 1u) {
            slot = scan.inclusive[i] - 1u;
        }
        sKeys[slot] = k[i];
        sVals[slot] = v[i];
    }
    workgroupBarrier();
    *keys = vec4<u32>(sKeys[4u * t], sKeys[4u * t + 1u], sKeys[4u * t + 2u], sKeys[4u * t + 3u]);
    *vals = vec4<u32>(sVals[4u * t], sVals[4u * t + 1u], sVals[4u * t + 2u], sVals[4u * t + 3u]);
    workgroupBarrier();
}
