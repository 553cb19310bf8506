/*
 * Checks growth, reuse and ownership in the runtime containers: a value array with optional inline
 * storage, an array of owned pointers, and a ring of owned pointers. The value tests watch the
 * data pointer and the capacity to tell when storage moved. The pointer tests store objects that
 * count themselves, so the live count shows which operation created or deleted something. Clearing
 * a pointer array or popping from the ring keeps the objects for reuse, and most ownership checks
 * follow from that.
 */
#include "solver/runtime/FlowArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Counts live objects so that double deletes and leaks show up as wrong counts.
struct Tracked
{
    // Shared by all tests in the process, so TrackedTest sets it to zero before each one.
    static int live;
    int tag = 0;
    Tracked() { live++; }
    ~Tracked() { live--; }
};
int Tracked::live = 0;

// TearDown runs after the locals of the test body are gone, so containers declared there must have
// deleted their objects by then.
class TrackedTest : public ::testing::Test
{
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "objects leaked or deleted twice"; }
};
} // namespace

TEST(FlowArray, ReserveGrowsByDoublingFromTheStaticCapacity)
{
    FlowArray<int, 4u> array;
    EXPECT_EQ(array.capacity, 4u);
    // Kept for comparison: while data equals this pointer, the elements still sit in the inline
    // storage.
    int* inlineData = array.data;

    array.reserve(0u);
    array.reserve(4u);
    EXPECT_EQ(array.data, inlineData) << "reserve at or below capacity changes nothing";
    EXPECT_EQ(array.capacity, 4u);

    for (int i = 0; i < 4; i++)
    {
        array.pushBack(i);
    }
    EXPECT_EQ(array.data, inlineData) << "four elements still fit inline";

    // The fifth element exceeds the inline capacity of 4, so the storage doubles to 8 and moves.
    array.pushBack(4);
    EXPECT_NE(array.data, inlineData);
    EXPECT_EQ(array.capacity, 8u);
    // Capacity doubles until it suffices: 8, 16, then 32 for a request of 17.
    array.reserve(17u);
    EXPECT_EQ(array.capacity, 32u);
    ASSERT_EQ(array.size, 5u);
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(array[i], i) << "elements survive the move to the heap";
    }
    // Reads past size on purpose: slots 5 to 31 exist after the reserve although no element was
    // pushed there.
    for (FlowUint64 i = 5u; i < array.capacity; i++)
    {
        EXPECT_EQ(array[i], 0) << "new slots are zero";
    }
}

TEST(FlowArray, GrowthWithoutStaticCapacityStartsAtOne)
{
    FlowArray<FlowUint64> array;
    EXPECT_EQ(array.capacity, 0u);
    std::vector<FlowUint64> capacities;
    for (FlowUint64 i = 0u; i < 5u; i++)
    {
        array.pushBack(i * 10u);
        capacities.push_back(array.capacity);
    }
    // The pushes need 1, 2, 3, 4 and 5 slots. The third grows 2 to 4, the fourth fits, and the
    // fifth grows 4 to 8.
    EXPECT_EQ(capacities, (std::vector<FlowUint64>{1u, 2u, 4u, 4u, 8u}));
}

namespace
{
// A prerelease hook that counts how often the storage grew.
struct CountGrowth
{
    static int count;
    template <class T> static void run(T*, FlowUint64, FlowUint64) { count++; }
};
int CountGrowth::count = 0;
} // namespace

// Per-frame use: clear, then fill with as many elements as last frame.
TEST(FlowArray, ClearAndRefillToTheSameSizeAllocatesNothing)
{
    FlowArray<int, 0u, CountGrowth> array;
    for (int i = 0; i < 10; i++)
    {
        array.pushBack(i);
    }
    const int* storage = array.data;
    // Zeroed after the first fill, whose growth is expected; from here on any growth fails the
    // test.
    CountGrowth::count = 0;
    for (int frame = 1; frame <= 3; frame++)
    {
        array.clear();
        EXPECT_EQ(array.size, 0u);
        EXPECT_EQ(array.begin(), array.end()) << "a cleared array holds nothing";
        for (int i = 0; i < 10; i++)
        {
            // Values differ per frame (100 to 109, then 200 to 209), so elements left from an
            // earlier frame cannot pass the check.
            array.pushBack(100 * frame + i);
        }
        EXPECT_EQ(array.data, storage) << "frame " << frame;
        for (int i = 0; i < 10; i++)
        {
            EXPECT_EQ(array[i], 100 * frame + i) << "frame " << frame;
        }
    }
    EXPECT_EQ(CountGrowth::count, 0) << "no refill grew the storage";
}

TEST(FlowArray, MoveOfInlineArrayCopiesElementsIntoTheNewInlineStorage)
{
    FlowArray<int, 4u> source;
    source.pushBack(1);
    source.pushBack(2);
    FlowArray<int, 4u> moved(std::move(source));
    // The data pointer must refer to the new object's own inline storage. Taking over the source's
    // pointer would leave it dangling once the source is destroyed.
    EXPECT_EQ(moved.data, moved.inlineStorage.get());
    ASSERT_EQ(moved.size, 2u);
    EXPECT_EQ(moved[1], 2);
    EXPECT_EQ(source.size, 0u);
}

