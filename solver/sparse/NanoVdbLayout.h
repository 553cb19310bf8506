#pragma once
// Byte layout of NanoVDB grid buffers and of the ".nvdb" file format, as published for the
// format, reduced to what this program reads or writes. Everything is little-endian; offsets are
// in bytes. The one set of numbers for the file reader, the emitter's CPU side and its kernels,
// and the sparse grid's export: the kernels' constants are generated from this header at build
// time (tools/nvdb_layout_wgsl), so a change here changes every side.
#include <cstdint>

namespace nvdb_layout
{

constexpr uint64_t align32(uint64_t n)
{
    return (n + 31u) & ~uint64_t(31);
}

// ---- Magic words: eight ASCII bytes read as a little-endian u64 ----
inline constexpr uint64_t kMagicLegacy = 0x304244566f6e614eull;   // "NanoVDB0": grids and files of older releases
inline constexpr uint64_t kMagicGrid = 0x314244566f6e614eull;     // "NanoVDB1": a grid buffer
inline constexpr uint64_t kMagicFile = 0x324244566f6e614eull;     // "NanoVDB2": a file segment
inline constexpr uint64_t kMagicLastDigitBit = uint64_t(1) << 56; // tells "…0" from "…1"

// Version word: major in bits 21..31, minor in bits 10..20, patch in bits 0..9.
constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t patch)
{
    return (major << 21) | ((minor & 0x7ffu) << 10) | (patch & 0x3ffu);
}
constexpr uint32_t versionMajor(uint32_t v)
{
    return v >> 21;
}
inline constexpr uint32_t kWriteVersion = packVersion(32, 6, 0);

// ---- Grid header (672 bytes at the start of every grid buffer) ----
inline constexpr uint64_t kGridMagic = 0;    // u64
inline constexpr uint64_t kGridChecksum = 8; // u64
inline constexpr uint64_t kGridVersion = 16; // u32
inline constexpr uint64_t kGridFlags = 20;   // u32
inline constexpr uint64_t kGridIndex = 24;   // u32
inline constexpr uint64_t kGridCount = 28;   // u32
inline constexpr uint64_t kGridSize = 32;    // u64: byte size of this grid's buffer
inline constexpr uint64_t kGridName = 40;    // char[256]
inline constexpr uint64_t kGridNameBytes = 256;
// The index-to-world map: world = mat * index + vec (row-major 3x3).
inline constexpr uint64_t kMapMatF = 296;         // f32[9]
inline constexpr uint64_t kMapInvMatF = 332;      // f32[9]
inline constexpr uint64_t kMapVecF = 368;         // f32[3]
inline constexpr uint64_t kMapTaperF = 380;       // f32
inline constexpr uint64_t kMapMatD = 384;         // f64[9]
inline constexpr uint64_t kMapInvMatD = 456;      // f64[9]
inline constexpr uint64_t kMapVecD = 528;         // f64[3]
inline constexpr uint64_t kMapTaperD = 552;       // f64
inline constexpr uint64_t kMapEnd = 560;          // first byte after the map
inline constexpr uint64_t kGridWorldBBox = 560;   // f64[6]: min xyz, max xyz
inline constexpr uint64_t kGridVoxelSize = 608;   // f64[3]
inline constexpr uint64_t kGridClass = 632;       // u32
inline constexpr uint64_t kGridType = 636;        // u32
inline constexpr uint64_t kGridBlindOffset = 640; // i64
inline constexpr uint64_t kGridBlindCount = 648;  // u32
inline constexpr uint64_t kGridHeaderSize = 672;
inline constexpr uint32_t kGridFlagHasBBox = 2, kGridFlagHasMinMax = 4, kGridFlagHasAverage = 8;
inline constexpr uint32_t kGridFlagHasStdDeviation = 16, kGridFlagBreadthFirst = 32;

