#pragma once
// Byte layout of NanoVDB grid buffers and of the ".nvdb" file format, as published for the
// format, reduced to what this plug-in reads or writes. Everything is little-endian; offsets are
// in bytes. Kept on its own so the file reader and the solver's export passes share one set of
// numbers: a change here changes both sides.
#include <cstdint>

namespace nvdb_layout {

constexpr uint64_t align32(uint64_t n) { return (n + 31u) & ~uint64_t(31); }

// ---- Magic words: eight ASCII bytes read as a little-endian u64 ----
inline constexpr uint64_t kMagicLegacy = 0x304244566f6e614eull; // "NanoVDB0": grids and files of older releases
inline constexpr uint64_t kMagicGrid = 0x314244566f6e614eull;   // "NanoVDB1": a grid buffer
inline constexpr uint64_t kMagicFile = 0x324244566f6e614eull;   // "NanoVDB2": a file segment
inline constexpr uint64_t kMagicLastDigitBit = uint64_t(1) << 56; // tells "…0" from "…1"

// Version word: major in bits 21..31, minor in bits 10..20, patch in bits 0..9.
constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t patch) {
  return (major << 21) | ((minor & 0x7ffu) << 10) | (patch & 0x3ffu);
}
constexpr uint32_t versionMajor(uint32_t v) { return v >> 21; }
inline constexpr uint32_t kWriteVersion = packVersion(32, 6, 0);

// ---- Grid header (672 bytes at the start of every grid buffer) ----
inline constexpr uint64_t kGridMagic = 0;         // u64
inline constexpr uint64_t kGridChecksum = 8;      // u64
inline constexpr uint64_t kGridVersion = 16;      // u32
inline constexpr uint64_t kGridFlags = 20;        // u32
inline constexpr uint64_t kGridIndex = 24;        // u32
inline constexpr uint64_t kGridCount = 28;        // u32
inline constexpr uint64_t kGridSize = 32;         // u64: byte size of this grid's buffer
inline constexpr uint64_t kGridName = 40;         // char[256]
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
inline constexpr uint32_t kGridFlagHasBBox = 2, kGridFlagHasMinMax = 4, kGridFlagBreadthFirst = 32;

// ---- Tree header (64 bytes right after the grid header) ----
inline constexpr uint64_t kTree = kGridHeaderSize;
inline constexpr uint64_t kTreeNodeOffset = 0;  // i64[4]: leaf, lower, upper, root; from the tree header
inline constexpr uint64_t kTreeNodeCount = 32;  // u32[3]: leaf, lower, upper
inline constexpr uint64_t kTreeTileCount = 44;  // u32[3]: lower, upper, root
inline constexpr uint64_t kTreeVoxelCount = 56; // u64: active voxels
inline constexpr uint64_t kTreeHeaderSize = 64;
inline constexpr uint64_t kTreeRootOffsetAbs = kTree + kTreeNodeOffset + 3 * 8; // 696
inline constexpr uint64_t kGridAndTreeSize = kGridHeaderSize + kTreeHeaderSize;  // 736

// ---- Tree levels: leaf 8^3, lower 16^3 children, upper 32^3 children ----
inline constexpr uint32_t kLeafLog2 = 3, kLowerLog2 = 4, kUpperLog2 = 5;
inline constexpr uint32_t kLeafTotal = kLeafLog2;                // 3
inline constexpr uint32_t kLowerTotal = kLowerLog2 + kLeafTotal;  // 7
inline constexpr uint32_t kUpperTotal = kUpperLog2 + kLowerTotal; // 12

// ---- Root node (grids whose value type is f32, including the quantised ones) ----
inline constexpr uint64_t kRootBBox = 0;       // i32[6]: min xyz, max xyz (inclusive)
inline constexpr uint64_t kRootTableSize = 24; // u32: number of tiles
inline constexpr uint64_t kRootBackground = 28; // f32, then min, max, average, std-dev
inline constexpr uint64_t kRootMinimum = 32;
inline constexpr uint64_t kRootMaximum = 36;
inline constexpr uint64_t kRootAverage = 40;
inline constexpr uint64_t kRootStdDev = 44;
inline constexpr uint64_t kRootHeaderMin = 28;   // what every value type has: box and table size
inline constexpr uint64_t kRootHeaderSize = 64;  // f32 values, padded to 32 bytes
inline constexpr uint64_t kTileKey = 0;   // u64
inline constexpr uint64_t kTileChild = 8; // i64: from the root node's start; 0 = a value tile
inline constexpr uint64_t kTileState = 16; // u32: active
inline constexpr uint64_t kTileValue = 20; // f32
inline constexpr uint64_t kRootTileSize = 32; // tiles are 32-byte aligned whatever the value type

// ---- Internal nodes (f32 value type): box, flags, value mask, child mask, stats, table ----
constexpr uint64_t internalMaskBytes(uint32_t log2) { return (uint64_t(1) << (3 * log2)) / 8; }
constexpr uint64_t internalValueMask(uint32_t) { return 32; }
constexpr uint64_t internalChildMask(uint32_t log2) { return 32 + internalMaskBytes(log2); }
constexpr uint64_t internalStats(uint32_t log2) { return 32 + 2 * internalMaskBytes(log2); } // f32 min, max, avg, std
constexpr uint64_t internalTable(uint32_t log2) { return align32(internalStats(log2) + 16); }
inline constexpr uint64_t kInternalEntrySize = 8; // union of an f32 value and an i64 child offset from the node
constexpr uint64_t internalSize(uint32_t log2) {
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
inline constexpr uint32_t kTypeFp4 = 13;
inline constexpr uint32_t kTypeFp8 = 14;
inline constexpr uint32_t kTypeFp16 = 15;
inline constexpr uint32_t kTypeFpN = 16;
inline constexpr uint32_t kClassLevelSet = 1;
inline constexpr uint32_t kClassFogVolume = 2;

// ---- Index arithmetic ----
// Root tile key of the upper node holding (x, y, z).
constexpr uint64_t rootKey(int32_t x, int32_t y, int32_t z) {
  return uint64_t(uint32_t(z) >> kUpperTotal) | (uint64_t(uint32_t(y) >> kUpperTotal) << 21) |
         (uint64_t(uint32_t(x) >> kUpperTotal) << 42);
}
// Slot of (x, y, z) in a node of the given level: x major, z minor.
constexpr uint32_t childIndex(int32_t x, int32_t y, int32_t z, uint32_t log2, uint32_t childTotal) {
  const uint32_t mask = (1u << log2) - 1u;
  return (((uint32_t(x) >> childTotal) & mask) << (2 * log2)) |
         (((uint32_t(y) >> childTotal) & mask) << log2) | ((uint32_t(z) >> childTotal) & mask);
}
constexpr uint32_t upperIndex(int32_t x, int32_t y, int32_t z) { return childIndex(x, y, z, kUpperLog2, kLowerTotal); }
constexpr uint32_t lowerIndex(int32_t x, int32_t y, int32_t z) { return childIndex(x, y, z, kLowerLog2, kLeafTotal); }
constexpr uint32_t leafIndex(int32_t x, int32_t y, int32_t z) { return childIndex(x, y, z, kLeafLog2, 0); }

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

} // namespace nvdb_layout
