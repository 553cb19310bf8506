// FlowShader: level addressing and sparse-table helpers shared by every grid shader.
// A shader that includes this declares `var<storage, read> gTable: array<u32>` itself, at a
// binding number of its own choosing; the helpers read it by name.

#include "FlowSparseLevelParams.wgsl"

struct FlowLocationResult {
    valid: bool,
    location: vec4<i32>,
}

struct FlowRealToVirtualResult {
    valid: bool,
    vidx: vec4<i32>,
}

struct FlowWriteTarget {
    xyz: vec3<i32>,
    valid: bool,
}

struct FlowGlobalAccessor {
    location: vec4<i32>,
    virtualToReal: vec3<i32>,
    valid: bool,
}

struct FlowGlobalAccessorResult {
    readIdx: vec4<i32>,
    accessor: FlowGlobalAccessor,
}

struct FlowGlobalAccessorSampleResult {
    value: vec4<f32>,
    accessor: FlowGlobalAccessor,
}

fn FlowFloor_i(f: vec3<f32>) -> vec3<i32> {
    return vec3<i32>(floor(f));
}

fn FlowComputeThreadIdx(p: FlowSparseLevelParams, i: u32) -> vec3<i32> {
    let d = p.blockDimLessOne;
    let b = p.blockDimBits;
    return vec3<i32>(vec3<u32>(i & d.x, (i >> b.x) & d.y, (i >> (b.x + b.y)) & d.z));
}

// Texel of cell t through table value v: (t + 2 * h + 1) per axis, wrapped to the pool's
// 12/11/11-bit texel range; the direction offset of a neighbour is folded into h.
fn FlowTableValueToTexel(t: vec3<i32>, v: u32) -> vec3<i32> {
    let h = vec3<u32>(v & 0x7FFu, (v >> 11u) & 0x3FFu, (v >> 21u) & 0x3FFu);
    let r = (bitcast<vec3<u32>>(t) + 2u * h + vec3<u32>(1u)) & vec3<u32>(4095u, 2047u, 2047u);
    return vec3<i32>(r);
}

// (texel, valid); an invalid result also gets the sign bit in x so it lies outside every texture.
fn FlowTableValueToIndexRead(t: vec3<i32>, v: u32) -> vec4<i32> {
    var r = FlowTableValueToTexel(t, v);
    let valid = v >> 31u;
    if (valid == 0u) {
        r.x = bitcast<i32>(bitcast<u32>(r.x) | 0x80000000u);
    }
    return vec4<i32>(r, i32(valid));
}

// (texel, valid); an invalid result is moved by (x, y, z) into the block's own apron.
fn FlowTableValueToIndexWrite(t: vec3<i32>, v: u32, x: i32, y: i32, z: i32) -> vec4<i32> {
    var r = FlowTableValueToTexel(t, v);
    let valid = v >> 31u;
    if (valid == 0u) {
        r = r + vec3<i32>(x, y, z);
    }
    return vec4<i32>(r, i32(valid));
}

fn FlowNeighborToIdx(block: u32, x: i32, y: i32, z: i32) -> u32 {
    return block * 32u + (bitcast<u32>(9 * z + 3 * y + x + 18) & 31u);
}

fn FlowSingleToIdx(block: u32) -> u32 {
    return block * 32u + 18u;
}

fn FlowGetLayerParamIdx(p: FlowSparseLevelParams, block: u32) -> u32 {
    if (block >= p.numLocations) {
        return 0u;
    }
    return gTable[p.layerParamIdxOffset + block];
}

fn FlowLocationToBlockIdx(p: FlowSparseLevelParams, loc: vec4<i32>) -> u32 {
    let m = bitcast<vec3<u32>>(loc.xyz) & p.tableDimLessOne;
    let bucket = m.x | (m.y << p.tableDimBits_x) | (m.z << p.tableDimBits_xy);
    let begin = gTable[2u * bucket];
    let end = gTable[2u * bucket + 1u];
    for (var b = begin; b < end; b++) {
        let o = p.locationOffset + 4u * b;
        let l = bitcast<vec4<i32>>(vec4<u32>(gTable[o], gTable[o + 1u], gTable[o + 2u], gTable[o + 3u]));
        if (all(l == loc)) {
            return b;
        }
    }
    return 0xFFFFFFFFu;
}

fn FlowBlockIdxToLocation(p: FlowSparseLevelParams, block: u32) -> FlowLocationResult {
    var r: FlowLocationResult;
    if (block >= p.numLocations) {
        r.valid = false;
        r.location = vec4<i32>(0x40000000);
        return r;
    }
    let o = p.locationOffset + 4u * block;
    r.valid = true;
    r.location = bitcast<vec4<i32>>(vec4<u32>(gTable[o], gTable[o + 1u], gTable[o + 2u], gTable[o + 3u]));
    return r;
}

fn FlowNewListIdxToBlockIdx(p: FlowSparseLevelParams, k: u32) -> u32 {
    return gTable[p.newListOffset + k];
}

