// The CPU side of block allocation: parsing a summary into requests, rescaling, force-clear
// bookkeeping and the retiring of readbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "solver/ops/SummaryInternal.h"

inline bool operator==(const FlowInt4& a, const FlowInt4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

namespace
{
struct Block
{
    FlowInt4 location;
    FlowUint mask;
};

struct Layer
{
    FlowFloat3 blockSizeWorld;
    int layerAndLevel;
};

// A summary result as the kernel writes it.
std::vector<FlowUint> summaryWords(const std::vector<Layer>& layers, const std::vector<Block>& blocks,
                                   FlowUint anyNeighbor = 1u)
{
    std::vector<FlowUint> w = {FlowUint(layers.size()), FlowUint(blocks.size()), 4096u, anyNeighbor};
    for (const Layer& l : layers)
    {
        FlowUint bits[3];
        std::memcpy(bits, &l.blockSizeWorld, sizeof(bits));
        w.insert(w.end(), {bits[0], bits[1], bits[2], FlowUint(l.layerAndLevel)});
    }
    for (const Block& b : blocks)
    {
        w.insert(w.end(), {FlowUint(b.location.x), FlowUint(b.location.y), FlowUint(b.location.z),
                           FlowUint(b.location.w), b.mask});
    }
    return w;
}

struct SimLayers
{
    std::vector<FlowSparseLayerParams> layers;
    std::vector<FlowSparseSimLayerParams> simLayers;
    FlowSparseSimParams sim()
    {
        FlowSparseSimParams s{};
        s.sparseParams.layers = layers.data();
        s.sparseParams.layerCount = FlowUint(layers.size());
        s.simLayers = simLayers.data();
        s.layerCount = FlowUint(simLayers.size());
        return s;
    }
    void add(float blockSize, int layerAndLevel, FlowUint clearOnRescale = 0u, FlowUint forceClear = 0u)
    {
        FlowSparseLayerParams l{};
        l.blockSizeWorld = {blockSize, blockSize, blockSize};
        l.layerAndLevel = layerAndLevel;
        l.forceClear = forceClear;
        layers.push_back(l);
        simLayers.push_back({clearOnRescale, 1.f});
    }
};

std::vector<FlowInt4> requests(const Summary& s)
{
    return std::vector<FlowInt4>(s.locations.data, s.locations.data + s.locations.size);
}

TEST(SummaryAllocate, SmokeInTheLowerHalfRequestsTheBlockAndFiveNeighbours)
{
    SimLayers sl;
    sl.add(16.f, 0);
    Summary s{};
    // Mask as the kernel builds it for smoke in the lower x half with neighbour allocation.
    const FlowUint mask = eFlowSummaryMask_lowSmoke | 0xF0u | eFlowSummaryMask_xMinus;
    const auto words = summaryWords({{{16.f, 16.f, 16.f}, 0}}, {{{5, 5, 5, 0}, mask}, {{9, 9, 9, 0}, 0u}});
    summaryParse(&s, words.data(), words.size() * 4u, sl.sim());
    EXPECT_EQ(requests(s), (std::vector<FlowInt4>{{5, 5, 5, 0}, {4, 5, 5, 0}, {5, 4, 5, 0}, {5, 6, 5, 0},
                                                   {5, 5, 4, 0}, {5, 5, 6, 0}}));
    // Without neighbour allocation anywhere only the block that holds smoke is requested.
    const auto alone = summaryWords({{{16.f, 16.f, 16.f}, 0}}, {{{5, 5, 5, 0}, mask}}, 0u);
    summaryParse(&s, alone.data(), alone.size() * 4u, sl.sim());
    EXPECT_EQ(requests(s), (std::vector<FlowInt4>{{5, 5, 5, 0}}));
}

TEST(SummaryAllocate, CountsFromTheReadbackAreBoundedByItsValidBytes)
{
    SimLayers sl;
    sl.add(16.f, 0);
    Summary s{};
    auto words = summaryWords({{{16.f, 16.f, 16.f}, 0}}, {{{1, 0, 0, 0}, 1u}, {{2, 0, 0, 0}, 1u}}, 0u);
    struct Case
    {
        const char* name;
        FlowUint layerCount, blockCount;
        FlowUint64 validBytes;
        std::size_t expected;
    };
    const Case cases[] = {
        {"as written", 1u, 2u, words.size() * 4u, 2u},
        {"block count beyond the copy", 1u, 0x7FFFFFFFu, words.size() * 4u, 2u},
        {"copy shorter than the blocks", 1u, 2u, words.size() * 4u - 4u, 1u},
        {"layer count beyond the copy", 0xFFFFFFFFu, 2u, words.size() * 4u, 0u},
        {"no full header", 1u, 2u, 12u, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        words[0] = c.layerCount;
        words[1] = c.blockCount;
        // Only the valid bytes exist: anything read past them would leave this vector.
        std::vector<FlowUint> valid(words.begin(), words.begin() + std::ptrdiff_t(c.validBytes / 4u));
        summaryParse(&s, valid.data(), c.validBytes, sl.sim());
        EXPECT_EQ(s.locations.size, c.expected);
    }
}

TEST(SummaryAllocate, HalvedBlockSizeRequestsTheEightCoveringBlocksUnlessTheLayerClearsOnRescale)
{
    Summary s{};
    const auto words = summaryWords({{{2.f, 2.f, 2.f}, 0}}, {{{3, 0, 0, 0}, eFlowSummaryMask_lowSmoke}});
    SimLayers halved;
    halved.add(1.f, 0);
    summaryParse(&s, words.data(), words.size() * 4u, halved.sim());
    std::vector<FlowInt4> got = requests(s);
    EXPECT_EQ(got, (std::vector<FlowInt4>{{6, 0, 0, 0}, {7, 0, 0, 0}, {6, 1, 0, 0}, {7, 1, 0, 0}, {6, 0, 1, 0},
                                          {7, 0, 1, 0}, {6, 1, 1, 0}, {7, 1, 1, 0}}));
    SimLayers clearing;
    clearing.add(1.f, 0, 1u);
    summaryParse(&s, words.data(), words.size() * 4u, clearing.sim());
    EXPECT_EQ(s.locations.size, 0u);
}

TEST(SummaryAllocate, ClearedLayerRequestsNothingUntilASummaryMadeAfterTheClear)
{
    SimLayers sl;
    sl.add(16.f, 0, 0u, 1u); // layer 0 is cleared this frame
    sl.add(16.f, 1);
    Summary s{};
    const auto words = summaryWords({{{16.f, 16.f, 16.f}, 0}, {{16.f, 16.f, 16.f}, 1}},
                                     {{{0, 0, 0, 0}, 1u}, {{0, 0, 0, 1}, 1u}}, 0u);
    // The ring has made 5 copies; the head is copy 5, made before the clear took effect.
    summaryUpdateClearList(&s, sl.sim(), 5u, 5u);
    summaryParse(&s, words.data(), words.size() * 4u, sl.sim());
    EXPECT_EQ(requests(s), (std::vector<FlowInt4>{{0, 0, 0, 1}}));
    // Copy 6 was made after the clear: its content is current again.
    sl.layers[0].forceClear = 0u;
    summaryUpdateClearList(&s, sl.sim(), 6u, 6u);
    summaryParse(&s, words.data(), words.size() * 4u, sl.sim());
    EXPECT_EQ(s.locations.size, 2u);
}

TEST(SummaryAllocate, RetiringKeepsTheNewestCompletedCopyAndNeverUnderflows)
{
    FlowReadbackBuffer rb;
    for (FlowUint64 frame = 1u; frame <= 3u; frame++)
    {
        rb.entries.pushBack({nullptr, 0u, 1u, frame, frame, frame, 16u});
        rb.activeQueue.pushBack(frame - 1u);
    }
    // Nothing complete yet: nothing is dropped and there is no head to read.
    EXPECT_EQ(FlowReadbackBuffer_retire(&rb, 0u), nullptr);
    EXPECT_EQ(rb.activeQueue.size, 3u);
    FlowReadbackBufferEntry* head = FlowReadbackBuffer_retire(&rb, 2u);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->version, 2u);
    EXPECT_EQ(rb.activeQueue.size, 2u);
    EXPECT_EQ(rb.entries[0].isActive, 0u); // free for the next copy
    // Read again until a newer one completes.
    EXPECT_EQ(FlowReadbackBuffer_retire(&rb, 2u), head);
    EXPECT_EQ(FlowReadbackBuffer_retire(&rb, 9u)->version, 3u);
    EXPECT_EQ(rb.activeQueue.size, 1u);
}
} // namespace
