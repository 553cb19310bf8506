// The GPU radix sort on the software device: keys and values uploaded into its input buffers,
// sorted, read back and compared with std::stable_sort on the sorted bits; the passes it
// records; sentinel padding; batched dispatches; buffer growth.
#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/emitters/FlowRadixSortInternal.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace
{
// Checks the GPU radix sort by running it and comparing with a CPU sort of the same input. The
// fixture's run() reserves, uploads, sorts and reads back, and keeps a copy of the passes the sort
// recorded. Tests then compare keys and values with referenceSort and look at pass labels and
// dispatch sizes, which follow from blocks of 1024 keys and digits of four bits. Values are
// usually the original positions, so they also show whether equal keys kept their order.
struct Sorted
{
    std::vector<FlowUint> keys;
    std::vector<FlowUint> values;
};

// CPU reference: stable order of the low numKeyBits bits.
Sorted referenceSort(const std::vector<FlowUint>& keys, const std::vector<FlowUint>& values, FlowUint numKeyBits)
{
    // A shift by 32 would be undefined, hence the separate case. 30 bits give 0x3FFFFFFF; 0 bits
    // give mask 0, which makes all keys equal and leaves the input order.
    const FlowUint mask = numKeyBits >= 32u ? ~0u : (1u << numKeyBits) - 1u;
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Sorts positions rather than keys, so one order serves both arrays. For keys 5, 3, 5, 1 it is
    // 3, 1, 0, 2: the two fives stay in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return (keys[a] & mask) < (keys[b] & mask); });
    Sorted r;
    for (std::size_t i : order)
    {
        // The whole key is copied, including bits above the mask, because the sort must carry the
        // ignored bits along unchanged.
        r.keys.push_back(keys[i]);
        r.values.push_back(values[i]);
    }
    return r;
}
} // namespace

class RadixSortGpuTest : public SparseGpuTest
{
protected:
    void SetUp() override
    {
        SparseGpuTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // code below would go on with an unfinished context.
        if (HasFatalFailure())
        {
            return;
        }
        FlowReflectCopyByName(&sortIf, &FlowRadixSortInterface_FlowReflectDataType, FlowGetRadixSortInterface(),
                              &FlowRadixSortInterface_FlowReflectDataType);
        // Created on the recorder, so that the passes the sort adds show up in the fixture's list.
        sort = sortIf.create(&recorder, ctx);
        ASSERT_TRUE(sort);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the sort may never have
        // been created. It goes before the base teardown because destroying it needs ctx.
        if (sort != nullptr)
        {
            sortIf.destroy(ctx, sort);
        }
        SparseGpuTest::TearDown();
    }

