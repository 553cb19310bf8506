// A hand-built NanoVDB grid of one root tile, one upper node, one lower node and one leaf, in
// the layout of solver/emitters/NanoVdbLayout.h, as the 32-bit words an emitter record carries.
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/emitters/NanoVdbLayout.h"
#include "solver/runtime/FlowTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

// Builds a small NanoVDB grid in memory so that tests can read known voxels from it. A description
// gives the value type, placement and voxel callbacks; the builder derives byte offsets from the
// type's node layout, writes the header and one chain of child offsets down the tree, then fills
// the leaf's 512 values. The result keeps the node offsets beside the words, so a test can find
// and patch fields with put and get. A smoke record borrows the words by pointer, so they must
// outlive it.
struct NanoVdbTestGridDesc
{
    FlowUint type = nvdb_layout::kTypeFloat;
    int origin[3] = {0, 0, 0}; // the leaf's origin, a multiple of 8
    // Leaf value at leaf slot (i, j, k): a float, or for RGBA8 the packed colour as a float's bits.
    std::function<float(int, int, int)> value = [](int i, int j, int k) { return float(1 + i + 8 * j + 64 * k); };
    // Has no default: an RGBA8 build calls it for all 512 voxels, and an empty std::function
    // throws std::bad_function_call.
    std::function<FlowUint(int, int, int)> colour; // RGBA8 grids
    std::function<FlowFloat3(int, int, int)> vector; // Vec3f grids
    float background = 0.f;
    float voxelSize = 1.f;
    float translation[3] = {0.f, 0.f, 0.f};
    bool rootBoxFromLeaf = true;
    int rootMin[3] = {0, 0, 0}, rootMax[3] = {7, 7, 7}; // used when rootBoxFromLeaf is false
};

struct NanoVdbTestGrid
{
    std::vector<FlowUint> words;
    // Byte offsets from the start of words, not word indices.
    FlowUint64 root = 0, upper = 0, lower = 0, leaf = 0;
    float quantum = 0.f, minimum = 0.f; // Fp16 encoding

    // Goes through memcpy because 64-bit fields live in a vector of 32-bit words, where a cast
    // pointer would break the aliasing rules. The offset isn't range checked, so words must
    // already have its full size.
    template <class T>
    void put(FlowUint64 at, T v)
    {
        std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + at, &v, sizeof(T));
    }
    template <class T>
    T get(FlowUint64 at) const
    {
        T v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(words.data()) + at, sizeof(T));
        return v;
    }
    // Takes the mask's byte offset. Bit 37 lands in the mask's second word, at mask + 4, as bit 5;
    // bits already set there are kept.
    void setBit(FlowUint64 mask, FlowUint bit)
    {
        put<FlowUint>(mask + 4u * (bit / 32u), get<FlowUint>(mask + 4u * (bit / 32u)) | (1u << (bit % 32u)));
    }
};

