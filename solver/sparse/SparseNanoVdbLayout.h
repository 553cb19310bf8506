// Node sizes and field offsets of the published NanoVDB grid layout, per grid type, for the
// export passes. Derived from the format's rules: 32-byte aligned nodes; a root of box, tile
// count, background, min, max, average and deviation; internal nodes of box, flags, value and
// child masks, min, max, average, deviation and a 32-byte aligned table of value-or-child-offset
// entries; leaves of box origin, box extent, flags, value mask, stats and 512 values.
// Statistics (average, deviation) are f32 for value types of up to 4 bytes per component and
// f64 for 8-byte ones; vectors keep per-axis values and a scalar (length) statistic.
#pragma once

#include "solver/runtime/FlowTypes.h"

namespace FlowSparseDefault
{

// Grid-type codes of the format.
enum SparseNanoVdbGridType : FlowUint
{
    eNanoVdbGridType_float = 1,
    eNanoVdbGridType_double = 2,
    eNanoVdbGridType_int16 = 3,
    eNanoVdbGridType_int32 = 4,
    eNanoVdbGridType_int64 = 5,
    eNanoVdbGridType_vec3f = 6,
    eNanoVdbGridType_vec3d = 7,
    eNanoVdbGridType_half = 9,
    eNanoVdbGridType_uint32 = 10,
    eNanoVdbGridType_rgba8 = 12,
    eNanoVdbGridType_fp4 = 13,
    eNanoVdbGridType_fp8 = 14,
    eNanoVdbGridType_fp16 = 15,
    eNanoVdbGridType_vec4f = 17,
    eNanoVdbGridType_vec4d = 18,
};

inline constexpr FlowUint64 kNanoVdbGridRecordSize = 672u;
inline constexpr FlowUint64 kNanoVdbTreeRecordSize = 64u;
inline constexpr FlowUint64 kNanoVdbHeaderSize = kNanoVdbGridRecordSize + kNanoVdbTreeRecordSize; // 736

// Grid record fields.
inline constexpr FlowUint64 kNanoVdbGridMagic = 0u;        // u64 "NanoVDB0"
inline constexpr FlowUint64 kNanoVdbGridChecksum = 8u;     // u64
inline constexpr FlowUint64 kNanoVdbGridVersion = 16u;     // u32
inline constexpr FlowUint64 kNanoVdbGridFlags = 20u;       // u32
inline constexpr FlowUint64 kNanoVdbGridIndex = 24u;       // u32
inline constexpr FlowUint64 kNanoVdbGridCount = 28u;       // u32
inline constexpr FlowUint64 kNanoVdbGridSize = 32u;        // u64
inline constexpr FlowUint64 kNanoVdbGridName = 40u;        // char[256]
inline constexpr FlowUint64 kNanoVdbMapMatF = 296u;        // f32 3x3
inline constexpr FlowUint64 kNanoVdbMapInvMatF = 332u;     // f32 3x3
inline constexpr FlowUint64 kNanoVdbMapMatD = 384u;        // f64 3x3
inline constexpr FlowUint64 kNanoVdbMapInvMatD = 456u;     // f64 3x3
inline constexpr FlowUint64 kNanoVdbGridWorldBBox = 560u;  // f64 x6
inline constexpr FlowUint64 kNanoVdbGridVoxelSize = 608u;  // f64 x3
inline constexpr FlowUint64 kNanoVdbGridClass = 632u;      // u32
inline constexpr FlowUint64 kNanoVdbGridType = 636u;       // u32
inline constexpr FlowUint64 kNanoVdbGridBlindOffset = 640u; // i64
inline constexpr FlowUint64 kNanoVdbGridBlindCount = 648u;  // u32

inline constexpr FlowUint64 kNanoVdbMagicLegacy = 0x304244566f6e614eull; // "NanoVDB0"
inline constexpr FlowUint kNanoVdbVersion = (32u << 21u) | (7u << 10u) | 0u; // 32.7.0
inline constexpr FlowUint kNanoVdbFlags = 0x1eu; // box, min/max, average and deviation present
inline constexpr FlowUint kNanoVdbClassFogVolume = 2u;

// Tree record fields (relative to the tree record, which follows the grid record).
inline constexpr FlowUint64 kNanoVdbTreeLeafOffset = 0u;  // i64, from the tree record
inline constexpr FlowUint64 kNanoVdbTreeLowerOffset = 8u;
inline constexpr FlowUint64 kNanoVdbTreeUpperOffset = 16u;
inline constexpr FlowUint64 kNanoVdbTreeRootOffset = 24u;
inline constexpr FlowUint64 kNanoVdbTreeLeafCount = 32u;  // u32
inline constexpr FlowUint64 kNanoVdbTreeLowerCount = 36u;
inline constexpr FlowUint64 kNanoVdbTreeUpperCount = 40u;
inline constexpr FlowUint64 kNanoVdbTreeVoxelCount = 56u; // u64

// Root fields.
inline constexpr FlowUint64 kNanoVdbRootBBox = 0u;      // i32 x6, inclusive
inline constexpr FlowUint64 kNanoVdbRootTableSize = 24u; // u32 tile count
inline constexpr FlowUint64 kNanoVdbTileKey = 0u;       // u64
inline constexpr FlowUint64 kNanoVdbTileChild = 8u;     // i64 from the root
inline constexpr FlowUint64 kNanoVdbTileState = 16u;    // u32

// Internal node fields common to every value type.
inline constexpr FlowUint64 kNanoVdbNodeBBox = 0u;                   // i32 x6
inline constexpr FlowUint64 kNanoVdbUpperChildMask = 32u + 4096u;    // 4128
inline constexpr FlowUint64 kNanoVdbLowerChildMask = 32u + 512u;     // 544

struct SparseNanoVdbTypeLayout
{
    FlowUint64 rootSize;
    FlowUint64 rootTileSize;
    FlowUint64 tableStride;
    FlowUint64 upperTableOffset;
    FlowUint64 lowerTableOffset;
    FlowUint64 upperSize;
    FlowUint64 lowerSize;
    FlowUint64 leafSize;
};

// Layout for a grid type; false for codes the export does not know (all sizes 0 then).
bool nanoVdbTypeLayout(FlowUint gridType, SparseNanoVdbTypeLayout* out);

} // namespace FlowSparseDefault