// ---- Tree header (64 bytes right after the grid header) ----
inline constexpr uint64_t kTree = kGridHeaderSize;
inline constexpr uint64_t kTreeNodeOffset = 0; // i64[4]: leaf, lower, upper, root; from the tree header
inline constexpr uint64_t kTreeNodeCount = 32; // u32[3]: leaf, lower, upper
inline constexpr uint32_t kLevelLeaf = 0, kLevelLower = 1, kLevelUpper = 2, kLevelRoot = 3;
constexpr uint64_t treeNodeOffset(uint32_t level)
{
    return kTreeNodeOffset + 8u * level;
}
constexpr uint64_t treeNodeCount(uint32_t level)
{
    return kTreeNodeCount + 4u * level;
}
inline constexpr uint64_t kTreeTileCount = 44;  // u32[3]: lower, upper, root
inline constexpr uint64_t kTreeVoxelCount = 56; // u64: active voxels
inline constexpr uint64_t kTreeHeaderSize = 64;
inline constexpr uint64_t kTreeRootOffsetAbs = kTree + kTreeNodeOffset + 3 * 8; // 696
inline constexpr uint64_t kGridAndTreeSize = kGridHeaderSize + kTreeHeaderSize; // 736

// ---- Tree levels: leaf 8^3, lower 16^3 children, upper 32^3 children ----
inline constexpr uint32_t kLeafLog2 = 3, kLowerLog2 = 4, kUpperLog2 = 5;
inline constexpr uint32_t kLeafTotal = kLeafLog2;                 // 3
inline constexpr uint32_t kLowerTotal = kLowerLog2 + kLeafTotal;  // 7
inline constexpr uint32_t kUpperTotal = kUpperLog2 + kLowerTotal; // 12

// ---- Root node (grids whose value type is f32, including the quantised ones) ----
inline constexpr uint64_t kRootBBox = 0;        // i32[6]: min xyz, max xyz (inclusive)
inline constexpr uint64_t kRootTableSize = 24;  // u32: number of tiles
inline constexpr uint64_t kRootBackground = 28; // f32, then min, max, average, std-dev
inline constexpr uint64_t kRootMinimum = 32;
inline constexpr uint64_t kRootMaximum = 36;
inline constexpr uint64_t kRootAverage = 40;
inline constexpr uint64_t kRootStdDev = 44;
inline constexpr uint64_t kRootHeaderMin = 28;  // what every value type has: box and table size
inline constexpr uint64_t kRootHeaderSize = 64; // f32 values, padded to 32 bytes
inline constexpr uint64_t kTileKey = 0;         // u64
inline constexpr uint64_t kTileChild = 8;       // i64: from the root node's start; 0 = a value tile
inline constexpr uint64_t kTileState = 16;      // u32: active
inline constexpr uint64_t kTileValue = 20;      // f32
inline constexpr uint64_t kRootTileSize = 32;   // tiles are 32-byte aligned whatever the value type

// ---- Internal nodes (f32 value type): box, flags, value mask, child mask, stats, table ----
inline constexpr uint64_t kInternalBBox = 0; // i32[6]: min xyz, max xyz (inclusive)
constexpr uint64_t internalMaskBytes(uint32_t log2)
{
    return (uint64_t(1) << (3 * log2)) / 8;
}
constexpr uint64_t internalValueMask(uint32_t)
{
    return 32;
}
constexpr uint64_t internalChildMask(uint32_t log2)
{
    return 32 + internalMaskBytes(log2);
}
constexpr uint64_t internalStats(uint32_t log2)
{
    return 32 + 2 * internalMaskBytes(log2);
} // f32 min, max, avg, std
constexpr uint64_t internalTable(uint32_t log2)
{
    return align32(internalStats(log2) + 16);
}
inline constexpr uint64_t kInternalEntrySize = 8; // union of an f32 value and an i64 child offset from the node
constexpr uint64_t internalSize(uint32_t log2)
{
    return internalTable(log2) + (uint64_t(1) << (3 * log2)) * kInternalEntrySize;
}
inline constexpr uint64_t kInternalFlags = 24; // u64
inline constexpr uint64_t kUpperSize = internalSize(kUpperLog2);
inline constexpr uint64_t kLowerSize = internalSize(kLowerLog2);

// ---- Leaf nodes ----
inline constexpr uint64_t kLeafBBoxMin = 0;    // i32[3]
inline constexpr uint64_t kLeafBBoxDif = 12;   // u8[3]
inline constexpr uint64_t kLeafFlags = 15;     // u8
inline constexpr uint64_t kLeafValueMask = 16; // 64 bytes
inline constexpr uint64_t kLeafStats = 80;     // f32 leaves: min, max, avg, std-dev
inline constexpr uint64_t kLeafValues = 96;    // f32[512] or quantised codes
inline constexpr uint64_t kLeafFloatSize = kLeafValues + 512 * 4;
// Quantised leaves: f32 minimum and quantum at 80 and 84, u16 min, max, avg, dev at 88, codes at 96.
inline constexpr uint64_t kLeafQuantMinimum = 80;
inline constexpr uint64_t kLeafQuantQuantum = 84;
inline constexpr uint64_t kLeafFp16Size = kLeafValues + 512 * 2;
inline constexpr uint64_t kLeafFp8Size = kLeafValues + 512;
inline constexpr uint64_t kLeafFp4Size = kLeafValues + 256;

