// custom_raymarch: "main" (single-scattering ray march over the allocated blocks) and "mainPT"
// (path tracer with delta and ratio tracking). The host prepends the solver's sparse prelude.
#include "custom_raymarch_uniforms.wgsl"
#include "custom_raymarch_common.wgsl"
#include "custom_raymarch_look.wgsl"

@group(0) @binding(0) var<uniform> u: Uniforms;
@group(0) @binding(1) var outTex: texture_storage_2d<rgba32float, write>;
@group(0) @binding(2) var<uniform> levelParams: FlowSparseLevelParams;
@group(0) @binding(3) var<storage, read> gTable: array<u32>;
@group(0) @binding(4) var densityTex: texture_3d<f32>;
@group(0) @binding(5) var densitySamp: sampler;
@group(0) @binding(6) var<uniform> lightsHeader: LightsHeader;
@group(0) @binding(7) var<storage, read> lights: array<Light, 16>;
@group(0) @binding(8) var meshDepthTex: texture_2d<f32>;
@group(0) @binding(9) var velocityTex: texture_3d<f32>;
@group(0) @binding(10) var<uniform> velLevelParams: FlowSparseLevelParams;
@group(0) @binding(11) var<storage, read_write> blockFlags: array<u32>;
@group(0) @binding(12) var<storage, read_write> locationMap: array<vec4<u32>>;

#include "custom_raymarch_summary.wgsl"

// Per-pixel lattice offset in [0, 1] from the pixel and the ray direction.
fn rayNoise(pix: vec2<u32>, d: vec3<f32>) -> f32 {
    let a = abs(d);
    var uv: vec2<f32>;
    if (a.x > a.y && a.x > a.z) {
        uv = d.yz / a.x;
    } else if (a.y > a.x && a.y > a.z) {
        uv = d.xz / a.y;
    } else {
        uv = d.xy / a.z;
    }
    uv = uv * 0.5 + vec2<f32>(0.5);
    let dirHash = u32(65535.0 * uv.x) ^ (u32(65535.0 * uv.y) << 16u);
    let pixelHash = pcgHash(pix.x ^ pcgHash(pix.y));
    return f32(pcgHash(dirHash ^ pixelHash) & 0xFFFFu) / 65535.0;
}

// What every sample of a ray reads alike, read once: the box of blocks holding smoke and the
// first two lights as the ray sees them.
var<private> gSmokeBox: LocationBox;
var<private> gRayLight0: RayLight;
var<private> gRayLight1: RayLight;

fn holdRayConstants(v: vec3<f32>) {
    gSmokeBox = locationBox(kSmokeBox);
    let count = lightCount();
    if (count > 0u) {
        gRayLight0 = rayLightOf(lights[0], v, u.hgAnisotropy);
    }
    if (count > 1u) {
        gRayLight1 = rayLightOf(lights[1], v, u.hgAnisotropy);
    }
}

// State of one ray march, carried through the blocks of the walk.
struct March {
    radiance: vec3<f32>,
    emission: vec3<f32>,
    transmittance: f32,
    fireDepth: f32,
    done: bool,
    // Fire at bbT 0 adds exactly nothing (no brightness, every other factor finite).
    coldFireAddsZero: bool,
}

fn finiteValue(x: f32) -> bool {
    return abs(x) <= 3.4e38;
}

fn coldFireAddsZero() -> bool {
    let c = firePaletteAt(0.0);
    return fireBrightness(0.0) == 0.0 && finiteValue(c.x) && finiteValue(c.y) && finiteValue(c.z)
        && finiteValue(u.fireParams.w) && finiteValue(u.fireTint.w) && finiteValue(u.stepSize);
}

// The cell a ray sampled last: its eight corners, loaded when the ray enters it, and each
// corner's fire, made when a sample of the cell first needs it. Consecutive samples mostly share
// a cell (about five at a step of 0.2 voxels); each still blends with its own fraction.
struct HeldCell {
    i0: vec3<i32>,
    held: bool,
    fireHeld: bool,
    // Whether no sample of the cell can change the pixel, once a sample found nothing to add.
    inertKnown: bool,
    inert: bool,
    // The corners' temperatures are alike: a sample's fire follows its blended temperature.
    fireFlat: bool,
    c: array<vec4<f32>, 8>,
    fire: array<vec4<f32>, 8>,
    // Set per marched block: its reads fetch, and its apron holds what the march reads there, so
    // that a cell by its border takes every corner from its slot.
    apron: bool,
    // The blocks of the last cell that straddled a block border: a ray along a border crosses
    // it cell after cell with the same pair (or four) of blocks, looked up once.
    borderHeld: bool,
    borderLo: vec3<i32>,
    borderHi: vec3<i32>,
    border: CornerBlocks,
}

