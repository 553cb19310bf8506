// EmitterMeshBounds1CS: one box per 256 faces in their given order.

#include "EmitterMeshParams.wgsl"
#include "EmitterMeshGeometry.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterMeshCS_Params;
@group(0) @binding(1) var<uniform> subStepIn: EmitterMeshCS_SubStepParams;
@group(0) @binding(2) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(3) var<storage, read_write> bounds2Out: array<vec4<u32>>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_index) lt: u32) {
    let g = gid.x + 256u * paramsIn.faceBlockIdx1Offset;
    var box = meshEmptyBox(paramsIn);
    if (g < paramsIn.face1Count) {
        box = meshFaceBox(g);
    }
    let r = meshReduceBoxes(lt, box);
    if (lt == 0u) {
        let e = g / 256u;
        bounds2Out[2u * e] = bitcast<vec4<u32>>(r.lo);
        bounds2Out[2u * e + 1u] = bitcast<vec4<u32>>(r.hi);
    }
}