static_assert(kUpperSize == 270400 && kLowerSize == 33856 && kLeafFloatSize == 2144);
static_assert(kLeafFp16Size == 1120 && internalTable(kUpperLog2) == 8256);

// ---- Grid types and classes (the values the format stores) ----
inline constexpr uint32_t kTypeFloat = 1;
inline constexpr uint32_t kTypeDouble = 2;
inline constexpr uint32_t kTypeInt16 = 3;
inline constexpr uint32_t kTypeInt32 = 4;
inline constexpr uint32_t kTypeInt64 = 5;
inline constexpr uint32_t kTypeVec3f = 6;
inline constexpr uint32_t kTypeVec3d = 7;
inline constexpr uint32_t kTypeHalf = 9;
inline constexpr uint32_t kTypeUInt32 = 10;
inline constexpr uint32_t kTypeRgba8 = 12;
inline constexpr uint32_t kTypeFp4 = 13;
inline constexpr uint32_t kTypeFp8 = 14;
inline constexpr uint32_t kTypeFp16 = 15;
inline constexpr uint32_t kTypeFpN = 16;
inline constexpr uint32_t kTypeVec4f = 17;
inline constexpr uint32_t kTypeVec4d = 18;
inline constexpr uint32_t kTypeVec3u8 = 24;
inline constexpr uint32_t kTypeVec3u16 = 25;
inline constexpr uint32_t kTypeUInt8 = 26;
inline constexpr uint32_t kGridTypeCount = 27;
inline constexpr uint32_t kClassLevelSet = 1;
inline constexpr uint32_t kClassFogVolume = 2;

// ---- Index arithmetic ----
// Root tile key of the upper node holding (x, y, z).
constexpr uint64_t rootKey(int32_t x, int32_t y, int32_t z)
{
    return uint64_t(uint32_t(z) >> kUpperTotal) | (uint64_t(uint32_t(y) >> kUpperTotal) << 21) |
           (uint64_t(uint32_t(x) >> kUpperTotal) << 42);
}
// Slot of (x, y, z) in a node of the given level: x major, z minor.
constexpr uint32_t childIndex(int32_t x, int32_t y, int32_t z, uint32_t log2, uint32_t childTotal)
{
    const uint32_t mask = (1u << log2) - 1u;
    return (((uint32_t(x) >> childTotal) & mask) << (2 * log2)) | (((uint32_t(y) >> childTotal) & mask) << log2) |
           ((uint32_t(z) >> childTotal) & mask);
}
constexpr uint32_t upperIndex(int32_t x, int32_t y, int32_t z)
{
    return childIndex(x, y, z, kUpperLog2, kLowerTotal);
}
constexpr uint32_t lowerIndex(int32_t x, int32_t y, int32_t z)
{
    return childIndex(x, y, z, kLowerLog2, kLeafTotal);
}
constexpr uint32_t leafIndex(int32_t x, int32_t y, int32_t z)
{
    return childIndex(x, y, z, kLeafLog2, 0);
}

// ---- ".nvdb" files: segments of a header, the grids' metadata and names, then the grids ----
inline constexpr uint64_t kFileMagic = 0;      // u64 "NanoVDB2" ("NanoVDB0" in older releases)
inline constexpr uint64_t kFileVersion = 8;    // u32 version word
inline constexpr uint64_t kFileGridCount = 12; // u16
inline constexpr uint64_t kFileCodec = 14;     // u16: 0 none, 1 zip, 2 blosc
inline constexpr uint64_t kFileHeaderSize = 16;
inline constexpr uint64_t kMetaGridSize = 0;    // u64
inline constexpr uint64_t kMetaFileSize = 8;    // u64: bytes on disk
inline constexpr uint64_t kMetaNameKey = 16;    // u64
inline constexpr uint64_t kMetaVoxelCount = 24; // u64
inline constexpr uint64_t kMetaGridType = 32;   // u32
inline constexpr uint64_t kMetaGridClass = 36;  // u32
inline constexpr uint64_t kMetaWorldBBox = 40;  // f64[6]
inline constexpr uint64_t kMetaIndexBBox = 88;  // i32[6]
inline constexpr uint64_t kMetaVoxelSize = 112; // f64[3]
inline constexpr uint64_t kMetaNameSize = 136;  // u32: name bytes after the record, terminator included
inline constexpr uint64_t kMetaNodeCount = 140; // u32[4]
inline constexpr uint64_t kMetaTileCount = 156; // u32[3]
inline constexpr uint64_t kMetaCodec = 168;     // u16
inline constexpr uint64_t kMetaVersion = 172;   // u32
inline constexpr uint64_t kMetaSize = 176;
inline constexpr uint16_t kCodecNone = 0, kCodecZip = 1, kCodecBlosc = 2;