// The taps of a sample at vf, its cell's corners loaded only when the cell is new. What is
// loaded depends on the cell alone, so a cell on a block border serves both blocks' samples.
fn heldTaps(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>, cell: ptr<function, HeldCell>) -> Taps {
    let at = tapCellOf(vf);
    if (!(*cell).held || any(at.i0 != (*cell).i0)) {
        if (cornersInBlock(at.i0, *acc) || ((*cell).apron && cornersInSlot(at.i0, *acc))) {
            (*cell).c = loadCornersInBlock(at.i0, *acc);
        } else {
            let lo = at.i0 >> levelParams.blockDimBits;
            let hi = (at.i0 + vec3<i32>(1)) >> levelParams.blockDimBits;
            if (!(*cell).borderHeld || any(lo != (*cell).borderLo) || any(hi != (*cell).borderHi)) {
                (*cell).border = cornerBlocksOf(lo, hi, *acc);
                (*cell).borderLo = lo;
                (*cell).borderHi = hi;
                (*cell).borderHeld = true;
            }
            (*cell).c = loadCornersAcross(at.i0, (*cell).border);
        }
        (*cell).i0 = at.i0;
        (*cell).held = true;
        (*cell).fireHeld = false;
        (*cell).inertKnown = false;
    }
    return Taps((*cell).c, at.f);
}

// Fire glow (palette x brightness) and bbT at one temperature.
fn fireAt(temperature: f32) -> vec4<f32> {
    let bbT = fireBbT(temperature);
    return vec4<f32>(firePaletteAt(bbT) * fireBrightness(bbT), bbT);
}

// The sum so far with corner i's fire at its weight (a corner of weight 0 adds nothing).
fn fireTerm(sum: vec4<f32>, f: vec3<f32>, i: u32, fire: vec4<f32>) -> vec4<f32> {
    let w = tapWeight(f, i);
    if (w > 0.0) {
        return sum + w * fire;
    }
    return sum;
}

// Fire glow and bbT of a sample at fraction f of the held cell, blended from its eight voxels'
// own values: the curve applied to a blended temperature would sag between voxel centres, and
// rays that keep one fraction across a cell through the depth of a flame would add that sag into
// bright lines one cell apart. Voxels alike in temperature give the same either way. The corners
// are written out one by one: looped over, they made the software device keep the held cell in
// memory rather than in registers, and every march ran about 7% slower, with fire or without.
fn fireOfCell(cell: ptr<function, HeldCell>, f: vec3<f32>, temperature: f32) -> vec4<f32> {
    if (!(*cell).fireHeld) {
        let c = (*cell).c;
        let lo = min(min(min(min(min(min(min(c[0].x, c[1].x), c[2].x), c[3].x), c[4].x), c[5].x), c[6].x), c[7].x);
        let hi = max(max(max(max(max(max(max(c[0].x, c[1].x), c[2].x), c[3].x), c[4].x), c[5].x), c[6].x), c[7].x);
        (*cell).fireFlat = !(hi - lo > 1e-5 * max(abs(hi), 1.0));
        if (!(*cell).fireFlat) {
            (*cell).fire[0] = fireAt(c[0].x);
            (*cell).fire[1] = fireAt(c[1].x);
            (*cell).fire[2] = fireAt(c[2].x);
            (*cell).fire[3] = fireAt(c[3].x);
            (*cell).fire[4] = fireAt(c[4].x);
            (*cell).fire[5] = fireAt(c[5].x);
            (*cell).fire[6] = fireAt(c[6].x);
            (*cell).fire[7] = fireAt(c[7].x);
        }
        (*cell).fireHeld = true;
    }
    if ((*cell).fireFlat) {
        return fireAt(temperature);
    }
    var sum = vec4<f32>(0.0);
    sum = fireTerm(sum, f, 0u, (*cell).fire[0]);
    sum = fireTerm(sum, f, 1u, (*cell).fire[1]);
    sum = fireTerm(sum, f, 2u, (*cell).fire[2]);
    sum = fireTerm(sum, f, 3u, (*cell).fire[3]);
    sum = fireTerm(sum, f, 4u, (*cell).fire[4]);
    sum = fireTerm(sum, f, 5u, (*cell).fire[5]);
    sum = fireTerm(sum, f, 6u, (*cell).fire[6]);
    sum = fireTerm(sum, f, 7u, (*cell).fire[7]);
    return sum;
}

