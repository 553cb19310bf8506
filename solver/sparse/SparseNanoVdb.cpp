// Builds the NanoVDB node structure of the active blocks of one level.
#include "solver/sparse/SparseNanoVdb.h"

#include "solver/sparse/SparseArrays.h"

#include <cstring>

namespace FlowSparseDefault
{
namespace
{

// Lays out, in one byte buffer, a NanoVDB grid per layer for the active blocks of one level.
// buildNanoVdb checks its input, then runs the Builder passes from root to leaf. Below the tiles,
// each tree pass finds a block's parent node through the offset the previous pass left in the
// caches, and links new nodes by offsets relative to their parent. Leaves get offsets past the end
// of the buffer but no bytes. Grid headers and array offsets come last, since they need final
// sizes. writeNanoVdbCache then copies the node lists and caches of a finished build; the enum
// values index both.
enum NodeKind : FlowUint
{
    kTile = 0,
    kUpper = 1,
    kLower = 2,
    kLeaf = 3
};

// Copies the value byte by byte, so offset needs no alignment for T. Nothing is bounds-checked:
// offset + sizeof(T) must lie within bytes.size, which rules out leaf offsets, as they point past
// the buffer.
template <class T> void put(FlowArray<std::uint8_t>& bytes, FlowUint64 offset, T value)
{
    std::memcpy(bytes.data + offset, &value, sizeof(T));
}

template <class T> T get(const FlowArray<std::uint8_t>& bytes, FlowUint64 offset)
{
    T value;
    std::memcpy(&value, bytes.data + offset, sizeof(T));
    return value;
}

// Grows the buffer and returns where the new range starts. Positions are kept as offsets rather
// than pointers because they stay valid when the buffer grows. Later passes rely on the zeros: a
// zero child offset or a clear mask bit means that no child exists yet.
FlowUint64 appendZeros(FlowArray<std::uint8_t>& bytes, FlowUint64 count)
{
    const FlowUint64 offset = bytes.size;
    flowArrayResize(bytes, offset + count);
    std::memset(bytes.data + offset, 0, count);
    return offset;
}

// Both corners are inclusive voxel coordinates, stored as six consecutive ints.
void putBBox(FlowArray<std::uint8_t>& bytes, FlowUint64 offset, FlowInt3 lo, FlowInt3 hi)
{
    const int box[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    std::memcpy(bytes.data + offset, box, sizeof(box));
}

// Sets bit n of the 32-bit mask words at offset; returns whether it was set before.
bool testAndSetBit(FlowArray<std::uint8_t>& bytes, FlowUint64 offset, FlowUint n)
{
    // Bit n lives in word n / 32. For n = 1088 that is word 34, at byte offset + 136, and bit 0 of
    // it.
    const FlowUint64 wordOffset = offset + 4u * (n >> 5u);
    const FlowUint word = get<FlowUint>(bytes, wordOffset);
    const FlowUint bit = 1u << (n & 31u);
    put<FlowUint>(bytes, wordOffset, word | bit);
    return (word & bit) != 0u;
}

// The version and flags of every grid header the export writes (beside the legacy magic): 32.7.0,
// with a box, minimum and maximum, average and deviation present.
constexpr FlowUint kExportVersion = nvdb_layout::packVersion(32u, 7u, 0u);
constexpr FlowUint kExportFlags = nvdb_layout::kGridFlagHasBBox | nvdb_layout::kGridFlagHasMinMax |
                                  nvdb_layout::kGridFlagHasAverage | nvdb_layout::kGridFlagHasStdDeviation;
// Pins the packed words at compile time, so a change in the layout constants cannot silently alter
// the headers: 32 << 21 is 0x4000000 and 7 << 10 is 0x1c00.
static_assert(kExportVersion == 0x4001c00u && kExportFlags == 0x1eu);

// The passes share the caller's build record by reference, so that record and the layout must
// outlive the Builder. The passes depend on each other's results and must run in the order
// buildNanoVdb calls them.
struct Builder
{
    SparseNanoVdbBuild& b;
    const SparseLayout& layout;
    const FlowSparseLevelParams& level;
    nvdb_layout::NodeLayout t;
    FlowUint layerCount;

    // The new node starts at what was the end of the buffer. upperNodes and lowerNodes rely on
    // this when they store a child's offset just before calling here. Nodes of one kind are listed
    // in creation order.
    FlowUint64 node(FlowUint kind, FlowUint64 size)
    {
        const FlowUint64 offset = appendZeros(b.bytes, size);
        b.lists[kind].pushBack(offset);
        return offset;
    }

    // Turns table locations into voxel origins and prepares the per-block arrays. Index i means
    // the same block in blocks and in all four caches.
    void collectBlocks()
    {
        const FlowLocationHashTable& table = layout.locationTable;
        flowArrayResize(b.blocks, table.locations.size);
        for (FlowUint64 i = 0u; i < table.locations.size; i++)
        {
            const FlowInt4 loc = table.locations[i];
            const FlowUint li = findLayer(layout.layers, loc.w);
            // The shift is done on unsigned values so that negative locations keep their bit
            // pattern: location -1 with 5 bits gives origin -32. A layer index of ~0u becomes 0,
            // which keeps w usable as an index, as buildNanoVdb refuses a layout without layers.
            b.blocks[i] = {int(FlowUint(loc.x) << level.blockDimBits.x), int(FlowUint(loc.y) << level.blockDimBits.y),
                           int(FlowUint(loc.z) << level.blockDimBits.z), int(li != ~0u ? li : 0u)};
        }
        b.leafOffsets.clear();
        // A leaf spans 8 voxels, or 3 bits, per axis. Block bits of 5, 4 and 3 give 2, 1 and 0, so
        // 4 x 2 x 1 = 8 leaves. An axis with fewer than 3 bits still gets one leaf, which
        // neighbouring blocks then share.
        const FlowUint3 sub = {level.blockDimBits.x > 3u ? level.blockDimBits.x - 3u : 0u,
                               level.blockDimBits.y > 3u ? level.blockDimBits.y - 3u : 0u,
                               level.blockDimBits.z > 3u ? level.blockDimBits.z - 3u : 0u};
        for (int z = 0; z < (1 << sub.z); z++)
        {
            for (int y = 0; y < (1 << sub.y); y++)
            {
                for (int x = 0; x < (1 << sub.x); x++)
                {
                    b.leafOffsets.pushBack({8 * x, 8 * y, 8 * z});
                }
            }
        }
        // Every cache gets one entry per block, reset here because the build record may still hold
        // the entries of an earlier call.
        for (FlowArray<FlowUint64>& cache : b.caches)
        {
            flowArrayResizeFill(cache, b.blocks.size, FlowUint64(0u));
        }
    }

    // Writes each layer's root header directly followed by its tiles. Nothing else may be appended
    // between them, or the tiles would no longer form one contiguous table behind the header.
    void rootsAndTiles()
    {
        for (FlowUint k = 0u; k < layerCount; k++)
        {
            SparseNanoVdbLayerRecord& rec = b.layerRecords[k];
            const FlowSparseLayerParams& layer = layout.layers[k];
            rec.rootOffset = appendZeros(b.bytes, t.rootHeaderSize);
            // Node offsets in the tree record are relative to the tree record itself, not to the
            // start of the buffer.
            put<FlowUint64>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeOffset(nvdb_layout::kLevelRoot),
                            rec.rootOffset - rec.treeOffset);
            // locationMax is already exclusive: the last voxel is (max << bits) - 1.
            const FlowUint3 s = level.blockDimBits;
            // With 5 bits, a locationMin of -2 gives -64 and a locationMax of 3 gives 95, the last
            // voxel inside.
            putBBox(b.bytes, rec.rootOffset + nvdb_layout::kRootBBox,
                    {int(FlowUint(layer.locationMin.x) << s.x), int(FlowUint(layer.locationMin.y) << s.y),
                     int(FlowUint(layer.locationMin.z) << s.z)},
                    {int(FlowUint(layer.locationMax.x) << s.x) - 1, int(FlowUint(layer.locationMax.y) << s.y) - 1,
                     int(FlowUint(layer.locationMax.z) << s.z) - 1});
            // The count is widened to 64 bits before the shift, so large layers do not overflow 32
            // bits. It counts whole blocks: 10 blocks of 32 x 32 x 32 voxels give 10 << 15 =
            // 327680.
            put<FlowUint64>(b.bytes, rec.treeOffset + nvdb_layout::kTreeVoxelCount,
                            FlowUint64(layer.numLocations) << (s.x + s.y + s.z));
            // The search below starts at this layer's first tile, because a tile of an earlier
            // layer may carry the same key but belongs to another root.
            const FlowUint64 firstTile = b.lists[kTile].size;
            for (FlowUint64 i = 0u; i < b.blocks.size; i++)
            {
                if (FlowUint(b.blocks[i].w) != k)
                {
                    continue;
                }
                const FlowUint64 key = nvdb_layout::rootKey(b.blocks[i].x, b.blocks[i].y, b.blocks[i].z);
                // Zero can stand for "not found" because offset 0 holds the first grid header, so
                // no tile can ever start there.
                FlowUint64 tile = 0u;
                for (FlowUint64 j = firstTile; j < b.lists[kTile].size && tile == 0u; j++)
                {
                    if (get<FlowUint64>(b.bytes, b.lists[kTile][j] + nvdb_layout::kTileKey) == key)
                    {
                        tile = b.lists[kTile][j];
                    }
                }
                if (tile == 0u)
                {
                    tile = node(kTile, t.rootTileSize);
                    put<FlowUint64>(b.bytes, tile + nvdb_layout::kTileKey, key);
                    put<FlowUint>(b.bytes, tile + nvdb_layout::kTileState, 1u);
                    rec.tileCount++;
                }
                b.caches[kTile][i] = tile;
            }
            // Written after the loop, when the number of distinct tiles is known.
            put<FlowUint>(b.bytes, rec.rootOffset + nvdb_layout::kRootTableSize, rec.tileCount);
        }
    }

    // Creates one upper node per tile. The first block that reaches a tile creates the node, and
    // later blocks with the same tile follow the stored child offset.
    void upperNodes()
    {
        for (FlowUint k = 0u; k < layerCount; k++)
        {
            SparseNanoVdbLayerRecord& rec = b.layerRecords[k];
            // Taken before any upper node of this layer is appended, so it points at the first
            // one. The layer's nodes follow it without gaps, since the pass finishes one layer
            // before the next.
            put<FlowUint64>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeOffset(nvdb_layout::kLevelUpper),
                            b.bytes.size - rec.treeOffset);
            for (FlowUint64 i = 0u; i < b.blocks.size; i++)
            {
                if (FlowUint(b.blocks[i].w) != k)
                {
                    continue;
                }
                const FlowUint64 tile = b.caches[kTile][i];
                const std::int64_t child = get<std::int64_t>(b.bytes, tile + nvdb_layout::kTileChild);
                FlowUint64 upper;
                // A real child offset is never 0, because upper nodes are appended after their
                // root.
                if (child != 0)
                {
                    upper = rec.rootOffset + FlowUint64(child);
                }
                else
                {
                    // Must come before node(): the current buffer size is where the new node will
                    // start. After the call it would be the node's end.
                    put<std::int64_t>(b.bytes, tile + nvdb_layout::kTileChild,
                                      std::int64_t(b.bytes.size - rec.rootOffset));
                    upper = node(kUpper, t.upperSize);
                    const FlowInt4 o = b.blocks[i];
                    // An upper node spans 4096 voxels per axis. Clearing and setting the low 12
                    // bits also works for negative origins: -32 gives -4096 to -1.
                    putBBox(b.bytes, upper + nvdb_layout::kInternalBBox, {o.x & ~4095, o.y & ~4095, o.z & ~4095},
                            {o.x | 4095, o.y | 4095, o.z | 4095});
                    rec.upperCount++;
                }
                b.caches[kUpper][i] = upper;
            }
            put<FlowUint>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeCount(nvdb_layout::kLevelUpper),
                          rec.upperCount);
        }
    }

