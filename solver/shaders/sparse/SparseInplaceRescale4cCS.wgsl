// SparseInplaceRescale4cCS: in-place rescale, pass 3: every cell takes its even x neighbour's value.
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"

@group(0) @binding(3) var texIn: texture_3d<f32>;
@group(0) @binding(4) var scratchOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let blockIdx = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || blockIdx >= p.numLocations || SparseLayerBindingUnused()) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    var r = t;
    if (((t.x ^ t.y ^ t.z) & 1) != 0) {
        r.x = r.x ^ 1;
    }
    let idx = FlowLocalVirtualToReal(p, blockIdx, r);
    var value = vec4<f32>(0.0);
    if (idx.w != 0) {
        value = textureLoad(texIn, idx.xyz, 0);
    }
    textureStore(scratchOut, SparseScratchPosition(t, wg.y), value);
}
