// FlowRayMarch: the layer record, the block walker and the per-sample shading shared by the
// ray march and the self-shadow. Follows FlowShader.wgsl; the including shader declares gTable.
// Textures and samplers come in as arguments, so every includer binds its own.

// Stands in for infinite distances and for the inverse of a zero direction component, which
// would give NaN (0 * inf) in the box tests.
const kFlowRayMarchFar: f32 = 1.0e30;

struct FlowRayMarchCloudLayerShaderParams {
    densityMultiplier: f32,
    enableCloudMode: u32,
    pad1: f32,
    pad2: f32,
    ambientColor: vec3<f32>,
    ambientMultiplier: f32,
    volumeBaseColor: vec3<f32>,
    volumeColorMultiplier: f32,
    sunDirection: vec3<f32>,
    shadowStepMultiplier: f32,
    attenuationMultiplier: vec3<f32>,
    numShadowSteps: i32,
}

struct FlowRayMarchLayerShaderParams {
    blockSizeWorld: vec3<f32>,
    minBlockSizeWorld: f32,
    blockSizeWorldInv: vec3<f32>,
    maxBlockSizeWorld: f32,
    cellSize: vec3<f32>,
    stepSize: f32,
    cellSizeInv: vec3<f32>,
    stepSizeInv: f32,
    locationMin: vec4<i32>,
    locationMax: vec4<i32>,
    worldMin: vec3<f32>,
    enableBlockWireframe: u32,
    worldMax: vec3<f32>,
    enableRawMode: u32,
    velocityCellSizeInv: vec3<f32>,
    deltaTime: f32,
    layerAndLevel: i32,
    layerAndLevelColormapV: f32,
    alphaScale: f32,
    colorScale: f32,
    shadowFactor: f32,
    rawModeIsosurface: u32,
    rawModeNormalize: u32,
    pad3: f32,
    colormapXOffset: f32,
    colormapXScale: f32,
    pad4: f32,
    pad5: f32,
    cloud: FlowRayMarchCloudLayerShaderParams,
}

// Front-to-back accumulation: colour, transmittance, transmittance-weighted depth.
struct FlowRayMarchAccum {
    color: vec3<f32>,
    transmittance: f32,
    depth: f32,
}

// One ray through one layer.
struct FlowRayMarchRay {
    origin: vec3<f32>,
    dir: vec3<f32>,
    dirInv: vec3<f32>,
    minDist: f32,
    maxDist: f32,
    noise: f32,
    hg: f32,
}

fn FlowRayMarchAccumInit() -> FlowRayMarchAccum {
    var a: FlowRayMarchAccum;
    a.color = vec3<f32>(0.0);
    a.transmittance = 1.0;
    a.depth = 0.0;
    return a;
}

fn FlowRayMarchInverseDir(dir: vec3<f32>) -> vec3<f32> {
    let zero = dir == vec3<f32>(0.0);
    return select(1.0 / select(dir, vec3<f32>(1.0), zero), vec3<f32>(kFlowRayMarchFar), zero);
}

// (tNear, tFar, hit) of a box given relative to the ray origin.
fn FlowIntersectBox(dirInv: vec3<f32>, boxMin: vec3<f32>, boxMax: vec3<f32>) -> vec3<f32> {
    let tBot = boxMin * dirInv;
    let tTop = boxMax * dirInv;
    let tMin = min(tTop, tBot);
    let tMax = max(tTop, tBot);
    let tNear = max(max(tMin.x, tMin.y), tMin.z);
    let tFar = min(min(tMax.x, tMax.y), tMax.z);
    return vec3<f32>(tNear, tFar, select(0.0, 1.0, tFar > tNear));
}

fn FlowRayMarchHash(key: u32) -> u32 {
    let state = key * 747796405u + 2891336453u;
    let word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

fn FlowRayMarchRandNorm(key: u32) -> f32 {
    return f32(FlowRayMarchHash(key) & 0xFFFFu) / 65535.0;
}

// A value in [0, 1] constant along the ray: the sample planes of neighbouring blocks line up.
fn FlowRayMarchNoiseFromDir(dir: vec3<f32>) -> f32 {
    let a = abs(dir);
    var uv = dir.xy;
    var m = max(a.x, a.y);
    if (a.x > a.y && a.x > a.z) {
        uv = dir.yz;
        m = a.x;
    } else if (a.y > a.x && a.y > a.z) {
        uv = dir.xz;
        m = a.y;
    } else {
        m = max(max(a.x, a.y), a.z);
    }
    if (m > 0.0) {
        uv = uv / m;
    }
    uv = 0.5 * uv + 0.5;
    let key = u32(65535.0 * uv.x) ^ (u32(65535.0 * uv.y) << 16u);
    return FlowRayMarchRandNorm(key);
}

fn flowHGPhaseFactor(cloud: FlowRayMarchCloudLayerShaderParams, dir: vec3<f32>) -> f32 {
    let g = clamp(cloud.shadowStepMultiplier - 1.0, -0.95, 0.95);
    if (abs(g) < 0.001) {
        return 1.0;
    }
    if (dot(cloud.sunDirection, cloud.sunDirection) < 0.0001) {
        return 1.0;
    }
    let cosTheta = dot(dir, normalize(cloud.sunDirection));
    return (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * cosTheta, 0.0001), 1.5);
}

