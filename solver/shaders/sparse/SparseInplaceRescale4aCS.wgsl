// SparseInplaceRescale4aCS: in-place rescale, pass 1: unfiltered old values of the even cells
// into the scratch.
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"
#include "SparseOldTable.wgsl"

@group(0) @binding(4) var texIn: texture_3d<f32>;
@group(0) @binding(5) var scratchOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || blockIdx >= p.numLocations) {
        return;
    }
    let threadIdx = FlowComputeThreadIdx(p, gid.x);
    let vidx = FlowRealToVirtual(p, blockIdx, threadIdx).vidx;
    let layer = SparseRescaleLayer(blockIdx);
    var value = vec4<f32>(0.0);
    if (layer.shouldClear == 0u) {
        var v = FlowFloor_i(SparseRescaleOldPosition(layer, vidx.xyz));
        if (((v.x ^ v.y ^ v.z) & 1) == 0) {
            v.x = v.x ^ 1;
        }
        let r = SparseOldGlobalVirtualToReal(paramsIn.tableParamsOld, vec4<i32>(v, vidx.w));
        if (r.w != 0) {
            value = textureLoad(texIn, r.xyz, 0);
        }
    }
    textureStore(scratchOut, SparseScratchPosition(threadIdx, wg.y), value);
}
