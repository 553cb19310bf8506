// Bounded reads, header check, bounds and leaf walk of NanoVDB grid words.
#include "solver/emitters/NanoVdbGridWords.h"

#include "solver/emitters/NanoVdbMap.h"

#include <algorithm>
#include <cstring>

using namespace nvdb_layout;

namespace FlowEmitters
{
// Reads NanoVDB grids on the CPU from arrays of 32-bit words, with positions given as byte
// offsets. A view is cut from the record's array, and the header check turns it into a grid with a
// known size, layout and root. The bounds, leaf walk and value reads work on that checked grid,
// and a faulty or empty one has size 0 and contributes nothing. Reads past the grid return 0, and
// a child offset is tested against the grid size before the walk follows it.
NanoVdbGridView gridView(const NanoVdbGridArray& a)
{
    if (a.words == nullptr || a.firstElement >= a.count)
    {
        return {};
    }
    return {a.words + a.firstElement, a.count - a.firstElement};
}

namespace
{
// Bounded by the words alone, because the header check needs it before the grid size is known.
// Offsets are expected to be multiples of 4; a remainder is dropped.
FlowUint rawWord(NanoVdbGridView v, FlowUint64 byteOffset)
{
    const FlowUint64 i = byteOffset / 4u;
    return i < v.wordCount ? v.words[i] : 0u;
}

FlowUint64 rawU64(NanoVdbGridView v, FlowUint64 byteOffset)
{
    return FlowUint64(rawWord(v, byteOffset)) | (FlowUint64(rawWord(v, byteOffset + 4u)) << 32);
}

bool plausibleVersion(FlowUint version)
{
    const FlowUint major = versionMajor(version);
    return major >= 1u && major < 256u;
}

// base + signed offset as a node of nodeSize bytes inside the grid, past the headers.
bool childAt(const NanoVdbGrid& g, FlowUint64 base, FlowUint64 rawOffset, FlowUint64 nodeSize, FlowUint64* out)
{
    const auto off = static_cast<std::int64_t>(rawOffset);
    if (off == 0)
    {
        return false;
    }
    // Negating the unsigned value gives the magnitude even for the most negative offset, where
    // negating the signed one would overflow.
    const FlowUint64 mag = off < 0 ? FlowUint64(0) - rawOffset : rawOffset;
    // Tested before the position is computed, so that base - mag cannot wrap below zero.
    if ((off < 0 && mag > base) || (off > 0 && mag > g.byteSize))
    {
        return false;
    }
    const FlowUint64 pos = off < 0 ? base - mag : base + mag;
    // Compares the node size with the bytes left instead of adding it to the position, which could
    // overflow. With 1000 bytes left, a node of 1000 bytes fits and one of 1001 does not.
    if (pos < kGridAndTreeSize || pos > g.byteSize || nodeSize > g.byteSize - pos)
    {
        return false;
    }
    *out = pos;
    return true;
}

bool bitSet(const NanoVdbGrid& g, FlowUint64 maskStart, FlowUint bit)
{
    // Bit 70 lies in mask word 2, at byte 8 of the mask, as bit 6 of that word.
    return (readWord(g, maskStart + 4u * (bit / 32u)) >> (bit % 32u)) & 1u;
}
} // namespace

const char* checkNanoVdbGrid(NanoVdbGridView v, NanoVdbGrid* out)
{
    *out = NanoVdbGrid{};
    // The output was reset first and is filled only at the very end, so this return and each fault
    // leave a grid of size 0.
    if (v.words == nullptr || v.wordCount == 0u)
    {
        return nullptr;
    }
    // Done before the header fields are read, since rawWord would give 0 for missing words and
    // hide the real reason.
    if (v.wordCount * 4u < kGridAndTreeSize + kRootHeaderMin)
    {
        return "shorter than its headers";
    }
    // The mask lets a magic pass that differs from kMagicLegacy only in the masked bits.
    if ((rawU64(v, kGridMagic) & ~kMagicLastDigitBit) != kMagicLegacy)
    {
        return "no grid magic";
    }
    if (!plausibleVersion(rawWord(v, kGridVersion)))
    {
        return "implausible version";
    }
    const FlowUint64 size = rawU64(v, kGridSize);
    // The grid may be smaller than its words, with spare words behind it, but not larger. Later
    // reads are bounded by this size.
    if (size < kGridAndTreeSize + kRootHeaderMin || size > v.wordCount * 4u)
    {
        return "grid size outside its words";
    }
    if (const char* fault = mapFaultOfWords(v.words, v.wordCount))
    {
        return fault;
    }
    const FlowUint type = rawWord(v, kGridType);
    if (type >= kGridTypeCount)
    {
        return "unknown grid type";
    }
    NanoVdbGrid g{};
    g.view = v;
    g.byteSize = size;
    g.gridType = type;
    g.layout = nodeLayout(type);
    // A type without a supported layout still passes, with the smallest root header. Its bounds
    // can then be computed, while the leaf walk finds nothing.
    const FlowUint64 rootHeader = g.layout.supported ? g.layout.rootHeaderSize : kRootHeaderMin;
    // The stored offset counts from the end of the grid header, where the tree begins.
    if (!childAt(g, kGridHeaderSize, rawU64(v, kTreeRootOffsetAbs), rootHeader, &g.root))
    {
        return "root outside the grid";
    }
    g.tileCount = rawWord(v, g.root + kRootTableSize);
    // Dividing avoids an overflow from multiplying a large tile count. With 200 bytes behind the
    // root header and 32-byte tiles, 6 tiles pass and 7 fail. The subtraction cannot wrap, because
    // childAt made sure that the header fits.
    if (g.layout.supported && g.tileCount > (size - g.root - rootHeader) / g.layout.rootTileSize)
    {
        return "tile count beyond the grid";
    }
    *out = g;
    return nullptr;
}

FlowUint readWord(const NanoVdbGrid& g, FlowUint64 byteOffset)
{
    return byteOffset + 4u <= g.byteSize ? rawWord(g.view, byteOffset) : 0u;
}

float readFloat(const NanoVdbGrid& g, FlowUint64 byteOffset)
{
    const FlowUint w = readWord(g, byteOffset);
    float f;
    std::memcpy(&f, &w, sizeof(f));
    return f;
}

int readInt(const NanoVdbGrid& g, FlowUint64 byteOffset)
{
    return static_cast<int>(readWord(g, byteOffset));
}

FlowUint64 readU64(const NanoVdbGrid& g, FlowUint64 byteOffset)
{
    return FlowUint64(readWord(g, byteOffset)) | (FlowUint64(readWord(g, byteOffset + 4u)) << 32);
}

FlowFloat3 nanoVdbIndexToWorld(const NanoVdbGrid& g, FlowFloat3 ijk)
{
    float m[9];
    for (int i = 0; i < 9; i++)
    {
        m[i] = readFloat(g, kMapMatF + 4u * FlowUint64(i));
    }
    const float p[3] = {ijk.x, ijk.y, ijk.z};
    float w[3];
    for (int r = 0; r < 3; r++)
    {
        // The matrix is stored row by row and the translation is added last. A diagonal of 0.5
        // with translation (1, 0, 0) takes index (4, 0, 0) to (3, 0, 0).
        w[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + readFloat(g, kMapVecF + 4u * FlowUint64(r));
    }
    return {w[0], w[1], w[2]};
}

bool accumNanoVdbBounds(const NanoVdbGrid& g, FlowFloat3* lo, FlowFloat3* hi)
{
    if (g.byteSize == 0u)
    {
        return false;
    }
    int mn[3], mx[3];
    for (int a = 0; a < 3; a++)
    {
        mn[a] = readInt(g, g.root + kRootBBox + 4u * FlowUint64(a));
        mx[a] = readInt(g, g.root + kRootBBox + 12u + 4u * FlowUint64(a));
        // An inverted axis marks an empty root box. Returning here leaves lo and hi as they were.
        if (mx[a] < mn[a])
        {
            return false;
        }
    }
    // Maps all eight corners because a rotating map can put the extremes at any of them. The + 1
    // reaches the far face of the last voxel, so indices 0 to 7 span 0 to 8; it is added in double
    // since the largest int would overflow.
    for (int c = 0; c < 8; c++)
    {
        const FlowFloat3 ijk = {float((c & 1) ? double(mx[0]) + 1.0 : mn[0]), float((c & 2) ? double(mx[1]) + 1.0 : mn[1]),
                                float((c & 4) ? double(mx[2]) + 1.0 : mn[2])};
        const FlowFloat3 w = nanoVdbIndexToWorld(g, ijk);
        // The first corner replaces the empty marker; taking the minimum with it would pull the
        // marker's own values into the box.
        if (lo->x > hi->x)
        {
            *lo = w;
            *hi = w;
            continue;
        }
        *lo = {std::min(lo->x, w.x), std::min(lo->y, w.y), std::min(lo->z, w.z)};
        *hi = {std::max(hi->x, w.x), std::max(hi->y, w.y), std::max(hi->z, w.z)};
    }
    return true;
}

bool collectNanoVdbLeaves(const NanoVdbGrid& g, FlowArray<FlowUint64>& leaves)
{
    if (g.byteSize == 0u || !g.layout.supported)
    {
        return true;
    }
    const NodeLayout& l = g.layout;
    // The child table has one entry per cell of a cube, so a log2 of 5 gives 32 * 32 * 32 = 32768
    // entries.
    const FlowUint64 upperSize = l.upperTable + (FlowUint64(1) << (3 * kUpperLog2)) * l.internalEntrySize;
    const FlowUint64 lowerSize = l.lowerTable + (FlowUint64(1) << (3 * kLowerLog2)) * l.internalEntrySize;
    // A sound grid holds each node once, so what fits in its size bounds the walk.
    FlowUint64 budget = g.byteSize / l.leafValues + g.byteSize / lowerSize + g.byteSize / upperSize;
    for (FlowUint t = 0u; t < g.tileCount; t++)
    {
        const FlowUint64 tile = g.root + l.rootHeaderSize + FlowUint64(t) * l.rootTileSize;
        const FlowUint64 child = readU64(g, tile + kTileChild);
        FlowUint64 upper = 0u;
        // A tile without a child offset has no nodes below it and is no fault.
        if (child == 0u)
        {
            continue;
        }
        // The budget is tested before one is taken, so a budget of 3 admits three nodes and fails
        // on the fourth. It is shared by the three levels and stops grids whose offsets lead to
        // the same nodes again and again.
        if (!childAt(g, g.root, child, upperSize, &upper) || budget-- == 0u)
        {
            return false;
        }
        for (FlowUint i = 0u; i < (1u << (3 * kUpperLog2)); i++)
        {
            FlowUint64 lower = 0u;
            if (!bitSet(g, upper + internalChildMask(kUpperLog2), i))
            {
                continue;
            }
            // Child offsets count from the node that holds them: here from the upper node, below
            // from the lower node, and for tiles from the root.
            if (!childAt(g, upper, readU64(g, upper + l.upperTable + i * l.internalEntrySize), lowerSize, &lower) ||
                budget-- == 0u)
            {
                return false;
            }
            for (FlowUint j = 0u; j < (1u << (3 * kLowerLog2)); j++)
            {
                FlowUint64 leaf = 0u;
                if (!bitSet(g, lower + internalChildMask(kLowerLog2), j))
                {
                    continue;
                }
                if (!childAt(g, lower, readU64(g, lower + l.lowerTable + j * l.internalEntrySize), l.leafValues,
                             &leaf) ||
                    budget-- == 0u)
                {
                    return false;
                }
                leaves.pushBack(leaf);
            }
        }
    }
    return true;
}

bool nanoVdbLeafSmokeRange(const NanoVdbGrid& g, FlowUint64 leaf, float* minimum, float* maximum)
{
    const NodeLayout& l = g.layout;
    switch (g.gridType)
    {
    case kTypeFloat:
        *minimum = readFloat(g, leaf + l.leafMinimum);
        *maximum = readFloat(g, leaf + l.leafMaximum);
        return true;
    // The fourth float of the vector starts 12 bytes after the first.
    case kTypeVec4f:
        *minimum = readFloat(g, leaf + l.leafMinimum + 12u);
        *maximum = readFloat(g, leaf + l.leafMaximum + 12u);
        return true;
    // The fourth channel is the top byte of the packed word, scaled to 0 to 1: a byte of 128 gives
    // about 0.502.
    case kTypeRgba8:
        *minimum = float(readWord(g, leaf + l.leafMinimum) >> 24) / 255.f;
        *maximum = float(readWord(g, leaf + l.leafMaximum) >> 24) / 255.f;
        return true;
    default: return false;
    }
}

NanoVdbGrid checkedGrid(const FlowEmitterNanoVdbParams& params, int index, const char** fault)
{
    NanoVdbGrid g{};
    *fault = checkNanoVdbGrid(gridView(nanoVdbGridArray(params, index)), &g);
    return g;
}

bool nanoVdbRecordBox(const FlowEmitterNanoVdbParams& params, FlowFloat3* centre, FlowFloat3* halfSize)
{
    // Starts inverted, which accumNanoVdbBounds takes as an empty box.
    FlowFloat3 lo = {1.f, 1.f, 1.f};
    FlowFloat3 hi = {0.f, 0.f, 0.f};
    bool any = false;
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        const NanoVdbGridArray a = nanoVdbGridArray(params, i);
        // Counts an array that holds words even if its grid is faulty, so the result can be true
        // with a box of zero size.
        any = any || (a.words != nullptr && a.count != 0u);
        const char* fault = nullptr;
        accumNanoVdbBounds(checkedGrid(params, i, &fault), &lo, &hi);
    }
    // Still inverted when no grid added bounds; lo then takes hi's zeros, which gives the origin
    // and a zero half size.
    if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
    {
        lo = hi;
    }
    *centre = {0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z)};
    *halfSize = {0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z)};
    return any;
}
} // namespace FlowEmitters
