// EmitterMeshBounds3CS: one box per 256 consecutive level-3 boxes.

#include "EmitterMeshParams.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterMeshCS_Params;
@group(0) @binding(1) var<storage, read> bounds3In: array<vec4<u32>>;
@group(0) @binding(2) var<storage, read_write> bounds4Out: array<vec4<u32>>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_index) lt: u32) {
    let g = gid.x + 256u * paramsIn.faceBlockIdx3Offset;
    var box = meshEmptyBox(paramsIn);
    if (g < paramsIn.face3Count) {
        box = meshLoadBox(bounds3In[2u * g], bounds3In[2u * g + 1u]);
    }
    let r = meshReduceBoxes(lt, box);
    if (lt == 0u) {
        let e = g / 256u;
        bounds4Out[2u * e] = bitcast<vec4<u32>>(r.lo);
        bounds4Out[2u * e + 1u] = bitcast<vec4<u32>>(r.hi);
    }
}