// ---- Native OpenVDB files (recognised only to refuse them) ----
inline constexpr uint64_t kOpenVdbMagic = 0x56444220; // stored as a little-endian i64
inline constexpr uint64_t kOpenVdbFileVersion = 8;    // u32
inline constexpr uint64_t kOpenVdbLibMajor = 12;      // u32
inline constexpr uint64_t kOpenVdbLibMinor = 16;      // u32

// ---- Node layout per grid type ----
// The root, internal and leaf records hold values of the grid's value type and statistics of its
// float type, each aligned to its own size class, with the tables and leaf values 32-byte
// aligned. Types whose nodes are not value records (masks, booleans, index and point grids) are
// not modelled: their layout reads as unsupported and they yield no leaves and sample as 0.

struct ValueTraits
{
    uint32_t valueSize; // 0: not modelled
    uint32_t valueAlign;
    uint32_t statsSize; // the float type of the statistics (its own alignment)
};

constexpr ValueTraits valueTraits(uint32_t gridType)
{
    switch (gridType)
    {
    case kTypeFloat:
    case kTypeInt32:
    case kTypeUInt32:
    case kTypeRgba8: return {4, 4, 4};
    case kTypeFp4:
    case kTypeFp8:
    case kTypeFp16:
    case kTypeFpN: return {4, 4, 4}; // the f32 decoded value
    case kTypeDouble:
    case kTypeInt64: return {8, 8, 8};
    case kTypeInt16:
    case kTypeHalf: return {2, 2, 4};
    case kTypeVec3f: return {12, 4, 4};
    case kTypeVec3d: return {24, 8, 8};
    case kTypeVec4f: return {16, 4, 4};
    case kTypeVec4d: return {32, 8, 8};
    case kTypeVec3u8: return {3, 1, 4};
    case kTypeVec3u16: return {6, 2, 4};
    case kTypeUInt8: return {1, 1, 4};
    default: return {0, 1, 4};
    }
}

constexpr uint64_t alignTo(uint64_t n, uint64_t a)
{
    return (n + a - 1u) / a * a;
}

struct NodeLayout
{
    bool supported;
    uint64_t rootBackground; // value offsets inside the root record
    uint64_t rootHeaderSize; // first tile after the root record
    uint64_t rootTileValue;  // value offset inside a tile
    uint64_t rootTileSize;
    uint64_t upperTable;        // table offset inside an upper node
    uint64_t lowerTable;        // table offset inside a lower node
    uint64_t internalEntrySize; // union of a value and a 64-bit child offset
    uint64_t leafMinimum;       // minimum and maximum values inside a leaf
    uint64_t leafMaximum;
    uint64_t leafValues; // first value of a leaf
    uint64_t leafValueSize;
    uint64_t upperSize; // byte sizes of one node of each level, 32-byte aligned
    uint64_t lowerSize;
    uint64_t leafSize; // 0 for FpN, whose leaves vary in size
};

// Offset of `count` values after `at`, then `stats` statistics: the end of a node's value block.
constexpr uint64_t afterStats(uint64_t at, const ValueTraits& t, uint32_t values)
{
    uint64_t o = alignTo(at, t.valueAlign) + values * uint64_t(t.valueSize);
    return alignTo(o, t.statsSize) + 2u * t.statsSize;
}

