// custom_raymarch_common: sparse-grid sampling through the solver's cached accessor, ray/box
// intersection, hashes, and the single-scattering light evaluation with shadow rays.
// Needs the solver's sparse prelude (FlowShader) and the bindings of custom_raymarch.

const kNoHit: f32 = 1e30;

fn roundToInt(x: f32) -> i32 {
    return i32(floor(x + 0.5));
}

// ---- hashes ----

fn pcgHash(v: u32) -> u32 {
    let state = v * 747796405u + 2891336453u;
    let word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

fn hashBits3(b: vec3<u32>) -> u32 {
    var h = 0x9E3779B9u;
    h ^= b.x * 0x8DA6B343u;
    h ^= b.y * 0xD8163841u;
    h ^= b.z * 0xCB1AB31Fu;
    h ^= h >> 13u;
    h *= 0x5BD1E995u;
    h ^= h >> 15u;
    return h;
}

// Jitter in [0, 1) from a point's float bits.
fn pointJitter(p: vec3<f32>) -> f32 {
    return f32(hashBits3(bitcast<vec3<u32>>(p)) & 0xFFFFFFu) / 16777216.0;
}

// ---- sparse sampling ----

// What a block's summary lets a read treat as absent (no texture fetch, 0): a shadow ray reads
// smoke only; the path tracer smoke, and temperature when fire is on; the march's trilinear taps
// temperature, emitter index and smoke.
const kReadSmoke: u32 = 0u;
const kReadTraced: u32 = 1u;
const kReadAll: u32 = 2u;

// The block summary: the largest magnitude of smoke, temperature and emitter index over what a
// sample in the block can reach (infinite where a value is not a number).
struct BlockSummary {
    smoke: f32,
    temperature: f32,
    emitter: f32,
}

fn blockSummaryOf(block: u32) -> BlockSummary {
    let o = 4u * block;
    return BlockSummary(bitcast<f32>(blockFlags[o]), bitcast<f32>(blockFlags[o + 1u]), bitcast<f32>(blockFlags[o + 2u]));
}

fn blockReadsZero(s: BlockSummary, rule: u32) -> bool {
    if (s.smoke != 0.0) {
        return false;
    }
    if (rule == kReadSmoke) {
        return true;
    }
    if (rule == kReadTraced) {
        return s.temperature == 0.0 || u.fireParams.x <= 0.5;
    }
    return s.temperature == 0.0 && s.emitter == 0.0;
}

// The accessor's table step: the block's offset, and whether a read under the rule may fetch.
fn rayAccessorEnter(loc: vec4<i32>, block: u32, rule: u32) -> FlowGlobalAccessor {
    var a: FlowGlobalAccessor;
    a.location = loc;
    a.virtualToReal = FlowGlobalVirtualToRealOffset(levelParams, loc, block);
    a.valid = block != 0xFFFFFFFFu && !blockReadsZero(blockSummaryOf(block), rule);
    return a;
}

// ---- the location map ----

// Where the box of the level's locations is small enough, a pass before the march writes what
// the table step finds at each location of the box, one entry each: the texel offset, and the
// block with the rules under which its reads fetch. A read in a new block then costs one load,
// where the table costs a walk of its bucket and the summary's loads; a shadow ray crosses a new
// block at almost every sample. The march reads the same blocks either way.
// Entry 0 is the map's header: (on, box size x, y, z); entry 1 + x + X * (y + Y * z) is the
// location at the level's lowest location plus (x, y, z).
const kMapNoBlock: u32 = 0x1FFFFFFFu;  // the block bits of an entry whose location holds none
const kMapFetchShift: u32 = 29u;       // bit 29 + rule: a read under the rule fetches

var<private> gMap: vec4<u32>;

// Reads the map's header; each entry point that marches calls it first (until then the table
// serves every read).
fn loadMapHeader() {
    gMap = locationMap[0];
}

fn mapEntryOf(loc: vec3<i32>) -> vec4<u32> {
    let d = loc - levelParams.globalLocationMin.xyz;
    if (any(d < vec3<i32>(0)) || any(d >= vec3<i32>(gMap.yzw))) {
        return vec4<u32>(bitcast<vec3<u32>>(FlowGlobalVirtualToRealOffset(levelParams, vec4<i32>(loc, 0), 0xFFFFFFFFu)),
                         kMapNoBlock);
    }
    return locationMap[1u + u32(d.x) + gMap.y * (u32(d.y) + gMap.z * u32(d.z))];
}

fn mapServes(loc: vec4<i32>) -> bool {
    return gMap.x != 0u && loc.w == u.layerAndLevel;
}

// The block at a location of the marched layer (0xFFFFFFFF where none is).
fn blockAt(loc: vec4<i32>) -> u32 {
    if (mapServes(loc)) {
        let b = mapEntryOf(loc.xyz).w & kMapNoBlock;
        return select(b, 0xFFFFFFFFu, b == kMapNoBlock);
    }
    return FlowLocationToBlockIdx(levelParams, loc);
}

// The accessor of a location under a rule: what rayAccessorEnter makes of the table's block.
fn rayAccessorOf(loc: vec4<i32>, rule: u32) -> FlowGlobalAccessor {
    if (mapServes(loc)) {
        let e = mapEntryOf(loc.xyz);
        var a: FlowGlobalAccessor;
        a.location = loc;
        a.virtualToReal = bitcast<vec3<i32>>(e.xyz);
        a.valid = ((e.w >> (kMapFetchShift + rule)) & 1u) != 0u;
        return a;
    }
    return rayAccessorEnter(loc, FlowLocationToBlockIdx(levelParams, loc), rule);
}

// The map's entry of a location; `block` is the table's block there.
fn mapEntryFor(loc: vec4<i32>, block: u32) -> vec4<u32> {
    var w = kMapNoBlock;
    if (block != 0xFFFFFFFFu) {
        let s = blockSummaryOf(block);
        w = block;
        for (var rule = kReadSmoke; rule <= kReadAll; rule++) {
            if (!blockReadsZero(s, rule)) {
                w |= 1u << (kMapFetchShift + rule);
            }
        }
    }
    return vec4<u32>(bitcast<vec3<u32>>(FlowGlobalVirtualToRealOffset(levelParams, loc, block)), w);
}

fn rayAccessorVirtualToReal(vidx: vec4<i32>, acc: ptr<function, FlowGlobalAccessor>, rule: u32) -> vec4<i32> {
    let location = vec4<i32>(vidx.xyz >> levelParams.blockDimBits, vidx.w);
    if (any(location != (*acc).location)) {
        *acc = rayAccessorOf(location, rule);
    }
    return vec4<i32>(vidx.xyz + (*acc).virtualToReal, select(0, 1, (*acc).valid));
}

fn sampleSparseRule(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>, rule: u32) -> vec4<f32> {
    let vidx = vec4<i32>(FlowFloor_i(vf), u.layerAndLevel);
    let r = rayAccessorVirtualToReal(vidx, acc, rule);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let uvw = (vec3<f32>(r.xyz) + vf - vec3<f32>(vidx.xyz)) * levelParams.dimInv;
    return textureSampleLevel(densityTex, densitySamp, uvw, 0.0);
}

// Filtered sample at a virtual voxel coordinate; an absent block reads 0. For the path tracer
// and the debug views: smoke, and temperature when fire is on, are exact.
fn sampleSparseAt(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>) -> vec4<f32> {
    return sampleSparseRule(vf, acc, kReadTraced);
}

// The smoke of a filtered sample, for shadow rays.
fn sampleSmokeAt(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>) -> f32 {
    return sampleSparseRule(vf, acc, kReadSmoke).w;
}

// The accessor of a block location for the march's taps: the cached one when it matches, else
// a table lookup (the cache is left as it is, so the block being marched stays cached).
fn rayAccessorAt(loc: vec3<i32>, acc: FlowGlobalAccessor) -> FlowGlobalAccessor {
    let l = vec4<i32>(loc, u.layerAndLevel);
    if (all(l == acc.location)) {
        return acc;
    }
    return rayAccessorOf(l, kReadAll);
}

fn loadTap(vi: vec3<i32>, a: FlowGlobalAccessor) -> vec4<f32> {
    if (!a.valid) {
        return vec4<f32>(0.0);
    }
    return textureLoad(densityTex, vi + a.virtualToReal, 0);
}

// The eight voxels around a sample point, corner i at offset (i & 1, (i >> 1) & 1, i >> 2), and
// the point's fraction between them.
struct Taps {
    c: array<vec4<f32>, 8>,
    f: vec3<f32>,
}

// The trilinear weight of corner i at fraction f.
fn tapWeight(f: vec3<f32>, i: u32) -> f32 {
    let w = select(vec3<f32>(1.0) - f, f, vec3<bool>((i & 1u) != 0u, (i & 2u) != 0u, (i & 4u) != 0u));
    return w.x * w.y * w.z;
}

fn blendTaps(t: Taps) -> vec4<f32> {
    let x00 = mix(t.c[0], t.c[1], t.f.x);
    let x10 = mix(t.c[2], t.c[3], t.f.x);
    let x01 = mix(t.c[4], t.c[5], t.f.x);
    let x11 = mix(t.c[6], t.c[7], t.f.x);
    return mix(mix(x00, x10, t.f.y), mix(x01, x11, t.f.y), t.f.z);
}

// The cell of a sample point: the voxel at its lowest corner and the point's fraction
// between the cell's corners.
struct TapCell {
    i0: vec3<i32>,
    f: vec3<f32>,
}

fn tapCellOf(vf: vec3<f32>) -> TapCell {
    let g = vf - vec3<f32>(0.5);
    let gf = floor(g);
    return TapCell(vec3<i32>(gf), g - gf);
}

// The accessors of the blocks holding a cell's eight corners, corner i at offset
// (i & 1, (i >> 1) & 1, i >> 2).
struct CornerBlocks {
    a000: FlowGlobalAccessor,
    a100: FlowGlobalAccessor,
    a010: FlowGlobalAccessor,
    a110: FlowGlobalAccessor,
    a001: FlowGlobalAccessor,
    a101: FlowGlobalAccessor,
    a011: FlowGlobalAccessor,
    a111: FlowGlobalAccessor,
}

// Whether all eight corners of the cell at i0 lie in the accessor's block.
fn cornersInBlock(i0: vec3<i32>, acc: FlowGlobalAccessor) -> bool {
    return all((i0 >> levelParams.blockDimBits) == acc.location.xyz)
        && all(((i0 + vec3<i32>(1)) >> levelParams.blockDimBits) == acc.location.xyz)
        && acc.location.w == u.layerAndLevel;
}

// Whether all eight corners of the cell at i0 lie in the accessor's block or its one-texel apron.
fn cornersInSlot(i0: vec3<i32>, acc: FlowGlobalAccessor) -> bool {
    let origin = acc.location.xyz << levelParams.blockDimBits;
    let dim = vec3<i32>(levelParams.blockDimLessOne) + vec3<i32>(1);
    return all(i0 >= origin - vec3<i32>(1)) && all(i0 < origin + dim) && acc.location.w == u.layerAndLevel;
}

// Whether the apron check found every apron texel of the block to hold what the march reads there.
fn blockApronExact(block: u32) -> bool {
    return blockFlags[4u * block + 3u] == 1u;
}

// The eight corners of a cell inside the accessor's block, straight from its texels.
fn loadCornersInBlock(i0: vec3<i32>, acc: FlowGlobalAccessor) -> array<vec4<f32>, 8> {
    var c: array<vec4<f32>, 8>;
    if (acc.valid) {
        let r = i0 + acc.virtualToReal;
        c[0] = textureLoad(densityTex, r, 0);
        c[1] = textureLoad(densityTex, r + vec3<i32>(1, 0, 0), 0);
        c[2] = textureLoad(densityTex, r + vec3<i32>(0, 1, 0), 0);
        c[3] = textureLoad(densityTex, r + vec3<i32>(1, 1, 0), 0);
        c[4] = textureLoad(densityTex, r + vec3<i32>(0, 0, 1), 0);
        c[5] = textureLoad(densityTex, r + vec3<i32>(1, 0, 1), 0);
        c[6] = textureLoad(densityTex, r + vec3<i32>(0, 1, 1), 0);
        c[7] = textureLoad(densityTex, r + vec3<i32>(1, 1, 1), 0);
    }
    return c;
}

// The blocks of a cell whose corners run from block lo to block hi (hi - lo is 0 or 1 per
// axis), one lookup per distinct block; `a` serves the block it holds without one. The result
// depends on lo and hi alone.
fn cornerBlocksOf(lo: vec3<i32>, hi: vec3<i32>, a: FlowGlobalAccessor) -> CornerBlocks {
    var b: CornerBlocks;
    b.a000 = rayAccessorAt(lo, a);
    b.a100 = b.a000;
    if (hi.x != lo.x) {
        b.a100 = rayAccessorAt(vec3<i32>(hi.x, lo.y, lo.z), a);
    }
    b.a010 = b.a000;
    b.a110 = b.a100;
    if (hi.y != lo.y) {
        b.a010 = rayAccessorAt(vec3<i32>(lo.x, hi.y, lo.z), a);
        b.a110 = b.a010;
        if (hi.x != lo.x) {
            b.a110 = rayAccessorAt(vec3<i32>(hi.x, hi.y, lo.z), a);
        }
    }
    b.a001 = b.a000;
    b.a101 = b.a100;
    b.a011 = b.a010;
    b.a111 = b.a110;
    if (hi.z != lo.z) {
        b.a001 = rayAccessorAt(vec3<i32>(lo.x, lo.y, hi.z), a);
        b.a101 = b.a001;
        if (hi.x != lo.x) {
            b.a101 = rayAccessorAt(vec3<i32>(hi.x, lo.y, hi.z), a);
        }
        b.a011 = b.a001;
        b.a111 = b.a101;
        if (hi.y != lo.y) {
            b.a011 = rayAccessorAt(vec3<i32>(lo.x, hi.y, hi.z), a);
            b.a111 = b.a011;
            if (hi.x != lo.x) {
                b.a111 = rayAccessorAt(hi, a);
            }
        }
    }
    return b;
}

// The eight corners of the cell at i0, each from its own block's texels, so that a blend of them
// is correct across block borders whatever the atlas holds next to a block.
fn loadCornersAcross(i0: vec3<i32>, b: CornerBlocks) -> array<vec4<f32>, 8> {
    var c: array<vec4<f32>, 8>;
    c[0] = loadTap(i0, b.a000);
    c[1] = loadTap(i0 + vec3<i32>(1, 0, 0), b.a100);
    c[2] = loadTap(i0 + vec3<i32>(0, 1, 0), b.a010);
    c[3] = loadTap(i0 + vec3<i32>(1, 1, 0), b.a110);
    c[4] = loadTap(i0 + vec3<i32>(0, 0, 1), b.a001);
    c[5] = loadTap(i0 + vec3<i32>(1, 0, 1), b.a101);
    c[6] = loadTap(i0 + vec3<i32>(0, 1, 1), b.a011);
    c[7] = loadTap(i0 + vec3<i32>(1, 1, 1), b.a111);
    return c;
}

// Velocity at a voxel coordinate of the velocity grid (point sample, no cache).
fn sampleVelocityAt(vf: vec3<f32>) -> vec4<f32> {
    return FlowGlobalReadLinear4f(velocityTex, densitySamp, velLevelParams, vf, u.layerAndLevel);
}

// ---- rays ----

fn safeInverse(d: vec3<f32>) -> vec3<f32> {
    let tiny = select(vec3<f32>(1e-30), vec3<f32>(-1e-30), d < vec3<f32>(0.0));
    return vec3<f32>(1.0) / select(d, tiny, abs(d) < vec3<f32>(1e-30));
}

// (near, far, hit); near clamped to >= 0.
fn intersectBox(origin: vec3<f32>, invDir: vec3<f32>, bmin: vec3<f32>, bmax: vec3<f32>) -> vec3<f32> {
    let t0 = (bmin - origin) * invDir;
    let t1 = (bmax - origin) * invDir;
    let lo = min(t0, t1);
    let hi = max(t0, t1);
    let tn = max(max(lo.x, lo.y), lo.z);
    let tf = min(min(hi.x, hi.y), hi.z);
    let hit = tf > max(tn, 0.0);
    return vec3<f32>(max(tn, 0.0), tf, select(0.0, 1.0, hit));
}

struct Ray {
    origin: vec3<f32>,
    dir: vec3<f32>,
    near: f32,
    far: f32,
    hit: bool,
}

fn setupRay(pix: vec2<u32>) -> Ray {
    let uv = (vec2<f32>(pix) + vec2<f32>(0.5)) / vec2<f32>(f32(u.width), f32(u.height));
    let clip = vec4<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.5, 1.0);
    var cam = u.projInv * clip;
    cam = cam / max(cam.w, 1e-6);
    var r: Ray;
    r.origin = u.camWorldPos.xyz;
    r.dir = normalize((u.viewInv * vec4<f32>(cam.xyz, 0.0)).xyz);
    let inv = safeInverse(r.dir);
    let a = intersectBox(r.origin, inv, u.worldMin.xyz, u.worldMax.xyz);
    let b = intersectBox(r.origin, inv, u.volumeMin.xyz, u.volumeMax.xyz);
    r.near = max(max(a.x, b.x), u.depthCutoff.x);
    r.far = min(min(a.y, b.y), u.depthCutoff.y);
    r.hit = a.z > 0.5 && b.z > 0.5 && r.far > r.near;
    return r;
}

