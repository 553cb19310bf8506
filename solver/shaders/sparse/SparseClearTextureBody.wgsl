// SparseClearTextureBody: zeroes a box of texels. Workgroups cover 8 x 8 x 8 texels with
// 8 x 8 x 4 invocations (two z slices each), within the default per-workgroup limit of 256.
// The including shader declares `valueOut` at binding 1 with its storage format.

struct SparseClearTextureParams {
    clearOffset: vec3<i32>,
    pad0: i32,
    clearExtent: vec3<i32>,
    pad1: i32,
}

@group(0) @binding(0) var<uniform> paramsIn: SparseClearTextureParams;

@compute @workgroup_size(8, 8, 4)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    for (var s = 0u; s < 2u; s++) {
        let id = vec3<i32>(wg * 8u + vec3<u32>(lid.xy, lid.z + 4u * s));
        if (all(id < paramsIn.clearExtent)) {
            textureStore(valueOut, paramsIn.clearOffset + id, vec4<f32>(0.0));
        }
    }
}
