/*
 * Checks the string pool's allocation sizes, heap growth, reuse after a reset, temporary tails and
 * printing. The pool hands out zero-terminated blocks from a list of heaps, and the tests look
 * directly at the heap sizes and capacities to see where each block went. Expected numbers follow
 * from one rule: a request takes its size plus one terminator byte, rounded up to a multiple of 8.
 */
#include "solver/runtime/FlowStringPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Lets unique_ptr release the pool through its own destroy function instead of delete.
struct PoolDeleter
{
    void operator()(FlowStringPool* pool) const { FlowStringPoolDestroy(pool); }
};

class StringPoolTest : public ::testing::Test
{
protected:
    std::unique_ptr<FlowStringPool, PoolDeleter> pool{FlowStringPoolCreate()};

    FlowArray<char>& heap(FlowUint64 i) { return pool->heaps[i]; }
    // Bytes taken in the newest heap. At least one heap must be in use: straight after a reset
    // heaps.size is 0 and the index would wrap around.
    FlowUint64 used() { return heap(pool->heaps.size - 1u).size; }
};
} // namespace

TEST_F(StringPoolTest, AllocationGrainsAreAlignedAndTerminated)
{
    struct Case
    {
        FlowUint64 size;
        FlowUint64 grain;
    };
    // 7 characters and the terminator fill 8 bytes exactly; 8 characters need 9 and so take 16.
    const Case cases[] = {{0u, 8u}, {1u, 8u}, {7u, 8u}, {8u, 16u}, {15u, 16u}, {16u, 24u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        FlowStringPoolReset(pool.get());
        if (heap(0).data != nullptr)
        {
            std::memset(heap(0).data, 0x7f, heap(0).capacity); // the terminator must be written
        }
        char* block = FlowStringPoolAllocate(pool.get(), c.size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8u, 0u);
        EXPECT_EQ(block[c.size], '\0');
        EXPECT_EQ(used(), c.grain);
    }
}

TEST_F(StringPoolTest, LargeRequestAddsAHeapOfTheNextPowerOfTwo)
{
    FlowStringPoolAllocate(pool.get(), 16u);
    ASSERT_EQ(pool->heaps.size, 1u);
    EXPECT_EQ(heap(0).capacity, 4096u);
    FlowStringPoolAllocate(pool.get(), 5000u);
    ASSERT_EQ(pool->heaps.size, 2u);
    EXPECT_EQ(heap(1).capacity, 8192u);
    // 5000 + 1 rounds up to 5008, which does not fit in 4096, so the new heap gets 8192.
    EXPECT_EQ(heap(1).size, 5008u);
}

TEST_F(StringPoolTest, ResetReturnsTheStartOfTheFirstHeapAgain)
{
    char* first = FlowStringPoolAllocate(pool.get(), 10u);
    FlowStringPoolAllocate(pool.get(), 6000u);
    FlowStringPoolReset(pool.get());
    EXPECT_EQ(pool->heaps.size, 0u);
    EXPECT_EQ(FlowStringPoolAllocate(pool.get(), 3u), first);
    // The second heap keeps its memory and is reused for the next large request.
    char* secondHeap = pool->heaps.data[1].data;
    FlowStringPoolAllocate(pool.get(), 6000u);
    EXPECT_EQ(heap(1).data, secondHeap);
}

TEST_F(StringPoolTest, TemporaryTailIsReservedOnlyByCommit)
{
    char* data = nullptr;
    FlowUint64 capacity = 0u;
    FlowStringPoolTempAllocate(pool.get(), &data, &capacity);
    EXPECT_EQ(capacity, 4095u) << "the heap's last byte stays a terminator";
    std::strcpy(data, "hello");
    char* other = nullptr;
    FlowStringPoolTempAllocate(pool.get(), &other, &capacity);
    EXPECT_EQ(other, data) << "nothing was reserved yet";

    // Five characters and a terminator round up to 8 bytes. That moves the end of the used part
    // past data, which makes the second commit stale.
    FlowStringPoolTempAllocateCommit(pool.get(), data, 5u);
    EXPECT_EQ(used(), 8u);
    // A commit at a stale position does nothing.
    FlowStringPoolTempAllocateCommit(pool.get(), data, 5u);
    EXPECT_EQ(used(), 8u);
    EXPECT_STREQ(data, "hello");
    EXPECT_EQ(FlowStringPoolAllocate(pool.get(), 1u), data + 8);
}

TEST_F(StringPoolTest, PrintFitsInTheTailOrMovesWholeToANewHeap)
{
    char* shortText = FlowStringPrint(pool.get(), "%s-%d", "grid", 42);
    EXPECT_STREQ(shortText, "grid-42");
    EXPECT_EQ(used(), 8u);

    // Leave a small tail, then print a text longer than it: the text must end up whole in a new
    // heap, formatted from an argument list that the first pass already consumed.
    FlowStringPoolAllocate(pool.get(), 4096u - 8u - 8u - 1u);
    ASSERT_EQ(pool->heaps.size, 1u);
    FlowUint64 tailUsed = used();
    std::string longArg(300, 'x');
    char* longText = FlowStringPrint(pool.get(), "[%s|%d|%s]", longArg.c_str(), 7, "end");
    EXPECT_EQ(std::string(longText), "[" + longArg + "|7|end]");
    EXPECT_EQ(pool->heaps.size, 2u);
    EXPECT_EQ(heap(0).size, tailUsed) << "the old tail stays unused";
}

TEST_F(StringPoolTest, TextLongerThanAFirstHeap)
{
    // 10001 characters exceed the usual 4096-byte first heap, and there is no earlier heap to fall
    // back on.
    std::string big(10000, 'a');
    char* text = FlowStringPrint(pool.get(), "%s%s", big.c_str(), "b");
    EXPECT_EQ(std::strlen(text), 10001u);
    EXPECT_EQ(text[10000], 'b');
}