// The light of every light scattered at p toward the camera, summed in the lights' order. The
// first two are called outside the loop: on the software device a loop around the light and its
// shadow ray cost about a tenth of the march even where it took no turn, and most compositions
// have one or two lights.
fn lightArriving(p: vec3<f32>, v: vec3<f32>, shadowStart: FlowGlobalAccessor) -> vec3<f32> {
    var light = vec3<f32>(0.0);
    let count = lightCount();
    if (count > 0u) {
        light += evaluateLight(gRayLight0, p, v, u.hgAnisotropy, shadowStart);
    }
    if (count > 1u) {
        light += evaluateLight(gRayLight1, p, v, u.hgAnisotropy, shadowStart);
    }
    if (count > 2u) {
        for (var i = 2u; i < count; i++) {
            light += evaluateLight(rayLightOf(lights[i], v, u.hgAnisotropy), p, v, u.hgAnisotropy, shadowStart);
        }
    }
    return light;
}

// `shadowStart`: the marched block's accessor under the shadow rays' rule. True when the sample's
// smoke was active.
fn marchSample(m: ptr<function, March>, p: vec3<f32>, v: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>,
               cell: ptr<function, HeldCell>, shadowStart: FlowGlobalAccessor) -> bool {
    let step = u.stepSize;
    let taps = heldTaps(p * u.cellSizeInv.xyz, acc, cell);
    let s = blendTaps(taps);
    let raw = s.w;
    // No smoke is never active, whatever the noise, the multiplier and the fade make of it.
    var d = 0.0;
    if (raw != 0.0) {
        d = applyVolumeNoise(p, raw) * u.densityMultiplier;
        if (u.dissipFade.x > u.dissipFade.y) {
            d *= smoothstep(u.dissipFade.y, u.dissipFade.x, raw);
        }
    }
    let smokeActive = d > 0.001;
    if (smokeActive) {
        let light = lightArriving(p, v, shadowStart);
        var albedo = smokeAlbedo(d, s);
        let red = vec3<f32>(0.90, 0.05, 0.05);
        let green = vec3<f32>(0.05, 0.90, 0.05);
        if (u.gatePreview.x > 0.5) {
            let mode = roundToInt(u.gatePreview.x);
            if (mode == 7) {
                let loss = clamp(u.gatePreview.y + u.gatePreview.z / max(raw, 0.001), 0.0, 1.0);
                albedo = mix(red, green, loss);
            } else {
                var speed = 0.0;
                if (mode == 3 || mode == 4) {
                    speed = length(sampleVelocityAt(p * u.gatePreviewVel.xyz).xyz);
                }
                albedo = mix(red, green, previewGate(mode, s.x, raw, speed));
            }
        }
        if (u.debugMode == 6 && u.frustumInfo.x > 0.5) {
            albedo = select(vec3<f32>(0.90, 0.06, 0.06), vec3<f32>(0.06, 0.90, 0.10), frustumDistance(p) >= 0.0);
        }
        let tau = exp(-u.absorption * d * step);
        (*m).radiance += (*m).transmittance * (1.0 - tau) * light * albedo;
        (*m).transmittance *= tau;
    }
    if (u.fireParams.x > 0.5 && (smokeActive || u.fireParams.x > 1.5)) {
        let fire = fireOfCell(cell, taps.f, s.x);
        if (!(fire.w == 0.0 && (*m).coldFireAddsZero && finiteValue((*m).transmittance))) {
            (*m).emission += (*m).transmittance * fire.rgb * u.fireParams.w * step;
            if (u.fireParams.x > 1.5) {
                (*m).fireDepth += fire.w * u.fireTint.w * step;
            }
        }
    }
    if (smokeActive && (*m).transmittance < 0.002) {
        (*m).done = true;
    }
    return smokeActive;
}

