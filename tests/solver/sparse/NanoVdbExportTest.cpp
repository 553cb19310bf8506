// The NanoVDB node structure built on the CPU for a small two-layer layout: node sizes, offsets,
// child masks and tables, bounding boxes and the grid records.
#include "SparseLayoutHarness.h"

#include "solver/sparse/SparseNanoVdb.h"

#include <gtest/gtest.h>

#include <cstring>

// The directive stays inside this file's namespace: sources compiled with this one must not see
// the solver's internal names unqualified.
namespace nanovdb_export_test
{

using namespace FlowSparseDefault;

namespace
{

// Reads a T at a raw byte offset into the built buffer. The copy through memcpy keeps the read
// valid for any alignment and for bytes that were never written as a T. There is no range check,
// so offset + sizeof(T) must stay within b.bytes; leaf offsets lie past that end and can't be read
// this way.
template <class T> T get(const SparseNanoVdbBuild& b, FlowUint64 offset)
{
    T v;
    std::memcpy(&v, b.bytes.data + offset, sizeof(T));
    return v;
}

// Tests bit n of a node mask stored as 32-bit words, lowest bit first. For n = 1024 the word is
// 1024 >> 5 = 32, so it reads 128 bytes past maskOffset and tests bit 0.
bool bitSet(const SparseNanoVdbBuild& b, FlowUint64 maskOffset, FlowUint n)
{
    return (get<FlowUint>(b, maskOffset + 4u * (n >> 5)) >> (n & 31u)) & 1u;
}

// The layout shared by most of the export tests: five active blocks in two layers, with 32x16x16
// cells per block at level 0. The expected counts, offsets and boxes below all follow from the
// five locations listed here, so a change to them changes the numbers in several tests.
struct TwoLayers
{
    LayoutHarness h{16u};
    TwoLayers()
    {
        // The records must be set before frame(), which passes them on ahead of the location
        // update. The two layers differ in block size, so a voxel size taken from the wrong layer
        // would show.
        h.layerRecords = {LayoutHarness::layer(0, 2.f), LayoutHarness::layer(1, 1.f)};
        // Layer 0: two blocks in one 128-voxel cube, one more in the same 4096 cube, one far away.
        h.frame({{0, 0, 0, 0}, {1, 0, 0, 0}, {4, 0, 0, 0}, {200, 0, 0, 0}, {0, 0, 0, 1}}, 0u, {5u, 4u, 4u});
    }
    // Index of an active block in the location table. The same index selects the block's entry in
    // each of b.caches, so the location must be one that the constructor requested.
    FlowUint64 blockIndex(FlowInt4 l) const { return h.layout.locationTable.find(l); }
};

} // namespace

// The export lays its nodes out by the one layout of the format; the float and quantised sizes
// are the published ones, and only types of fixed-size leaves are written.
TEST(NanoVdbExport, NodeLayoutsMatchThePublishedSizesForTheTypesItWrites)
{
    using namespace nvdb_layout;
    const NodeLayout f = nodeLayout(kTypeFloat);
    EXPECT_EQ(f.rootHeaderSize, 64u);
    EXPECT_EQ(f.rootTileSize, 32u);
    EXPECT_EQ(f.internalEntrySize, 8u);
    EXPECT_EQ(f.upperTable, 8256u);
    EXPECT_EQ(f.lowerTable, 1088u);
    // The table follows the header and masks: 8256 + 32768 entries * 8 bytes = 270400. The lower
    // node works the same way with 4096 entries: 1088 + 32768 = 33856.
    EXPECT_EQ(f.upperSize, 270400u);
    EXPECT_EQ(f.lowerSize, 33856u);
    // 512 voxels of 4 bytes after a 96-byte header: 96 + 2048 = 2144. With 2 bytes per voxel, as
    // for kTypeFp16 below, it is 96 + 1024 = 1120.
    EXPECT_EQ(f.leafSize, 2144u);
    EXPECT_EQ(nodeLayout(kTypeFp16).leafSize, 1120u);
    EXPECT_EQ(nodeLayout(kTypeFp16).upperSize, 270400u);
    const NodeLayout v = nodeLayout(kTypeVec3f);
    // A table entry holds either a value or a 64-bit child offset, so the 12 bytes of a Vec3f are
    // padded to 16 to keep the offsets aligned to 8.
    EXPECT_EQ(v.internalEntrySize, 16u);
    EXPECT_EQ(v.leafSize % 32u, 0u);
    EXPECT_EQ(v.upperSize % 32u, 0u);
    for (FlowUint type : {kTypeFloat, kTypeDouble, kTypeInt16, kTypeInt32, kTypeInt64, kTypeVec3f, kTypeVec3d,
                          kTypeHalf, kTypeUInt32, kTypeRgba8, kTypeFp4, kTypeFp8, kTypeFp16, kTypeVec4f, kTypeVec4d})
    {
        EXPECT_TRUE(exportsGridType(type)) << type;
        EXPECT_TRUE(nodeLayout(type).supported && nodeLayout(type).leafSize % 32u == 0u) << type;
    }
    // Both named types and plain numbers outside the supported set must be refused; 99 is used
    // again below to check that the build itself fails on such a type.
    for (FlowUint type : {0u, kTypeFpN, kTypeVec3u8, kTypeVec3u16, kTypeUInt8, 99u})
    {
        EXPECT_FALSE(exportsGridType(type)) << type;
    }
}

TEST(NanoVdbExport, TreeOfTwoLayers)
{
    TwoLayers g;
    SparseNanoVdbBuild b;
    FlowSparseNanoVdbParams p{};
    ASSERT_TRUE(buildNanoVdb(b, g.h.layout, nvdb_layout::kTypeFloat, 0u, &p));
    const nvdb_layout::NodeLayout t = nvdb_layout::nodeLayout(nvdb_layout::kTypeFloat);

    // Headers of both layers plus one spare, then the first root.
    ASSERT_EQ(b.layerRecords.size, 2u);
    const SparseNanoVdbLayerRecord& r0 = b.layerRecords[0];
    const SparseNanoVdbLayerRecord& r1 = b.layerRecords[1];
    // The first grid header takes 672 bytes and its tree record 64 more, which gives the stride of
    // 736 per layer. Three strides, one of them spare, put the first root at 2208.
    EXPECT_EQ(r0.treeOffset, 672u);
    EXPECT_EQ(r0.rootOffset, 3u * 736u);
    // The tree stores the root's position relative to itself, here 2208 - 672 = 1536, not as an
    // offset into the buffer.
    EXPECT_EQ(get<FlowUint64>(b, r0.treeOffset + 24), r0.rootOffset - r0.treeOffset);

    // Layer 0: tiles 2, uppers 2, lowers 3; layer 1 has nodes of its own.
    EXPECT_EQ(r0.tileCount, 2u);
    EXPECT_EQ(r0.upperCount, 2u);
    EXPECT_EQ(r0.lowerCount, 3u);
    EXPECT_EQ(r1.tileCount, 1u);
    EXPECT_EQ(r1.upperCount, 1u);
    EXPECT_EQ(r1.lowerCount, 1u);
    EXPECT_EQ(get<FlowUint>(b, r0.rootOffset + 24), 2u);
    // Node counts in the tree record run from the leaves upward, so the lower count at 36 comes
    // before the upper count at 40.
    EXPECT_EQ(get<FlowUint>(b, r0.treeOffset + 40), 2u);
    EXPECT_EQ(get<FlowUint>(b, r0.treeOffset + 36), 3u);

    const FlowUint64 i0 = g.blockIndex({0, 0, 0, 0}), i1 = g.blockIndex({1, 0, 0, 0});
    const FlowUint64 i4 = g.blockIndex({4, 0, 0, 0}), iFar = g.blockIndex({200, 0, 0, 0});
    const FlowUint64 iL1 = g.blockIndex({0, 0, 0, 1});
    // The caches map a block index to the offset of its tile, upper, lower and leaf, in that
    // order. Equal entries therefore mean that two blocks share a node.
    EXPECT_EQ(b.caches[0][i0], b.caches[0][i4]) << "one 4096 cube: one tile";
    EXPECT_EQ(b.caches[1][i0], b.caches[1][i4]) << "one upper node";
    EXPECT_NE(b.caches[2][i0], b.caches[2][i4]) << "different 128 cubes";
    EXPECT_EQ(b.caches[2][i0], b.caches[2][i1]);
    EXPECT_NE(b.caches[1][i0], b.caches[1][iFar]);
    EXPECT_NE(b.caches[1][i0], b.caches[1][iL1]) << "layers never share nodes";

    // Tile -> upper -> lower -> leaf links are offsets from the parent node.
    const FlowUint64 tile = b.caches[0][i4];
    const FlowUint64 upper = b.caches[1][i4];
    const FlowUint64 lower = b.caches[2][i4];
    EXPECT_EQ(get<FlowUint64>(b, tile), 0u) << "key of the origin cube";
    EXPECT_EQ(get<FlowUint>(b, tile + 16), 1u);
    // The child link in a tile is relative to the root node, not to the tile that holds it, while
    // the links in upper and lower nodes are relative to the node itself.
    EXPECT_EQ(r0.rootOffset + get<std::int64_t>(b, tile + 8), upper);
    // Index in the 32x32x32 table of the upper node, with x in the highest five bits: 128 >> 7 =
    // 1, shifted by 10, gives 1024.
    const FlowUint n = ((128u >> 7) & 31u) << 10; // block (4,0,0) starts at voxel x 128
    // The child mask follows a 32-byte header and a value mask of 32768 bits, which is 4096 bytes:
    // 32 + 4096 = 4128. Bit 0, checked next, is the lower node that holds blocks 0 and 1.
    EXPECT_TRUE(bitSet(b, upper + 4128, n));
    EXPECT_TRUE(bitSet(b, upper + 4128, 0u));
    EXPECT_EQ(upper + get<std::int64_t>(b, upper + t.upperTable + 8u * n), lower);
    // The box of a lower node is its whole 128-voxel cube, 128 to 255, although the only block in
    // it ends at voxel 159. The upper box below likewise covers all of 0 to 4095; only the root
    // box is fitted to the blocks.
    EXPECT_EQ(get<int>(b, lower + 0), 128);
    EXPECT_EQ(get<int>(b, lower + 12), 255);
    EXPECT_EQ(get<int>(b, upper + 12), 4095);
    const FlowUint64 farTile = b.caches[0][iFar];
    // The tile key holds the 4096-cube coordinate on x from bit 42 upward: 6400 >> 12 = 1, so the
    // key is 1 << 42 with y and z both zero.
    EXPECT_EQ(get<FlowUint64>(b, farTile), FlowUint64(6400u >> 12) << 42);

    // Level 0 blocks are 32x16x16 voxels: 4x2x2 leaves each, placed after the nodes.
    EXPECT_EQ(p.subGridDimBits.x, 2u);
    EXPECT_EQ(p.subGridDimBits.y, 1u);
    EXPECT_EQ(p.subGridDimLessOne.x, 3u);
    // Four blocks of 4 * 2 * 2 = 16 leaves in layer 0 and one such block in layer 1 add up to the
    // 80 of the whole list.
    EXPECT_EQ(r0.leafCount, 64u);
    EXPECT_EQ(r1.leafCount, 16u);
    EXPECT_EQ(p.list_leaf_count, 80u);
    // The CPU buffer ends where the leaves begin. Their space is counted only in the size with
    // leaves, which adds 80 * 2144 = 171520 bytes.
    EXPECT_EQ(p.nanovdb_size_without_leaves, b.bytes.size);
    EXPECT_EQ(p.nanovdb_size_with_leaves, p.nanovdb_size_without_leaves + 80u * t.leafSize);
    // Index of the last leaf of block (0,0,0) in its lower node. The leaf starts at voxel (24, 8,
    // 8), so its leaf coordinates are (3, 1, 1) and the index is 3 * 256 + 1 * 16 + 1 = 785.
    const FlowUint lastLeaf = (((0u + 24u) >> 3) & 15u) << 8 | (((0u + 8u) >> 3) & 15u) << 4 | ((8u >> 3) & 15u);
    EXPECT_TRUE(bitSet(b, b.caches[2][i0] + 544, lastLeaf));
    // The leaf cache of a block points at its last leaf, not its first, and must agree with the
    // link stored in the lower node.
    EXPECT_EQ(b.caches[3][i0], b.caches[2][i0] + get<std::int64_t>(b, b.caches[2][i0] + t.lowerTable + 8u * lastLeaf));
    EXPECT_GE(b.caches[3][i0], p.nanovdb_size_without_leaves);
}

TEST(NanoVdbExport, RootBoxEndsAtTheLastVoxelOfTheLastBlock)
{
    TwoLayers g;
    SparseNanoVdbBuild b;
    // The params argument is optional: with null the nodes and layer records are still built.
    ASSERT_TRUE(buildNanoVdb(b, g.h.layout, nvdb_layout::kTypeFloat, 0u, nullptr));
    const FlowUint64 root = b.layerRecords[0].rootOffset;
    // Layer 0 spans blocks x 0..200, y and z 0: voxels x 0..(201*32 - 1), y and z 0..15.
    EXPECT_EQ(get<int>(b, root + 0), 0);
    // Box ends are inclusive, so block 200 ends at 201 * 32 - 1 = 6431, not at 6432.
    EXPECT_EQ(get<int>(b, root + 12), 201 * 32 - 1);
    EXPECT_EQ(get<int>(b, root + 16), 15);
    EXPECT_EQ(get<int>(b, root + 20), 15);
    // The active voxel count takes every voxel of the four blocks as active: 4 * 8192 = 32768.
    EXPECT_EQ(get<FlowUint64>(b, b.layerRecords[0].treeOffset + 56), 4u * 32u * 16u * 16u);
}

TEST(NanoVdbExport, GridRecords)
{
    TwoLayers g;
    SparseNanoVdbBuild b;
    FlowSparseNanoVdbParams p{};
    ASSERT_TRUE(buildNanoVdb(b, g.h.layout, nvdb_layout::kTypeFloat, 0u, &p));
    for (FlowUint k = 0; k < 2; k++)
    {
        SCOPED_TRACE(k);
        const FlowUint64 gr = b.layerRecords[k].gridOffset;
        EXPECT_EQ(get<FlowUint64>(b, gr), 0x304244566f6e614eull);
        EXPECT_EQ(get<FlowUint>(b, gr + 16), 0x4001c00u);
        EXPECT_EQ(get<FlowUint>(b, gr + 20), 0x1eu);
        EXPECT_EQ(get<FlowUint>(b, gr + 24), k);
        EXPECT_EQ(get<FlowUint>(b, gr + 28), 2u);
        // Each grid stores the size of the complete buffer, leaves and both layers included, not
        // the size of its own part.
        EXPECT_EQ(get<FlowUint64>(b, gr + 32), p.nanovdb_size_with_leaves);
        EXPECT_STREQ(reinterpret_cast<const char*>(b.bytes.data + gr + 40), "Flow");
        EXPECT_EQ(get<FlowUint>(b, gr + 632), 2u) << "fog volume for float grids";
        EXPECT_EQ(get<FlowUint>(b, gr + 636), 1u);
    }
    // Layer 0: block 2 world units over 32 voxels on x.
    const FlowUint64 g0 = b.layerRecords[0].gridOffset;
    // The float matrix of the map starts at 296 and has nine entries, so 16 bytes on is the y
    // diagonal. A block has 16 voxels on y against 32 on x, which makes the voxels twice as long
    // there.
    EXPECT_FLOAT_EQ(get<float>(b, g0 + 296), 2.f / 32.f);
    EXPECT_FLOAT_EQ(get<float>(b, g0 + 296 + 16), 2.f / 16.f);
    // The inverse matrix follows the nine floats at 296 + 36 = 332, and its first entry is 32 / 2
    // = 16, the reciprocal of the voxel size.
    EXPECT_FLOAT_EQ(get<float>(b, g0 + 332), 16.f);
    EXPECT_DOUBLE_EQ(get<double>(b, g0 + 608), 2.0 / 32.0);
    // The world box ends at the far face of the last voxel, one past the inclusive index box:
    // (6431 + 1) * 0.0625 = 402.
    EXPECT_DOUBLE_EQ(get<double>(b, g0 + 560 + 24), 402.0) << "world max x of layer 0";

    SparseNanoVdbBuild v3;
    ASSERT_TRUE(buildNanoVdb(v3, g.h.layout, nvdb_layout::kTypeVec3f, 0u, nullptr));
    EXPECT_EQ(get<FlowUint>(v3, v3.layerRecords[0].gridOffset + 632), 0u);
}

TEST(NanoVdbExport, CacheLayoutAndSmallBlocks)
{
    TwoLayers g;
    SparseNanoVdbBuild b;
    FlowSparseNanoVdbParams p{};
    // Level 2 blocks are 8x4x4 voxels: one leaf per block on every axis.
    ASSERT_TRUE(buildNanoVdb(b, g.h.layout, nvdb_layout::kTypeFloat, 2u, &p));
    // A block thinner than a leaf still counts as one leaf on that axis: 4 voxels on y give 0
    // bits, not a negative number, and five blocks give five leaves.
    EXPECT_EQ(p.subGridDimBits.x, 0u);
    EXPECT_EQ(p.subGridDimLessOne.z, 0u);
    EXPECT_EQ(p.list_leaf_count, 5u);
    EXPECT_EQ(p.cache_leaf_count, 5u);
    // The four lists come first, then one cache per node kind, each part rounded up to 32 bytes.
    // At this level block 200 starts at voxel 1600, so each layer needs only one tile and one
    // upper. The three lowers take 24 bytes and the five leaves 40, rounded to 64.
    EXPECT_EQ(p.list_tile_offset, 0u);
    EXPECT_EQ(p.list_upper_offset, 32u) << "two tiles: 16 bytes, rounded to 32";
    EXPECT_EQ(p.list_lower_offset, 64u);
    EXPECT_EQ(p.list_leaf_offset, 96u);
    EXPECT_EQ(p.cache_tile_offset, 96u + 64u);
    EXPECT_EQ(p.cache_size, p.cache_leaf_offset + 64u);
    std::vector<unsigned char> cache(p.cache_size);
    writeNanoVdbCache(b, cache.data());
    FlowUint64 firstUpper;
    // The written cache must hold the lists at the offsets reported in p, so the first 8 bytes at
    // the upper offset are the first entry of lists[1].
    std::memcpy(&firstUpper, cache.data() + p.list_upper_offset, 8);
    EXPECT_EQ(firstUpper, b.lists[1][0]);
    EXPECT_FALSE(buildNanoVdb(b, g.h.layout, nvdb_layout::kTypeFloat, 4u, &p)) << "bits (5,4,4) give levels 0 to 3";
    EXPECT_FALSE(buildNanoVdb(b, g.h.layout, 99u, 0u, &p)) << "unknown grid type";
}

TEST(NanoVdbExport, NoActiveBlocksStillReportsSizes)
{
    LayoutHarness h(4u);
    h.layerRecords = {LayoutHarness::layer(0, 1.f)};
    h.frame({}, 0u, {3u, 3u, 3u});
    SparseNanoVdbBuild b;
    FlowSparseNanoVdbParams p{};
    // A value the build can't produce here, so the check below proves that the field is
    // overwritten even when no block is active.
    p.grid_count = 77u;
    ASSERT_TRUE(buildNanoVdb(b, h.layout, nvdb_layout::kTypeFloat, 0u, &p));
    EXPECT_EQ(p.cache_size, 0u);
    EXPECT_EQ(p.grid_count, 1u);
    // One layer record plus the spare and an empty root without tiles: 2 * 736 + 64 = 1536 bytes.
    EXPECT_EQ(p.nanovdb_size_without_leaves, 2u * 736u + 64u);
}

} // namespace nanovdb_export_test
