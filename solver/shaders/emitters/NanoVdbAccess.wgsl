// NanoVdbAccess: reading NanoVDB grids from 32-bit word bindings by the layout constants that
// the build prints from the C++ layout header. The including kernel defines
// nvdbChannelWord(channel, word). Every read stays inside the grid's range: words past its size
// read 0, and the root tile search is bounded by the tile count, which the host checked against
// the grid's size.

#include "NanoVdbLayout.wgsl"

fn nvdbWord(r: vec4<u32>, byteOffset: u32) -> u32 {
    let i = byteOffset / 4u;
    if (i >= r.y) {
        return 0u;
    }
    return nvdbChannelWord(r.z, r.x + i);
}

fn nvdbFloat(r: vec4<u32>, byteOffset: u32) -> f32 {
    return bitcast<f32>(nvdbWord(r, byteOffset));
}

fn nvdbType(r: vec4<u32>) -> u32 {
    return nvdbWord(r, NVDB_GRID_TYPE);
}

// Index position of a grid-world position through the single-precision inverse map.
fn nvdbWorldToIndex(r: vec4<u32>, pos: vec3<f32>) -> vec3<f32> {
    let d = pos - vec3<f32>(nvdbFloat(r, NVDB_MAP_VEC_F), nvdbFloat(r, NVDB_MAP_VEC_F + 4u), nvdbFloat(r, NVDB_MAP_VEC_F + 8u));
    var o = vec3<f32>(0.0);
    for (var row = 0u; row < 3u; row++) {
        let m = vec3<f32>(nvdbFloat(r, NVDB_MAP_INV_MAT_F + 12u * row), nvdbFloat(r, NVDB_MAP_INV_MAT_F + 12u * row + 4u),
                          nvdbFloat(r, NVDB_MAP_INV_MAT_F + 12u * row + 8u));
        o[row] = dot(m, d);
    }
    return o;
}

fn nvdbChildIndex(ijk: vec3<i32>, log2: u32, childTotal: u32) -> u32 {
    let m = (1u << log2) - 1u;
    let u = vec3<u32>(ijk) >> vec3<u32>(childTotal);
    return ((u.x & m) << (2u * log2)) | ((u.y & m) << log2) | (u.z & m);
}

fn nvdbMaskBit(r: vec4<u32>, mask: u32, n: u32) -> bool {
    return ((nvdbWord(r, mask + 4u * (n >> 5u)) >> (n & 31u)) & 1u) != 0u;
}

// Where the value of ijk lives: a leaf and its slot, or the byte address of a value stored
// above the leaf level (background, tile or internal-node value).
struct NvdbValueAddress {
    isLeaf: bool,
    address: u32,
    leaf: u32,
    n: u32,
}

fn nvdbValueAddress(r: vec4<u32>, gridType: u32, ijk: vec3<i32>) -> NvdbValueAddress {
    var a: NvdbValueAddress;
    a.isLeaf = false;
    let root = NVDB_GRID_HEADER_SIZE + nvdbWord(r, NVDB_TREE_ROOT_OFFSET);
    a.address = root + NVDB_ROOT_BACKGROUND[gridType];
    let u = vec3<u32>(ijk) >> vec3<u32>(NVDB_UPPER_TOTAL);
    let keyLo = u.z | (u.y << 21u);
    let keyHi = (u.y >> 11u) | (u.x << 10u);
    let tiles = nvdbWord(r, root + NVDB_ROOT_TILE_COUNT);
    let tileSize = NVDB_ROOT_TILE_SIZE[gridType];
    var tile = 0xFFFFFFFFu;
    for (var t = 0u; t < tiles; t++) {
        let at = root + NVDB_ROOT_HEADER_SIZE[gridType] + t * tileSize;
        if (nvdbWord(r, at + NVDB_TILE_KEY) == keyLo && nvdbWord(r, at + NVDB_TILE_KEY + 4u) == keyHi) {
            tile = at;
            break;
        }
    }
    if (tile == 0xFFFFFFFFu) {
        return a;
    }
    let child = nvdbWord(r, tile + NVDB_TILE_CHILD);
    if (child == 0u && nvdbWord(r, tile + NVDB_TILE_CHILD + 4u) == 0u) {
        a.address = tile + NVDB_ROOT_TILE_VALUE[gridType];
        return a;
    }
    let entry = NVDB_INTERNAL_ENTRY_SIZE[gridType];
    let upper = root + child;
    let nu = nvdbChildIndex(ijk, 5u, NVDB_LOWER_TOTAL);
    let upperSlot = upper + NVDB_UPPER_TABLE[gridType] + nu * entry;
    if (!nvdbMaskBit(r, upper + NVDB_UPPER_CHILD_MASK, nu)) {
        a.address = upperSlot;
        return a;
    }
    let lower = upper + nvdbWord(r, upperSlot);
    let nl = nvdbChildIndex(ijk, 4u, 3u);
    let lowerSlot = lower + NVDB_LOWER_TABLE[gridType] + nl * entry;
    if (!nvdbMaskBit(r, lower + NVDB_LOWER_CHILD_MASK, nl)) {
        a.address = lowerSlot;
        return a;
    }
    a.isLeaf = true;
    a.leaf = lower + nvdbWord(r, lowerSlot);
    a.n = nvdbChildIndex(ijk, 3u, 0u);
    a.address = a.leaf + NVDB_LEAF_VALUES[gridType] + a.n * NVDB_LEAF_VALUE_SIZE[gridType];
    return a;
}