// True when a sample at or below the ignition temperature adds nothing: no fire emission and no
// fire depth (independent fire glows at a temperature of zero when its ignition lies below it).
fn coldSampleIsInert() -> bool {
    if (u.fireParams.x <= 1.5) {
        return true;
    }
    let bbT = fireBbT(0.0);
    let glow = firePaletteAt(bbT) * fireBrightness(bbT) * u.fireParams.w * u.stepSize;
    return all(glow == vec3<f32>(0.0)) && bbT * u.fireTint.w * u.stepSize == 0.0;
}

// True when no sample of the block can change the pixel: even with the volume noise at its
// strongest its smoke stays below the activity threshold (the bound allows for rounding), and
// independent fire finds nothing above ignition. A block passed over adds nothing to the ray.
fn blockIsInert(s: BlockSummary, coldInert: bool) -> bool {
    let noise = select(1.0, 1.0 + u.volNoise.x, u.volNoise.x > 0.0);
    if (!(s.smoke * noise * abs(u.densityMultiplier) * 1.01 < 0.001)) {
        return false;
    }
    if (u.fireParams.x <= 1.5) {
        return true;
    }
    return coldInert && (s.temperature == 0.0 || s.temperature * 1.01 < u.fireParams.y);
}

// Sample k of the ray's lattice t = step * (k - r). Along the ray each coordinate of the point,
// and so of its cell, moves one way only as k grows.
fn latticePoint(ray: Ray, k: i32, r: f32) -> vec3<f32> {
    let t = u.stepSize * (f32(k) - r);
    return ray.origin + ray.dir * t;
}

fn latticeCell(ray: Ray, k: i32, r: f32) -> vec3<i32> {
    return tapCellOf(latticePoint(ray, k, r) * u.cellSizeInv.xyz).i0;
}

// The last sample before k1 that lies in the cell i0 of sample k, found from where the ray leaves
// the cell and confirmed by that sample's own cell (k where none is confirmed). The cell of every
// sample between two samples of one cell is that cell.
fn lastSampleInCell(ray: Ray, r: f32, k: i32, k1: i32, i0: vec3<i32>) -> i32 {
    let lo = (vec3<f32>(i0) + vec3<f32>(0.5)) / u.cellSizeInv.xyz;
    let face = select(lo, lo + vec3<f32>(1.0) / u.cellSizeInv.xyz, ray.dir > vec3<f32>(0.0));
    let leave = select((face - ray.origin) / ray.dir, vec3<f32>(kNoHit), ray.dir == vec3<f32>(0.0));
    let tLeave = min(min(leave.x, leave.y), leave.z);
    let guess = min(k1 - 1, i32(floor(min(tLeave / u.stepSize + r, 2e9))));
    for (var e = guess; e > k && e >= guess - 1; e--) {
        if (all(latticeCell(ray, e, r) == i0)) {
            return e;
        }
    }
    return k;
}

// Whether the held cell is inert under the blocks' rule, its eight corners standing for a block.
fn cellIsInert(cell: ptr<function, HeldCell>, coldInert: bool) -> bool {
    let c = (*cell).c;
    let smoke = max(max(max(summaryBits(c[0].w), summaryBits(c[1].w)), max(summaryBits(c[2].w), summaryBits(c[3].w))),
                    max(max(summaryBits(c[4].w), summaryBits(c[5].w)), max(summaryBits(c[6].w), summaryBits(c[7].w))));
    let heat = max(max(max(summaryBits(c[0].x), summaryBits(c[1].x)), max(summaryBits(c[2].x), summaryBits(c[3].x))),
                   max(max(summaryBits(c[4].x), summaryBits(c[5].x)), max(summaryBits(c[6].x), summaryBits(c[7].x))));
    return blockIsInert(BlockSummary(bitcast<f32>(smoke), bitcast<f32>(heat), 0.0), coldInert);
}

// Samples of one block on the ray's lattice. Once a sample of a cell adds nothing, the cell is
// judged as a block is: where none of its samples can change the pixel, the rest are passed over.
fn marchBlock(m: ptr<function, March>, ray: Ray, loc: vec3<i32>, blockWorld: vec3<f32>, r: f32,
              acc: ptr<function, FlowGlobalAccessor>, cell: ptr<function, HeldCell>, shadowStart: FlowGlobalAccessor,
              coldInert: bool) {
    let bmin = vec3<f32>(loc) * blockWorld;
    let box = intersectBox(ray.origin, safeInverse(ray.dir), bmin, bmin + blockWorld);
    let nb = max(box.x, ray.near);
    let fb = min(box.y, ray.far);
    if (fb <= nb) {
        return;
    }
    let step = u.stepSize;
    let k0 = i32(ceil(nb / step + r));
    let k1 = i32(ceil(fb / step + r));
    for (var k = k0; k < k1; k++) {
        let smoky = marchSample(m, latticePoint(ray, k, r), ray.dir, acc, cell, shadowStart);
        if ((*m).done) {
            return;
        }
        if (!smoky && u.passInertCells != 0u) {
            if (!(*cell).inertKnown) {
                (*cell).inert = cellIsInert(cell, coldInert);
                (*cell).inertKnown = true;
            }
            if ((*cell).inert) {
                k = lastSampleInCell(ray, r, k, k1, (*cell).i0);
            }
        }
    }
}

