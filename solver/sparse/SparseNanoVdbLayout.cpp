#include "solver/sparse/SparseNanoVdbLayout.h"

namespace FlowSparseDefault
{
namespace
{

constexpr FlowUint64 alignUp(FlowUint64 v, FlowUint64 a)
{
    return (v + a - 1u) / a * a;
}

// Value size, value alignment, statistic size (also its alignment) and, for quantised leaves,
// the bytes of the 512 leaf codes (0 for plain values).
struct ValueType
{
    FlowUint64 size;
    FlowUint64 align;
    FlowUint64 stats;
    FlowUint64 quantizedLeafBytes;
};

constexpr FlowUint64 kLeafHeader = 16u + 64u; // box origin, box extent, flags, value mask
constexpr FlowUint64 kQuantizedStats = 16u;   // f32 minimum and quantum, four u16 statistics

constexpr FlowUint64 statsEnd(FlowUint64 offset, const ValueType& v)
{
    const FlowUint64 afterMinMax = alignUp(offset, v.align) + 2u * v.size;
    return alignUp(afterMinMax, v.stats) + 2u * v.stats;
}

constexpr SparseNanoVdbTypeLayout layoutOf(const ValueType& v)
{
    SparseNanoVdbTypeLayout l{};
    // Root: box (24), tile count (4), background, then min/max/average/deviation.
    const FlowUint64 rootAfterBackground = alignUp(28u, v.align) + v.size;
    l.rootSize = alignUp(statsEnd(rootAfterBackground, v), 32u);
    // Tile: key (8), child (8), state (4), value.
    l.rootTileSize = alignUp(alignUp(20u, v.align) + v.size, 32u);
    // Table entries hold a value or a 64-bit child offset.
    const FlowUint64 entryAlign = v.align > 8u ? v.align : 8u;
    l.tableStride = alignUp(v.size > 8u ? v.size : 8u, entryAlign);
    l.upperTableOffset = alignUp(statsEnd(32u + 2u * 4096u, v), 32u);
    l.lowerTableOffset = alignUp(statsEnd(32u + 2u * 512u, v), 32u);
    l.upperSize = alignUp(l.upperTableOffset + 32768u * l.tableStride, 32u);
    l.lowerSize = alignUp(l.lowerTableOffset + 4096u * l.tableStride, 32u);
    if (v.quantizedLeafBytes != 0u)
    {
        l.leafSize = alignUp(kLeafHeader + kQuantizedStats + v.quantizedLeafBytes, 32u);
    }
    else
    {
        l.leafSize = alignUp(alignUp(statsEnd(kLeafHeader, v), 32u) + 512u * v.size, 32u);
    }
    return l;
}

constexpr ValueType kFloat = {4u, 4u, 4u, 0u};

// The float layout is the one the file reader checks against.
static_assert(layoutOf(kFloat).rootSize == 64u && layoutOf(kFloat).rootTileSize == 32u);
static_assert(layoutOf(kFloat).upperTableOffset == 8256u && layoutOf(kFloat).upperSize == 270400u);
static_assert(layoutOf(kFloat).lowerTableOffset == 1088u && layoutOf(kFloat).lowerSize == 33856u);
static_assert(layoutOf(kFloat).leafSize == 2144u);
static_assert(layoutOf({4u, 4u, 4u, 1024u}).leafSize == 1120u);

bool valueTypeOf(FlowUint gridType, ValueType* out)
{
    switch (gridType)
    {
    case eNanoVdbGridType_float:
    case eNanoVdbGridType_int32:
    case eNanoVdbGridType_uint32:
    case eNanoVdbGridType_rgba8: *out = kFloat; return true;
    case eNanoVdbGridType_double:
    case eNanoVdbGridType_int64: *out = {8u, 8u, 8u, 0u}; return true;
    case eNanoVdbGridType_int16:
    case eNanoVdbGridType_half: *out = {2u, 2u, 4u, 0u}; return true;
    case eNanoVdbGridType_vec3f: *out = {12u, 4u, 4u, 0u}; return true;
    case eNanoVdbGridType_vec3d: *out = {24u, 8u, 8u, 0u}; return true;
    case eNanoVdbGridType_vec4f: *out = {16u, 4u, 4u, 0u}; return true;
    case eNanoVdbGridType_vec4d: *out = {32u, 8u, 8u, 0u}; return true;
    case eNanoVdbGridType_fp4: *out = {4u, 4u, 4u, 256u}; return true;
    case eNanoVdbGridType_fp8: *out = {4u, 4u, 4u, 512u}; return true;
    case eNanoVdbGridType_fp16: *out = {4u, 4u, 4u, 1024u}; return true;
    default: return false;
    }
}

} // namespace

bool nanoVdbTypeLayout(FlowUint gridType, SparseNanoVdbTypeLayout* out)
{
    ValueType v{};
    if (!valueTypeOf(gridType, &v))
    {
        *out = {};
        return false;
    }
    *out = layoutOf(v);
    return true;
}

} // namespace FlowSparseDefault
