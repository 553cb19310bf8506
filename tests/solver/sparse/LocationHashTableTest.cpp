/*
 * Checks the hash table of block locations: pushing, growing, sorting, rebuilding with another
 * bucket grid, bounds, rescaling and moving. The tests change a table and many then hand it to
 * expectInvariants, which walks buckets, runs and links and shows that each location is reached
 * exactly once. The grid has 2^tableDimBits buckets along each axis. push may grow it and
 * pushNoResize does not; where a test sets the bits itself, it calls rebuildTable next, so that
 * the buckets match the new grid before they are used.
 */
#include "solver/sparse/FlowLocationHashTable.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{

// Every location is reachable from exactly one bucket (its own), and links stay per location.
void expectInvariants(const FlowLocationHashTable& t)
{
    // The sizes are asserted first because the loops below index links and buckets by them. For
    // the grid, 2 bits per axis give 1 << 6 = 64 buckets.
    ASSERT_EQ(t.links.size, t.locations.size);
    ASSERT_EQ(t.masks.size, t.locations.size);
    ASSERT_EQ(t.buckets.size, t.tableDim3);
    EXPECT_EQ(t.tableDim3, 1u << (3u * t.tableDimBits));
    std::vector<int> reached(t.locations.size, 0);
    for (FlowUint64 b = 0; b < t.buckets.size; b++)
    {
        const auto run = t.buckets[b];
        // An empty bucket must be skipped before its chain is looked up: with endIdx 0 the index
        // endIdx - 1 would wrap around.
        if (run.beginIdx >= run.endIdx)
        {
            continue;
        }
        for (FlowUint64 i = run.beginIdx; i < run.endIdx; i++)
        {
            EXPECT_EQ(t.bucketOf(t.locations[i]), b);
            reached[i]++;
        }
        // Locations outside the contiguous run hang on the link of the run's last entry. The
        // invalid marker ends the walk because it is not below the location count.
        for (FlowUint64 i = t.links[run.endIdx - 1]; i < t.locations.size; i = t.links[i])
        {
            EXPECT_EQ(t.bucketOf(t.locations[i]), b);
            reached[i]++;
        }
    }
    for (FlowUint64 i = 0; i < t.locations.size; i++)
    {
        // A count of 0 means a lost location and 2 a location reached twice. find must return this
        // very index, which also rules out duplicate entries.
        EXPECT_EQ(reached[i], 1) << "location " << i;
        EXPECT_EQ(t.find(t.locations[i]), i);
    }
}

bool sameLocation(const FlowInt4& a, const FlowInt4& b)
{
    return FlowInt4_equal(a, b);
}

} // namespace

TEST(LocationHashTable, NewTableHasOneEmptyBucket)
{
    FlowLocationHashTable t;
    EXPECT_EQ(t.tableDim3, 1u);
    EXPECT_EQ(t.buckets.size, 1u);
    EXPECT_EQ(t.find({0, 0, 0, 0}), kFlowLocationHashTableInvalid);
    // One location in one bucket is still a load of one, so this push must not grow the grid.
    t.push({5, 6, 7, 1}, 0u);
    EXPECT_EQ(t.tableDim3, 1u);
    EXPECT_EQ(t.buckets[0].beginIdx, 0u);
    EXPECT_EQ(t.buckets[0].endIdx, 1u);
}

TEST(LocationHashTable, RepeatedPushOrsMasksAndWSeparatesLocations)
{
    FlowLocationHashTable t;
    t.pushNoResize({1, 2, 3, 0}, 1u);
    t.pushNoResize({1, 2, 3, 0}, 2u);
    t.pushNoResize({1, 2, 3, 1}, 4u); // same bucket, different w
    ASSERT_EQ(t.locationCount(), 2u);
    // The two pushes of the same location leave one entry with 1 | 2 = 3. The third differs only
    // in w, which does not affect the bucket but makes it a separate entry.
    EXPECT_EQ(t.masks[0], 3u);
    EXPECT_EQ(t.masks[1], 4u);
    EXPECT_EQ(t.bucketOf(t.locations[0]), t.bucketOf(t.locations[1]));
    expectInvariants(t);
}