    // Copies words into a buffer transient through an upload buffer, as a caller's pass would.
    void write(FlowBufferTransient* dst, const std::vector<FlowUint>& words)
    {
        if (words.empty())
        {
            return;
        }
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc, 0u, 4u, words.size() * 4u};
        FlowBuffer* b = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &desc);
        // Kept in the fixture's list instead of being destroyed here, as the pass added below
        // still refers to it.
        buffers.push_back(b);
        std::memcpy(wgpu->mapBuffer(ctx, b), words.data(), words.size() * 4u);
        wgpu->unmapBuffer(ctx, b);
        // Covers just the given words; whatever lies behind them in dst is left alone, which the
        // sentinel tests rely on the pad pass to fill.
        FlowPassCopyBufferParams copy{0u, 0u, words.size() * 4u, wgpu->registerBufferAsTransient(ctx, b), dst,
                                      "write keys"};
        wgpu->addPassCopyBuffer(ctx, &copy);
    }

    // Reserves, writes the keys and values, sorts (batched when maxBatch is not 0) and reads
    // back `readCount` keys and values of the output (default: the key count).
    Sorted run(const std::vector<FlowUint>& keys, const std::vector<FlowUint>& values, FlowUint numKeyBits,
               FlowUint maxBatch = 0u, std::size_t readCount = 0u)
    {
        const FlowUint n = FlowUint(keys.size());
        // Must come before the buffers are fetched, since a reserve that grows them makes earlier
        // pointers stale.
        sortIf.reserve(ctx, sort, n);
        FlowBufferTransient* k = nullptr;
        FlowBufferTransient* v = nullptr;
        sortIf.getInputBuffers(ctx, sort, &k, &v);
        write(k, keys);
        write(v, values);
        // Drops what was recorded before this point, so the pass counts in the tests belong to
        // this sort alone.
        passes.clear();
        if (maxBatch != 0u)
        {
            FlowRadixSort_sortBatched(ctx, sort, n, numKeyBits, maxBatch);
        }
        else
        {
            sortIf.sort(ctx, sort, n, numKeyBits);
        }
        // Copied before the read-back, so nothing it may record gets into the counts.
        recorded = passes;
        // Reuses k and v, which until here named the input buffers; the result is fetched through
        // its own call.
        sortIf.getOutputBuffers(ctx, sort, &k, &v);
        const std::size_t count = readCount != 0u ? readCount : keys.size();
        return {readBuffer<FlowUint>(k, count), readBuffer<FlowUint>(v, count)};
    }

    // Matches the full label and keeps the recorded order, so the first entries belong to the
    // first digit.
    std::vector<RecordedPass> passesLabelled(const std::string& label) const
    {
        std::vector<RecordedPass> out;
        for (const auto& p : recorded)
        {
            if (p.label == label)
            {
                out.push_back(p);
            }
        }
        return out;
    }

    // The standard fixes the output of mt19937, so a seed gives the same 32-bit keys on every
    // platform. The generator is passed by reference and moves on with each call.
    static std::vector<FlowUint> randomKeys(std::size_t n, std::mt19937& rng)
    {
        std::vector<FlowUint> keys(n);
        for (FlowUint& key : keys)
        {
            key = FlowUint(rng());
        }
        return keys;
    }

    static std::vector<FlowUint> indices(std::size_t n)
    {
        std::vector<FlowUint> v(n);
        std::iota(v.begin(), v.end(), 0u);
        return v;
    }

    FlowRadixSortInterface sortIf{};
    FlowRadixSort* sort = nullptr;
    std::vector<RecordedPass> recorded;
};

// Key 5 sits at positions 0 and 2, so the values 3, 1, 0, 2 prove stability as well as order. Four
// keys leave the block partly empty, hence the pad pass.
TEST_F(RadixSortGpuTest, FourKeysInOneBlock)
{
    const Sorted r = run({5u, 3u, 5u, 1u}, {0u, 1u, 2u, 3u}, 4u);
    EXPECT_EQ(r.keys, (std::vector<FlowUint>{1u, 3u, 5u, 5u}));
    EXPECT_EQ(r.values, (std::vector<FlowUint>{3u, 1u, 0u, 2u}));
    ASSERT_EQ(recorded.size(), 2u) << "a pad pass and one block pass";
    EXPECT_EQ(recorded[0].label, "RadixSortPadCS");
    EXPECT_EQ(recorded[1].label, "RadixSortBlockCS");
    EXPECT_EQ(recorded[1].gridDim.y, 1u);
}

// 1024 keys fill the block to the last slot, so the block pass stands alone even for all 32 bits.
TEST_F(RadixSortGpuTest, ExactlyOneBlockNeedsNoPad)
{
    std::mt19937 rng(7u);
    const std::vector<FlowUint> keys = randomKeys(1024u, rng);
    const std::vector<FlowUint> values = indices(1024u);
    const Sorted r = run(keys, values, 32u);
    const Sorted want = referenceSort(keys, values, 32u);
    EXPECT_EQ(r.keys, want.keys);
    EXPECT_EQ(r.values, want.values);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].label, "RadixSortBlockCS");
}

// With nothing to sort, the output buffers are the input buffers themselves, so a caller can bind
// them without a special case.
TEST_F(RadixSortGpuTest, NoKeysRecordsNothing)
{
    sortIf.reserve(ctx, sort, 0u);
    FlowBufferTransient* before[2] = {};
    sortIf.getInputBuffers(ctx, sort, &before[0], &before[1]);
    ASSERT_TRUE(before[0] != nullptr && before[1] != nullptr);
    EXPECT_EQ(FlowContextWgpu_getTransientBufferSize(before[0]), 65536u) << "a first reserve of 0 keys makes 64 KiB";
    passes.clear();
    sortIf.sort(ctx, sort, 0u, 32u);
    EXPECT_TRUE(passes.empty());
    FlowBufferTransient* after[2] = {};
    sortIf.getOutputBuffers(ctx, sort, &after[0], &after[1]);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}