fn marchVolume(ray: Ray, pix: vec2<u32>) -> March {
    var m: March;
    m.radiance = vec3<f32>(0.0);
    m.emission = vec3<f32>(0.0);
    m.transmittance = 1.0;
    m.fireDepth = 0.0;
    m.done = false;
    m.coldFireAddsZero = coldFireAddsZero();
    if (u.stepSize <= 0.0) {
        return m;
    }
    holdRayConstants(ray.dir);
    let bdim = vec3<f32>(levelParams.blockDimLessOne + vec3<u32>(1u));
    let blockWorld = bdim / u.cellSizeInv.xyz;
    let r = rayNoise(pix, ray.dir);
    var acc = FlowGlobalAccessorInit();
    var cell: HeldCell;
    let coldInert = coldSampleIsInert();

    // Set up the block DDA from the block holding the ray's entry point.
    let start = ray.origin + ray.dir * ray.near;
    var loc = vec3<i32>(floor(start / blockWorld));
    let positive = ray.dir > vec3<f32>(0.0);
    let last = select(min(loc, levelParams.globalLocationMin.xyz - vec3<i32>(1)),
                      max(loc, levelParams.globalLocationMax.xyz), positive);
    // Blocks outside the box of blocks it marches add nothing: no lookup there, and the walk
    // ends once past the box on an axis (the walk's coordinates only move one way per axis).
    let marched = locationBox(kMarchBox);
    let lastActive = select(min(loc, marched.lo - vec3<i32>(1)), max(loc, marched.hi + vec3<i32>(1)), positive);
    let stepDir = select(vec3<i32>(-1), vec3<i32>(1), positive);
    let inv = safeInverse(ray.dir);
    let tDelta = abs(blockWorld * inv);
    let nextFace = vec3<f32>(loc + select(vec3<i32>(0), vec3<i32>(1), positive)) * blockWorld;
    var tMax = select((nextFace - ray.origin) * inv, vec3<f32>(kNoHit), ray.dir == vec3<f32>(0.0));
    var entry = ray.near;

    for (var i = 0; i < 512; i++) {
        if (m.done || any(loc == last) || any(loc == lastActive) || entry > ray.far) {
            break;
        }
        if (all(loc >= marched.lo) && all(loc <= marched.hi)) {
            let location = vec4<i32>(loc, u.layerAndLevel);
            let block = blockAt(location);
            // The walk's lookup serves the block's samples.
            if (block != 0xFFFFFFFFu && !blockIsInert(blockSummaryOf(block), coldInert)) {
                acc = rayAccessorEnter(location, block, kReadAll);
                cell.apron = acc.valid && blockApronExact(block);
                let shadowStart = rayAccessorEnter(location, block, kReadSmoke);
                marchBlock(&m, ray, loc, blockWorld, r, &acc, &cell, shadowStart, coldInert);
            }
        }
        // Nearest face wins; ties go to x, then y, then z.
        if (tMax.x <= tMax.y && tMax.x <= tMax.z) {
            entry = tMax.x;
            loc.x += stepDir.x;
            tMax.x += tDelta.x;
        } else if (tMax.y <= tMax.z) {
            entry = tMax.y;
            loc.y += stepDir.y;
            tMax.y += tDelta.y;
        } else {
            entry = tMax.z;
            loc.z += stepDir.z;
            tMax.z += tDelta.z;
        }
    }
    return m;
}

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    if (gid.x >= u.width || gid.y >= u.height) {
        return;
    }
    loadMapHeader();
    let pix = gid.xy;
    var ray = setupRay(pix);

    // Hold-out: a mesh in front shortens the ray and makes the pixel opaque.
    var meshHit = false;
    if (u.depthCutoff.z > 0.5) {
        let meshDist = textureLoad(meshDepthTex, vec2<i32>(pix), 0).x;
        if (meshDist < 1e29) {
            meshHit = true;
            ray.far = min(ray.far, meshDist);
            ray.hit = ray.hit && ray.far > ray.near;
        }
    }

    if (u.debugMode == 1) {
        textureStore(outTex, pix, vec4<f32>(abs(ray.dir), 1.0));
        return;
    }
    if (u.debugMode == 4) {
        let c = select(vec4<f32>(1.0, 0.0, 0.0, 1.0), vec4<f32>(0.0, 1.0, min(ray.far * 0.0001, 1.0), 1.0), ray.hit);
        textureStore(outTex, pix, c);
        return;
    }
    if (u.debugMode == 5) {
        let q = vec2<u32>(2u * pix.x / u.width, 2u * pix.y / u.height);
        var c = abs(u.camWorldPos.xyz) / 2000.0;
        if (q.x == 0u && q.y == 0u) {
            c = abs(u.worldMin.xyz) / 2000.0;
        } else if (q.y == 0u) {
            c = abs(u.worldMax.xyz) / 2000.0;
        } else if (q.x == 0u) {
            c = abs(u.cellSizeInv.xyz) * 100.0;
        }
        textureStore(outTex, pix, vec4<f32>(c, 1.0));
        return;
    }
    let meshAlpha = select(0.0, 1.0, meshHit);
    if (!ray.hit) {
        textureStore(outTex, pix, vec4<f32>(0.0, 0.0, 0.0, meshAlpha));
        return;
    }
    if (u.debugMode == 2) {
        textureStore(outTex, pix, vec4<f32>(abs((ray.origin + ray.dir * ray.near) * u.cellSizeInv.xyz) / 64.0, 1.0));
        return;
    }
    if (u.debugMode == 3) {
        var acc = FlowGlobalAccessorInit();
        let p = ray.origin + ray.dir * (ray.near + 0.5 * u.stepSize);
        let d = sampleSparseAt(p * u.cellSizeInv.xyz, &acc).w;
        textureStore(outTex, pix, vec4<f32>(d, d, d, 1.0));
        return;
    }

    let m = marchVolume(ray, pix);
    let fireAlpha = 1.0 - exp(-m.fireDepth);
    let alpha = max(max(1.0 - m.transmittance, fireAlpha), meshAlpha);
    textureStore(outTex, pix, finishPixel(m.radiance + m.emission, alpha));
}

