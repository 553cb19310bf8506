// The location update on the CPU: lifetimes, capacity, carry-over, pool sizing, slots, clip.
#include "SparseLayoutHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/support/output_capture.h"
#include "tests/support/scoped_environment.h"

using FlowSparseDefault::SparseClip;
using Key = LayoutHarness::Key;

namespace
{

// The frustum log is read once per process, before any test filters: on for the whole run, off
// again when the process ends.
const struct FrustumLogOn : ScopedEnvironment
{
    // Runs during static initialisation, so the variable is set before main starts any test.
    FrustumLogOn() { set("VELMORAN_FRUSTUM_LOG", "1"); }
} kFrustumLogOn;

// The level sits from bit 24 upwards and the layer in the low bits: (1 << 24) | 2. It has to match
// the record set up by withLayer, or the blocks would belong to no layer.
constexpr int kW = 0x01000002; // layer 2, level 1

FlowInt4 loc(int x, int y, int z, int w = kW)
{
    return {x, y, z, w};
}

// Turns a location into a key with an ordering, which std::set and std::map need.
Key key(const FlowInt4& l)
{
    return {l.x, l.y, l.z, l.w};
}

// Each run function takes no captures and builds its own layout, so no case sees blocks left
// behind by another.
struct Case
{
    const char* name;
    std::function<void()> run;
};

// Gives a layout with one layer, number 2 on level 1, so that loc with its default w belongs to
// it. maxLocations is the capacity, and blockSize is the edge length of a block in world units.
LayoutHarness withLayer(FlowUint maxLocations, float blockSize = 1.f, FlowUint clearOnRescale = 0u)
{
    LayoutHarness h(maxLocations);
    h.layerRecords = {LayoutHarness::layer(2, blockSize, clearOnRescale)};
    h.layerRecords[0].level = 1;
    return h;
}

// Runs the clip filter on an output that already holds one marker location. A result of 0 means no
// clip applied and the marker must survive; with 1 the output is replaced by the kept locations,
// so the marker must be gone.
std::vector<FlowInt4> filter(const SparseClip& clip, const FlowArray<FlowSparseLayerParams>& layers,
                             const std::vector<FlowInt4>& in, int* result)
{
    FlowArray<FlowInt4> out;
    out.pushBack(loc(99, 99, 99)); // stays when the filter reports 0
    *result = FlowSparseDefault::filterLocationsByClip(clip, layers, out, in.data(), FlowUint(in.size()));
    return std::vector<FlowInt4>(out.begin(), out.end());
}

const std::vector<Case> kCases = {
    {"a block lives minLifetime unrequested updates and is dropped in the next",
     [] {
         LayoutHarness h = withLayer(64);
         h.frame({loc(1, 1, 1)}, 4u);
         // With lifetime 4 the block has to outlast unrequested updates 1 to 4 and disappear in
         // the 5th, which pins the limit down on both sides.
         for (int i = 0; i < 4; i++)
         {
             h.frame({}, 4u);
             EXPECT_EQ(h.active().count(key(loc(1, 1, 1))), 1u) << "unrequested update " << i + 1;
         }
         h.frame({}, 4u);
         EXPECT_TRUE(h.active().empty());
     }},
    {"with minLifetime 0 the active set is the deduplicated request",
     [] {
         LayoutHarness h = withLayer(64);
         h.frame({loc(1, 0, 0), loc(2, 0, 0), loc(1, 0, 0)}, 0u);
         EXPECT_EQ(h.active(), (std::set<Key>{key(loc(1, 0, 0)), key(loc(2, 0, 0))}));
         // Block (1, 0, 0) is left out once and goes at once, as there is no lifetime to carry it.
         h.frame({loc(2, 0, 0)}, 0u);
         EXPECT_EQ(h.active(), (std::set<Key>{key(loc(2, 0, 0))}));
     }},
    {"maxLocations keeps the first requested; the dry run counts them all",
     [] {
         LayoutHarness h = withLayer(4);
         std::vector<FlowInt4> request;
         for (int i = 0; i < 14; i++)
         {
             request.push_back(loc(i, -i, 0));
         }
         // No frame has run on this layout yet, so the update id and the layer records are passed
         // in by hand before the dry run.
         h.updateId++;
         FlowSparseDefault::layoutUpdateLayers(h.layout, h.updateId, h.layerRecords.data(), 1u);
         // The count ignores the capacity of 4, so it tells how large the layout would have to be
         // to hold the whole request.
         EXPECT_EQ(h.dryRun(request, 1u), 14u);
         const FlowUint64 version = h.layout.layoutVersion;
         EXPECT_TRUE(h.active().empty()) << "dry run leaves the layout";
         EXPECT_EQ(h.layout.layoutVersion, version);
         h.frame(request, 1u);
         std::set<Key> first;
         // Capacity is handed out in request order: blocks 0 to 3 get in and the other ten are
         // left out.
         for (int i = 0; i < 4; i++)
         {
             first.insert(key(request[i]));
         }
         EXPECT_EQ(h.active(), first);
     }},
    {"at the capacity the blocks already active win",
     [] {
         LayoutHarness h = withLayer(2);
         h.frame({loc(0, 0, 0), loc(1, 0, 0)}, 1u);
         // The new block comes first in the request and still loses: the two active blocks already
         // fill the capacity of 2. Request order decides only among blocks that are not active
         // yet.
         h.frame({loc(5, 0, 0), loc(0, 0, 0), loc(1, 0, 0)}, 1u);
         EXPECT_EQ(h.active(), (std::set<Key>{key(loc(0, 0, 0)), key(loc(1, 0, 0))}));
     }},
    {"an unchanged request after a quiet update commits nothing",
     [] {
         LayoutHarness h = withLayer(16);
         h.frame({loc(0, 0, 0)}, 1u);
         h.frame({loc(0, 0, 0)}, 1u); // clears the new list of the first commit
         EXPECT_EQ(h.layout.newList.size, 0u);
         // Read only after the second frame, because that one still has the new list of the first
         // to clear. The third has nothing left to change and must keep this version.
         const FlowUint64 version = h.layout.layoutVersion;
         h.frame({loc(0, 0, 0)}, 1u);
         EXPECT_EQ(h.layout.layoutVersion, version);
         EXPECT_EQ(h.layout.levels[0].numNewLocations, 0u);
     }},
    {"a block-size change carries each block over into the blocks that cover it",
     [] {
         LayoutHarness h = withLayer(64, 2.f);
         h.frame({loc(1, 2, 3)}, 4u);
         h.layerRecords[0].blockSizeWorld = {1.f, 1.f, 1.f};
         // Nothing is requested here, so the blocks found below can only come from the carry-over,
         // kept alive by the lifetime of 4.
         h.frame({}, 4u);
         std::set<Key> children;
         // Going from size 2 to 1 doubles the coordinates: (1, 2, 3) turns into x 2 to 3, y 4 to 5
         // and z 6 to 7, eight blocks in all.
         for (int z = 6; z < 8; z++)
             for (int y = 4; y < 6; y++)
                 for (int x = 2; x < 4; x++)
                     children.insert(key(loc(x, y, z)));
         EXPECT_EQ(h.active(), children);
     }},
    {"with clearOnRescale a block-size change drops the layer's blocks",
     [] {
         LayoutHarness h = withLayer(64, 2.f, 1u);
         h.frame({loc(1, 2, 3)}, 4u);
         h.layerRecords[0].blockSizeWorld = {1.f, 1.f, 1.f};
         // The lifetime of 4 would have kept the blocks, so the empty set is due to clearOnRescale
         // alone.
         h.frame({}, 4u);
         EXPECT_TRUE(h.active().empty());
     }},
    {"pool of 4096 locations with bits (5,4,4) is 16x16x16 slots, level 0 is 544x288x288",
     [] {
         LayoutHarness h = withLayer(4096);
         h.frame({loc(0, 0, 0)}, 1u, {5u, 4u, 4u});
         EXPECT_EQ(h.layout.maxPoolDim.x, 16u);
         EXPECT_EQ(h.layout.maxPoolDim.y, 16u);
         EXPECT_EQ(h.layout.maxPoolDim.z, 16u);
         ASSERT_EQ(h.layout.levels.size, 4u);
         // A slot is the block plus 2 cells along each axis: 2^5 + 2 = 34 and 16 x 34 = 544, while
         // 2^4 + 2 = 18 and 16 x 18 = 288. On level 3 the x edge has shrunk from 32 to 4 but the 2
         // extra cells stay, hence 4 + 2.
         EXPECT_EQ(h.layout.levels[0].dim.x, 544u);
         EXPECT_EQ(h.layout.levels[0].dim.y, 288u);
         EXPECT_EQ(h.layout.levels[0].dim.z, 288u);
         EXPECT_EQ(h.layout.levels[3].dim.x, 16u * (4u + 2u));
         // The smallest pool must hold exactly the one location asked for, not a rounded-up
         // number.
         LayoutHarness one = withLayer(1);
         one.frame({loc(0, 0, 0)}, 1u, {5u, 4u, 4u});
         EXPECT_EQ(one.layout.poolCapacity, 1u);
     }},
    {"freed slots are reused lowest first",
     [] {
         LayoutHarness h = withLayer(16);
         const FlowInt4 a = loc(0, 0, 0), b = loc(1, 0, 0), c = loc(2, 0, 0), d = loc(3, 0, 0);
         h.frame({a, b, c, d}, 0u);
         const FlowUint slotB = h.slotOf(b), slotD = h.slotOf(d);
         // Lifetime 0 drops b and d at once, which leaves two holes between and behind the kept
         // slots.
         h.frame({a, c}, 0u);
         const FlowUint slotA = h.slotOf(a), slotC = h.slotOf(c);
         const FlowInt4 e = loc(7, 7, 7), f = loc(8, 8, 8);
         h.frame({a, c, e, f}, 0u);
         EXPECT_EQ(h.slotOf(a), slotA) << "kept blocks keep their slots";
         EXPECT_EQ(h.slotOf(c), slotC);
         // Compared as sets, because the test does not fix which of the two new blocks gets which
         // hole.
         EXPECT_EQ((std::set<FlowUint>{h.slotOf(e), h.slotOf(f)}), (std::set<FlowUint>{slotB, slotD}));
         const FlowUint64 ie = h.layout.locationTable.find(e), jf = h.layout.locationTable.find(f);
         ASSERT_EQ(h.layout.newList.size, 2u);
         // The new list holds indices into the location table, not slots, so the slot is looked up
         // through the location. Its first entry must own the lower of the two freed slots.
         EXPECT_EQ(h.slotOf(h.layout.locationTable.locations[h.layout.newList[0]]), std::min(slotB, slotD));
         EXPECT_EQ((std::set<FlowUint>{h.layout.newList[0], h.layout.newList[1]}),
                   (std::set<FlowUint>{FlowUint(ie), FlowUint(jf)}));
     }},
    {"a block requested again after being dropped gets a slot and is listed as new",
     [] {
         LayoutHarness h = withLayer(16);
         h.frame({loc(4, 0, 0)}, 0u);
         h.frame({}, 0u);
         EXPECT_TRUE(h.active().empty());
         h.frame({loc(4, 0, 0)}, 0u);
         // The table has forgotten the block after the empty frame, so its return must count as
         // new even though it had a slot before.
         ASSERT_EQ(h.layout.newList.size, 1u);
         EXPECT_NE(h.slotOf(loc(4, 0, 0)), ~0u);
     }},
    {"after a reset every block gets a new slot once, and the next update empties the new list",
     [] {
         LayoutHarness h = withLayer(16);
         h.frame({loc(0, 0, 0), loc(1, 0, 0)}, 2u);
         // Empties the new list of the first frame, so the two entries found after the reset can
         // only stem from the reset.
         h.frame({loc(0, 0, 0), loc(1, 0, 0)}, 2u);
         // The reset takes a new capacity and discards the slots, but the active blocks stay known
         // to the layout.
         FlowSparseDefault::layoutReset(h.layout, 32u);
         h.updateId++;
         FlowSparseDefault::layoutUpdateLayers(h.layout, h.updateId, h.layerRecords.data(), 1u);
         EXPECT_EQ(h.layout.layers[0].gridReset, 1u);
         EXPECT_EQ(h.layout.maxLocations, 32u);
         // Passes a null request with count 0: both blocks stay active through the lifetime of 2,
         // and still each must be listed as new because its old slot is gone.
         FlowSparseDefault::updateLocationsInternal(h.layout, h.updateId, nullptr, 0u, {3u, 3u, 3u}, 2u, false,
                                                    nullptr, nullptr, {});
         EXPECT_EQ(h.layout.newList.size, 2u);
         EXPECT_EQ(h.layout.levels[0].numNewLocations, 2u);
         // Nothing new is requested now; the list must not outlive this frame, or every later
         // frame would clear the whole field.
         h.frame({loc(0, 0, 0), loc(1, 0, 0)}, 2u);
         EXPECT_EQ(h.layout.newList.size, 0u);
         EXPECT_EQ(h.layout.levels[0].numNewLocations, 0u);
         // The reset mark holds for one frame only; it was 1 above and must be back at 0 after the
         // next update.
         EXPECT_EQ(h.layout.layers[0].gridReset, 0u);
     }},
    {"a location of no layer keeps a slot, layer index 0 and is counted by no layer",
     [] {
         LayoutHarness h = withLayer(16);
         h.frame({loc(0, 0, 0), loc(0, 0, 0, 0x55)}, 0u);
         const FlowUint64 i = h.layout.locationTable.find(loc(0, 0, 0, 0x55));
         ASSERT_NE(i, kFlowLocationHashTableInvalid);
         // Index 0 is only a fallback here, so it does not prove that a block belongs to the first
         // layer. That is why the layer's count below stays at 1 although two blocks are active.
         EXPECT_EQ(h.layout.layerParamIdx[i], 0u);
         // A missing slot is marked by all bits of kSparseNoSlot being set, so the entry is masked
         // before it is compared.
         EXPECT_NE(h.layout.allocations[i] & FlowSparseDefault::kSparseNoSlot, FlowSparseDefault::kSparseNoSlot);
         EXPECT_EQ(h.layout.layers[0].numLocations, 1u);
     }},
    {"level records of 3 blocks on 4 levels follow the table layout",
     [] {
         LayoutHarness h = withLayer(16);
         h.frame({loc(0, 0, 0), loc(1, 0, 0), loc(0, 1, 0)}, 0u, {4u, 4u, 4u});
         ASSERT_EQ(h.layout.levels.size, 4u);
         const FlowSparseLevelParams& p = h.layout.levels[0];
         // Three locations do not fit a load of one in a single bucket, and the next grid has 2 x
         // 2 x 2 = 8.
         EXPECT_EQ(p.tableDim3, 8u);
         EXPECT_EQ(p.locationOffset, 32u);
         EXPECT_EQ(p.layerParamIdxOffset, 64u);
         EXPECT_EQ(p.allocationOffset, 96u);
         EXPECT_EQ(p.newListOffset, 128u);
         // The levels share the sections above, but each has its own pair of block level offsets.
         // The edge of a block halves from level to level, so its bits go 4, 3, 2, 1.
         for (FlowUint j = 0; j < 4; j++)
         {
             EXPECT_EQ(h.layout.levels[j].blockLevelOffsetGlobal, 160u + 3u * j);
             EXPECT_EQ(h.layout.levels[j].blockLevelOffsetLocal, 192u + 96u * j);
             EXPECT_EQ(h.layout.levels[j].blockDimBits.x, 4u - j);
         }
         // The offsets count 4-byte words. The uploaded part ends where the global block level
         // section begins, at word 160, or 640 bytes. The whole table ends after four local
         // sections of 96 words from word 192: 576 words, or 2304 bytes.
         EXPECT_EQ(h.layout.uploadSizeInBytes, 640u);
         EXPECT_EQ(h.layout.tableSizeInBytes, 2304u);
     }},
    {"layer bounds, counts and world box follow the active blocks",
     [] {
         LayoutHarness h = withLayer(16, 0.5f);
         h.frame({loc(-2, 1, 0), loc(3, 1, 4)}, 0u);
         const FlowSparseLayerParams& l = h.layout.layers[0];
         EXPECT_EQ(l.numLocations, 2u);
         EXPECT_EQ(l.locationMin.x, -2);
         // The maximum is exclusive: the largest x is 3, so the bound is 4. World bounds are these
         // numbers times the block size, -2 x 0.5 = -1 and 5 x 0.5 = 2.5.
         EXPECT_EQ(l.locationMax.x, 4);
         EXPECT_EQ(l.locationMax.z, 5);
         EXPECT_FLOAT_EQ(l.worldMin.x, -1.f);
         EXPECT_FLOAT_EQ(l.worldMax.z, 2.5f);
     }},
    {"clip: with no clip enabled the request stays and the output is untouched",
     [] {
         FlowArray<FlowSparseLayerParams> layers;
         // Starts at a value the filter does not return, so a result that was not written would be
         // noticed.
         int r = -1;
         auto out = filter(SparseClip{}, layers, {loc(0, 0, 0)}, &r);
         EXPECT_EQ(r, 0);
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0].x, 99);
     }},
    {"clip: volume box boundaries and the block size of the location's layer",
     [] {
         LayoutHarness h = withLayer(16, 2.f);
         // Run without a request, just to fill the layout's layers from the records, as the filter
         // reads block sizes from there.
         h.frame({}, 0u);
         SparseClip clip;
         clip.volumeEnabled = true;
         clip.boxMin = {0.f, 0.f, 0.f};
         clip.boxMax = {10.f, 10.f, 10.f};
         int r = -1;
         // (-1,0,0) of size 2 ends at x = 0 (touches: kept); (-2,0,0) ends at -2 (dropped);
         // (5,0,0) starts at x = 10 (touches: kept); w of no layer is size 1: (10,0,0) starts at 10.
         auto out = filter(clip, h.layout.layers, {loc(-1, 0, 0), loc(-2, 0, 0), loc(5, 0, 0), loc(11, 0, 0, 0x77),
                                                   loc(10, 0, 0, 0x77)},
                           &r);
         // The block at x = 11 of the unknown layer starts past the box and is dropped. Its
         // neighbour at 10 is kept only because the size falls back to 1; with the layer's size of
         // 2 it would start at 20.
         EXPECT_EQ(r, 1);
         ASSERT_EQ(out.size(), 3u);
         EXPECT_EQ(out[0].x, -1);
         EXPECT_EQ(out[1].x, 5);
         EXPECT_EQ(out[2].x, 10);
     }},
    {"clip: frustum plane with margin, and the log line",
     [] {
         LayoutHarness h(16);
         h.layerRecords = {LayoutHarness::layer(0, 0.5f), LayoutHarness::layer(1, 0.2f)};
         h.frame({}, 0u);
         SparseClip clip;
         clip.frustumEnabled = true;
         clip.margin = 0.5f;
         clip.planes[0] = {1.f, 0.f, 0.f, 0.f};
         // A zero normal with offset 1 gives a distance of 1 everywhere, so these five planes
         // reject nothing and plane 0 alone decides. With the margin it keeps what reaches x =
         // -0.5 or beyond.
         for (int i = 1; i < 6; i++)
         {
             clip.planes[i] = {0.f, 0.f, 0.f, 1.f};
         }
         int r = -1;
         // Has to start before the filter runs, since the log line is printed during the call.
         testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
         // Size 0.5 at x = -2 ends at -0.5 (kept); size 0.2 at x = -4 ends at -0.6 (dropped).
         auto out = filter(clip, h.layout.layers, {loc(-2, 0, 0, 0), loc(-4, 0, 0, 1)}, &r);
         const std::string log = stdoutCapture.take();
         ASSERT_EQ(out.size(), 1u);
         EXPECT_EQ(out[0].w, 0);
         // Compared as a whole, so a change to the wording, the order of the fields or the number
         // of decimals must be made here too.
         EXPECT_EQ(log, "[FRUSTUMCULL] vol=0 fr=1 margin=0.5 in=2 kept=1 dropped=1 plane0=(1.000,0.000,0.000,0.0)\n");
     }},
    {"clip: everything clipped gives an empty request",
     [] {
         FlowArray<FlowSparseLayerParams> layers;
         SparseClip clip;
         clip.volumeEnabled = true;
         clip.boxMin = {100.f, 100.f, 100.f};
         clip.boxMax = {101.f, 101.f, 101.f};
         int r = -1;
         // Takes the log line out of the test's own output; the text is not looked at here.
         testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
         auto out = filter(clip, layers, {loc(0, 0, 0), loc(1, 1, 1)}, &r);
         stdoutCapture.take();
         // The result is 1 with nothing kept. Returning 0 would tell the caller to go on with the
         // unclipped request.
         EXPECT_EQ(r, 1);
         EXPECT_TRUE(out.empty());
     }},
};

} // namespace