// ---- lights of the single-scattering march ----

fn henyeyGreenstein(g: f32, cosTheta: f32) -> f32 {
    return (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * cosTheta, 1e-6), 1.5);
}

// Raw smoke transmittance from p along dir over at most dist, clipped to the world box. `start`
// is the smoke-rule accessor of the block holding p: most shadow rays take their first samples
// there, and need no table lookup for them.
fn shadowTransmittance(p: vec3<f32>, dir: vec3<f32>, dist: f32, start: FlowGlobalAccessor) -> f32 {
    if (u.shadowSteps <= 0) {
        return 1.0;
    }
    let box = intersectBox(p, safeInverse(dir), u.worldMin.xyz, u.worldMax.xyz);
    let t0 = max(box.x, 0.0);
    let span = min(box.y, dist) - t0;
    if (span <= 0.001) {
        return 1.0;
    }
    let steps = u.shadowSteps;
    let dt = span / f32(steps);
    let jitter = pointJitter(p);
    var acc = start;
    var sum = 0.0;
    // Outside the box of blocks holding smoke every sample reads 0; block coordinates along the
    // ray are monotonic, so once past the box on an axis the rest of the ray reads 0 too.
    let boxLo = gSmokeBox.lo;
    let boxHi = gSmokeBox.hi;
    let heading = dir * u.cellSizeInv.xyz;
    for (var i = 0; i < steps; i++) {
        let t = t0 + (f32(i) + 0.5 + 0.5 * jitter) * dt;
        let vf = (p + dir * t) * u.cellSizeInv.xyz;
        let loc = FlowFloor_i(vf) >> levelParams.blockDimBits;
        let past = ((loc > boxHi) & (heading >= vec3<f32>(0.0))) | ((loc < boxLo) & (heading <= vec3<f32>(0.0)));
        if (any(past)) {
            break;
        }
        if (all(loc >= boxLo) && all(loc <= boxHi)) {
            sum += shadowSmokeAt(vf, &acc);
        }
    }
    return exp(-u.absorption * sum * dt);
}

