// EmitterPointReduce2CS: sums runs of level-1 entries into level-2 entries, 128 to one.

#include "FlowSparseLevelParams.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> sumsIn: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> weightIn: array<f32>;
@group(0) @binding(4) var<storage, read> keysIn: array<vec2<u32>>;
@group(0) @binding(5) var<storage, read_write> sumsOut: array<vec4<f32>>;
@group(0) @binding(6) var<storage, read_write> weightOut: array<f32>;
@group(0) @binding(7) var<storage, read_write> keysOut: array<vec2<u32>>;

#include "EmitterPointSums.wgsl"

fn epInputCount() -> u32 {
    return gParams.reduceCount1;
}

fn epBatchOffset() -> u32 {
    return gParams.reduce2BlockIdxOffset;
}

#include "EmitterPointReduceBody.wgsl"