TEST(LocationUpdate, Cases)
{
    // Checked up front, because without the variable the case that compares the log line would
    // fail with no hint of the cause.
    ASSERT_STREQ(std::getenv("VELMORAN_FRUSTUM_LOG"), "1") << "the frustum log is on for this program";
    for (const Case& c : kCases)
    {
        // Adds the case name to each failure. An ASSERT inside a case leaves only that case's
        // function, so the remaining cases still run.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(LocationUpdate, NewObjectHasOneLevelAndNothingElse)
{
    LayoutHarness h(8);
    // Zeroed before the call, so the level count and bucket count of 1 must come from the layout
    // itself.
    FlowSparseParams p{};
    FlowSparseDefault::layoutGetParams(h.layout, &p);
    EXPECT_EQ(p.levelCount, 1u);
    EXPECT_EQ(p.layerCount, 0u);
    EXPECT_EQ(p.locationCount, 0u);
    // An empty location table already has its one bucket.
    EXPECT_EQ(p.bucketRangeCount, 1u);
}

TEST(LocationUpdate, UpdateLayersKeepsThePreviousFrameOncePerUpdateId)
{
    LayoutHarness h = withLayer(8, 1.f);
    h.frame({loc(0, 0, 0)}, 0u);
    h.layerRecords[0].blockSizeWorld = {3.f, 3.f, 3.f};
    h.updateId++;
    // Called on its own instead of through frame, so the state between the layer update and the
    // location update can be examined.
    FlowSparseDefault::layoutUpdateLayers(h.layout, h.updateId, h.layerRecords.data(), 1u);
    ASSERT_EQ(h.layout.oldLayers.size, 1u);
    // The old copy must still show size 1 while the records already say 3; the difference between
    // the two is what reveals a block-size change.
    EXPECT_EQ(h.layout.oldLayers[0].blockSizeWorld.x, 1.f);
    EXPECT_EQ(h.layout.oldLevels.size, 3u);
    EXPECT_EQ(h.layout.oldLevels[0].numLocations, 1u);
    // Same id again: the old copies stay; the level is a single placeholder.
    FlowSparseDefault::layoutUpdateLayers(h.layout, h.updateId, h.layerRecords.data(), 1u);
    // A second copy under the same id would replace the old size 1 by 3, and the change would be
    // lost before the blocks were carried over.
    EXPECT_EQ(h.layout.oldLayers[0].blockSizeWorld.x, 1.f);
    ASSERT_EQ(h.layout.levels.size, 1u);
    EXPECT_EQ(h.layout.levels[0].numLocations, 0u);
    EXPECT_EQ(h.layout.levels[0].maxLocations, 8u);

    const float dt[1] = {0.25f};
    h.layerRecords.push_back(LayoutHarness::layer(3, 1.f));
    // The layers have to be updated before the delta times, since the times are written into the
    // layer entries.
    FlowSparseDefault::layoutUpdateLayers(h.layout, h.updateId, h.layerRecords.data(), 2u);
    FlowSparseDefault::layoutUpdateLayerDeltaTimes(h.layout, dt, 1u);
    EXPECT_EQ(h.layout.layers[0].deltaTime, 0.25f);
    // Only one time was passed for two layers, so the second gets 0 instead of a value read past
    // the end of the array.
    EXPECT_EQ(h.layout.layers[1].deltaTime, 0.f);
}

TEST(LocationUpdate, FormatChannelCounts)
{
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(28), 1u);
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(12), 2u);
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(1), 4u);
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(17), 3u);
    // A format code without a known channel count gives 0, whether it is 0 or a large number such
    // as 300.
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(0), 0u);
    EXPECT_EQ(FlowSparseDefault::formatChannelCount(300), 0u);
}

