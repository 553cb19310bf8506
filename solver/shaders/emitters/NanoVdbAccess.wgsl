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

// Up to four consecutive words from byteOffset; words past the grid's end read 0. The driver
// inlines every read of a channel word as a switch over the channel bindings, so words that
// belong together are read through this one loop.
fn nvdbWords(r: vec4<u32>, byteOffset: u32, count: u32) -> vec4<u32> {
    let first = byteOffset / 4u;
    let n = select(min(count, r.y - first), 0u, first >= r.y);
    var v = vec4<u32>(0u);
    for (var k = 0u; k < n; k++) {
        v = select(v, vec4<u32>(nvdbChannelWord(r.z, r.x + first + k)), vec4<u32>(k) == vec4<u32>(0u, 1u, 2u, 3u));
    }
    return v;
}

fn nvdbVec3(r: vec4<u32>, byteOffset: u32) -> vec3<f32> {
    return bitcast<vec3<f32>>(nvdbWords(r, byteOffset, 3u).xyz);
}

// Index position of a grid-world position through the single-precision inverse map.
fn nvdbWorldToIndex(r: vec4<u32>, pos: vec3<f32>) -> vec3<f32> {
    let d = pos - nvdbVec3(r, NVDB_MAP_VEC_F);
    var o = vec3<f32>(0.0);
    for (var row = 0u; row < 3u; row++) {
        let x = dot(nvdbVec3(r, NVDB_MAP_INV_MAT_F + 12u * row), d);
        o = select(o, vec3<f32>(x), vec3<u32>(row) == vec3<u32>(0u, 1u, 2u));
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

// What a read takes from the value of a voxel: one float, three or four.
const NVDB_READ_SCALAR: u32 = 0u;
const NVDB_READ_VECTOR: u32 = 1u;
const NVDB_READ_COLOUR: u32 = 2u;

fn nvdbReadable(gridType: u32, kind: u32) -> bool {
    if (kind == NVDB_READ_VECTOR) {
        return gridType == NVDB_TYPE_VEC3F || gridType == NVDB_TYPE_VEC4F;
    }
    if (kind == NVDB_READ_COLOUR) {
        return gridType == NVDB_TYPE_RGBA8 || gridType == NVDB_TYPE_VEC4F;
    }
    return gridType < NVDB_GRID_TYPE_COUNT && NVDB_SUPPORTED[gridType] != 0u;
}

// The address of ijk from the address found for another voxel of its 8^3 leaf region: a leaf
// slot moves within that leaf (values at `leafValues`, `valueSize` bytes each: the grid type's
// table entries, looked up once per sample), and a value stored above the leaf level is the whole
// region's.
fn nvdbInLeafRegion(a: NvdbValueAddress, leafValues: u32, valueSize: u32, ijk: vec3<i32>) -> NvdbValueAddress {
    if (!a.isLeaf) {
        return a;
    }
    var b = a;
    b.n = nvdbChildIndex(ijk, 3u, 0u);
    b.address = b.leaf + leafValues + b.n * valueSize;
    return b;
}

// The value at an address of a grid whose type holds the kind (nvdbReadable): a scalar in every
// component, a vector in xyz (w 0) or a colour.
fn nvdbValueAt(r: vec4<u32>, gridType: u32, a: NvdbValueAddress, kind: u32) -> vec4<f32> {
    // Only the words the type holds: every word read is a switch over the channel bindings.
    var count = 1u;
    if (gridType == NVDB_TYPE_VEC3F) {
        count = 3u;
    } else if (gridType == NVDB_TYPE_VEC4F) {
        count = 4u;
    }
    let words = nvdbWords(r, a.address, count);
    let w = bitcast<vec4<f32>>(words);
    if (kind == NVDB_READ_VECTOR) {
        return vec4<f32>(w.xyz, 0.0);
    }
    if (kind == NVDB_READ_COLOUR) {
        if (gridType == NVDB_TYPE_RGBA8) {
            return unpack4x8unorm(words.x);
        }
        return w;
    }
    var s = 0.0;
    if (gridType == NVDB_TYPE_FLOAT) {
        s = w.x;
    } else if (gridType == NVDB_TYPE_VEC4F) {
        s = w.w;
    } else if (gridType >= NVDB_TYPE_FP4 && gridType <= NVDB_TYPE_FPN) {
        s = w.x;
        if (a.isLeaf) {
            var logBits = gridType - NVDB_TYPE_FP4 + 2u;
            if (gridType == NVDB_TYPE_FPN) {
                logBits = min(nvdbWord(r, a.leaf + NVDB_LEAF_FLAGS_WORD) >> (24u + NVDB_FPN_FLAGS_SHIFT), 5u);
            }
            s = nvdbQuantised(r, a, logBits);
        }
    }
    return vec4<f32>(s);
}