TEST_F(RadixSortGpuTest, PadWritesSentinelsBehindTheKeysOfTheLastBlock)
{
    // numKeyBits 0 over two blocks runs the pad pass alone: the output is the input.
    std::mt19937 rng(3u);
    const std::vector<FlowUint> keys = randomKeys(1025u, rng);
    // The arguments are 0 key bits, no batching and a read of 2048 entries, two full blocks, to
    // bring the padding into view.
    const Sorted r = run(keys, indices(1025u), 0u, 0u, 2048u);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].label, "RadixSortPadCS");
    EXPECT_EQ(std::vector<FlowUint>(r.keys.begin(), r.keys.begin() + 1025), keys) << "the keys are untouched";
    EXPECT_EQ(std::count(r.keys.begin() + 1025, r.keys.end(), 0xFFFFFFFFu), 1023);
}

TEST_F(RadixSortGpuTest, SentinelsStayBehindARealAllOnesKey)
{
    std::mt19937 rng(11u);
    std::vector<FlowUint> keys = randomKeys(1025u, rng);
    // Equal to the sentinel in all 32 bits, so no comparison can tell them apart: this key stays
    // in front purely because the sort is stable and the sentinels start behind it.
    keys[500] = 0xFFFFFFFFu;
    const std::vector<FlowUint> values = indices(1025u);
    const Sorted r = run(keys, values, 32u, 0u, 2048u);
    const Sorted want = referenceSort(keys, values, 32u);
    EXPECT_EQ(std::vector<FlowUint>(r.keys.begin(), r.keys.begin() + 1025), want.keys);
    EXPECT_EQ(std::vector<FlowUint>(r.values.begin(), r.values.begin() + 1025), want.values);
    EXPECT_EQ(r.values[1024], 500u) << "the real all-ones key sorts ahead of the sentinels";
    EXPECT_EQ(std::count(r.keys.begin() + 1025, r.keys.end(), 0xFFFFFFFFu), 1023);
    for (const char* label : {"RadixSort1CS", "RadixSort3CS"})
    {
        const auto digit = passesLabelled(label);
        // 32 key bits in digits of four make eight rounds.
        ASSERT_EQ(digit.size(), 8u) << label;
        for (const auto& p : digit)
        {
            EXPECT_EQ(p.gridDim.y, 2u) << label << " runs on both blocks";
        }
    }
    // Here y = 2 counts the two scans, not the blocks, although both happen to be 2 for 1025 keys.
    ASSERT_EQ(passesLabelled("RadixSort2CS").size(), 8u);
    EXPECT_EQ(passesLabelled("RadixSort2CS")[0].gridDim.y, 2u) << "global and local scan";
}

TEST_F(RadixSortGpuTest, ThirtyBitsTakeEightDigitsAndIgnoreTheTopBits)
{
    // The top two bits are random: a last digit of four bits would order them too.
    std::mt19937 rng(5u);
    const std::vector<FlowUint> keys = randomKeys(5000u, rng);
    const std::vector<FlowUint> values = indices(5000u);
    const Sorted r = run(keys, values, 30u);
    const Sorted want = referenceSort(keys, values, 30u);
    EXPECT_EQ(r.keys, want.keys);
    EXPECT_EQ(r.values, want.values);
    // Seven digits cover 28 bits and the last two bits need an eighth.
    EXPECT_EQ(passesLabelled("RadixSort3CS").size(), 8u);
}

TEST_F(RadixSortGpuTest, RandomKeySetsMatchAStableSortOnTheLowBits)
{
    struct Case
    {
        std::size_t count;
        FlowUint numKeyBits;
        FlowUint keyRange; // 0: full 32 bits; else keys below it (many equal keys)
    };
    // The counts sit on and around multiples of 1024, where padding and block numbers change, and
    // bit counts such as 17 and 31 don't divide into whole digits. A small range forces ties: 2049
    // keys below 8 repeat each key about 256 times.
    const Case cases[] = {{1u, 32u, 0u},    {2u, 1u, 0u},      {1000u, 8u, 16u},   {1023u, 32u, 0u},
                          {1025u, 4u, 0u},  {2047u, 12u, 0u},  {2048u, 32u, 0u},   {2049u, 17u, 8u},
                          {3072u, 32u, 0u}, {4095u, 31u, 0u},  {5000u, 20u, 300u}, {9000u, 32u, 0u}};
    // One generator serves the whole table, so adding or reordering cases changes the keys of
    // those after it.
    std::mt19937 rng(1234u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " keys, " << c.numKeyBits << " bits");
        std::vector<FlowUint> keys = randomKeys(c.count, rng);
        if (c.keyRange != 0u)
        {
            for (FlowUint& key : keys)
            {
                key %= c.keyRange;
            }
        }
        const std::vector<FlowUint> values = indices(c.count);
        const Sorted r = run(keys, values, c.numKeyBits);
        const Sorted want = referenceSort(keys, values, c.numKeyBits);
        EXPECT_EQ(r.keys, want.keys);
        EXPECT_EQ(r.values, want.values);
    }
}

