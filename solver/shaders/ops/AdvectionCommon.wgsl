// AdvectionCommon: the reads, displacement, clamp, decay, chemistry and writes shared by the
// advection kernels. The including kernel declares gTable (binding 2) before this file.

#include "FlowShader.wgsl"
#include "AdvectionParams.wgsl"

// The voxel a thread works on: its block and in-block cell; valid is false past the block.
struct AdvectionVoxel {
    block: u32,
    t: vec3<i32>,
    valid: bool,
}

fn advectionVoxel(p: FlowSparseLevelParams, blockIdxOffset: u32, threadX: u32, workgroupY: u32) -> AdvectionVoxel {
    var v: AdvectionVoxel;
    v.block = workgroupY + blockIdxOffset;
    v.valid = threadX < p.threadsPerBlock && v.block < p.numLocations;
    v.t = FlowComputeThreadIdx(p, threadX);
    return v;
}

// Cells one thread walks along x: a run of up to four, so that per-block records are read once for
// them (the host sizes its dispatch by the same run length).
fn advectionRun(p: FlowSparseLevelParams) -> u32 {
    return min(4u, p.blockDimLessOne.x + 1u);
}

// Cells moved in one step. Without global fetch the move is clamped, and never beyond the ring of
// 26 neighbour blocks that the local table covers.
fn advectionDisplacement(p: FlowSparseLevelParams, a: SemiLagrangianParams, v: vec3<f32>) -> vec3<f32> {
    let d = a.deltaTime * a.cellSizeInv * v;
    if (a.globalFetch != 0u) {
        return d;
    }
    let ring = vec3<f32>(p.blockDimLessOne);
    let m = min(a.maxDisplacement, ring);
    return clamp(d, -m, m);
}

// The block's own neighbour-table word on level p. A kernel reads it once per run of cells and
// hands it to the "Own" helpers below, which then look up only the words of other blocks: the
// centre word is the one the table lookup of direction (0, 0, 0) would give.
fn advectionOwnWord(p: FlowSparseLevelParams, block: u32) -> u32 {
    return gTable[p.blockLevelOffsetLocal + FlowSingleToIdx(block)];
}

// The neighbour-table word of direction d from the block (d wraps as in the table lookup).
fn advectionNeighborWord(p: FlowSparseLevelParams, block: u32, own: u32, d: vec3<i32>) -> u32 {
    if (all(d == vec3<i32>(0))) {
        return own;
    }
    return gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, d.x, d.y, d.z)];
}

// FlowLocalVirtualToReal with the block's own word at hand.
fn advectionLocalToReal(p: FlowSparseLevelParams, block: u32, own: u32, t: vec3<i32>) -> vec4<i32> {
    return FlowTableValueToIndexRead(t, advectionNeighborWord(p, block, own, t >> p.blockDimBits));
}

// Linear read at in-block coordinate f (cell centres at t + 0.5) through the neighbour table.
fn advectionLocalReadOwn(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, own: u32, f: vec3<f32>) -> vec4<f32> {
    let t = FlowFloor_i(f);
    let r = advectionLocalToReal(p, block, own, t);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let uvw = (vec3<f32>(r.xyz) + f - vec3<f32>(t)) * p.dimInv;
    return textureSampleLevel(tex, smp, uvw, 0.0);
}

fn advectionLocalRead(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, f: vec3<f32>) -> vec4<f32> {
    return advectionLocalReadOwn(tex, smp, p, block, advectionOwnWord(p, block), f);
}

// Linear read at in-block coordinate f through the location hash.
fn advectionGlobalRead(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, f: vec3<f32>) -> vec4<f32> {
    let loc = FlowBlockIdxToLocation(p, block).location;
    return FlowGlobalReadLinear4f(tex, smp, p, vec3<f32>(loc.xyz << p.blockDimBits) + f, loc.w);
}

fn advectionReadOwn(globalFetch: u32, tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, own: u32, f: vec3<f32>) -> vec4<f32> {
    if (globalFetch != 0u) {
        return advectionGlobalRead(tex, smp, p, block, f);
    }
    return advectionLocalReadOwn(tex, smp, p, block, own, f);
}