inline NanoVdbTestGrid buildNanoVdbTestGrid(const NanoVdbTestGridDesc& d)
{
    using namespace nvdb_layout;
    const NodeLayout l = nodeLayout(d.type);
    const bool fp16 = d.type == kTypeFp16;
    const FlowUint64 upperSize = l.upperTable + (1u << 15) * l.internalEntrySize;
    const FlowUint64 lowerSize = l.lowerTable + (1u << 12) * l.internalEntrySize;
    const FlowUint64 leafSize = align32(l.leafValues + 512u * (fp16 ? 2u : l.leafValueSize));
    NanoVdbTestGrid g;
    g.root = kGridAndTreeSize;
    g.upper = g.root + l.rootHeaderSize + l.rootTileSize;
    g.lower = g.upper + upperSize;
    g.leaf = g.lower + lowerSize;
    const FlowUint64 total = g.leaf + leafSize;
    // The zero fill matters: child mask bits that are never set must read as 0, and so must the
    // header fields not written below.
    g.words.assign(total / 4u, 0u);
    g.put<uint64_t>(kGridMagic, kMagicGrid);
    g.put<FlowUint>(kGridVersion, kWriteVersion);
    g.put<uint64_t>(kGridSize, total);
    for (int a = 0; a < 3; a++)
    {
        // A step of 16 bytes is four floats, so a = 0, 1, 2 hits elements 0, 4 and 8, the diagonal
        // of a 3 x 3 matrix.
        g.put<float>(kMapMatF + 16u * a, d.voxelSize);
        g.put<float>(kMapInvMatF + 16u * a, 1.f / d.voxelSize);
        g.put<float>(kMapVecF + 4u * a, d.translation[a]);
        g.put<double>(kGridVoxelSize + 8u * a, d.voxelSize);
    }
    g.put<FlowUint>(kGridClass, kClassFogVolume);
    g.put<FlowUint>(kGridType, d.type);
    g.put<int64_t>(kTreeRootOffsetAbs, int64_t(g.root - kGridHeaderSize));
    for (int a = 0; a < 3; a++)
    {
        g.put<int>(g.root + 4u * a, d.rootBoxFromLeaf ? d.origin[a] : d.rootMin[a]);
        g.put<int>(g.root + 12u + 4u * a, d.rootBoxFromLeaf ? d.origin[a] + 7 : d.rootMax[a]);
        g.put<int>(g.leaf + 4u * a, d.origin[a]);
    }
    g.put<FlowUint>(g.root + kRootTableSize, 1u);
    g.put<float>(g.root + l.rootBackground, d.background);
    const FlowUint64 tile = g.root + l.rootHeaderSize;
    g.put<uint64_t>(tile + kTileKey, rootKey(d.origin[0], d.origin[1], d.origin[2]));
    // Child offsets count from the start of the node that owns the table, here the root, not from
    // the tile or entry holding them.
    g.put<int64_t>(tile + kTileChild, int64_t(g.upper - g.root));
    const FlowUint ui = upperIndex(d.origin[0], d.origin[1], d.origin[2]);
    g.setBit(g.upper + internalChildMask(kUpperLog2), ui);
    g.put<int64_t>(g.upper + l.upperTable + ui * l.internalEntrySize, int64_t(g.lower - g.upper));
    const FlowUint li = lowerIndex(d.origin[0], d.origin[1], d.origin[2]);
    g.setBit(g.lower + internalChildMask(kLowerLog2), li);
    g.put<int64_t>(g.lower + l.lowerTable + li * l.internalEntrySize, int64_t(g.leaf - g.lower));
    g.put<FlowUint>(g.leaf + kLeafBBoxDif, 0x070707u);
    // Gathered before anything is written, since the Fp16 codes need the minimum and maximum of
    // the whole leaf.
    std::vector<float> v(512);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 8; k++)
                v[leafIndex(i, j, k)] = d.value(i, j, k);
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    for (FlowUint n = 0; n < 512u; n++)
    {
        // Undoes the leaf index, with k running fastest: n = 83 gives i = 1, j = 2, k = 3, as 64 +
        // 16 + 3 = 83.
        const int i = int(n >> 6), j = int((n >> 3) & 7u), k = int(n & 7u);
        if (fp16)
        {
            g.minimum = *mn;
            // The default values run from 1 to 512, so the quantum is 511 / 65535, about 0.0078,
            // and the value 210 becomes code 26804.
            g.quantum = (*mx - *mn) / 65535.f;
            // A leaf of equal values has quantum 0; code 0 then avoids the division and still
            // decodes to the minimum.
            const float code = g.quantum > 0.f ? std::round((v[n] - *mn) / g.quantum) : 0.f;
            g.put<uint16_t>(g.leaf + kLeafValues + 2u * n, uint16_t(code));
        }
        else if (d.type == kTypeRgba8)
        {
            g.put<FlowUint>(g.leaf + l.leafValues + 4u * n, d.colour(i, j, k));
        }
        else if (d.type == kTypeVec3f)
        {
            const FlowFloat3 f = d.vector(i, j, k);
            g.put<FlowFloat3>(g.leaf + l.leafValues + 12u * n, f);
        }
        else if (d.type == kTypeHalf)
        {
            g.put<uint16_t>(g.leaf + l.leafValues + 2u * n, uint16_t(0x3C00u)); // 1.0 as a half
        }
        else
        {
            g.put<float>(g.leaf + l.leafValues + 4u * n, v[n]);
        }
    }
    if (fp16)
    {
        g.put<float>(g.leaf + kLeafQuantMinimum, g.minimum);
        g.put<float>(g.leaf + kLeafQuantQuantum, g.quantum);
    }
    else if (d.type == kTypeFloat)
    {
        g.put<float>(g.leaf + l.leafMinimum, *mn);
        g.put<float>(g.leaf + l.leafMaximum, *mx);
    }
    return g;
}

// A density record emitting these grid words as smoke, at a rate that replaces the value in one
// call and with rate 0 for the channels without a grid.
inline FlowEmitterNanoVdbParams nanoVdbSmokeRecord(const std::vector<FlowUint>& words, FlowUint64 luid,
                                                   float smokeScale = 1.f)
{
    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = luid;
    r.nanoVdbSmokes = words.data();
    // Counted in 32-bit words, not bytes.
    r.nanoVdbSmokesCount = words.size();
    r.nanoVdbSmokesVersion = 1u;
    r.smokeScale = smokeScale;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    return r;
}