// ---- path tracer ----

fn nextRandom(state: ptr<function, u32>) -> f32 {
    *state = pcgHash(*state);
    return f32(*state & 0xFFFFFFu) / 16777216.0;
}

// Density the majorant covers: 8, or the grid's maximum when the host gives a larger one.
fn ptDensityBound() -> f32 {
    return max(8.0, u.ptParams.w);
}

// Smoke as the path tracer sees it: never above the majorant's density, so that a collision
// probability never exceeds 1.
fn ptSmoke(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>) -> vec4<f32> {
    var s = sampleSparseAt(vf, acc);
    s.w = min(s.w, ptDensityBound());
    return s;
}

fn ratioTrack(p: vec3<f32>, dir: vec3<f32>, dist: f32, sigma: f32, sigmaBar: f32, rng: ptr<function, u32>,
              acc: ptr<function, FlowGlobalAccessor>) -> f32 {
    if (sigmaBar < 1e-6 || dist < 1e-6) {
        return 1.0;
    }
    var t = 0.0;
    var tr = 1.0;
    for (var k = 0; k < 64; k++) {
        t += -log(max(nextRandom(rng), 1e-7)) / sigmaBar;
        if (t >= dist) {
            break;
        }
        let smoke = ptSmoke((p + dir * t) * u.cellSizeInv.xyz, acc).w;
        tr *= max(0.0, 1.0 - smoke * sigma / sigmaBar);
        if (tr < 0.001) {
            return 0.0;
        }
    }
    return tr;
}