fn advectionRead(globalFetch: u32, tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, f: vec3<f32>) -> vec4<f32> {
    if (globalFetch != 0u) {
        return advectionGlobalRead(tex, smp, p, block, f);
    }
    return advectionLocalRead(tex, smp, p, block, f);
}

// Trilinear read whose 8 corners are each resolved on their own and loaded without filtering (0
// where no block is), so a corner in a neighbouring block reads that block's voxel. With global
// fetch a corner may lie anywhere and is looked up through the location hash. Without it the
// clamped trace keeps every corner within the block's ring, and the neighbour table word of the
// corner's block gives the very texel the hash lookup would: both are built from the same match
// of the same location.
// loc: the block's location; own: its own table word.
fn advectionCornerRead(globalFetch: u32, tex: texture_3d<f32>, p: FlowSparseLevelParams, block: u32, loc: vec4<i32>, own: u32, f: vec3<f32>) -> vec4<f32> {
    let origin = loc.xyz << p.blockDimBits;
    let x = vec3<f32>(origin) + f - vec3<f32>(0.5);
    let base = FlowFloor_i(x);
    let w = x - vec3<f32>(base);
    if (globalFetch != 0u) {
        return advectionCornerSumGlobal(tex, p, loc.w, base, w);
    }
    return advectionCornerSumLocal(tex, p, block, own, base - origin, w);
}

fn advectionCornerWeight(o: vec3<i32>, w: vec3<f32>) -> f32 {
    let wt = select(vec3<f32>(1.0) - w, w, o == vec3<i32>(1));
    return wt.x * wt.y * wt.z;
}

fn advectionCornerSumGlobal(tex: texture_3d<f32>, p: FlowSparseLevelParams, layerAndLevel: i32, base: vec3<i32>, w: vec3<f32>) -> vec4<f32> {
    var acc = FlowGlobalAccessorInit();
    var sum = vec4<f32>(0.0);
    for (var i = 0; i < 8; i++) {
        let o = vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        let r = FlowGlobalAccessorVirtualToReal(p, vec4<i32>(base + o, layerAndLevel), acc);
        acc = r.accessor;
        let weight = advectionCornerWeight(o, w);
        if (r.readIdx.w != 0 && weight != 0.0) {
            sum += textureLoad(tex, r.readIdx.xyz, 0) * weight;
        }
    }
    return sum;
}

// tl: the first corner in block-local cells. A corner past the ring (only a non-finite trace
// gets there) reads as no block.
fn advectionCornerSumLocal(tex: texture_3d<f32>, p: FlowSparseLevelParams, block: u32, own: u32, tl: vec3<i32>, w: vec3<f32>) -> vec4<f32> {
    // Starting at the block itself: corners inside it need no lookup.
    var dir = vec3<i32>(0);
    var word = own;
    var sum = vec4<f32>(0.0);
    for (var i = 0; i < 8; i++) {
        let o = vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        let t = tl + o;
        let d = t >> p.blockDimBits;
        if (any(d != dir)) {
            dir = d;
            word = 0u;
            if (all(abs(d) <= vec3<i32>(1))) {
                word = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, d.x, d.y, d.z)];
            }
        }
        let r = FlowTableValueToIndexRead(t, word);
        let weight = advectionCornerWeight(o, w);
        if (r.w != 0 && weight != 0.0) {
            sum += textureLoad(tex, r.xyz, 0) * weight;
        }
    }
    return sum;
}

fn advectionLoadSelf(tex: texture_3d<f32>, p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<f32> {
    return textureLoad(tex, FlowSingleVirtualToReal(p, block, t).xyz, 0);
}

fn advectionLoadOwn(tex: texture_3d<f32>, own: u32, t: vec3<i32>) -> vec4<f32> {
    return textureLoad(tex, FlowTableValueToIndexRead(t, own).xyz, 0);
}

// Clamps the corrected value to the input's 2 x 2 x 2 texels around the back-traced point pos;
// with no block there the neighbourhood reads as 0.
fn advectionClamp(tex: texture_3d<f32>, p: FlowSparseLevelParams, block: u32, own: u32, pos: vec3<f32>, value: vec4<f32>) -> vec4<f32> {
    let tf = FlowFloor_i(pos);
    let r = advectionLocalToReal(p, block, own, tf);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let c = FlowFloor_i(vec3<f32>(r.xyz) + (pos - vec3<f32>(tf)) - vec3<f32>(0.5));
    var lo = textureLoad(tex, c, 0);
    var hi = lo;
    for (var i = 1; i < 8; i++) {
        let s = textureLoad(tex, c + vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1), 0);
        lo = min(lo, s);
        hi = max(hi, s);
    }
    return clamp(value, lo, hi);
}

