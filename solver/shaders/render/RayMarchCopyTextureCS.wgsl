// RayMarchCopyTextureCS: copies a 2D texture into a new one, texel for texel.

struct RayMarchCopyTextureCS_Params {
    pixelMini: vec2<i32>,
    pixelMaxi: vec2<i32>,
}

@group(0) @binding(0) var<uniform> paramsIn: RayMarchCopyTextureCS_Params;
@group(0) @binding(1) var colorIn: texture_2d<f32>;
@group(0) @binding(2) var colorOut: texture_storage_2d<rgba32float, write>;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let pixel = vec2<i32>(gid.xy) + paramsIn.pixelMini;
    if (pixel.x >= paramsIn.pixelMaxi.x || pixel.y >= paramsIn.pixelMaxi.y) {
        return;
    }
    textureStore(colorOut, pixel, textureLoad(colorIn, pixel, 0));
}