TEST(LocationHashTable, NineLocationsInOneBucketAreFoundAndSortContiguous)
{
    // Without growth all land in the single bucket; interleaving with another bucket after a
    // growth would chain them, so force chains: grow first, then push into one bucket while
    // another bucket appends in between.
    FlowLocationHashTable t;
    // One bit per axis gives 2 x 2 x 2 = 8 buckets, so with y and z at 0 only the parity of x
    // picks the bucket.
    t.setTableDimBits(1u);
    t.rebuildTable();
    std::vector<FlowInt4> same, other;
    for (int i = 0; i < 9; i++)
    {
        same.push_back({2 * i, 0, 0, 0});   // bucket 0 (even x)
        other.push_back({2 * i + 1, 0, 0, 0}); // bucket 1
    }
    // Alternating the pushes puts a location of the other bucket between any two of the same one,
    // so no run can simply be extended and the later entries have to be chained.
    for (int i = 0; i < 9; i++)
    {
        t.pushNoResize(same[i], 1u);
        t.pushNoResize(other[i], 1u);
    }
    expectInvariants(t);
    for (const auto& l : same)
    {
        EXPECT_NE(t.find(l), kFlowLocationHashTableInvalid);
    }
    t.sort();
    expectInvariants(t);
    const auto run0 = t.buckets[0];
    EXPECT_EQ(run0.endIdx - run0.beginIdx, 9u);
    EXPECT_EQ(t.links[run0.endIdx - 1], kFlowLocationHashTableInvalid) << "no chain after sort";
    // Chain order preserved within the bucket.
    for (int i = 0; i < 9; i++)
    {
        EXPECT_TRUE(sameLocation(t.locations[run0.beginIdx + i], same[i]));
    }
}

TEST(LocationHashTable, NegativeCoordinatesHashByLowBits)
{
    FlowLocationHashTable t;
    t.setTableDimBits(2u);
    t.rebuildTable();
    // With 2 bits per axis only coordinate & 3 counts: -1 & 3 is 3 and -2 & 3 is 2, so negative
    // blocks need no special case.
    EXPECT_EQ(t.bucketOf({-1, 0, 0, 0}), t.bucketOf({3, 0, 0, 0}));
    EXPECT_EQ(t.bucketOf({0, -1, -2, 0}), t.bucketOf({0, 3, 2, 0}));
    t.push({-1, -5, -9, 0}, 1u);
    t.push({3, 3, 3, 0}, 1u);
    // Both locations fall into bucket cell (3, 3, 3), as -1, -5 and -9 all end in binary 11. find
    // therefore has to compare the full coordinates.
    EXPECT_EQ(t.find({-1, -5, -9, 0}), 0u);
    EXPECT_EQ(t.find({3, 3, 3, 0}), 1u);
    expectInvariants(t);
}

TEST(LocationHashTable, GrowthKeepsLoadAtMostOneUnderRandomPushes)
{
    // The fixed seed repeats the same pushes on each run. The set drops repeated locations just as
    // the table should, so its size is the expected count.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-20, 20);
    FlowLocationHashTable t;
    std::set<std::tuple<int, int, int, int>> expected;
    for (int i = 0; i < 3000; i++)
    {
        FlowInt4 l = {coord(rng), coord(rng), coord(rng), coord(rng) & 1};
        t.push(l, 1u << (i & 3));
        expected.insert({l.x, l.y, l.z, l.w});
        ASSERT_LE(t.locationCount(), t.tableDim3);
    }
    EXPECT_EQ(t.locationCount(), expected.size());
    expectInvariants(t);
    t.sort();
    expectInvariants(t);
    // After sort the runs appear in bucket order and have no chains.
    FlowUint64 next = 0;
    // next carries the end of the previous run. Each run must start there and the last must end at
    // the location count, so the runs cover the array without gap or overlap.
    for (FlowUint64 b = 0; b < t.buckets.size; b++)
    {
        const auto run = t.buckets[b];
        if (run.beginIdx >= run.endIdx)
        {
            continue;
        }
        EXPECT_EQ(run.beginIdx, next);
        next = run.endIdx;
        EXPECT_EQ(t.links[run.endIdx - 1], kFlowLocationHashTableInvalid);
    }
    EXPECT_EQ(next, t.locationCount());
}