fn FlowRayMarchAccumulate(acc: FlowRayMarchAccum, color: vec4<f32>, t: f32) -> FlowRayMarchAccum {
    var a = acc;
    a.depth += a.transmittance * color.a * t;
    a.color += a.transmittance * color.a * color.rgb;
    a.transmittance *= 1.0 - color.a;
    return a;
}

fn FlowRayMarchWireframe(layer: FlowRayMarchLayerShaderParams, p: FlowSparseLevelParams, ray: FlowRayMarchRay,
                         location: vec4<i32>, h: f32, brightness: f32, acc: FlowRayMarchAccum) -> FlowRayMarchAccum {
    if (h <= ray.minDist) {
        return acc;
    }
    let pos = ray.origin + h * ray.dir;
    let f = layer.blockSizeWorld * (pos * layer.blockSizeWorldInv - vec3<f32>(location.xyz));
    let hi = vec3<f32>(p.blockDimLessOne) - vec3<f32>(1.0);
    var e = max(2.0 * layer.cellSize - f, f - hi * layer.cellSize);
    let positive = select(0, 1, e.x > 0.0) + select(0, 1, e.y > 0.0) + select(0, 1, e.z > 0.0);
    if (positive < 2) {
        return acc;
    }
    e = e - layer.cellSize;
    var alpha = 0.0;
    if (e.x >= e.y && e.x >= e.z) {
        alpha = abs(max(e.y, e.z)) * layer.cellSizeInv.x;
    } else if (e.y >= e.z) {
        alpha = abs(max(e.x, e.z)) * layer.cellSizeInv.y;
    } else {
        alpha = abs(max(e.x, e.y)) * layer.cellSizeInv.z;
    }
    alpha = clamp(1.0 - alpha * alpha, 0.0, 1.0);
    return FlowRayMarchAccumulate(acc, vec4<f32>(0.0, brightness, 0.0, alpha), h);
}

// Colour and opacity of one density sample.
fn FlowRayMarchShade(layer: FlowRayMarchLayerShaderParams, s: vec4<f32>, colormapTex: texture_2d<f32>,
                     colormapSmp: sampler, hg: f32) -> vec4<f32> {
    let cloud = layer.cloud;
    let fadeActive = cloud.ambientMultiplier < 0.0;
    let directional = cloud.enableCloudMode != 0u && !fadeActive;
    var color: vec4<f32>;
    if (layer.enableRawMode == 0u) {
        let uv = vec2<f32>(layer.colormapXScale * s.x + layer.colormapXOffset, layer.layerAndLevelColormapV);
        color = textureSampleLevel(colormapTex, colormapSmp, uv, 0.0);
        var rgb = color.rgb * (1.0 + layer.shadowFactor * (s.z - 1.0)) * hg;
        if (directional) {
            let ambient = cloud.ambientColor * cloud.ambientMultiplier;
            let lit = cloud.volumeBaseColor * cloud.volumeColorMultiplier;
            rgb = rgb * mix(ambient, lit, vec3<f32>(clamp(s.z, 0.0, 1.0)));
        }
        color = vec4<f32>(rgb, color.a * s.w);
    } else {
        color = s;
        if (layer.rawModeIsosurface != 0u) {
            color.a = select(0.0, 1.0, s.w > 0.5);
        }
        if (layer.rawModeNormalize != 0u && color.a > 0.0) {
            color = vec4<f32>(color.rgb / s.w, color.a);
        }
    }
    color = vec4<f32>(color.rgb * layer.colorScale, color.a);
    color = max(color, vec4<f32>(0.0));
    color.a = min(color.a, 1.0) * layer.alphaScale;
    if (fadeActive) {
        let f = smoothstep(-cloud.ambientMultiplier, cloud.densityMultiplier, s.w);
        color = color * f;
    }
    return color;
}

struct FlowRayMarchBlockResult {
    acc: FlowRayMarchAccum,
    stop: bool,
}

