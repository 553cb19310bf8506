// EmitterPointSums: the per-lane sums of a run (goal, rate, weight) with their (block,
// threadIdx1D) key, the workgroup tree sum of the reduce kernels and the segmented suffix scan
// of the scan kernels. Two banks of 128 entries are used alternately; every lane must reach
// every barrier.

struct EpSums {
    goal: vec4<f32>,
    couple: vec4<f32>,
    weight: f32,
}

var<workgroup> epTarget: array<array<vec4<f32>, 128>, 2>;
var<workgroup> epCouple: array<array<vec4<f32>, 128>, 2>;
var<workgroup> epWeight: array<array<f32, 128>, 2>;
var<workgroup> epKey: array<vec2<u32>, 128>;

fn epZero() -> EpSums {
    return EpSums(vec4<f32>(0.0), vec4<f32>(0.0), 0.0);
}

fn epAdd(a: EpSums, b: EpSums) -> EpSums {
    return EpSums(a.goal + b.goal, a.couple + b.couple, a.weight + b.weight);
}

fn epLoad(bank: u32, lane: u32) -> EpSums {
    return EpSums(epTarget[bank][lane], epCouple[bank][lane], epWeight[bank][lane]);
}

fn epStore(bank: u32, lane: u32, s: EpSums) {
    epTarget[bank][lane] = s.goal;
    epCouple[bank][lane] = s.couple;
    epWeight[bank][lane] = s.weight;
}

// Sum of the workgroup's lanes, valid in lane 0: 128 -> 32 -> 8 -> 2 -> 1.
fn epTreeSum(lane: u32, s: EpSums) -> EpSums {
    epStore(0u, lane, s);
    workgroupBarrier();
    if (lane < 32u) {
        epStore(0u, lane, epAdd(epAdd(epLoad(0u, lane), epLoad(0u, lane + 32u)), epAdd(epLoad(0u, lane + 64u), epLoad(0u, lane + 96u))));
    }
    workgroupBarrier();
    if (lane < 8u) {
        epStore(0u, lane, epAdd(epAdd(epLoad(0u, lane), epLoad(0u, lane + 8u)), epAdd(epLoad(0u, lane + 16u), epLoad(0u, lane + 24u))));
    }
    workgroupBarrier();
    if (lane < 2u) {
        epStore(0u, lane, epAdd(epAdd(epLoad(0u, lane), epLoad(0u, lane + 2u)), epAdd(epLoad(0u, lane + 4u), epLoad(0u, lane + 6u))));
    }
    workgroupBarrier();
    var r = epZero();
    if (lane == 0u) {
        r = epAdd(epLoad(0u, 0u), epLoad(0u, 1u));
    }
    return r;
}

// One scan round: the lane adds the partial sums of the lanes `step`, 2 `step` and 3 `step`
// above (only the first when `count` is 1) that hold the same key.
fn epScanRound(lane: u32, src: u32, step: u32, count: u32) {
    var s = epLoad(src, lane);
    let key = epKey[lane];
    for (var k = 1u; k <= count; k++) {
        let other = lane + k * step;
        if (other < 128u && all(epKey[other] == key)) {
            s = epAdd(s, epLoad(src, other));
        }
    }
    epStore(1u - src, lane, s);
    workgroupBarrier();
}

// Each lane ends with the sum over its own run from itself to the end of the workgroup.
fn epSegmentedSuffixScan(lane: u32, s: EpSums, key: vec2<u32>) -> EpSums {
    epKey[lane] = key;
    epStore(0u, lane, s);
    workgroupBarrier();
    epScanRound(lane, 0u, 1u, 3u);
    epScanRound(lane, 1u, 4u, 3u);
    epScanRound(lane, 0u, 16u, 3u);
    epScanRound(lane, 1u, 64u, 1u);
    return epLoad(0u, lane);
}
