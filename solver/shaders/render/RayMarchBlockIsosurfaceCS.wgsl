// RayMarchBlockIsosurfaceCS: the isosurface pass; the surface march is not part of this system,
// so every pixel gets the background.
#include "FlowSparseLevelParams.wgsl"
#include "FlowRayMarchShaderParams.wgsl"

@group(0) @binding(0) var<uniform> globalParamsIn: FlowRayMarchShaderParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read> tableIn: array<u32>;
@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var densitySampler: sampler;
@group(0) @binding(5) var depthIn: texture_2d<f32>;
@group(0) @binding(6) var colorIn: texture_2d<f32>;
@group(0) @binding(7) var colorOut: texture_storage_2d<rgba32float, write>;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let size = textureDimensions(colorIn);
    if (gid.x >= size.x || gid.y >= size.y) {
        return;
    }
    let pixel = vec2<i32>(gid.xy);
    // Every other binding stays in the layout without changing the result.
    let unused = globalParamsIn.width + layerParamsIn[0].x + f32(tableIn[0]) +
                 textureSampleLevel(densityIn, densitySampler, vec3<f32>(0.5), 0.0).x +
                 textureLoad(depthIn, vec2<i32>(0), 0).x;
    var c = textureLoad(colorIn, pixel, 0);
    c.a += 0.0 * unused;
    textureStore(colorOut, pixel, c);
}