    // Same scheme as upperNodes, but the parent's child mask, not a zero offset, tells whether the
    // node exists. Needs the upper offsets in the caches.
    void lowerNodes()
    {
        for (FlowUint k = 0u; k < layerCount; k++)
        {
            SparseNanoVdbLayerRecord& rec = b.layerRecords[k];
            put<FlowUint64>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeOffset(nvdb_layout::kLevelLower),
                            b.bytes.size - rec.treeOffset);
            for (FlowUint64 i = 0u; i < b.blocks.size; i++)
            {
                if (FlowUint(b.blocks[i].w) != k)
                {
                    continue;
                }
                const FlowInt4 o = b.blocks[i];
                const FlowUint64 upper = b.caches[kUpper][i];
                // Bits 7 to 11 of each coordinate select one of 32 children per axis, with x most
                // significant. Origin (128, 256, 0) gives 1 << 10 | 2 << 5 | 0 = 1088. The
                // unsigned cast makes negative origins wrap into range: -128 gives 31.
                const FlowUint n = ((FlowUint(o.x) >> 7u) & 31u) << 10u | ((FlowUint(o.y) >> 7u) & 31u) << 5u |
                                   ((FlowUint(o.z) >> 7u) & 31u);
                const FlowUint64 entry = upper + t.upperTable + FlowUint64(n) * t.internalEntrySize;
                FlowUint64 lower;
                if (testAndSetBit(b.bytes, upper + nvdb_layout::internalChildMask(nvdb_layout::kUpperLog2), n))
                {
                    // The bit was already set, so an earlier block has stored the offset in this
                    // entry, relative to the upper node.
                    lower = upper + FlowUint64(get<std::int64_t>(b.bytes, entry));
                }
                else
                {
                    // Stored before node() grows the buffer, for the same reason as the tile's
                    // child offset.
                    put<std::int64_t>(b.bytes, entry, std::int64_t(b.bytes.size - upper));
                    lower = node(kLower, t.lowerSize);
                    putBBox(b.bytes, lower + nvdb_layout::kInternalBBox, {o.x & ~127, o.y & ~127, o.z & ~127},
                            {o.x | 127, o.y | 127, o.z | 127});
                    rec.lowerCount++;
                }
                b.caches[kLower][i] = lower;
            }
            put<FlowUint>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeCount(nvdb_layout::kLevelLower),
                          rec.lowerCount);
        }
    }

    // Leaves are placed after the end of the buffer, never written.
    void leaves()
    {
        // Leaf space starts where the written nodes end. No node may be appended after this point,
        // or it would overlap the first leaves.
        b.leafCursor = b.bytes.size;
        for (FlowUint k = 0u; k < layerCount; k++)
        {
            SparseNanoVdbLayerRecord& rec = b.layerRecords[k];
            put<FlowUint64>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeOffset(nvdb_layout::kLevelLeaf),
                            b.leafCursor - rec.treeOffset);
            for (FlowUint64 i = 0u; i < b.blocks.size; i++)
            {
                if (FlowUint(b.blocks[i].w) != k)
                {
                    continue;
                }
                const FlowInt4 o = b.blocks[i];
                const FlowUint64 lower = b.caches[kLower][i];
                // All leaves of a block are looked up in the block's single lower node, which
                // holds as long as a block is at most 128 voxels wide per axis.
                for (const FlowInt3& d : b.leafOffsets)
                {
                    // Bits 3 to 6 select one of 16 leaves per axis. Origin (32, 0, 0) with leaf
                    // offset (8, 0, 0) gives 40 >> 3 = 5, so n = 5 << 8 = 1280.
                    const FlowUint n = ((FlowUint(o.x + d.x) >> 3u) & 15u) << 8u |
                                       ((FlowUint(o.y + d.y) >> 3u) & 15u) << 4u | ((FlowUint(o.z + d.z) >> 3u) & 15u);
                    const FlowUint64 entry = lower + t.lowerTable + FlowUint64(n) * t.internalEntrySize;
                    FlowUint64 leaf;
                    // The bit is already set when blocks narrower than 8 voxels share a leaf: with
                    // 2 bits per axis, the blocks at x = 0 and x = 4 both give index 0 on that
                    // axis.
                    if (testAndSetBit(b.bytes, lower + nvdb_layout::internalChildMask(nvdb_layout::kLowerLog2), n))
                    {
                        leaf = lower + FlowUint64(get<std::int64_t>(b.bytes, entry));
                    }
                    else
                    {
                        put<std::int64_t>(b.bytes, entry, std::int64_t(b.leafCursor - lower));
                        leaf = b.leafCursor;
                        b.lists[kLeaf].pushBack(leaf);
                        rec.leafCount++;
                        // Only the cursor moves, so the buffer stays free of leaf data while the
                        // offsets match a buffer that has room for it.
                        b.leafCursor += t.leafSize;
                    }
                    // Overwritten for each leaf, so the last one stays. With 5 bits per axis that
                    // is the leaf at (24, 24, 24) inside the block.
                    b.caches[kLeaf][i] = leaf;
                }
            }
            put<FlowUint>(b.bytes, rec.treeOffset + nvdb_layout::treeNodeCount(nvdb_layout::kLevelLeaf), rec.leafCount);
        }
    }

    // Fills the grid headers reserved at the start of the buffer. Must run after leaves(), because
    // the size field needs the final leaf cursor. Fields not written here keep their zeros.
    void gridRecords()
    {
        const FlowUint3 dim = {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u,
                               level.blockDimLessOne.z + 1u};
        for (FlowUint k = 0u; k < layerCount; k++)
        {
            const FlowUint64 g = b.layerRecords[k].gridOffset;
            const FlowSparseLayerParams& layer = layout.layers[k];
            put<FlowUint64>(b.bytes, g + nvdb_layout::kGridMagic, nvdb_layout::kMagicLegacy);
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridVersion, kExportVersion);
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridFlags, kExportFlags);
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridIndex, k);
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridCount, layerCount);
            put<FlowUint64>(b.bytes, g + nvdb_layout::kGridSize, b.leafCursor);
            // Five bytes include the terminating zero.
            std::memcpy(b.bytes.data + g + nvdb_layout::kGridName, "Flow", 5u);
            // Size of one voxel: a block 3.2 wide with 32 voxels per axis gives 0.1.
            const float vs[3] = {layer.blockSizeWorld.x / float(dim.x), layer.blockSizeWorld.y / float(dim.y),
                                 layer.blockSizeWorld.z / float(dim.z)};
            for (FlowUint a = 0u; a < 3u; a++)
            {
                // Element 4 * a of a 3 x 3 matrix is its diagonal: 0, 4 and 8. The rest stays
                // zero, so the map is a pure scale, and its inverse holds the reciprocals.
                put<float>(b.bytes, g + nvdb_layout::kMapMatF + 4u * (4u * a), vs[a]);
                put<float>(b.bytes, g + nvdb_layout::kMapInvMatF + 4u * (4u * a), 1.f / vs[a]);
                put<double>(b.bytes, g + nvdb_layout::kMapMatD + 8u * (4u * a), double(vs[a]));
                put<double>(b.bytes, g + nvdb_layout::kMapInvMatD + 8u * (4u * a), 1.0 / double(vs[a]));
                put<double>(b.bytes, g + nvdb_layout::kGridVoxelSize + 8u * a, double(vs[a]));
            }
            const float wmin[3] = {layer.worldMin.x, layer.worldMin.y, layer.worldMin.z};
            const float wmax[3] = {layer.worldMax.x, layer.worldMax.y, layer.worldMax.z};
            for (FlowUint a = 0u; a < 3u; a++)
            {
                put<double>(b.bytes, g + nvdb_layout::kGridWorldBBox + 8u * a, double(wmin[a]));
                // The maximum corner follows the three doubles of the minimum, hence the extra 24
                // bytes.
                put<double>(b.bytes, g + nvdb_layout::kGridWorldBBox + 24u + 8u * a, double(wmax[a]));
            }
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridClass,
                          b.gridType == nvdb_layout::kTypeFloat ? nvdb_layout::kClassFogVolume : 0u);
            put<FlowUint>(b.bytes, g + nvdb_layout::kGridType, b.gridType);
        }
    }

    // Places the four lists and then the four caches one after another, each starting on a 32-byte
    // boundary. Five offsets take 40 bytes and advance the position by 64; an empty array takes no
    // space.
    void cacheLayout()
    {
        FlowUint64 offset = 0u;
        for (FlowUint kind = 0u; kind < 4u; kind++)
        {
            b.listOffsets[kind] = offset;
            offset += sparseAlign32Bytes(8u * b.lists[kind].size);
        }
        for (FlowUint kind = 0u; kind < 4u; kind++)
        {
            b.cacheOffsets[kind] = offset;
            offset += sparseAlign32Bytes(8u * b.caches[kind].size);
        }
        b.cacheSize = offset;
    }

    static FlowUint64 sparseAlign32Bytes(FlowUint64 v) { return (v + 31u) & ~FlowUint64(31u); }
};