// A pool change over two rows of four blocks, one above the other, plus a new block: the faces to
// copy are exactly the apron faces whose neighbour is live in both layouts, each entry naming the
// neighbours' old slots and the blocks' new slots, and the y faces of blocks that follow on in x
// in both pools share one entry.
TEST(LocationUpdate, MoveFacesCoverTheFacesWhoseNeighbourStaysLive)
{
    FlowSparseDefault::SparseLayout l;
    // Packs a slot with x in the low 10 bits and y above them, so slot(1, 2) is 2049. Neighbours
    // in x differ by 1, which lets an entry cover count slots by counting up from its first.
    auto slot = [](FlowUint x, FlowUint y) { return x | (y << 10u); };
    std::map<Key, FlowUint> oldSlot;
    for (int y = 0; y < 2; y++)
    {
        for (int x = 0; x < 4; x++)
        {
            const FlowInt4 b = loc(x, y, 0);
            l.previousLocations.pushBack(b);
            l.previousAllocations.pushBack(slot(FlowUint(x), FlowUint(y))); // old pool 4 wide
            oldSlot[key(b)] = slot(FlowUint(x), FlowUint(y));
        }
    }
    // The new pool is 6 wide: the upper row starts at x 4 and goes on in the next row.
    const FlowUint newSlots[] = {slot(0, 0), slot(1, 0), slot(2, 0), slot(3, 0),
                                 slot(4, 0), slot(5, 0), slot(0, 1), slot(1, 1), slot(2, 1)};
    for (FlowUint64 i = 0; i < l.previousLocations.size; i++)
    {
        l.locationTable.push(l.previousLocations[i], 1u);
    }
    l.locationTable.push(loc(5, 5, 5), 1u); // new, with no neighbour
    std::map<FlowUint, Key> newBlockAt;
    for (FlowUint64 i = 0; i < l.locationTable.locations.size; i++)
    {
        l.allocations.pushBack(newSlots[i]);
        newBlockAt[newSlots[i]] = key(l.locationTable.locations[i]);
    }
    // The previous arrays stand for version 2, the version at the start of the frame, and the
    // table with its new slots for version 3.
    l.frameStartLayoutVersion = 2u;
    l.previousVersion = 2u;
    l.layoutVersion = 3u;

    FlowLocationHashTable lookup;
    FlowArray<FlowUint3> runs;
    FlowArray<FlowSparseDefault::SparseMoveFace> faces;
    ASSERT_TRUE(FlowSparseDefault::layoutMoveRuns(l, lookup, runs, faces));
    std::set<std::pair<Key, FlowUint>> covered;
    std::map<FlowUint, std::vector<FlowUint>> countsPerFace;
    for (const auto& f : faces)
    {
        countsPerFace[f.face].push_back(f.count);
        for (FlowUint k = 0; k < f.count; k++)
        {
            ASSERT_TRUE(newBlockAt.count(f.to + k)) << "slot " << (f.to + k);
            const Key b = newBlockAt[f.to + k];
            // The low bit of face picks the side and face / 2 the axis: 0 is -x, 1 is +x, 2 is -y
            // and 3 is +y. Stepping that way from the block gives the neighbour whose old slot
            // must be the source.
            const int step = (f.face & 1u) != 0u ? 1 : -1;
            const Key n = {std::get<0>(b) + (f.face / 2u == 0u ? step : 0), std::get<1>(b) + (f.face / 2u == 1u ? step : 0),
                           std::get<2>(b) + (f.face / 2u == 2u ? step : 0), std::get<3>(b)};
            // Fails for a neighbour that was not in the old layout, as there would be nothing to
            // copy from.
            ASSERT_TRUE(oldSlot.count(n));
            EXPECT_EQ(oldSlot[n], f.from + k);
            EXPECT_TRUE(covered.insert({b, f.face}).second) << "one copy per face";
        }
    }
    // Each row has 3 x neighbours on each side, and each of the 4 columns one y neighbour each way.
    EXPECT_EQ(covered.size(), 2u * 2u * 3u + 2u * 4u);
    EXPECT_EQ(countsPerFace[0], std::vector<FlowUint>(6u, 1u)) << "x faces one block each";
    // Face 2 belongs to the upper row, whose new slots are (4, 0), (5, 0) and then (0, 1), (1, 1),
    // so it splits into two entries of 2.
    EXPECT_EQ(countsPerFace[2], (std::vector<FlowUint>{2u, 2u})) << "the upper row breaks where its slots do";
    // Face 3 belongs to the lower row, which stays in slots 0 to 3, and its neighbours' old slots
    // follow on too, so one entry covers all four.
    EXPECT_EQ(countsPerFace[3], (std::vector<FlowUint>{4u}));
}
