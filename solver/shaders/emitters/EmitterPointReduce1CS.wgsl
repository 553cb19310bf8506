// EmitterPointReduce1CS: one workgroup per 128 sorted samples sums the contributions of the
// samples that share the key of the group's first sample, i.e. the leading part of its run.

#include "FlowShader.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var<storage, read> keyLowIn: array<u32>;
@group(0) @binding(5) var<storage, read> keyIn: array<u32>;
@group(0) @binding(6) var<storage, read> valIn: array<u32>;
@group(0) @binding(7) var<storage, read_write> reduceTargetCouple1Out: array<vec4<f32>>;
@group(0) @binding(8) var<storage, read_write> reduceWeight1Out: array<f32>;
@group(0) @binding(9) var<storage, read_write> key1Out: array<vec2<u32>>;

#include "EmitterPointSums.wgsl"
#include "EmitterPointSample.wgsl"

fn epSampleKey(j: u32, samples: u32) -> vec2<u32> {
    if (j >= samples) {
        return kEmptyKey;
    }
    return vec2<u32>(keyIn[j], keyLowIn[valIn[j]] & kThreadIdxMask);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(local_invocation_id) lid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    if (wg.y == 0xFFFFFFFFu) {
        reduceWeight1Out[0] = f32(gSubStepParams.subStepIdx + gTable[0]);
    }
    let P = gParams.voxelsPerPoint;
    let samples = gParams.range_positions.y * P;
    let group = wg.x + gParams.pointBlockIdxOffset;
    let j = (group << 7u) + lid.x;
    let reference = epSampleKey(group << 7u, samples);
    var s = epZero();
    if (j < samples && all(epSampleKey(j, samples) == reference)) {
        let sample = valIn[j];
        s = epContribution(sample / P, keyLowIn[sample]);
    }
    let sum = epTreeSum(lid.x, s);
    if (lid.x == 0u) {
        reduceTargetCouple1Out[2u * group] = sum.goal;
        reduceTargetCouple1Out[2u * group + 1u] = sum.couple;
        reduceWeight1Out[group] = sum.weight;
        key1Out[group] = reference;
    }
}