fn sampleHenyeyGreenstein(d: vec3<f32>, g: f32, rng: ptr<function, u32>) -> vec3<f32> {
    let xi = nextRandom(rng);
    var cosTheta: f32;
    if (abs(g) < 0.001) {
        cosTheta = 1.0 - 2.0 * xi;
    } else {
        let q = (1.0 - g * g) / (1.0 - g + 2.0 * g * xi);
        cosTheta = (1.0 + g * g - q * q) / (2.0 * g);
    }
    let phi = 6.28318530718 * nextRandom(rng);
    let sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
    var e1: vec3<f32>;
    if (abs(d.x) > abs(d.y)) {
        e1 = vec3<f32>(-d.z, 0.0, d.x) / sqrt(d.x * d.x + d.z * d.z);
    } else {
        e1 = vec3<f32>(0.0, d.z, -d.y) / sqrt(d.y * d.y + d.z * d.z);
    }
    let e2 = cross(d, e1);
    return normalize(e1 * sinTheta * cos(phi) + e2 * sinTheta * sin(phi) + d * cosTheta);
}

fn ambientOcclusion(p: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>) -> f32 {
    if (u.ptAO.x <= 0.0) {
        return 1.0;
    }
    let c = u.cellSizeInv.xyz;
    let h = 2.0 / max(max(c.x, c.y), c.z);
    var sum = 0.0;
    sum += ptSmoke((p + vec3<f32>(h, 0.0, 0.0)) * c, acc).w;
    sum += ptSmoke((p - vec3<f32>(h, 0.0, 0.0)) * c, acc).w;
    sum += ptSmoke((p + vec3<f32>(0.0, h, 0.0)) * c, acc).w;
    sum += ptSmoke((p - vec3<f32>(0.0, h, 0.0)) * c, acc).w;
    sum += ptSmoke((p + vec3<f32>(0.0, 0.0, h)) * c, acc).w;
    sum += ptSmoke((p - vec3<f32>(0.0, 0.0, h)) * c, acc).w;
    let o = 1.0 - exp(-3.0 * max(sum, 0.0));
    return mix(1.0, 1.0 - o, clamp(u.ptAO.x, 0.0, 1.0));
}

struct PathVertex {
    p: vec3<f32>,
    dir: vec3<f32>,
    segment: f32,
    albedo: vec3<f32>,
    ao: f32,
}

// Direct light at a collision: ambient lights, every other light as a shadowed point or sun,
// and optionally the hottest of four nearby fire points.
fn directLight(v: PathVertex, throughput: vec3<f32>, sigma: f32, sigmaBar: f32, g: f32, rng: ptr<function, u32>,
               acc: ptr<function, FlowGlobalAccessor>) -> vec3<f32> {
    var sum = vec3<f32>(0.0);
    for (var i = 0u; i < lightCount(); i++) {
        let l = lights[i];
        let kind = roundToInt(l.ti_fs_fd.x);
        let c = l.col_co.xyz * l.ti_fs_fd.y;
        if (kind == 3) {
            sum += throughput * v.albedo * c * v.ao;
            continue;
        }
        var toLight = -l.dir_ci.xyz;
        var dist = 1e30;
        if (kind != 0) {
            let to = l.pos_ft.xyz - v.p;
            dist = length(to);
            toLight = to / max(dist, 1e-6);
        }
        let tr = ratioTrack(v.p, toLight, min(dist, v.segment), sigma, sigmaBar, rng, acc);
        if (tr > 0.0) {
            sum += throughput * v.albedo * c * tr * henyeyGreenstein(g, dot(v.dir, toLight)) * v.ao;
        }
    }
    if (u.ptFireNee.x > 0.5 && u.fireParams.x > 0.5) {
        let radius = max(1.0, u.ptFireNee.y);
        var best = v.p;
        var bestTemp = -1e30;
        for (var k = 0; k < 4; k++) {
            let z = 1.0 - 2.0 * nextRandom(rng);
            let phi = 6.28318530718 * nextRandom(rng);
            let sr = sqrt(max(0.0, 1.0 - z * z));
            let rr = radius * pow(nextRandom(rng), 1.0 / 3.0);
            let q = v.p + vec3<f32>(sr * cos(phi), sr * sin(phi), z) * rr;
            let temp = sampleSparseAt(q * u.cellSizeInv.xyz, acc).x;
            if (temp > bestTemp) {
                bestTemp = temp;
                best = q;
            }
        }
        if (bestTemp > u.fireParams.y) {
            let to = best - v.p;
            let dist = length(to);
            let dir = to / max(dist, 1e-6);
            let tr = ratioTrack(v.p, dir, dist, sigma, sigmaBar, rng, acc);
            let fall = 1.0 / (1.0 + (dist / radius) * (dist / radius));
            sum += throughput * v.albedo * fireEmission(bestTemp) * tr * henyeyGreenstein(g, dot(v.dir, dir)) * fall
                * u.ptFireNee.z * v.ao;
        }
    }
    return sum;
}