TEST_F(RadixSortGpuTest, BatchedDispatchesSortLikeOne)
{
    std::mt19937 rng(9u);
    const std::vector<FlowUint> keys = randomKeys(5000u, rng);
    const std::vector<FlowUint> values = indices(5000u);
    // 5000 keys take five blocks, and a batch limit of 2 splits them into dispatches of 2, 2 and
    // 1.
    const Sorted r = run(keys, values, 32u, 2u);
    const Sorted want = referenceSort(keys, values, 32u);
    EXPECT_EQ(r.keys, want.keys);
    EXPECT_EQ(r.values, want.values);
    for (const char* label : {"RadixSort1CS", "RadixSort3CS"})
    {
        const auto batches = passesLabelled(label);
        ASSERT_EQ(batches.size(), 8u * 3u) << label << ": blocks 0-1, 2-3 and 4 per digit";
        EXPECT_EQ(batches[0].gridDim.y, 2u);
        EXPECT_EQ(batches[2].gridDim.y, 1u);
    }
}

TEST_F(RadixSortGpuTest, DispatchesStayBelowTheWorkgroupLimit)
{
    // Recorded only: 65537 blocks are past what one dispatch can hold in y.
    forwardPasses = false;
    // 65536 full blocks and one more key make 65537 blocks. No buffers are reserved for them,
    // which works because the passes aren't forwarded.
    const FlowUint numKeys = 65536u * 1024u + 1u;
    // Four bits are a single digit, so the rows summed below count each block once.
    sortIf.sort(ctx, sort, numKeys, 4u);
    FlowUint64 rows = 0u;
    recorded = passes;
    for (const auto& p : passesLabelled("RadixSort1CS"))
    {
        EXPECT_LE(p.gridDim.y, 65535u);
        rows += p.gridDim.y;
    }
    // The batches together must cover all blocks, without a gap or overlap changing the sum.
    EXPECT_EQ(rows, 65537u);
    EXPECT_EQ(passesLabelled("RadixSort3CS").size(), 2u);
}

TEST_F(RadixSortGpuTest, ReserveGrowsByDoublingAndNeverShrinks)
{
    auto sizes = [&] {
        FlowBufferTransient* k = nullptr;
        FlowBufferTransient* v = nullptr;
        sortIf.getInputBuffers(ctx, sort, &k, &v);
        return std::pair<FlowUint64, FlowUint64>{FlowContextWgpu_getTransientBufferSize(k),
                                                 FlowContextWgpu_getTransientBufferSize(v)};
    };
    sortIf.reserve(ctx, sort, 100000u); // 98 blocks: 401408 bytes of keys
    // 64 KiB doubled three times is 524288, the first size that holds 401408 bytes.
    EXPECT_EQ(sizes(), (std::pair<FlowUint64, FlowUint64>{524288u, 524288u}));
    FlowBufferTransient* k = nullptr;
    sortIf.getInputBuffers(ctx, sort, &k, nullptr);
    sortIf.reserve(ctx, sort, 10u);
    FlowBufferTransient* again = nullptr;
    sortIf.getInputBuffers(ctx, sort, &again, nullptr);
    EXPECT_EQ(again, k) << "a smaller reserve keeps the buffers";
    sortIf.reserve(ctx, sort, 300000u);
    // 300000 keys take 293 blocks, 1200128 bytes; 1048576 is too small, so the size doubles once
    // more.
    EXPECT_EQ(sizes(), (std::pair<FlowUint64, FlowUint64>{2097152u, 2097152u}));
}
