// The CPU form of a captured field: most words of a smoke state are zero (empty channels, the
// fringe of the smoke, whole weight fields), so each block row keeps only its non-zero 32-bit
// words behind one mask word per 32 words of the row. Rows lose their padding; blocks that lie
// outside the texture read as zero rows, as they did in the unpacked form.
#include "solver/grid/GridSnapshot.h"

#include <cstring>

namespace FlowGridSimple
{
namespace
{
struct RowShape
{
    FlowUint rowBytes;  // texel bytes of a row
    FlowUint rowWords;  // whole words holding them
    FlowUint tailMask;  // bytes of the last word that belong to the row
    FlowUint maskWords; // mask words a row carries
    FlowUint rows;      // rows of a block
};

RowShape rowShape(const SnapshotFieldLayout& l)
{
    RowShape s{};
    s.rowBytes = l.bytesPerTexel * l.blockDim.x;
    s.rowWords = (s.rowBytes + 3u) / 4u;
    FlowUint tail = s.rowBytes % 4u;
    s.tailMask = tail == 0u ? 0xFFFFFFFFu : (1u << (8u * tail)) - 1u;
    s.maskWords = (s.rowWords + 31u) / 32u;
    s.rows = l.blockDim.y * l.blockDim.z;
    return s;
}

inline FlowUint loadWord(const unsigned char* p)
{
    FlowUint v;
    std::memcpy(&v, p, 4u);
    return v;
}

inline void storeWord(unsigned char* p, FlowUint v)
{
    std::memcpy(p, &v, 4u);
}

// Word k of a mapped row; bytes past the row's texels are the GPU's padding and read as zero.
inline FlowUint rowWord(const unsigned char* row, const RowShape& s, FlowUint k)
{
    FlowUint v = loadWord(row + 4u * k);
    return k + 1u == s.rowWords ? v & s.tailMask : v;
}

// Start of block i's rows in the mapped buffer, or null when the capture skipped the block.
const unsigned char* blockRows(const unsigned char* src, const SnapshotFieldLayout& l,
                               const FlowArray<FlowUint>& allocations, FlowUint i)
{
    FlowUint3 origin = blockOrigin(i < allocations.size ? allocations[i] : 0u, l.blockDim);
    return blockInside(origin, l.blockDim, l.textureDesc) ? src + FlowUint64(i) * l.bytesPerBlock : nullptr;
}
} // namespace

FlowUint64 packedFieldBytes(const unsigned char* src, const SnapshotFieldLayout& l,
                            const FlowArray<FlowUint>& allocations)
{
    const RowShape s = rowShape(l);
    FlowUint64 words = FlowUint64(l.numBlocks) * s.rows * s.maskWords;
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        const unsigned char* block = blockRows(src, l, allocations, i);
        for (FlowUint r = 0u; block != nullptr && r < s.rows; r++)
        {
            const unsigned char* row = block + FlowUint64(r) * l.rowPitch;
            FlowUint nonZero = 0u;
            for (FlowUint k = 0u; k + 1u < s.rowWords; k++) // a plain loop the compiler vectorises
            {
                nonZero += loadWord(row + 4u * k) != 0u ? 1u : 0u;
            }
            words += nonZero + (rowWord(row, s, s.rowWords - 1u) != 0u ? 1u : 0u);
        }
    }
    return 4u * words;
}

void packField(unsigned char* dst, const unsigned char* src, const SnapshotFieldLayout& l,
               const FlowArray<FlowUint>& allocations)
{
    const RowShape s = rowShape(l);
    unsigned char* out = dst;
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        const unsigned char* block = blockRows(src, l, allocations, i);
        for (FlowUint r = 0u; r < s.rows; r++)
        {
            const unsigned char* row = block != nullptr ? block + FlowUint64(r) * l.rowPitch : nullptr;
            for (FlowUint g = 0u; g < s.rowWords; g += 32u)
            {
                unsigned char* maskAt = out;
                out += 4u;
                FlowUint mask = 0u;
                FlowUint n = s.rowWords - g < 32u ? s.rowWords - g : 32u;
                for (FlowUint k = 0u; row != nullptr && k < n; k++)
                {
                    // Written unconditionally, kept only when not zero: the slab has a word of slack.
                    FlowUint v = rowWord(row, s, g + k);
                    storeWord(out, v);
                    FlowUint nonZero = v != 0u ? 1u : 0u;
                    out += 4u * nonZero;
                    mask |= nonZero << k;
                }
                storeWord(maskAt, mask);
            }
        }
    }
}

void unpackField(unsigned char* dst, const SnapshotPoolCPU& pool)
{
    const SnapshotFieldLayout& l = pool.layout;
    const RowShape s = rowShape(l);
    const unsigned char* in = static_cast<const unsigned char*>(pool.data);
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        for (FlowUint r = 0u; r < s.rows; r++)
        {
            unsigned char* row = dst + FlowUint64(i) * l.bytesPerBlock + FlowUint64(r) * l.rowPitch;
            for (FlowUint g = 0u; g < s.rowWords; g += 32u)
            {
                FlowUint mask = loadWord(in);
                in += 4u;
                FlowUint n = s.rowWords - g < 32u ? s.rowWords - g : 32u;
                if (mask == 0u)
                {
                    std::memset(row + 4u * g, 0, 4u * n);
                    continue;
                }
                for (FlowUint k = 0u; k < n; k++)
                {
                    // Reads one word ahead at most: the slab has a word of slack.
                    FlowUint bit = (mask >> k) & 1u;
                    storeWord(row + 4u * (g + k), bit != 0u ? loadWord(in) : 0u);
                    in += 4u * bit;
                }
            }
            std::memset(row + 4u * s.rowWords, 0, l.rowPitch - 4u * s.rowWords);
        }
    }
}
} // namespace FlowGridSimple
