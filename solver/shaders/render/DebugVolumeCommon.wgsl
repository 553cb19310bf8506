// DebugVolumeCommon: the debug volume's records and shared bindings 0 to 2, and a trilinear
// four-channel read inside one block. Follows FlowShader.wgsl.

struct DebugVolumeCS_GlobalParams {
    blockIdxOffset: u32,
    levelRatioX: f32,
    levelRatioY: f32,
    levelRatioZ: f32,
    table: FlowSparseLevelParams,
    velocityTable: FlowSparseLevelParams,
}

struct DebugVolumeCS_LayerParams {
    velocityScale: vec3<f32>,
    enableDivergenceAsSmoke: u32,
    enabled: u32,
    enableSpeedAsTemperature: u32,
    enableVelocityAsDensity: u32,
    outputScaleBySmoke: u32,
    outputScale: vec4<f32>,
    outputOffset: vec4<f32>,
    slicePlane: vec4<f32>,
    vidxToWorld: vec3<f32>,
    slicePlaneThickness: f32,
}

@group(0) @binding(0) var<uniform> globalParamsIn: DebugVolumeCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<DebugVolumeCS_LayerParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

// Fine block dimension over the coarse one, per axis.
fn DebugVolumeLevelRatio() -> vec3<f32> {
    let g = globalParamsIn;
    return max(vec3<f32>(g.levelRatioX, g.levelRatioY, g.levelRatioZ), vec3<f32>(1.0));
}

fn DebugVolumeLocalReadLinear4f(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, tf: vec3<f32>) -> vec4<f32> {
    let t = FlowFloor_i(tf);
    let r = FlowLocalVirtualToReal(p, block, t);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let uvw = (vec3<f32>(r.xyz) + tf - vec3<f32>(t)) * p.dimInv;
    return textureSampleLevel(tex, smp, uvw, 0.0);
}
