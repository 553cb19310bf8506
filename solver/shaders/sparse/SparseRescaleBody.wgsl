// SparseRescaleBody: writes every active block from the old texture, resampled linearly through
// the old table. The including shader declares `valueOut` at binding 6 with its storage format.

@group(0) @binding(4) var samplerIn: sampler;
@group(0) @binding(5) var oldTexIn: texture_3d<f32>;

fn SparseOldReadLinear(pos: vec3<f32>, w: i32) -> vec4<f32> {
    let po = paramsIn.tableParamsOld;
    let cell = floor(pos);
    let r = SparseOldGlobalVirtualToReal(po, vec4<i32>(vec3<i32>(cell), w));
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureSampleLevel(oldTexIn, samplerIn, (vec3<f32>(r.xyz) + pos - cell) * po.dimInv, 0.0);
}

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
        value = SparseOldReadLinear(SparseRescaleOldPosition(layer, vidx.xyz), vidx.w);
    }
    SparseLocalWrite(p, blockIdx, threadIdx, value);
}
