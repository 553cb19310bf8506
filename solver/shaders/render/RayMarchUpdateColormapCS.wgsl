// RayMarchUpdateColormapCS: one colour-map row per layer, a lookup from temperature to colour.

struct RayMarchUpdateColormapCS_GlobalParams {
    totalPts: u32,
    numLayers: u32,
    dim: u32,
    dimInv: f32,
}

struct RayMarchUpdateColormapCS_LayerParams {
    numPts: u32,
    beginPtIdx: u32,
    endPtIdx: u32,
    layerParamIdx: u32,
    colorScale: f32,
    pad1: f32,
    pad2: f32,
    pad3: f32,
}

struct RayMarchUpdateColormapCS_PointParams {
    x: f32,
    pad1: f32,
    pad2: f32,
    pad3: f32,
    color: vec4<f32>,
}

@group(0) @binding(0) var<uniform> globalParamsIn: RayMarchUpdateColormapCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<RayMarchUpdateColormapCS_LayerParams>;
@group(0) @binding(2) var<storage, read> pointParamsIn: array<RayMarchUpdateColormapCS_PointParams>;
@group(0) @binding(3) var gColormapOut: texture_storage_2d<rgba32float, write>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let x = gid.x;
    if (x >= globalParamsIn.dim) {
        return;
    }
    if (globalParamsIn.numLayers == 0u) {
        textureStore(gColormapOut, vec2<i32>(i32(x), 0), vec4<f32>(0.0, 1.0, 0.0, 1.0));
        return;
    }
    let layer = layerParamsIn[wg.y];
    let u = (f32(x) + 0.5) * globalParamsIn.dimInv;

    // Nearest control points below and above u; on equal x the later point wins. Without one
    // the ramp ends at transparent black (x = 0) or opaque white (x = 1), so that values past
    // the last point never extrapolate.
    var xLower = 0.0;
    var xUpper = 1.0;
    var cLower = vec4<f32>(0.0);
    var cUpper = vec4<f32>(1.0);
    var haveLower = false;
    var haveUpper = false;
    for (var i = layer.beginPtIdx; i < layer.endPtIdx; i++) {
        let pt = pointParamsIn[i];
        if (pt.x <= u && (!haveLower || pt.x >= xLower)) {
            xLower = pt.x;
            cLower = pt.color;
            haveLower = true;
        }
        if (pt.x >= u && (!haveUpper || pt.x <= xUpper)) {
            xUpper = pt.x;
            cUpper = pt.color;
            haveUpper = true;
        }
    }
    let span = xUpper - xLower;
    var t = 0.0;
    if (span > 0.0) {
        t = clamp((u - xLower) / span, 0.0, 1.0);
    }
    var c = (1.0 - t) * cLower + t * cUpper;
    c = vec4<f32>(c.rgb * layer.colorScale, c.a);
    textureStore(gColormapOut, vec2<i32>(i32(x), i32(wg.y)), c);
}