// A code of a quantised leaf: code x quantum + minimum.
fn nvdbQuantised(r: vec4<u32>, a: NvdbValueAddress, logBits: u32) -> f32 {
    let values = a.leaf + NVDB_LEAF_VALUES[NVDB_TYPE_FP16];
    let w = nvdbWord(r, values + 4u * (a.n >> (5u - logBits)));
    let bits = 1u << logBits;
    let shift = (a.n & ((32u >> logBits) - 1u)) << logBits;
    let mask = select((1u << bits) - 1u, 0xFFFFFFFFu, bits >= 32u);
    let code = (w >> shift) & mask;
    return f32(code) * nvdbFloat(r, a.leaf + NVDB_LEAF_QUANT_QUANTUM) + nvdbFloat(r, a.leaf + NVDB_LEAF_QUANT_MINIMUM);
}

fn nvdbScalar(r: vec4<u32>, ijk: vec3<i32>) -> f32 {
    let gridType = nvdbType(r);
    if (gridType >= NVDB_GRID_TYPE_COUNT || NVDB_SUPPORTED[gridType] == 0u) {
        return 0.0;
    }
    let a = nvdbValueAddress(r, gridType, ijk);
    if (gridType == NVDB_TYPE_FLOAT) {
        return nvdbFloat(r, a.address);
    }
    if (gridType == NVDB_TYPE_VEC4F) {
        return nvdbFloat(r, a.address + 12u);
    }
    if (gridType >= NVDB_TYPE_FP4 && gridType <= NVDB_TYPE_FPN) {
        if (!a.isLeaf) {
            return nvdbFloat(r, a.address);
        }
        var logBits = gridType - NVDB_TYPE_FP4 + 2u;
        if (gridType == NVDB_TYPE_FPN) {
            logBits = min(nvdbWord(r, a.leaf + NVDB_LEAF_FLAGS_WORD) >> (24u + NVDB_FPN_FLAGS_SHIFT), 5u);
        }
        return nvdbQuantised(r, a, logBits);
    }
    return 0.0;
}

fn nvdbVector(r: vec4<u32>, ijk: vec3<i32>) -> vec3<f32> {
    let gridType = nvdbType(r);
    if (gridType != NVDB_TYPE_VEC3F && gridType != NVDB_TYPE_VEC4F) {
        return vec3<f32>(0.0);
    }
    let a = nvdbValueAddress(r, gridType, ijk);
    return vec3<f32>(nvdbFloat(r, a.address), nvdbFloat(r, a.address + 4u), nvdbFloat(r, a.address + 8u));
}

fn nvdbColour(r: vec4<u32>, ijk: vec3<i32>) -> vec4<f32> {
    let gridType = nvdbType(r);
    if (gridType == NVDB_TYPE_RGBA8) {
        let a = nvdbValueAddress(r, gridType, ijk);
        return unpack4x8unorm(nvdbWord(r, a.address));
    }
    if (gridType == NVDB_TYPE_VEC4F) {
        let a = nvdbValueAddress(r, gridType, ijk);
        return vec4<f32>(nvdbFloat(r, a.address), nvdbFloat(r, a.address + 4u), nvdbFloat(r, a.address + 8u),
                         nvdbFloat(r, a.address + 12u));
    }
    return vec4<f32>(0.0);
}

fn nvdbNearest(r: vec4<u32>, pos: vec3<f32>) -> vec3<i32> {
    return vec3<i32>(floor(nvdbWorldToIndex(r, pos)));
}

fn nvdbTrilinear(r: vec4<u32>, pos: vec3<f32>) -> f32 {
    let f = nvdbWorldToIndex(r, pos) - 0.5;
    let i0 = vec3<i32>(floor(f));
    let w1 = f - floor(f);
    let w0 = 1.0 - w1;
    var s = 0.0;
    for (var k = 0u; k < 8u; k++) {
        let o = vec3<u32>(k & 1u, (k >> 1u) & 1u, (k >> 2u) & 1u);
        let w = select(w0, w1, o == vec3<u32>(1u));
        s += w.x * w.y * w.z * nvdbScalar(r, i0 + vec3<i32>(o));
    }
    return s;
}
