// SparseInplaceRescale4bCS: in-place rescale, pass 2: even cells from the scratch into the texture.
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"

@group(0) @binding(3) var scratchIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || blockIdx >= p.numLocations || SparseLayerBindingUnused()) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    if (((t.x ^ t.y ^ t.z) & 1) == 0) {
        SparseLocalWrite(p, blockIdx, t, textureLoad(scratchIn, SparseScratchPosition(t, wg.y), 0));
    }
}
