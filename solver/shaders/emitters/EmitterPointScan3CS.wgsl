// EmitterPointScan3CS: one workgroup walks the level-3 entries in tiles of 128 from the last
// to the first; each entry ends with the sum of its run from itself to the end of the list.

#include "FlowSparseLevelParams.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> sumsIn: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> weightIn: array<f32>;
@group(0) @binding(4) var<storage, read> keysIn: array<vec2<u32>>;
@group(0) @binding(5) var<storage, read_write> scanSumsOut: array<vec4<f32>>;
@group(0) @binding(6) var<storage, read_write> scanWeightOut: array<f32>;

#include "EmitterPointSums.wgsl"

var<workgroup> epRunning: EpSums;
var<workgroup> epRunningKey: vec2<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(local_invocation_id) lid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    if (wg.y == 0xFFFFFFFFu) {
        scanWeightOut[0] = f32(gSubStepParams.subStepIdx);
    }
    let count = gParams.reduceCount3;
    if (lid.x == 0u) {
        epRunning = epZero();
        epRunningKey = kEmptyKey;
    }
    workgroupBarrier();
    let tiles = (count + 127u) / 128u;
    for (var k = 0u; k < tiles; k++) {
        let i = (tiles - 1u - k) * 128u + lid.x;
        var s = epZero();
        var key = kEmptyKey;
        if (i < count) {
            s = EpSums(sumsIn[2u * i], sumsIn[2u * i + 1u], weightIn[i]);
            key = keysIn[i];
        }
        s = epSegmentedSuffixScan(lid.x, s, key);
        if (all(key == epRunningKey)) {
            s = epAdd(s, epRunning);
        }
        if (i < count) {
            scanSumsOut[2u * i] = s.goal;
            scanSumsOut[2u * i + 1u] = s.couple;
            scanWeightOut[i] = s.weight;
        }
        workgroupBarrier();
        if (lid.x == 0u) {
            epRunning = s;
            epRunningKey = key;
        }
        workgroupBarrier();
    }
}
