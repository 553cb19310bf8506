// The NanoVDB allocation on hand-built layouts and grids (no device: it reads only words, the
// layout and its records): leaf and box allocation, the smoke band, rebuild triggers, removal
// and the location cap.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "tests/support/solver/NanoVdbTestGrid.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"

namespace
{
using VdbLocations = std::set<std::tuple<int, int, int, int>>;

// Runs the NanoVDB allocate operator through its function table on hand-made layers and checks
// which sparse blocks it asks for. The constructor creates the operator and a first layer,
// addLayer may append finer ones, and run packs records, volumes and assets into input pins and
// executes. The operator lives as long as its allocator, so successive runs on one object show
// what it remembers, such as versions and instances, while a fresh allocator starts clean. toSet
// turns the returned locations into a set, so tests compare blocks without depending on their
// order.
class NanoVdbAllocator
{
public:
    NanoVdbAllocator(float blockSize, FlowUint maxLocations, FlowUint disabled = 0u)
    {
        // Value initialisation leaves layerAndLevel at zero, so locations on this first layer
        // carry w = 0.
        FlowSparseLayerParams layer{};
        layer.blockSizeWorld = {blockSize, blockSize, blockSize};
        layer.forceDisableEmitters = disabled;
        layers_.push_back(layer);
        // A block is 8 cells wide: block size 8 gives a density cell of 1.
        simLayers_.push_back({0u, blockSize / 8.f});
        level_.maxLocations = maxLocations;
        FlowEmitterNanoVdbAllocatePinsIn in{};
        FlowEmitterNanoVdbAllocatePinsOut out{};
        op_ = table_->create(table_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                             reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }
    ~NanoVdbAllocator()
    {
        FlowEmitterNanoVdbAllocatePinsIn in{};
        FlowEmitterNanoVdbAllocatePinsOut out{};
        table_->destroy(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    // A further layer of the same block size with this packed id and density cell size.
    void addLayer(int layerAndLevel, float blockSize, float cellSize)
    {
        FlowSparseLayerParams layer{};
        layer.blockSizeWorld = {blockSize, blockSize, blockSize};
        layer.layerAndLevel = layerAndLevel;
        layers_.push_back(layer);
        simLayers_.push_back({0u, cellSize});
    }

    FlowEmitterNanoVdbAllocatePinsOut run(const std::vector<FlowEmitterNanoVdbParams>& records,
                                          const std::vector<const FlowVolumeParams*>& volumes = {},
                                          const std::vector<const FlowNanoVdbAssetParams*>& assets = {})
    {
        std::vector<const FlowEmitterNanoVdbParams*> list;
        for (const auto& r : records)
        {
            // The loop variable must stay a reference: a copy would die with its iteration and
            // leave a dangling pointer in the list.
            list.push_back(&r);
        }
        FlowEmitterNanoVdbAllocatePinsIn in{};
        in.sparseSimParams.sparseParams.layers = layers_.data();
        in.sparseSimParams.sparseParams.layerCount = FlowUint(layers_.size());
        in.sparseSimParams.simLayers = simLayers_.data();
        in.sparseSimParams.layerCount = FlowUint(simLayers_.size());
        // With the default arguments both vectors are empty and data() may be null; the zero count
        // says there is nothing to read.
        in.volumeParams = volumes.data();
        in.volumeParamCount = volumes.size();
        in.nanoVdbAssetParams = assets.data();
        in.nanoVdbAssetParamCount = assets.size();
        in.sparseSimParams.sparseParams.levels = &level_;
        in.sparseSimParams.sparseParams.levelCount = 1u;
        in.params = list.data();
        in.paramCount = list.size();
        FlowEmitterNanoVdbAllocatePinsOut out{};
        table_->execute(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        // Callers read the returned pointers after the local list and a braced records argument
        // are gone, so the results must not refer to either.
        return out;
    }

private:
    // Initialised before the constructor body runs, which already calls create through this table.
    FlowOpInterface* table_ = FlowOp_EmitterNanoVdbAllocate_getOpInterface();
    FlowOp* op_ = nullptr;
    std::vector<FlowSparseLayerParams> layers_;
    // Entry i describes the same layer as entry i of layers_, so the two vectors must grow
    // together.
    std::vector<FlowSparseSimLayerParams> simLayers_;
    FlowSparseLevelParams level_{};
};

// A set also hides duplicates, so tests that care how many locations were written check
// locationCount instead.
VdbLocations toSet(const FlowEmitterNanoVdbAllocatePinsOut& out)
{
    VdbLocations s;
    for (FlowUint64 i = 0; i < out.locationCount; i++)
    {
        s.emplace(out.locations[i].x, out.locations[i].y, out.locations[i].z, out.locations[i].w);
    }
    return s;
}

// Records that share a run need different luids; the default suits a test with a single emitter.
FlowEmitterNanoVdbParams smokeRecord(const NanoVdbTestGrid& g, FlowUint64 luid = 1u)
{
    return nanoVdbSmokeRecord(g.words, luid);
}

NanoVdbTestGrid leafAt(int x, int y, int z)
{
    NanoVdbTestGridDesc d;
    d.origin[0] = x;
    d.origin[1] = y;
    d.origin[2] = z;
    return buildNanoVdbTestGrid(d);
}
} // namespace

TEST(EmitterNanoVdbAllocate, LeafAllocationCoversTheLeafsBlocksAndBoxAllocationTheScaledBox)
{
    const NanoVdbTestGrid g = leafAt(16, 0, -8); // world [16, 24] x [0, 8] x [-8, 0]
    NanoVdbAllocator alloc(8.f, 1000u);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    // Dividing by the block size gives x 16 / 8 = 2, y 0 and z -8 / 8 = -1. The upper faces at 24,
    // 8 and 0 lie exactly on block borders and add no further block.
    EXPECT_EQ(toSet(alloc.run({r})), (VdbLocations{{2, 0, -1, 0}}));

    r.allocateActiveLeaves = 0u;
    r.allocationScale = 2.f; // half size 8 around (20, 4, -4): [12, 28] x [-4, 12] x [-12, 4]
    VdbLocations box;
    // In blocks the box spans x 1.5 to 3.5, y -0.5 to 1.5 and z -1.5 to 0.5, hence 1..3, -1..1 and
    // -2..0: 27 blocks.
    for (int z = -2; z < 1; z++)
        for (int y = -1; y < 2; y++)
            for (int x = 1; x < 4; x++)
                box.emplace(x, y, z, 0);
    EXPECT_EQ(toSet(alloc.run({r})), box);
}

TEST(EmitterNanoVdbAllocate, SmokeBandDropsLeavesWhoseValuesLieOutsideIt)
{
    const NanoVdbTestGrid g = leafAt(0, 0, 0); // values 1 .. 512
    struct Case
    {
        float minSmoke, maxSmoke;
        FlowUint64 expected;
    };
    // The first two cases touch the leaf's range at one end only, 1 and 512, and show that both
    // limits are inclusive. The last two miss it just above and just below.
    for (const Case& c : {Case{-1.f, 1.f, 1u}, Case{512.f, 1000.f, 1u}, Case{513.f, 1000.f, 0u}, Case{-5.f, 0.5f, 0u}})
    {
        NanoVdbAllocator alloc(8.f, 1000u);
        FlowEmitterNanoVdbParams r = smokeRecord(g);
        r.minSmoke = c.minSmoke;
        r.maxSmoke = c.maxSmoke;
        EXPECT_EQ(alloc.run({r}).locationCount, c.expected) << c.minSmoke << " .. " << c.maxSmoke;
    }
}

TEST(EmitterNanoVdbAllocate, RebuildsOnChangesAndUnversionedDensityAndRemovesMissingEmitters)
{
    const NanoVdbTestGrid g = leafAt(0, 0, 0);
    NanoVdbAllocator alloc(8.f, 1000u);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    const NanoVdbTestGrid g2 = leafAt(8, 0, 0);
    FlowEmitterNanoVdbParams other = smokeRecord(g2, 2u);
    // The number is copied out before the next run, so the comparison holds even if the operator
    // reuses its feedback.
    const FlowUint64 v0 = alloc.run({r, other}).feedback->allocationVersion;
    EXPECT_EQ(alloc.run({r, other}).feedback->allocationVersion, v0) << "nothing changed";
    FlowEmitterNanoVdbParams moved = r;
    moved.localToWorld.w.x = 8.f; // translation row: the leaf moves one block along x
    const FlowEmitterNanoVdbAllocatePinsOut m = alloc.run({moved, other});
    EXPECT_GT(m.feedback->allocationVersion, v0);
    // The moved leaf now fills block 1, where the other emitter's leaf already lies, so the set
    // holds one entry; block 0 must be gone.
    EXPECT_EQ(toSet(m), (VdbLocations{{1, 0, 0, 0}}));

    FlowEmitterNanoVdbParams unversioned = moved;
    unversioned.nanoVdbSmokesVersion = 0u;
    // Setting the version to 0 is itself a change, so this run only supplies the baseline; the
    // next one has identical input.
    const FlowUint64 v1 = alloc.run({unversioned, other}).feedback->allocationVersion;
    EXPECT_GT(alloc.run({unversioned, other}).feedback->allocationVersion, v1) << "version 0 rebuilds every run";

    const FlowEmitterNanoVdbAllocatePinsOut gone = alloc.run({unversioned});
    EXPECT_EQ(gone.feedback->instanceCount, 1u);
    EXPECT_EQ(gone.feedback->instanceLuids[0], 1u);
}

TEST(EmitterNanoVdbAllocate, DisabledOrEmitterDisabledLayerContributesNothingButKeepsItsInstance)
{
    const NanoVdbTestGrid g = leafAt(0, 0, 0);
    {
        NanoVdbAllocator alloc(8.f, 1000u, 1u);
        const FlowEmitterNanoVdbAllocatePinsOut out = alloc.run({smokeRecord(g)});
        EXPECT_EQ(out.locationCount, 0u);
        EXPECT_EQ(out.feedback->instanceCount, 1u);
    }
    // The unary plus turns each lambda into a plain function pointer, giving the braced list one
    // common element type. The last edit names layer 3, while the allocator has only layer 0.
    for (auto edit : {+[](FlowEmitterNanoVdbParams& r) { r.enabled = 0u; },
                      +[](FlowEmitterNanoVdbParams& r) { r.allocationScale = 0.f; },
                      +[](FlowEmitterNanoVdbParams& r) { r.layer = 3; }})
    {
        NanoVdbAllocator alloc(8.f, 1000u);
        FlowEmitterNanoVdbParams r = smokeRecord(g);
        edit(r);
        const FlowEmitterNanoVdbAllocatePinsOut out = alloc.run({r});
        EXPECT_EQ(out.locationCount, 0u);
        EXPECT_EQ(out.feedback->instanceCount, 1u);
    }
}

TEST(EmitterNanoVdbAllocate, LocationCapStopsEachAllocationAfterItsFirstLocationAtZero)
{
    const NanoVdbTestGrid g = leafAt(0, 0, 0);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    r.allocateActiveLeaves = 0u;
    // Half size 4 becomes 16 around (4, 4, 4), so the box [-12, 20] covers blocks -2..2 per axis,
    // 125 in all, well above both caps.
    r.allocationScale = 4.f;
    NanoVdbAllocator capped(8.f, 0u);
    // A cap of 0 still yields one location.
    EXPECT_EQ(capped.run({r}).locationCount, 1u);
    NanoVdbAllocator three(8.f, 3u);
    EXPECT_EQ(three.run({r}).locationCount, 3u);
}

// A corrupt grid (here a tile count that its words cannot hold) allocates nothing and the walk
// ends at once.
TEST(EmitterNanoVdbAllocate, CorruptGridsAllocateNothing)
{
    NanoVdbTestGrid g = leafAt(0, 0, 0);
    g.put<FlowUint>(g.root + nvdb_layout::kRootTableSize, 0xFFFFFFFFu);
    NanoVdbAllocator alloc(8.f, 1000u);
    EXPECT_EQ(alloc.run({smokeRecord(g)}).locationCount, 0u);
    NanoVdbTestGrid magic = leafAt(0, 0, 0);
    // Flipping one bit spoils the magic but leaves the tables intact, and leaf allocation is
    // turned off below so that the box path is what gets tested.
    magic.words[0] ^= 1u;
    FlowEmitterNanoVdbParams r = smokeRecord(magic);
    r.allocateActiveLeaves = 0u;
    EXPECT_EQ(alloc.run({r}).locationCount, 0u) << "a grid without magic has no box either";
}

// Two references to one volume give one extra instance: the volume's transform and its alpha
// asset replace the record's, and a pending asset version is counted.
TEST(EmitterNanoVdbAllocate, VolumeReferencesInstanceTheEmitterWithTheVolumesTransformAndAssets)
{
    const NanoVdbTestGrid own = leafAt(0, 0, 0);
    const NanoVdbTestGrid asset = leafAt(16, 0, 0);
    FlowEmitterNanoVdbParams r = smokeRecord(own);
    // The same luid twice: the instance count shows the repeat merged, while the pending count
    // still sees both references.
    const FlowUint64 volumeLuids[2] = {100u, 100u};
    r.volumeLuids = volumeLuids;
    r.volumeLuidsCount = 2u;
    FlowVolumeParams volume = FlowVolumeParams_default;
    volume.luid = 100u;
    volume.localToWorld.w.x = 8.f;
    volume.nanoVdbAlphaLuid = 200u;
    FlowNanoVdbAssetParams a = FlowNanoVdbAssetParams_default;
    a.luid = 200u;
    a.nanoVdbs = asset.words.data();
    a.nanoVdbsCount = asset.words.size();
    a.nanoVdbsVersion = 1u;
    a.nanoVdbPendingVersion = 2u;
    NanoVdbAllocator alloc(8.f, 1000u);
    const FlowEmitterNanoVdbAllocatePinsOut out = alloc.run({r}, {&volume}, {&a});
    ASSERT_EQ(out.feedback->instanceCount, 2u);
    EXPECT_EQ(out.feedback->instanceLuids[0], 1u);
    EXPECT_EQ(out.feedback->instanceLuids[1], 100u);
    EXPECT_EQ(out.feedback->instanceParams[1]->nanoVdbSmokes, asset.words.data());
    EXPECT_EQ(out.feedback->pendingAssetCount, 2u) << "each reference looks the asset up";
    // The record's own leaf gives block 0. The asset's leaf starts at 16 and the volume shifts it
    // by 8, so 24 / 8 = block 3.
    EXPECT_EQ(toSet(out), (VdbLocations{{0, 0, 0, 0}, {3, 0, 0, 0}}));
}

// A grid of voxel size 0.5 spanning two levels picks the level whose cell size is 0.5.
TEST(EmitterNanoVdbAllocate, LevelCountChoosesTheLevelClosestToTheVoxelSize)
{
    NanoVdbTestGridDesc d;
    d.voxelSize = 0.5f;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    NanoVdbAllocator alloc(8.f, 1000u); // level 0: cell size 1
    alloc.addLayer(FlowSparse_layerAndLevel(0, 1), 4.f, 0.5f);
    alloc.addLayer(FlowSparse_layerAndLevel(0, 2), 2.f, 0.25f);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    r.levelCount = 2;
    const FlowEmitterNanoVdbAllocatePinsOut out = alloc.run({r});
    EXPECT_EQ(out.feedback->instanceParams[0]->level, 1);
    // The leaf is 8 voxels of 0.5, so 4 wide, and fills exactly one block of level 1; w carries
    // the packed layer and level.
    EXPECT_EQ(toSet(out), (VdbLocations{{0, 0, 0, FlowSparse_layerAndLevel(0, 1)}}));
}
