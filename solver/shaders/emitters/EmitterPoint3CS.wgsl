// EmitterPoint3CS: the first sorted sample of each run combines the whole run (its workgroup's
// scan plus the carried sums of the following groups) into one weighted mean goal and rate,
// relaxes the voxel toward it in two half steps and marks the voxel's weight 1.

#include "FlowShader.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var<storage, read> oldValueIn: array<vec4<f32>>;
@group(0) @binding(5) var<storage, read> keyLowIn: array<u32>;
@group(0) @binding(6) var<storage, read> keyIn: array<u32>;
@group(0) @binding(7) var<storage, read> valIn: array<u32>;
@group(0) @binding(8) var<storage, read> scanTargetCouple1In: array<vec4<f32>>;
@group(0) @binding(9) var<storage, read> scanWeight1In: array<f32>;
@group(0) @binding(10) var<storage, read> key1In: array<vec2<u32>>;
@group(0) @binding(11) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(12) var voxelWeightOut: texture_storage_3d<r32float, write>;

#include "EmitterPointSums.wgsl"
#include "EmitterPointSample.wgsl"

fn epSortedKey(j: u32) -> vec2<u32> {
    return vec2<u32>(keyIn[j], keyLowIn[valIn[j]] & kThreadIdxMask);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    if (gid.y == 0xFFFFFFFFu) {
        textureStore(voxelWeightOut, vec3<i32>(0), vec4<f32>(f32(gSubStepParams.subStepIdx)));
    }
    let P = gParams.voxelsPerPoint;
    let samples = gParams.range_positions.y * P;
    let j = gid.x + (gParams.pointBlockIdxOffset << 7u);
    var s = epZero();
    var key = kEmptyKey;
    var sample = 0u;
    if (j < samples) {
        sample = valIn[j];
        key = epSortedKey(j);
        s = epContribution(sample / P, keyLowIn[sample]);
    }
    s = epSegmentedSuffixScan(lid.x, s, key);
    let k = (j >> 7u) + 1u;
    if (k < gParams.reduceCount1 && all(key1In[k] == key)) {
        s = epAdd(s, EpSums(scanTargetCouple1In[2u * k], scanTargetCouple1In[2u * k + 1u], scanWeight1In[k]));
    }

    // Only the run's first entry writes; unallocated voxels never do.
    if (j >= samples || key.x == 0xFFFFFFFFu || (j > 0u && all(epSortedKey(j - 1u) == key)) || !(s.weight > 0.0)) {
        return;
    }
    let table = gParams.table;
    let location = FlowBlockIdxToLocation(table, key.x);
    if (!location.valid) {
        return;
    }
    let goal = s.goal / s.weight;
    let rate = s.couple / s.weight;
    let r = clamp(gParams.deltaTime * rate, vec4<f32>(0.0), vec4<f32>(1.0));
    var v = oldValueIn[sample];
    v = v + r * (goal - v);
    v = v + r * (goal - v);
    let t = FlowComputeThreadIdx(table, key.y);
    let wi = FlowGlobalVirtualToReal(table, vec4<i32>((location.location.xyz << table.blockDimBits) + t, location.location.w));
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, v);
        textureStore(voxelWeightOut, wi.xyz, vec4<f32>(1.0));
    }
}