@compute @workgroup_size(8, 8, 1)
fn mainPT(@builtin(global_invocation_id) gid: vec3<u32>) {
    if (gid.x >= u.width || gid.y >= u.height) {
        return;
    }
    loadMapHeader();
    let pix = gid.xy;
    let ray = setupRay(pix);
    if (!ray.hit) {
        textureStore(outTex, pix, vec4<f32>(0.0));
        return;
    }
    let sigma = max(u.absorption * u.densityMultiplier, 1e-6);
    let sigmaBar = max(ptDensityBound() * sigma, 1e-6);
    let g = clamp(u.hgAnisotropy, -0.95, 0.95);
    let samples = max(1, i32(u.ptParams.x));
    let bounces = clamp(i32(u.ptParams.y), 1, 8);
    let c = u.cellSizeInv.xyz;
    let skip = 8.0 / max(max(c.x, c.y), c.z);
    let independentFire = u.fireParams.x > 1.5;
    let seed = u32(u.ptParams.z);
    var acc = FlowGlobalAccessorInit();
    var light = vec3<f32>(0.0);
    var coverage = 0.0;

    for (var s = 0; s < samples; s++) {
        var rng = pcgHash((pix.x * 1973u) ^ (pix.y * 9277u) ^ (u32(s) * 26699u) ^ (seed * 6151u));
        var v: PathVertex;
        v.p = ray.origin + ray.dir * ray.near;
        v.dir = ray.dir;
        var remaining = ray.far - ray.near;
        var throughput = vec3<f32>(1.0);
        var scattered = false;
        var hottest = 0.0;
        for (var b = 0; b < bounces; b++) {
            // Delta tracking against the majorant.
            v.segment = remaining;
            var t = 0.0;
            var collided = false;
            var hit = vec4<f32>(0.0);
            for (var k = 0; k < 512; k++) {
                t += -log(max(nextRandom(&rng), 1e-7)) / sigmaBar;
                if (t >= remaining) {
                    break;
                }
                let smp = ptSmoke((v.p + v.dir * t) * c, &acc);
                light += throughput * fireEmission(smp.x) / sigmaBar;
                if (independentFire) {
                    hottest = max(hottest, fireBbT(smp.x));
                }
                if (smp.w < 0.0001) {
                    // The skip passes over empty smoke, never over fire: one point of the
                    // span stands for its glow, else fire without smoke shows a fraction of it.
                    if (u.fireParams.x > 0.5) {
                        let span = min(skip, remaining - t);
                        let hot = ptSmoke((v.p + v.dir * (t + nextRandom(&rng) * span)) * c, &acc).x;
                        light += throughput * fireEmission(hot) * span;
                        if (independentFire) {
                            hottest = max(hottest, fireBbT(hot));
                        }
                    }
                    t += skip;
                    continue;
                }
                if (nextRandom(&rng) < smp.w * sigma / sigmaBar) {
                    collided = true;
                    hit = smp;
                    break;
                }
            }
            if (!collided) {
                break;
            }
            v.p = v.p + v.dir * t;
            scattered = true;
            v.albedo = smokeAlbedo(hit.w * u.densityMultiplier, hit);
            v.ao = ambientOcclusion(v.p, &acc);
            light += directLight(v, throughput, sigma, sigmaBar, g, &rng, &acc);

            // Scatter on and measure the way out of the world box.
            throughput *= v.albedo;
            v.dir = sampleHenyeyGreenstein(v.dir, g, &rng);
            remaining = intersectBox(v.p, safeInverse(v.dir), u.worldMin.xyz, u.worldMax.xyz).y;
            if (b >= 2) {
                let q = max(max(throughput.x, throughput.y), throughput.z);
                if (nextRandom(&rng) > q) {
                    break;
                }
                throughput /= max(q, 1e-4);
            }
        }
        var cov = select(0.0, 1.0, scattered);
        if (independentFire) {
            cov = max(cov, hottest * u.fireTint.w);
        }
        coverage += cov;
    }
    let alpha = coverage / f32(samples);
    textureStore(outTex, pix, finishPixel(light / f32(samples), alpha));
}
