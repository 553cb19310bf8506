// EmitterNanoVdb2CS: copies the voxels that EmitterNanoVdbCS blended from the batch's temporary
// texture into the simulation texture; the second dispatch keeps reads and writes of the
// simulation texture in separate passes.

#include "FlowShader.wgsl"
#include "EmitterNanoVdbParams.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterNanoVdbCS_Params;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueTempIn: texture_3d<f32>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let v = emNanoVdbVoxel(paramsIn, gid.x, wg.y);
    if (!v.inside) {
        return;
    }
    let p = paramsIn.table;
    let l = FlowBlockIdxToLocation(p, v.block);
    if (!l.valid) {
        return;
    }
    let value = textureLoad(valueTempIn, emNanoVdbTempTexel(p, v.t, wg.y), 0);
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(v.vidx, l.location.w));
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, value);
    }
}