// The smoke of a shadow ray's sample. Where the location map is on, its entry is read at every
// sample: a shadow ray of a dense volume enters a new block at almost every sample, and the read
// costs less than keeping the accessor.
fn shadowSmokeAt(vf: vec3<f32>, acc: ptr<function, FlowGlobalAccessor>) -> f32 {
    if (gMap.x == 0u) {
        return sampleSmokeAt(vf, acc);
    }
    let vidx = FlowFloor_i(vf);
    let e = mapEntryOf(vidx >> levelParams.blockDimBits);
    if (((e.w >> (kMapFetchShift + kReadSmoke)) & 1u) == 0u) {
        return 0.0;
    }
    let r = vidx + bitcast<vec3<i32>>(e.xyz);
    let uvw = (vec3<f32>(r) + vf - vec3<f32>(vidx)) * levelParams.dimInv;
    return textureSampleLevel(densityTex, densitySamp, uvw, 0.0).w;
}

fn shadowTint(t: f32) -> vec3<f32> {
    return mix(u.shadowColor.xyz, vec3<f32>(1.0), 1.0 - u.shadowColor.w * (1.0 - t));
}

fn lightFalloff(l: Light, d: f32) -> f32 {
    let ft = roundToInt(l.pos_ft.w);
    if (ft == 0) {
        return 1.0;
    }
    let start = max(l.ti_fs_fd.z, 1.0);
    if (d <= start) {
        return 1.0;
    }
    if (ft == 1) {
        let range = l.ti_fs_fd.w;
        if (range < 0.001 || d >= start + range) {
            return 0.0;
        }
        let x = (d - start) / range;
        return 1.0 - x * x * (3.0 - 2.0 * x);
    }
    let q = start / d;
    return q * q;
}

