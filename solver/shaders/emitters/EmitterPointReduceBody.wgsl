// EmitterPointReduceBody: one level of the sum reduction. Each workgroup sums the entries of the
// level below that share the key of its first entry. The including kernel binds the level below
// (sumsIn, weightIn, keysIn), the level it writes (sumsOut, weightOut, keysOut; goal and rate
// interleaved per entry) and defines epInputCount() and epBatchOffset().

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(local_invocation_id) lid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    if (wg.y == 0xFFFFFFFFu) {
        weightOut[0] = f32(gSubStepParams.subStepIdx);
    }
    let count = epInputCount();
    let group = wg.x + epBatchOffset();
    let i = (group << 7u) + lid.x;
    var reference = kEmptyKey;
    if ((group << 7u) < count) {
        reference = keysIn[group << 7u];
    }
    var s = epZero();
    if (i < count && all(keysIn[i] == reference)) {
        s = EpSums(sumsIn[2u * i], sumsIn[2u * i + 1u], weightIn[i]);
    }
    let sum = epTreeSum(lid.x, s);
    if (lid.x == 0u) {
        sumsOut[2u * group] = sum.goal;
        sumsOut[2u * group + 1u] = sum.couple;
        weightOut[group] = sum.weight;
        keysOut[group] = reference;
    }
}