void fillParams(const SparseNanoVdbBuild& b, const FlowSparseLevelParams& level, FlowUint layerCount,
                FlowSparseNanoVdbParams* p)
{
    *p = {};
    // The two sizes differ by exactly the space of the placed leaves.
    p->nanovdb_size_without_leaves = b.bytes.size;
    p->nanovdb_size_with_leaves = b.leafCursor;
    // These tables let the loop below address the fields by kind, so their order must match
    // NodeKind.
    FlowUint64* listOffsets[4] = {&p->list_tile_offset, &p->list_upper_offset, &p->list_lower_offset,
                                  &p->list_leaf_offset};
    FlowUint64* cacheOffsets[4] = {&p->cache_tile_offset, &p->cache_upper_offset, &p->cache_lower_offset,
                                   &p->cache_leaf_offset};
    FlowUint* listCounts[4] = {&p->list_tile_count, &p->list_upper_count, &p->list_lower_count, &p->list_leaf_count};
    FlowUint* cacheCounts[4] = {&p->cache_tile_count, &p->cache_upper_count, &p->cache_lower_count,
                                &p->cache_leaf_count};
    for (FlowUint kind = 0u; kind < 4u; kind++)
    {
        *listOffsets[kind] = b.listOffsets[kind];
        *cacheOffsets[kind] = b.cacheOffsets[kind];
        *listCounts[kind] = FlowUint(b.lists[kind].size);
        *cacheCounts[kind] = FlowUint(b.blocks.size);
    }
    p->cache_size = b.cacheSize;
    p->grid_count = layerCount;
    p->grid_type = b.gridType;
    const FlowUint3 bits = level.blockDimBits;
    // Must follow the same rule as the leaf offsets in collectBlocks. 5 bits give 2 and a last
    // index of 3; 3 bits or fewer give 0 and 0.
    p->subGridDimBits = {bits.x > 3u ? bits.x - 3u : 0u, bits.y > 3u ? bits.y - 3u : 0u,
                         bits.z > 3u ? bits.z - 3u : 0u};
    p->subGridDimLessOne = {(1u << p->subGridDimBits.x) - 1u, (1u << p->subGridDimBits.y) - 1u,
                            (1u << p->subGridDimBits.z) - 1u};
}

} // namespace