// A light as a ray sees it: its record, and for a directional light its phase times its colour,
// which is the same at every sample of the ray.
struct RayLight {
    l: Light,
    sunLight: vec3<f32>,
}

fn rayLightOf(l: Light, v: vec3<f32>, g: f32) -> RayLight {
    var r: RayLight;
    r.l = l;
    r.sunLight = vec3<f32>(0.0);
    if (roundToInt(l.ti_fs_fd.x) == 0) {
        r.sunLight = henyeyGreenstein(g, dot(l.dir_ci.xyz, -v)) * (l.col_co.xyz * l.ti_fs_fd.y);
    }
    return r;
}

// Light arriving at p and scattered toward the camera (view direction v); `start` as for
// shadowTransmittance.
fn evaluateLight(rl: RayLight, p: vec3<f32>, v: vec3<f32>, g: f32, start: FlowGlobalAccessor) -> vec3<f32> {
    let l = rl.l;
    let kind = roundToInt(l.ti_fs_fd.x);
    let c = l.col_co.xyz * l.ti_fs_fd.y;
    if (kind == 3 || kind == 4) {
        return c;
    }
    if (kind == 0) {
        let t = shadowTransmittance(p, -l.dir_ci.xyz, 1e9, start);
        return rl.sunLight * shadowTint(t);
    }
    let to = l.pos_ft.xyz - p;
    let d = length(to);
    if (d < 0.001) {
        return c;
    }
    let falloff = lightFalloff(l, d);
    if (falloff == 0.0) {
        return vec3<f32>(0.0);
    }
    var cone = 1.0;
    if (kind == 1) {
        cone = smoothstep(l.col_co.w, l.dir_ci.w, dot(l.dir_ci.xyz, -to / d));
        if (cone <= 0.0) {
            return vec3<f32>(0.0);
        }
    }
    let t = shadowTransmittance(p, to / d, d, start);
    return henyeyGreenstein(g, dot(-to / d, -v)) * cone * falloff * c * shadowTint(t);
}

fn lightCount() -> u32 {
    return min(lightsHeader.count, 16u);
}