fn FlowRayMarchBlock(layer: FlowRayMarchLayerShaderParams, p: FlowSparseLevelParams, ray: FlowRayMarchRay,
                     location: vec4<i32>, block: u32, densityTex: texture_3d<f32>, densitySmp: sampler,
                     colormapTex: texture_2d<f32>, colormapSmp: sampler, accIn: FlowRayMarchAccum) -> FlowRayMarchBlockResult {
    var r: FlowRayMarchBlockResult;
    r.acc = accIn;
    r.stop = false;
    let lo = vec3<f32>(location.xyz) * layer.blockSizeWorld - ray.origin - 0.0001 * layer.cellSize;
    let hi = vec3<f32>(location.xyz + vec3<i32>(1)) * layer.blockSizeWorld - ray.origin + 0.0001 * layer.cellSize;
    let box = FlowIntersectBox(ray.dirInv, lo, hi);
    let boxMinT = max(ray.minDist, box.x);
    var boxMaxT = box.y;
    if (boxMinT > boxMaxT) {
        return r;
    }
    if (boxMaxT > ray.maxDist) {
        boxMaxT = ray.maxDist;
        r.stop = true;
    }
    if (layer.enableBlockWireframe != 0u) {
        r.acc = FlowRayMarchWireframe(layer, p, ray, location, boxMinT, 1.0, r.acc);
    }
    let cMin = ceil(layer.stepSizeInv * boxMinT + ray.noise) - ray.noise;
    let cMax = ceil(layer.stepSizeInv * boxMaxT + ray.noise) - ray.noise;
    let steps = max(0, i32(cMax - cMin));
    var t = layer.stepSize * cMin;
    let offset = vec3<f32>(FlowGlobalVirtualToRealOffset(p, location, block));
    var coord = (ray.origin + t * ray.dir) * layer.cellSizeInv + offset;
    let coordStep = layer.stepSize * ray.dir * layer.cellSizeInv;
    for (var i = 0; i < steps; i++) {
        let s = textureSampleLevel(densityTex, densitySmp, coord * p.dimInv, 0.0);
        r.acc = FlowRayMarchAccumulate(r.acc, FlowRayMarchShade(layer, s, colormapTex, colormapSmp, ray.hg), t);
        coord += coordStep;
        t += layer.stepSize;
    }
    if (r.acc.transmittance < 0.00005) {
        r.stop = true;
    }
    if (layer.enableBlockWireframe != 0u) {
        r.acc = FlowRayMarchWireframe(layer, p, ray, location, boxMaxT, 0.3, r.acc);
    }
    return r;
}

fn FlowRayMarchAdvanceRay(layer: FlowRayMarchLayerShaderParams, ray: FlowRayMarchRay, location: vec4<i32>) -> vec4<i32> {
    let d = ray.dir;
    let face = vec3<f32>(location.xyz + select(vec3<i32>(0), vec3<i32>(1), d > vec3<f32>(0.0)));
    let tA = (face * layer.blockSizeWorld - ray.origin) * ray.dirInv;
    var loc = location;
    if (d.x != 0.0 && (tA.x <= tA.y || d.y == 0.0) && (tA.x <= tA.z || d.z == 0.0)) {
        loc.x += select(-1, 1, d.x > 0.0);
    } else if (d.y != 0.0 && (tA.y <= tA.x || d.x == 0.0) && (tA.y <= tA.z || d.z == 0.0)) {
        loc.y += select(-1, 1, d.y > 0.0);
    } else {
        loc.z += select(-1, 1, d.z > 0.0);
    }
    return loc;
}

// Walks the allocated blocks of one layer along the ray, at most 256 of them.
fn FlowRayMarchBlocks(layer: FlowRayMarchLayerShaderParams, p: FlowSparseLevelParams, rayIn: FlowRayMarchRay,
                      densityTex: texture_3d<f32>, densitySmp: sampler, colormapTex: texture_2d<f32>,
                      colormapSmp: sampler, accIn: FlowRayMarchAccum) -> FlowRayMarchAccum {
    var acc = accIn;
    var ray = rayIn;
    let box = FlowIntersectBox(ray.dirInv, layer.worldMin - ray.origin, layer.worldMax - ray.origin);
    let tNear = max(ray.minDist, box.x);
    if (tNear > box.y) {
        return acc;
    }
    var location = vec4<i32>(vec3<i32>(floor((ray.origin + ray.dir * tNear) * layer.blockSizeWorldInv)), layer.layerAndLevel);
    let positive = ray.dir > vec3<f32>(0.0);
    let finalLocation = select(min(location.xyz, layer.locationMin.xyz - vec3<i32>(1)),
                               max(location.xyz, layer.locationMax.xyz), positive);
    ray.noise = FlowRayMarchNoiseFromDir(ray.dir);
    ray.hg = flowHGPhaseFactor(layer.cloud, ray.dir);
    for (var i = 0; i < 256; i++) {
        if (any(location.xyz == finalLocation)) {
            break;
        }
        let block = FlowLocationToBlockIdx(p, location);
        if (block != 0xFFFFFFFFu) {
            let r = FlowRayMarchBlock(layer, p, ray, location, block, densityTex, densitySmp, colormapTex, colormapSmp, acc);
            acc = r.acc;
            if (r.stop) {
                break;
            }
        }
        location = FlowRayMarchAdvanceRay(layer, ray, location);
    }
    return acc;
}
