// EmitterPointScan2CS: scans the level-2 sums within each workgroup and carries in the scanned
// level-3 sums of the following workgroups where a run continues there.
//
// The next level's scanned target and rate share one buffer (interleaved per entry), as do the
// level's own sums and its output: eight storage buffers, within the device's ten per stage.

#include "FlowSparseLevelParams.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> sumsIn: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> weightIn: array<f32>;
@group(0) @binding(4) var<storage, read> keysIn: array<vec2<u32>>;
@group(0) @binding(5) var<storage, read> nextScanIn: array<vec4<f32>>;
@group(0) @binding(6) var<storage, read> nextScanWeightIn: array<f32>;
@group(0) @binding(7) var<storage, read> nextKeysIn: array<vec2<u32>>;
@group(0) @binding(8) var<storage, read_write> scanSumsOut: array<vec4<f32>>;
@group(0) @binding(9) var<storage, read_write> scanWeightOut: array<f32>;

#include "EmitterPointSums.wgsl"

fn epCount() -> u32 {
    return gParams.reduceCount2;
}

fn epNextCount() -> u32 {
    return gParams.reduceCount3;
}

fn epBatchOffset() -> u32 {
    return gParams.reduce3BlockIdxOffset;
}

#include "EmitterPointScanBody.wgsl"
