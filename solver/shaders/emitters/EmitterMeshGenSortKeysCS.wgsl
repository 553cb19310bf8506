// EmitterMeshGenSortKeysCS: a 30-bit Morton key of each face's box centre within the mesh box,
// and the face index as the value to sort.

#include "EmitterMeshParams.wgsl"
#include "EmitterMeshGeometry.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterMeshCS_Params;
@group(0) @binding(1) var<uniform> subStepIn: EmitterMeshCS_SubStepParams;
@group(0) @binding(2) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(3) var<storage, read> bounds4In: array<vec4<u32>>;
@group(0) @binding(4) var<storage, read_write> sortKeyOut: array<u32>;
@group(0) @binding(5) var<storage, read_write> sortValOut: array<u32>;

fn meshSpread(v: u32) -> u32 {
    var x = v & 1023u;
    x = (x | (x << 16u)) & 0x030000FFu;
    x = (x | (x << 8u)) & 0x0300F00Fu;
    x = (x | (x << 4u)) & 0x030C30C3u;
    x = (x | (x << 2u)) & 0x09249249u;
    return x;
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let g = gid.x + 256u * paramsIn.faceBlockIdx1Offset;
    if (g >= paramsIn.face1Count) {
        return;
    }
    let box = meshFaceBox(g);
    let mesh = meshLoadBox(bounds4In[0], bounds4In[1]);
    var key = 0u;
    // A face without corners has no centre; it sorts first.
    if (all(box.lo.xyz <= box.hi.xyz)) {
        let centre = 0.5 * (box.lo.xyz + box.hi.xyz);
        let extent = mesh.hi.xyz - mesh.lo.xyz;
        // Along an axis of zero extent every face sits in the middle.
        let n = select(vec3<f32>(0.5), (centre - mesh.lo.xyz) / extent, extent > vec3<f32>(0.0));
        let c = vec3<u32>(clamp(round(1023.0 * n), vec3<f32>(0.0), vec3<f32>(1023.0)));
        key = meshSpread(c.x) | (meshSpread(c.y) << 1u) | (meshSpread(c.z) << 2u);
    }
    sortKeyOut[g] = key;
    sortValOut[g] = g;
}
