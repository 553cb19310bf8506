// ShadowCommon: the self-shadow's records, its shared bindings 0 to 6 and the march towards the
// light. Follows FlowShader.wgsl and FlowRayMarch.wgsl.
#include "FlowDrawBatchParams.wgsl"

struct FlowSelfShadowLayerShaderParams {
    base: FlowRayMarchLayerShaderParams,
    minIntensity: f32,
    numSteps: u32,
    isPointLight: u32,
    stepOffset: f32,
    lightDirection: vec3<f32>,
    enabled: u32,
    lightPosition: vec3<f32>,
    pad3: f32,
}

@group(0) @binding(0) var<uniform> globalParamsIn: FlowDrawBatchParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<FlowSelfShadowLayerShaderParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var gInput: texture_3d<f32>;
@group(0) @binding(4) var gSampler: sampler;
@group(0) @binding(5) var gColormap: texture_2d<f32>;
@group(0) @binding(6) var gColormapSampler: sampler;

// Light transmittance from the centre of cell t of a block to the end of the shadow ray.
fn ShadowTransmittance(layer: FlowSelfShadowLayerShaderParams, p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> f32 {
    let vidx = FlowRealToVirtual(p, block, t).vidx;
    var origin = (vec3<f32>(vidx.xyz) + 0.5) * layer.base.cellSize;
    var toLight = layer.lightDirection;
    if (layer.isPointLight != 0u) {
        toLight = layer.lightPosition - origin;
    }
    if (dot(toLight, toLight) < 1.0e-20) {
        return 1.0;
    }
    let dir = normalize(toLight);
    origin += layer.stepOffset * dir;
    var ray: FlowRayMarchRay;
    ray.origin = origin;
    ray.dir = dir;
    ray.dirInv = FlowRayMarchInverseDir(dir);
    ray.minDist = 0.0;
    ray.maxDist = f32(layer.numSteps) * layer.base.stepSize;
    ray.noise = 0.0;
    ray.hg = 1.0;
    let acc = FlowRayMarchBlocks(layer.base, p, ray, gInput, gSampler, gColormap, gColormapSampler, FlowRayMarchAccumInit());
    return acc.transmittance;
}

fn ShadowApply(layer: FlowSelfShadowLayerShaderParams, v: vec4<f32>, transmittance: f32) -> vec4<f32> {
    let s = (1.0 - layer.minIntensity) * transmittance + layer.minIntensity;
    if (layer.base.enableRawMode != 0u) {
        return vec4<f32>(v.xyz * s, v.w);
    }
    return vec4<f32>(v.x, v.y, s, v.w);
}