constexpr NodeLayout nodeLayout(uint32_t gridType)
{
    const ValueTraits t = valueTraits(gridType);
    NodeLayout l{};
    l.supported = t.valueSize != 0;
    if (!l.supported)
        return l;
    l.rootBackground = alignTo(kRootTableSize + 4, t.valueAlign);
    l.rootHeaderSize = alignTo(afterStats(kRootTableSize + 4, t, 3), 32);
    l.rootTileValue = alignTo(kTileState + 4, t.valueAlign);
    l.rootTileSize = alignTo(l.rootTileValue + t.valueSize, 32);
    l.upperTable = alignTo(afterStats(internalStats(kUpperLog2), t, 2), 32);
    l.lowerTable = alignTo(afterStats(internalStats(kLowerLog2), t, 2), 32);
    l.internalEntrySize = alignTo(t.valueSize > 8 ? t.valueSize : 8, t.valueAlign > 8 ? t.valueAlign : 8);
    l.leafMinimum = alignTo(kLeafStats, t.valueAlign);
    l.leafMaximum = l.leafMinimum + t.valueSize;
    l.leafValues = alignTo(afterStats(kLeafStats, t, 2), 32);
    l.leafValueSize = t.valueSize;
    l.upperSize = align32(l.upperTable + (uint64_t(1) << (3 * kUpperLog2)) * l.internalEntrySize);
    l.lowerSize = align32(l.lowerTable + (uint64_t(1) << (3 * kLowerLog2)) * l.internalEntrySize);
    l.leafSize = align32(l.leafValues + 512u * l.leafValueSize);
    const bool quantised = gridType >= kTypeFp4 && gridType <= kTypeFpN;
    if (quantised)
    { // minimum and quantum floats, four u16 statistics, then the codes
        l.leafMinimum = kLeafQuantMinimum;
        l.leafMaximum = kLeafQuantMinimum;
        l.leafValues = kLeafValues;
        l.leafValueSize = 0;
        const uint32_t codeBits = gridType == kTypeFp4    ? 4u
                                  : gridType == kTypeFp8  ? 8u
                                  : gridType == kTypeFp16 ? 16u
                                                          : 0u;
        l.leafSize = codeBits != 0 ? align32(kLeafValues + 512u * codeBits / 8u) : 0u;
    }
    return l;
}

// The float grid's records are the ones the reader has always used.
static_assert(nodeLayout(kTypeFloat).rootHeaderSize == kRootHeaderSize);
static_assert(nodeLayout(kTypeFloat).rootTileValue == kTileValue &&
              nodeLayout(kTypeFloat).rootTileSize == kRootTileSize);
static_assert(nodeLayout(kTypeFloat).upperTable == internalTable(kUpperLog2));
static_assert(nodeLayout(kTypeFloat).lowerTable == internalTable(kLowerLog2));
static_assert(nodeLayout(kTypeFloat).leafValues == kLeafValues && nodeLayout(kTypeFloat).leafMinimum == kLeafStats);
static_assert(nodeLayout(kTypeVec3f).rootHeaderSize == 96 && nodeLayout(kTypeVec3f).internalEntrySize == 16);
static_assert(nodeLayout(kTypeVec3f).leafValues == 128 && nodeLayout(kTypeVec4f).rootTileSize == 64);
static_assert(nodeLayout(kTypeRgba8).leafValues == 96);
static_assert(nodeLayout(kTypeFloat).upperSize == kUpperSize && nodeLayout(kTypeFloat).lowerSize == kLowerSize);
static_assert(nodeLayout(kTypeFloat).leafSize == kLeafFloatSize && nodeLayout(kTypeFp16).leafSize == kLeafFp16Size);
static_assert(nodeLayout(kTypeFp8).leafSize == kLeafFp8Size && nodeLayout(kTypeFp4).leafSize == kLeafFp4Size);
static_assert(nodeLayout(kTypeFpN).leafSize == 0 && nodeLayout(kTypeFp16).upperSize == kUpperSize);

// Base-2 logarithm of the code width of a quantised leaf (FpN keeps it in the top three bits of
// the leaf's flags byte); 0 for other types.
constexpr uint32_t quantisedLog2Bits(uint32_t gridType)
{
    return gridType == kTypeFp4 ? 2u : gridType == kTypeFp8 ? 3u : gridType == kTypeFp16 ? 4u : 0u;
}
inline constexpr uint32_t kFpNFlagsShift = 5;

// Magic, version and size checks of a grid handed over as words (see the emitter's reader).
inline constexpr uint64_t kMinGridWords = (kGridAndTreeSize + kRootHeaderMin) / 4;

} // namespace nvdb_layout