fn FlowSingleVirtualToReal(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<i32> {
    return FlowTableValueToIndexRead(t, gTable[p.blockLevelOffsetLocal + FlowSingleToIdx(block)]);
}

fn FlowRealToVirtual(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> FlowRealToVirtualResult {
    let l = FlowBlockIdxToLocation(p, block);
    var r: FlowRealToVirtualResult;
    r.valid = l.valid;
    r.vidx = vec4<i32>((l.location.xyz << p.blockDimBits) + t, l.location.w);
    return r;
}

fn FlowLocalVirtualToReal(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<i32> {
    let d = t >> p.blockDimBits;
    let v = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, d.x, d.y, d.z)];
    return FlowTableValueToIndexRead(t, v);
}

fn FlowGlobalVirtualToReal(p: FlowSparseLevelParams, vidx: vec4<i32>) -> vec4<i32> {
    let location = vec4<i32>(vidx.xyz >> p.blockDimBits, vidx.w);
    let block = FlowLocationToBlockIdx(p, location);
    var v = 0u;
    if (block != 0xFFFFFFFFu) {
        v = gTable[p.blockLevelOffsetGlobal + block];
    }
    return FlowTableValueToIndexRead(vidx.xyz & vec3<i32>(p.blockDimLessOne), v);
}

fn FlowLocalComputeNeighbor(p: FlowSparseLevelParams, t: vec3<i32>) -> vec3<i32> {
    let hi = vec3<i32>(p.blockDimLessOne);
    return select(select(vec3<i32>(0), vec3<i32>(-1), t == vec3<i32>(0)), vec3<i32>(1), t == hi);
}

fn FlowLocalWriteNeighborIdx(p: FlowSparseLevelParams, x: i32, y: i32, z: i32, block: u32, t: vec3<i32>) -> FlowWriteTarget {
    let v = gTable[p.blockLevelOffsetLocal + FlowNeighborToIdx(block, x, y, z)];
    let r = FlowTableValueToIndexWrite(t, v, x, y, z);
    var w: FlowWriteTarget;
    w.xyz = r.xyz;
    w.valid = r.w != 0;
    return w;
}

fn FlowGlobalVirtualToRealOffset(p: FlowSparseLevelParams, loc: vec4<i32>, block: u32) -> vec3<i32> {
    var v = 0u;
    if (block != 0xFFFFFFFFu) {
        v = gTable[p.blockLevelOffsetGlobal + block];
    }
    let r = FlowTableValueToIndexRead(vec3<i32>(0), v);
    return r.xyz - (loc.xyz << p.blockDimBits);
}

// The cached location starts at a value no block has, so the first read always looks its block
// up (a start at (0, 0, 0, 0) would report the origin block of layer 0 as absent).
fn FlowGlobalAccessorInit() -> FlowGlobalAccessor {
    var a: FlowGlobalAccessor;
    a.location = vec4<i32>(0x40000000);
    a.virtualToReal = vec3<i32>(0);
    a.valid = false;
    return a;
}

fn FlowGlobalAccessorVirtualToReal(p: FlowSparseLevelParams, vidx: vec4<i32>, acc: FlowGlobalAccessor) -> FlowGlobalAccessorResult {
    var a = acc;
    let location = vec4<i32>(vidx.xyz >> p.blockDimBits, vidx.w);
    if (any(location != a.location)) {
        let block = FlowLocationToBlockIdx(p, location);
        a.location = location;
        a.virtualToReal = FlowGlobalVirtualToRealOffset(p, location, block);
        a.valid = block != 0xFFFFFFFFu;
    }
    var r: FlowGlobalAccessorResult;
    r.readIdx = vec4<i32>(vidx.xyz + a.virtualToReal, select(0, 1, a.valid));
    r.accessor = a;
    return r;
}

fn FlowGlobalReadLinear4f(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, vidxf: vec3<f32>, layerAndLevel: i32) -> vec4<f32> {
    let vidx = vec4<i32>(FlowFloor_i(vidxf), layerAndLevel);
    let r = FlowGlobalVirtualToReal(p, vidx);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let uvw = (vec3<f32>(r.xyz) + vidxf - vec3<f32>(vidx.xyz)) * p.dimInv;
    return textureSampleLevel(tex, smp, uvw, 0.0);
}

fn FlowLocalReadLinear1f(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, tf: vec3<f32>) -> f32 {
    let t = FlowFloor_i(tf);
    let r = FlowLocalVirtualToReal(p, block, t);
    if (r.w == 0) {
        return 0.0;
    }
    let uvw = (vec3<f32>(r.xyz) + tf - vec3<f32>(t)) * p.dimInv;
    return textureSampleLevel(tex, smp, uvw, 0.0).x;
}

fn FlowGlobalAccessorReadLinear4f(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, vidxf: vec3<f32>, layerAndLevel: i32, acc: FlowGlobalAccessor) -> FlowGlobalAccessorSampleResult {
    let vidx = vec4<i32>(FlowFloor_i(vidxf), layerAndLevel);
    let a = FlowGlobalAccessorVirtualToReal(p, vidx, acc);
    var r: FlowGlobalAccessorSampleResult;
    r.accessor = a.accessor;
    r.value = vec4<f32>(0.0);
    if (a.readIdx.w != 0) {
        let uvw = (vec3<f32>(a.readIdx.xyz) + vidxf - vec3<f32>(vidx.xyz)) * p.dimInv;
        r.value = textureSampleLevel(tex, smp, uvw, 0.0);
    }
    return r;
}
