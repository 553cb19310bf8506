// The packed CPU form of a captured field: whatever the GPU left in row padding, and whatever the
// texel format's row length, unpacking gives back the compacted layout exactly (texels kept,
// padding and blocks outside the texture zero), and zero words cost only their mask bits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "solver/grid/GridSnapshot.h"

namespace
{
using FlowGridSimple::SnapshotFieldLayout;
using FlowGridSimple::SnapshotPoolCPU;

struct Shape
{
    FlowUint bytesPerTexel;
    FlowUint3 blockDim;
    const char* name;
};

SnapshotFieldLayout layoutFor(const Shape& s, FlowUint numBlocks)
{
    SnapshotFieldLayout l{};
    l.blockDim = s.blockDim;
    l.numBlocks = numBlocks;
    l.bytesPerTexel = s.bytesPerTexel;
    l.rowPitch = (s.bytesPerTexel * s.blockDim.x + 255u) / 256u * 256u;
    l.bytesPerBlock = s.blockDim.y * s.blockDim.z * l.rowPitch;
    l.byteSize = FlowUint64(numBlocks) * l.bytesPerBlock;
    // Four slots along x fit the texture; a fifth slot would lie outside it.
    l.textureDesc.width = 4u * s.blockDim.x;
    l.textureDesc.height = s.blockDim.y;
    l.textureDesc.depth = s.blockDim.z;
    return l;
}

// What the GPU copies leave in a mapped buffer: texels (a third of them zero, some with only a
// high byte set), and padding and skipped blocks holding leftovers of an earlier capture.
std::vector<unsigned char> mappedField(const SnapshotFieldLayout& l, std::mt19937& rng)
{
    std::vector<unsigned char> bytes(std::size_t(l.byteSize), 0xABu);
    FlowUint rowBytes = l.bytesPerTexel * l.blockDim.x;
    for (FlowUint64 row = 0u; row < l.byteSize / l.rowPitch; row++)
    {
        for (FlowUint b = 0u; b < rowBytes; b++)
        {
            unsigned v = rng() % 3u == 0u ? 0u : rng() & 0xFFu;
            bytes[std::size_t(row * l.rowPitch + b)] = (b % 4u == 3u || rng() % 2u == 0u) ? (unsigned char)v : 0u;
        }
    }
    return bytes;
}

// The compacted layout with the texel rows of every block inside the texture, zeros elsewhere.
std::vector<unsigned char> expectedField(const std::vector<unsigned char>& mapped, const SnapshotFieldLayout& l,
                                         const FlowArray<FlowUint>& allocations)
{
    std::vector<unsigned char> out(mapped.size(), 0u);
    FlowUint rowBytes = l.bytesPerTexel * l.blockDim.x;
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        FlowUint a = i < allocations.size ? allocations[i] : 0u;
        if (FlowGridSimple::blockInside(FlowGridSimple::blockOrigin(a, l.blockDim), l.blockDim, l.textureDesc))
        {
            for (FlowUint r = 0u; r < l.blockDim.y * l.blockDim.z; r++)
            {
                std::size_t at = std::size_t(FlowUint64(i) * l.bytesPerBlock + FlowUint64(r) * l.rowPitch);
                std::memcpy(out.data() + at, mapped.data() + at, rowBytes);
            }
        }
    }
    return out;
}

std::vector<unsigned char> roundTrip(const std::vector<unsigned char>& mapped, const SnapshotFieldLayout& l,
                                     const FlowArray<FlowUint>& allocations, FlowUint64* packedBytes)
{
    *packedBytes = FlowGridSimple::packedFieldBytes(mapped.data(), l, allocations);
    std::vector<unsigned char> packed(std::size_t(*packedBytes + 4u));
    FlowGridSimple::packField(packed.data(), mapped.data(), l, allocations);
    SnapshotPoolCPU pool;
    pool.data = packed.data();
    pool.packedBytes = *packedBytes;
    pool.layout = l;
    std::vector<unsigned char> out(mapped.size(), 0xCDu);
    FlowGridSimple::unpackField(out.data(), pool);
    return out;
}

TEST(GridSnapshotPacking, UnpackingGivesTheCompactedLayoutBackForEveryRowShape)
{
    const Shape shapes[] = {
        {16u, {34u, 3u, 2u}, "rgba32float, a row of 136 words (five masks)"},
        {16u, {2u, 2u, 2u}, "rgba32float, a row of 8 words"},
        {4u, {34u, 2u, 3u}, "r32float"},
        {2u, {17u, 2u, 2u}, "r16float, a row ending in half a word"},
        {1u, {35u, 2u, 1u}, "r8unorm, a row ending in three bytes"},
        {8u, {32u, 1u, 2u}, "rgba16float, a row exactly 256 bytes"},
    };
    std::mt19937 rng(7u);
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        // Slots 0..3 along x lie inside the texture, slot 4 outside; the list is one short of
        // the blocks, so the last block reads slot 0.
        FlowUint values[] = {0u, 3u, 4u, 1u, 2u};
        FlowArray<FlowUint> allocations;
        for (FlowUint v : values)
        {
            allocations.pushBack(v);
        }
        SnapshotFieldLayout l = layoutFor(shape, 6u);
        std::vector<unsigned char> mapped = mappedField(l, rng);
        FlowUint64 packedBytes = 0u;
        EXPECT_EQ(roundTrip(mapped, l, allocations, &packedBytes), expectedField(mapped, l, allocations));
        EXPECT_LT(packedBytes, l.byteSize);
    }
}

TEST(GridSnapshotPacking, ZeroWordsCostOnlyTheirMaskBits)
{
    const Shape shape{16u, {34u, 18u, 18u}, "a block of the grid's fields"};
    FlowArray<FlowUint> allocations;
    allocations.pushBack(0u);
    allocations.pushBack(1u);
    SnapshotFieldLayout l = layoutFor(shape, 2u);
    const FlowUint rows = 2u * 18u * 18u;
    const FlowUint masksPerRow = (34u * 4u + 31u) / 32u;

    std::vector<unsigned char> mapped(std::size_t(l.byteSize), 0xEEu); // padding only
    for (FlowUint64 row = 0u; row < rows; row++)
    {
        std::memset(mapped.data() + row * l.rowPitch, 0, 34u * 16u);
    }
    FlowUint64 packedBytes = 0u;
    EXPECT_EQ(roundTrip(mapped, l, allocations, &packedBytes), std::vector<unsigned char>(mapped.size(), 0u));
    EXPECT_EQ(packedBytes, 4u * rows * masksPerRow);

    // Eleven non-zero words anywhere add eleven words.
    for (FlowUint k = 0u; k < 11u; k++)
    {
        mapped[std::size_t(FlowUint64(k * 61u) * l.rowPitch + 4u * (k * 13u % 136u))] = 1u;
    }
    EXPECT_EQ(roundTrip(mapped, l, allocations, &packedBytes), expectedField(mapped, l, allocations));
    EXPECT_EQ(packedBytes, 4u * (rows * masksPerRow + 11u));
}
} // namespace
