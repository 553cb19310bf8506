// EmitterPoint2CS: between the two sorts. The voxel-sorted keys become block indices (the next
// sort key), and each sample's packed voxel key moves to keyLow, found by its sample number.

#include "FlowSparseLevelParams.wgsl"
#include "EmitterPointParams.wgsl"

@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var<storage, read_write> keyInOut: array<u32>;
@group(0) @binding(5) var<storage, read_write> valInOut: array<u32>;
@group(0) @binding(6) var<storage, read_write> keyLowInOut: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    // The substep record, table and array buffer stay in the layout the operator binds.
    if (gid.y == 0xFFFFFFFFu) {
        keyLowInOut[0] = gSubStepParams.subStepIdx + gTable[0] + arrayValuesIn[0];
    }
    let j = gid.x + (gParams.pointBlockIdxOffset << 7u);
    if (j >= gParams.range_positions.y * gParams.voxelsPerPoint) {
        return;
    }
    let sample = valInOut[j];
    let block = keyLowInOut[sample];
    let packed = keyInOut[j];
    keyInOut[j] = block;
    keyLowInOut[sample] = packed;
}