TEST_F(TrackedTest, ArrayPointerReusesObjectsInOrderAfterClear)
{
    FlowArrayPointer<Tracked> array;
    std::vector<Tracked*> first;
    for (int i = 0; i < 3; i++)
    {
        first.push_back(array.allocateBackPointer());
        first.back()->tag = i + 1;
    }
    EXPECT_EQ(Tracked::live, 3);
    array.clear();
    for (int i = 0; i < 3; i++)
    {
        Tracked* again = array.allocateBackPointer();
        EXPECT_EQ(again, first[i]);
        EXPECT_EQ(again->tag, i + 1) << "kept objects are returned unchanged";
    }
    EXPECT_EQ(Tracked::live, 3);
    // All three kept objects are in use again, so this fourth call has to create one.
    array.allocateBackPointer();
    EXPECT_EQ(Tracked::live, 4);
}

TEST_F(TrackedTest, ArrayPointerGrowthDeletesObjectsKeptBeyondSize)
{
    FlowArrayPointer<Tracked> array;
    for (int i = 0; i < 4; i++)
    {
        array.allocateBackPointer();
    }
    array.clear();
    array.allocateBackPointer(); // slot 0 reused; slots 1..3 keep their objects
    EXPECT_EQ(Tracked::live, 4);
    // Growth carries over the objects below size, here one, and deletes the three kept ones, so a
    // clear followed by growth loses the reuse.
    array.reserve(8u);
    EXPECT_EQ(Tracked::live, 1) << "only the object below size moved over";
    EXPECT_NE(array[0], nullptr);
    for (FlowUint64 i = 1u; i < array.capacity; i++)
    {
        EXPECT_EQ(array[i], nullptr);
    }
}

TEST_F(TrackedTest, ArrayPointerDestructorDeletesEveryCapacitySlot)
{
    {
        FlowArrayPointer<Tracked> array;
        for (int i = 0; i < 5; i++)
        {
            array.allocateBackPointer();
        }
        // With size 0 and five objects still alive, a destructor that stopped at size would leak
        // all five.
        array.clear();
        EXPECT_EQ(Tracked::live, 5);
    }
    // TearDown checks that all five were deleted, once each.
}

TEST_F(TrackedTest, ObjectsHandedBetweenArraysAreOwnedOnce)
{
    FlowArrayPointer<Tracked> from;
    FlowArrayPointer<Tracked> to;
    for (int i = 0; i < 3; i++)
    {
        from.allocateBackPointer()->tag = i;
    }
    for (FlowUint64 i = 0u; i < from.size; i++)
    {
        // detach gives up ownership and leaves null in the slot; pushBackOwned takes ownership
        // over.
        to.pushBackOwned(from.detach(i));
    }
    from.clear();
    EXPECT_EQ(from[0], nullptr) << "the source slot is left empty";
    ASSERT_EQ(to.size, 3u);
    // Growing deletes objects kept beyond size, and size is now 0. Had detach left the pointers in
    // place, this would delete objects that the other array owns.
    EXPECT_EQ(to[2]->tag, 2);
    // Growth of the source and destruction of both must not delete anything twice.
    from.reserve(16u);
    to.reserve(16u);
    EXPECT_EQ(Tracked::live, 3);
}

TEST_F(TrackedTest, PushBackOwnedReplacesAnObjectKeptInTheSlot)
{
    FlowArrayPointer<Tracked> array;
    array.allocateBackPointer();
    array.clear();
    // Slot 0 still holds the object kept by clear, so it must be deleted before the new pointer is
    // stored.
    array.pushBackOwned(new Tracked());
    EXPECT_EQ(Tracked::live, 1) << "the kept object was deleted, not leaked";
}

namespace
{
// Reads tags from front to back; live(i) counts from the front, so the result does not depend on
// where the run sits in storage.
std::vector<int> liveTags(FlowRingBufferPointer<Tracked>& ring)
{
    std::vector<int> tags;
    for (FlowUint64 i = 0u; i < ring.liveCount(); i++)
    {
        tags.push_back(ring.live(i)->tag);
    }
    return tags;
}
} // namespace

TEST_F(TrackedTest, RingDoublesWhenFullAndKeepsOrderAlsoWhenWrapped)
{
    for (bool wrapped : {false, true})
    {
        SCOPED_TRACE(wrapped ? "wrapped" : "not wrapped");
        FlowRingBufferPointer<Tracked> ring;
        int tag = 0;
        auto push = [&] { ring.allocateBackPointer()->tag = ++tag; };
        // Reach capacity 4 with three live elements.
        push();
        push();
        push();
        ASSERT_EQ(ring.ringCapacity(), 4u);
        if (wrapped)
        {
            // Pop two and push two: the run now wraps (back index below front index).
            ring.popFront();
            ring.popFront();
            push();
            push();
            ASSERT_LT(ring.backIdx, ring.frontIdx);
        }
        ASSERT_EQ(ring.liveCount(), 3u);
        std::vector<int> before = liveTags(ring);
        // Three live elements are the most a ring of capacity 4 holds, so this push doubles it. In
        // the wrapped case tags 3, 4, 5 are live and must come out as 3, 4, 5, 6.
        push();
        EXPECT_EQ(ring.ringCapacity(), 8u);
        before.push_back(tag);
        EXPECT_EQ(liveTags(ring), before);
    }
}

TEST_F(TrackedTest, RingReusesPoppedObjects)
{
    FlowRingBufferPointer<Tracked> ring;
    Tracked* a = ring.allocateBackPointer();
    ring.allocateBackPointer();
    ring.popFront();
    // The ring still owns a popped object and may hand it out again, so a pointer to it must not
    // be used as the old element after the next allocation.
    Tracked* reused = ring.allocateBackPointer();
    EXPECT_EQ(reused, a) << "the popped object comes back instead of a new one";
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(ring.liveCount(), 2u);
}
