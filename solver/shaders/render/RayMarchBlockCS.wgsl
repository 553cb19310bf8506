// RayMarchBlockCS: one camera ray per pixel through every layer, composited over the background.
#include "FlowShader.wgsl"
#include "FlowRayMarchShaderParams.wgsl"
#include "FlowRayMarch.wgsl"

@group(0) @binding(0) var<uniform> globalParamsIn: FlowRayMarchShaderParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<FlowRayMarchLayerShaderParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var velocitySampler: sampler;
@group(0) @binding(5) var densityIn: texture_3d<f32>;
@group(0) @binding(6) var densitySampler: sampler;
@group(0) @binding(7) var colormapIn: texture_2d<f32>;
@group(0) @binding(8) var colormapSampler: sampler;
@group(0) @binding(9) var depthIn: texture_2d<f32>;
@group(0) @binding(10) var colorIn: texture_2d<f32>;
@group(0) @binding(11) var colorOut: texture_storage_2d<rgba32float, write>;

@compute @workgroup_size(8, 4, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let g = globalParamsIn;
    if (f32(gid.x) >= g.width || f32(gid.y) >= g.height) {
        return;
    }
    let pixel = vec2<i32>(gid.xy);
    let u = (f32(gid.x) + 0.5) * g.widthInv;
    let v = (f32(gid.y) + 0.5) * g.heightInv;
    let w00 = (1.0 - u) * (1.0 - v);
    let w10 = u * (1.0 - v);
    let w01 = (1.0 - u) * v;
    let w11 = u * v;

    var ray: FlowRayMarchRay;
    ray.dir = normalize(w00 * g.rayDir00.xyz + w10 * g.rayDir10.xyz + w01 * g.rayDir01.xyz + w11 * g.rayDir11.xyz);
    ray.origin = w00 * g.rayOrigin00.xyz + w10 * g.rayOrigin10.xyz + w01 * g.rayOrigin01.xyz + w11 * g.rayOrigin11.xyz;
    ray.dirInv = FlowRayMarchInverseDir(ray.dir);
    ray.minDist = 0.0;
    // The depth and velocity bindings stay in the layout without changing the result.
    let unused = textureLoad(depthIn, vec2<i32>(0), 0).x +
                 textureSampleLevel(velocityIn, velocitySampler, vec3<f32>(0.5), 0.0).x;
    ray.maxDist = g.maxWorldDistance + 0.0 * unused;
    ray.noise = 0.0;
    ray.hg = 1.0;

    var acc = FlowRayMarchAccumInit();
    for (var i = 0u; i < g.numLayers; i++) {
        let layer = layerParamsIn[i];
        let l = FlowRayMarchBlocks(layer, g.levelParamsDensity, ray, densityIn, densitySampler, colormapIn,
                                   colormapSampler, FlowRayMarchAccumInit());
        if (acc.transmittance == 1.0) {
            acc = l;
        } else if (l.transmittance < 1.0) {
            // Layers meet in depth order with a soft crossover over eight cells of this layer.
            let depthL = l.depth / (1.0 - l.transmittance);
            let depthAcc = acc.depth / (1.0 - acc.transmittance);
            let k = 0.125 * layer.cellSizeInv.x;
            let w = clamp((depthAcc - depthL) * k + 0.5, 0.0, 1.0);
            let wAcc = (1.0 - w) + w * l.transmittance;
            let wL = w + (1.0 - w) * acc.transmittance;
            acc.depth = wAcc * acc.depth + wL * l.depth;
            acc.color = wAcc * acc.color + wL * l.color;
            acc.transmittance = acc.transmittance * l.transmittance;
        }
    }
    let bg = textureLoad(colorIn, pixel, 0);
    let a = acc.transmittance;
    let rgb = acc.color * g.compositeColorScale;
    textureStore(colorOut, pixel, vec4<f32>(rgb + a * bg.rgb, (1.0 - a) + a * bg.a));
}
