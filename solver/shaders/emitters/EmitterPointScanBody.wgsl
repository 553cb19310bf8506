// EmitterPointScanBody: the segmented suffix scan of one level of sums, plus the carry of the
// next level's scanned sums when a run continues into the following workgroup. The including
// kernel binds the level's sums (sumsIn, weightIn, keysIn), the next level's keys and scanned
// sums (nextKeysIn, nextScanIn; weight nextScanWeightIn), the output (scanSumsOut,
// scanWeightOut), and defines epCount(), epNextCount() and epBatchOffset().

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    if (gid.y == 0xFFFFFFFFu) {
        scanWeightOut[0] = f32(gSubStepParams.subStepIdx);
    }
    let count = epCount();
    let i = gid.x + (epBatchOffset() << 7u);
    var s = epZero();
    var key = kEmptyKey;
    if (i < count) {
        s = EpSums(sumsIn[2u * i], sumsIn[2u * i + 1u], weightIn[i]);
        key = keysIn[i];
    }
    s = epSegmentedSuffixScan(lid.x, s, key);
    let k = (i >> 7u) + 1u;
    if (k < epNextCount() && all(nextKeysIn[k] == key)) {
        s = epAdd(s, EpSums(nextScanIn[2u * k], nextScanIn[2u * k + 1u], nextScanWeightIn[k]));
    }
    if (i < count) {
        scanSumsOut[2u * i] = s.goal;
        scanSumsOut[2u * i + 1u] = s.couple;
        scanWeightOut[i] = s.weight;
    }
}