// buildNanoVdb asks this before it calls nodeLayout, so a type added here also needs a node layout
// there.
bool exportsGridType(FlowUint gridType)
{
    using namespace nvdb_layout;
    switch (gridType)
    {
    case kTypeFloat:
    case kTypeDouble:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
    case kTypeVec3f:
    case kTypeVec3d:
    case kTypeHalf:
    case kTypeUInt32:
    case kTypeRgba8:
    case kTypeFp4:
    case kTypeFp8:
    case kTypeFp16:
    case kTypeVec4f:
    case kTypeVec4d: return true;
    default: return false;
    }
}

bool buildNanoVdb(SparseNanoVdbBuild& build, const SparseLayout& layout, FlowUint gridType, FlowUint levelIdx,
                  FlowSparseNanoVdbParams* params)
{
    // Checked before the build record is touched, so a refused call leaves an earlier result
    // intact.
    if (levelIdx >= layout.levels.size || layout.layers.size == 0u || !exportsGridType(gridType))
    {
        return false;
    }
    const nvdb_layout::NodeLayout t = nvdb_layout::nodeLayout(gridType);
    build.levelIdx = levelIdx;
    build.gridType = gridType;
    const FlowUint layerCount = FlowUint(layout.layers.size);
    Builder builder{build, layout, layout.levels[levelIdx], t, layerCount};
    // The record can be reused, and tile search and list counts would otherwise see nodes of the
    // previous build.
    for (FlowArray<FlowUint64>& list : build.lists)
    {
        list.clear();
    }
    builder.collectBlocks();

    // One header (grid and tree record) per layer, plus one that belongs to no layer.
    build.bytes.clear();
    // Reserved before any node, so header positions depend only on the layer index. The extra
    // header stays zero, and the first root starts right behind it.
    appendZeros(build.bytes, FlowUint64(layerCount + 1u) * nvdb_layout::kGridAndTreeSize);
    flowArrayResize(build.layerRecords, layerCount);
    for (FlowUint k = 0u; k < layerCount; k++)
    {
        // The passes only increment the node counts, so they have to start from zero.
        build.layerRecords[k] = {};
        build.layerRecords[k].gridOffset = FlowUint64(k) * nvdb_layout::kGridAndTreeSize;
        build.layerRecords[k].treeOffset = build.layerRecords[k].gridOffset + nvdb_layout::kGridHeaderSize;
    }
    builder.rootsAndTiles();
    builder.upperNodes();
    builder.lowerNodes();
    builder.leaves();
    builder.gridRecords();
    builder.cacheLayout();
    if (params != nullptr)
    {
        fillParams(build, layout.levels[levelIdx], layerCount, params);
    }
    return true;
}

void writeNanoVdbCache(const SparseNanoVdbBuild& build, void* dst)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(dst);
    // Without blocks all eight arrays are empty, and dst is not touched.
    if (build.cacheSize == 0u)
    {
        return;
    }
    // Clears the alignment gaps between the arrays too, so the output is the same for equal
    // builds.
    std::memset(out, 0, build.cacheSize);
    for (FlowUint kind = 0u; kind < 4u; kind++)
    {
        // Skips empty arrays, whose data pointer may be null; memcpy must not be given a null
        // pointer even for zero bytes.
        if (build.lists[kind].size != 0u)
        {
            std::memcpy(out + build.listOffsets[kind], build.lists[kind].data, 8u * build.lists[kind].size);
        }
        if (build.caches[kind].size != 0u)
        {
            std::memcpy(out + build.cacheOffsets[kind], build.caches[kind].data, 8u * build.caches[kind].size);
        }
    }
}

} // namespace FlowSparseDefault