TEST(LocationHashTable, RebuildAfterShrinkingBucketGridKeepsEveryLocation)
{
    FlowLocationHashTable t;
    for (int i = 0; i < 100; i++)
    {
        t.push({i, -i, i * 3, 2}, 1u);
    }
    // Zero bits squeeze all 100 locations into one bucket, and 3 bits then spread them over 512.
    // Neither rebuild may lose one.
    t.setTableDimBits(0u);
    t.rebuildTable();
    expectInvariants(t);
    t.setTableDimBits(3u);
    t.rebuildTable();
    expectInvariants(t);
}

TEST(LocationHashTable, ComputeStats)
{
    FlowLocationHashTable t;
    t.computeStats();
    EXPECT_EQ(t.locationMax.x, 0);
    t.push({1, 2, 3, 4}, 0u);
    t.computeStats();
    EXPECT_TRUE(sameLocation(t.locationMin, {1, 2, 3, 4}));
    // The maximum is exclusive, one past the largest location in each component, w included. After
    // the second push y runs from 2 to 5, giving a minimum of 2 and a maximum of 6.
    EXPECT_TRUE(sameLocation(t.locationMax, {2, 3, 4, 5}));
    t.push({-3, 5, 0, 4}, 0u);
    t.computeStats();
    EXPECT_TRUE(sameLocation(t.locationMin, {-3, 2, 0, 4}));
    EXPECT_TRUE(sameLocation(t.locationMax, {2, 6, 4, 5}));
}

TEST(LocationHashTable, ResetAndPushRescaled)
{
    const int w = 7;
    FlowLocationHashTable t;
    FlowLocationHashTableLayerInfo big = {{2.f, 2.f, 2.f}, w};
    const FlowInt4 one = {3, 0, 0, w};
    t.resetAndPushRescaled(&big, 1, &one, 1, 1000);
    ASSERT_EQ(t.locationCount(), 1u) << "first call: no old layers, factor 1";

    // Block size halves: each block turns into eight.
    FlowLocationHashTableLayerInfo half = {{1.f, 1.f, 1.f}, w};
    t.resetAndPushRescaled(&half, 1, &one, 1, 1000);
    // The table remembers the layers of the previous call, so the factor is 2 / 1 = 2: block x = 3
    // becomes 6 and 7, and y and z = 0 become 0 and 1.
    ASSERT_EQ(t.locationCount(), 8u);
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 6; x < 8; x++)
                EXPECT_NE(t.find({x, y, z, w}), kFlowLocationHashTableInvalid);
    expectInvariants(t);

    // The cap skips the rest of one input location, not the next one.
    FlowLocationHashTable capped;
    capped.resetAndPushRescaled(&big, 1, &one, 1, 1000);
    const FlowInt4 two[2] = {{0, 0, 0, w}, {5, 5, 5, w}};
    // With a cap of 1 each input stops after its first child, but the second input still adds one,
    // so the total is 2 and exceeds the cap.
    capped.resetAndPushRescaled(&half, 1, two, 2, 1);
    EXPECT_EQ(capped.locationCount(), 2u);
}

TEST(LocationHashTable, MoveTakesArraysAndLeavesSourceEmpty)
{
    FlowLocationHashTable a;
    for (int i = 0; i < 20; i++)
    {
        a.push({i, 0, 0, 0}, 1u);
    }
    // Saved before the move, since the source gives up its contents there.
    const FlowUint bits = a.tableDimBits;
    FlowLocationHashTable b(std::move(a));
    EXPECT_EQ(b.locationCount(), 20u);
    EXPECT_EQ(b.tableDimBits, bits);
    EXPECT_EQ(a.locationCount(), 0u);
    EXPECT_EQ(a.locations.capacity, 0u);
    expectInvariants(b);
}