// The MacCormack blend of the prediction with the error of the forward trace.
fn advectionBlend(predict: vec4<f32>, old: vec4<f32>, predictRev: vec4<f32>, blendFactor: vec4<f32>) -> vec4<f32> {
    return predict + 0.5 * blendFactor * (old - predictRev);
}

fn advectionNeedsCorrection(predict: vec4<f32>, threshold: vec4<f32>) -> bool {
    return any(abs(predict) >= threshold);
}

// Decays by the larger of proportional damping and constant fade, never crossing zero.
fn advectionDampFade(v: vec4<f32>, dampingRate: vec4<f32>, fadeRate: vec4<f32>, dt: f32) -> vec4<f32> {
    let c = sign(v) * min(abs(v), max(abs(v * dampingRate), abs(dt * fadeRate)));
    return v - c;
}

// Buoyancy against gravity and burn expansion; den is (temperature, fuel, burn, smoke).
fn combustVelocity(value: vec4<f32>, den: vec4<f32>, c: AdvectionCombustionParams, dt: f32) -> vec4<f32> {
    var v = value;
    if (c.buoyancyPerTemp != 0.0) {
        v = vec4<f32>(v.xyz - dt * c.buoyancyPerTemp * den.x * c.gravity, v.w);
    }
    if (c.combustionEnabled != 0u && den.y > 0.0) {
        v.w += c.divergencePerBurn * den.z;
    }
    if (c.buoyancyPerSmoke != 0.0) {
        v = vec4<f32>(v.xyz - dt * c.buoyancyPerSmoke * clamp(den.w, 0.0, c.buoyancyMaxSmoke) * c.gravity, v.w);
    }
    return v;
}

// Fuel above ignition burns into heat and smoke; then the temperature cools.
fn combustSimulate(value: vec4<f32>, c: AdvectionCombustionParams, dt: f32) -> vec4<f32> {
    if (c.combustionEnabled == 0u) {
        return value;
    }
    var temp = value.x;
    var fuel = value.y;
    var burn = value.z;
    var smoke = value.w;
    if (temp >= c.ignitionTemp && fuel > 0.0) {
        burn = c.burnPerTemp * (clamp(temp, 0.0, 1.0) - c.ignitionTemp) * dt;
        // burnPerFuel is finite (at most 1e30); the fuel bound keeps the product finite too.
        burn = min(burn, c.burnPerFuel * min(fuel, 1.0e8));
        fuel -= c.fuelPerBurn * burn;
        temp += c.tempPerBurn * burn;
        smoke += c.smokePerBurn * burn;
    }
    temp -= c.coolingRate * dt * temp;
    temp = clamp(temp, -1.0, 1.0);
    return vec4<f32>(temp, fuel, burn, smoke);
}

// Writes a cell and, on the block's faces, edges and corners, the copies the neighbours' aprons
// hold (zero where a target is invalid).
fn advectionWriteOwn(dst: texture_storage_3d<rgba32float, write>, p: FlowSparseLevelParams, block: u32, own: u32, t: vec3<i32>, value: vec4<f32>) {
    let n = FlowLocalComputeNeighbor(p, t);
    for (var i = 0; i < 8; i++) {
        let b = vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        if (any((b != vec3<i32>(0)) & (n == vec3<i32>(0)))) {
            continue;
        }
        let o = n * b;
        let r = FlowTableValueToIndexWrite(t, advectionNeighborWord(p, block, own, o), o.x, o.y, o.z);
        textureStore(dst, r.xyz, select(vec4<f32>(0.0), value, r.w != 0));
    }
}

fn advectionWrite(dst: texture_storage_3d<rgba32float, write>, p: FlowSparseLevelParams, block: u32, t: vec3<i32>, value: vec4<f32>) {
    advectionWriteOwn(dst, p, block, advectionOwnWord(p, block), t, value);
}
