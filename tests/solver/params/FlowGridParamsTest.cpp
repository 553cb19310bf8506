#include "solver/params/FlowGridParams.h"
#include "solver/params/GridParamsSimple.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

// Stand-ins for the grid's layer records: the store knows them only by name, element size and
// reflected fields, so the test gives its own types those names and sizes.
struct TestSimulateLayer
{
    FlowUint64 luid;
    int layer;
    int level;
    int levelCount;
    unsigned char rest[380];
};
static_assert(sizeof(TestSimulateLayer) == FlowGridSimulateLayerParams_elementSize);

struct TestRenderLayer
{
    FlowUint64 luid;
    int layer;
    float rayMarch[28];
    int level;
    FlowUint renderSettings[9];
};
static_assert(sizeof(TestRenderLayer) == FlowGridRenderLayerParams_elementSize);

#define FLOW_REFLECT_TYPE TestSimulateLayer
FLOW_REFLECT_BEGIN(TestSimulateLayer)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelCount, 0u, nullptr)
};
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE TestRenderLayer
FLOW_REFLECT_BEGIN(TestRenderLayer)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
};
#undef FLOW_REFLECT_TYPE

namespace
{
const FlowReflectDataType kSimulateRecord = {eFlowReflectType_struct, sizeof(TestSimulateLayer),
                                             "FlowGridSimulateLayerParams", TestSimulateLayer_reflectDatas, 4u,
                                             nullptr};
const FlowReflectDataType kRenderRecord = {eFlowReflectType_struct, sizeof(TestRenderLayer),
                                           "FlowGridRenderLayerParams", TestRenderLayer_reflectDatas, 3u, nullptr};

TestSimulateLayer simulateLayer(int layer, int level, int levelCount)
{
    TestSimulateLayer s = {};
    s.layer = layer;
    s.level = level;
    s.levelCount = levelCount;
    return s;
}

TestRenderLayer renderLayer(int layer, int level, float look)
{
    TestRenderLayer r = {};
    r.layer = layer;
    r.level = level;
    r.rayMarch[0] = look;
    return r;
}

// The producer's side of one step: batches of simulate and render layers it keeps alive.
struct Step
{
    std::vector<TestSimulateLayer> simulate;
    std::vector<TestRenderLayer> render;
    std::vector<void*> simulatePtrs;
    std::vector<void*> renderPtrs;
    FlowGridParamsTypeSnapshot batches[2] = {};
    FlowGridParamsDescSnapshot desc = {};

    const FlowGridParamsDescSnapshot* build(FlowUint64 version, double time, float deltaTime)
    {
        simulatePtrs.clear();
        renderPtrs.clear();
        for (TestSimulateLayer& s : simulate)
        {
            simulatePtrs.push_back(&s);
        }
        for (TestRenderLayer& r : render)
        {
            renderPtrs.push_back(&r);
        }
        batches[0] = {version, &kSimulateRecord, simulatePtrs.data(), simulatePtrs.size()};
        batches[1] = {version, &kRenderRecord, renderPtrs.data(), renderPtrs.size()};
        desc = {version, batches, 2u, time, deltaTime, 0u, nullptr, 0u};
        return &desc;
    }
};

struct Delivered
{
    FlowUint64 version;
    float deltaTime;
    bool operator==(const Delivered& other) const = default;
};

class GridParamsTest : public ::testing::Test
{
protected:
    FlowGridParamsInterface* iface = FlowGetGridParamsInterface();
    FlowGridParams* store = iface->createGridParams();

    ~GridParamsTest() override
    {
        if (store)
        {
            iface->destroyGridParams(store);
        }
    }

    void commit(FlowUint64 version, double time, float deltaTime)
    {
        FlowGridParamsDescSnapshot desc = {version, nullptr, 0u, time, deltaTime, 0u, nullptr, 0u};
        iface->commitParams(store, &desc);
    }

    std::vector<Delivered> deliver(double time, FlowUint64 pullId = 0u)
    {
        FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, time, pullId);
        FlowGridParamsDesc desc = {};
        EXPECT_TRUE(iface->mapParamsDesc(store, snapshot, &desc));
        std::vector<Delivered> out;
        for (FlowUint64 i = 0u; i < desc.snapshotCount; i++)
        {
            out.push_back({desc.snapshots[i].version, desc.snapshots[i].deltaTime});
        }
        iface->unmapParamsDesc(store, snapshot);
        return out;
    }

    FlowUint64 minActive()
    {
        FlowUint64 value = 0u;
        iface->getVersion(store, nullptr, &value);
        return value;
    }

    // The render batch of the last delivered snapshot, as (layer code, level, look) triples.
    std::vector<std::tuple<int, int, float>> deliveredRenderLayers(double time)
    {
        FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, time, 0u);
        FlowGridParamsDesc desc = {};
        EXPECT_TRUE(iface->mapParamsDesc(store, snapshot, &desc));
        std::vector<std::tuple<int, int, float>> out;
        if (desc.snapshotCount != 0u)
        {
            const FlowGridParamsDescSnapshot& last = desc.snapshots[desc.snapshotCount - 1u];
            for (FlowUint64 b = 0u; b < last.typeSnapshotCount; b++)
            {
                const FlowGridParamsTypeSnapshot& batch = last.typeSnapshots[b];
                if (FlowReflectIsType(batch.dataType, nullptr, FlowGridRenderLayerParams_elementSize,
                                      "FlowGridRenderLayerParams"))
                {
                    for (FlowUint64 i = 0u; i < batch.instanceCount; i++)
                    {
                        const TestRenderLayer* r = static_cast<const TestRenderLayer*>(batch.instanceDatas[i]);
                        out.emplace_back(r->layer, r->level, r->rayMarch[0]);
                    }
                }
            }
        }
        iface->unmapParamsDesc(store, snapshot);
        return out;
    }
};

typedef std::vector<Delivered> Deliveries;
} // namespace

TEST_F(GridParamsTest, NewStoreDeliversNothingAndHandsOutStagingVersions)
{
    EXPECT_TRUE(deliver(10.0).empty());
    for (FlowUint64 expected = 1u; expected <= 3u; expected++)
    {
        FlowUint64 staging = 0u;
        FlowUint64 minVersion = 0u;
        iface->getVersion(store, &staging, &minVersion);
        EXPECT_EQ(staging, expected);
        EXPECT_EQ(minVersion, 1u);
    }
}

TEST_F(GridParamsTest, DeliveryByTime)
{
    commit(11u, 1.0, 0.5f);
    EXPECT_EQ(deliver(0.5), Deliveries{}) << "not yet due";
    EXPECT_EQ(deliver(1.0), (Deliveries{{11u, 0.5f}}));

    // Two commits due at once are both delivered, in commit order.
    commit(12u, 2.0, 0.25f);
    commit(13u, 3.0, 0.125f);
    EXPECT_EQ(deliver(3.0), (Deliveries{{12u, 0.25f}, {13u, 0.125f}}));
    // Nothing new: only the last one again, with no time passing.
    EXPECT_EQ(deliver(3.0), (Deliveries{{13u, 0.f}}));
    EXPECT_EQ(deliver(3.5), (Deliveries{{13u, 0.f}}));
}

TEST_F(GridParamsTest, CommitsAtOneAndTwoDeliverBothAtTwoThenTheSecondWithZeroDelta)
{
    commit(1u, 1.0, 1.f / 60.f);
    commit(2u, 2.0, 1.f / 30.f);
    EXPECT_EQ(deliver(2.0), (Deliveries{{1u, 1.f / 60.f}, {2u, 1.f / 30.f}}));
    EXPECT_EQ(deliver(2.0), (Deliveries{{2u, 0.f}}));
}

TEST_F(GridParamsTest, RepeatedPullIdChangesNothing)
{
    commit(1u, 1.0, 0.1f);
    EXPECT_EQ(deliver(1.0, 7u), (Deliveries{{1u, 0.1f}}));
    commit(2u, 1.5, 0.2f);
    EXPECT_EQ(deliver(2.0, 7u), (Deliveries{{1u, 0.1f}})) << "same pull id: the due commit waits";
    EXPECT_EQ(deliver(2.0, 8u), (Deliveries{{2u, 0.2f}}));
}

TEST_F(GridParamsTest, MinActiveVersionFollowsPendingAndActiveSnapshots)
{
    commit(5u, 1.0, 0.1f);
    commit(6u, 2.0, 0.1f);
    commit(7u, 3.0, 0.1f);
    EXPECT_EQ(minActive(), 5u);
    deliver(2.0); // 5 and 6 active, 7 pending
    EXPECT_EQ(minActive(), 5u);
    deliver(2.5); // nothing due: only 6 stays active
    EXPECT_EQ(minActive(), 6u);
    deliver(3.0); // 7 active
    EXPECT_EQ(minActive(), 7u);
}

TEST_F(GridParamsTest, NullCommitIsAnEmptySnapshotWithAFreshVersion)
{
    FlowUint64 staging = 0u;
    iface->getVersion(store, &staging, nullptr);
    iface->commitParams(store, nullptr);
    Deliveries delivered = deliver(0.0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].version, staging + 1u);
}

TEST_F(GridParamsTest, UserdataIsCopiedAtCommit)
{
    char producer[8] = "abcdefg";
    FlowGridParamsDescSnapshot desc = {1u, nullptr, 0u, 0.0, 0.f, 0u, producer, sizeof(producer)};
    iface->commitParams(store, &desc);
    std::strcpy(producer, "changed");
    FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, 0.0, 0u);
    FlowGridParamsDesc mapped = {};
    ASSERT_TRUE(iface->mapParamsDesc(store, snapshot, &mapped));
    ASSERT_EQ(mapped.snapshotCount, 1u);
    EXPECT_NE(mapped.snapshots[0].userdata, producer);
    EXPECT_STREQ(static_cast<const char*>(mapped.snapshots[0].userdata), "abcdefg");
    iface->unmapParamsDesc(store, snapshot);
}

TEST_F(GridParamsTest, SteadyStateReusesSnapshotObjects)
{
    auto* p = reinterpret_cast<FlowGridParamsSimple::GridParams*>(store);
    auto objects = [&] { return p->pending.size + p->active.size + p->freeSnapshots.size; };
    FlowUint64 version = 1u;
    FlowUint64 settled = 0u;
    for (int step = 0; step < 200; step++)
    {
        // Alternate single steps, double steps and repeats, moving objects between all three lists.
        int commits = step % 3;
        for (int c = 0; c < commits; c++)
        {
            commit(version++, double(step), 0.1f);
        }
        Deliveries delivered = deliver(double(step));
        if (commits != 0)
        {
            ASSERT_EQ(delivered.size(), FlowUint64(commits));
            EXPECT_EQ(delivered.back().version, version - 1u);
        }
        if (step == 20)
        {
            settled = objects();
        }
        if (step > 20)
        {
            ASSERT_EQ(objects(), settled) << "commits reuse retired objects";
        }
    }
    EXPECT_LE(settled, 3u);
}

TEST_F(GridParamsTest, MappingIsRefusedWhileAResetWaits)
{
    commit(1u, 0.0, 0.1f);
    FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, 0.0, 0u);
    FlowGridParamsDesc held = {};
    ASSERT_TRUE(iface->mapParamsDesc(store, snapshot, &held));

    std::future<FlowBool32> reset = std::async(std::launch::async, [&] { return iface->resetParams(store); });
    // The reset refuses new mappings from the moment it starts waiting for the held one. However
    // long its thread takes to start, a mapping is tried until one is refused; each one still
    // granted before that is given back at once.
    FlowGridParamsDesc other = {};
    bool refused = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !refused && std::chrono::steady_clock::now() < deadline;)
    {
        if (iface->mapParamsDesc(store, snapshot, &other))
        {
            iface->unmapParamsDesc(store, snapshot);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        else
        {
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "no mapping was refused while the reset waited";
    EXPECT_FALSE(iface->mapParamsDesc(store, snapshot, &other)) << "still refused while the held mapping stays";
    iface->unmapParamsDesc(store, snapshot);
    EXPECT_TRUE(reset.get()) << "the reset ends once the last reader unmaps";
    EXPECT_TRUE(deliver(0.0).empty()) << "the reset dropped every snapshot";
}

TEST_F(GridParamsTest, ResetWithAMappingHeldTooLongFailsAndKeepsSnapshots)
{
    commit(1u, 0.0, 0.1f);
    commit(2u, 5.0, 0.1f);
    FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, 0.0, 0u);
    ASSERT_TRUE(iface->mapParamsDesc(store, snapshot, nullptr));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(iface->resetParams(store));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    iface->unmapParamsDesc(store, snapshot);
    EXPECT_EQ(deliver(5.0), (Deliveries{{2u, 0.1f}})) << "nothing was reset";
}

TEST_F(GridParamsTest, DestroyWithAMappedReaderDefersTheFreeToItsUnmap)
{
    Step step;
    step.simulate = {simulateLayer(0, 0, 2)};
    step.render = {renderLayer(0, 0, 3.f)};
    iface->commitParams(store, step.build(1u, 0.0, 0.1f));
    FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, 0.0, 0u);
    FlowGridParamsDesc held = {};
    ASSERT_TRUE(iface->mapParamsDesc(store, snapshot, &held));

    FlowGridParams* dying = store;
    store = nullptr;
    iface->destroyGridParams(dying); // waits one second, then returns with the reader still mapped

    // The reader's descriptors are still intact (AddressSanitizer reports any use after free).
    ASSERT_EQ(held.snapshotCount, 1u);
    EXPECT_EQ(held.snapshots[0].version, 1u);
    EXPECT_EQ(held.snapshots[0].typeSnapshots[1].instanceCount, 2u);
    // No new reader gets in during teardown.
    EXPECT_FALSE(iface->mapParamsDesc(dying, snapshot, nullptr));
    // The last unmap frees the store (LeakSanitizer reports it otherwise).
    iface->unmapParamsDesc(dying, snapshot);
}

TEST_F(GridParamsTest, EnumerateParamTypes)
{
    FlowUint64 count = 0u;
    const FlowReflectDataType* types[16] = {};
    iface->enumerateParamTypes(store, nullptr, nullptr, types, &count);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(types[0], nullptr) << "with both text arrays null only the count is written";

    const char* names[3] = {};
    const char* display[3] = {};
    count = 3u;
    iface->enumerateParamTypes(store, names, display, types, &count);
    EXPECT_STREQ(names[0], "FlowGridSimulateLayerParams");
    EXPECT_STREQ(display[2], "FlowRender");
    EXPECT_EQ(types[2]->elementSize, 168u);
    count = 50u;
    const char* all[10] = {};
    iface->enumerateParamTypes(store, all, nullptr, nullptr, &count);
    EXPECT_EQ(count, 10u);
    EXPECT_STREQ(all[9], "FlowGridEmitterNanoVdbParams");
}

TEST_F(GridParamsTest, InterfaceCopiesByName)
{
    EXPECT_EQ(FlowGridParamsInterface_FlowReflectDataType.childReflectDataCount, 15u);
    FlowGridParamsInterface copy = {};
    FlowReflectCopyByName(&copy, &FlowGridParamsInterface_FlowReflectDataType, iface, iface->interfaceReflectDataType);
    EXPECT_EQ(copy.commitParams, iface->commitParams);
    EXPECT_EQ(copy.mapGridParamsNamed, iface->mapGridParamsNamed);
}

TEST(GridParamsNamed, SharedByNameAndReferenceCounted)
{
    FlowGridParamsInterface* iface = FlowGetGridParamsInterface();
    FlowGridParamsNamed* first = iface->createGridParamsNamed("VelmoranFlowParams");
    FlowGridParamsNamed* second = iface->createGridParamsNamed("VelmoranFlowParams");
    EXPECT_EQ(first, second);
    FlowGridParams* store = iface->mapGridParamsNamed(first);
    ASSERT_NE(store, nullptr);
    EXPECT_NE(iface->createGridParamsNamed("flowReadback"), first);

    EXPECT_EQ(iface->destroyGridParamsNamed(first), 1);
    EXPECT_EQ(iface->mapGridParamsNamed(first), store) << "the store lives while a reference is left";
    EXPECT_EQ(iface->destroyGridParamsNamed(second), 0);
    EXPECT_EQ(iface->mapGridParamsNamed(first), nullptr);
    EXPECT_EQ(iface->destroyGridParamsNamed(first), 0) << "an extra destroy does not go negative";

    FlowGridParamsNamed* again = iface->createGridParamsNamed("VelmoranFlowParams");
    EXPECT_EQ(again, first) << "the entry stays and gets a new store";
    EXPECT_NE(iface->mapGridParamsNamed(again), nullptr);
    EXPECT_EQ(iface->createGridParamsNamed(nullptr), iface->createGridParamsNamed(""));
    EXPECT_EQ(iface->destroyGridParamsNamed(again), 0);
}

// ---- render layers for the extra levels of simulate layers ----

TEST_F(GridParamsTest, MultiLevelSimulateLayerGetsRenderLayersPerLevel)
{
    Step step;
    step.simulate = {simulateLayer(5, 0, 3)};
    step.render = {renderLayer(5, 0, 0.75f)};
    const FlowGridParamsDescSnapshot* desc = step.build(1u, 0.0, 0.1f);
    iface->commitParams(store, desc);
    typedef std::tuple<int, int, float> R;
    EXPECT_EQ(deliveredRenderLayers(0.0),
              (std::vector<R>{{5, 0, 0.75f}, {5 | (1 << 24), 1, 0.75f}, {5 | (2 << 24), 2, 0.75f}}));
    // The producer's records and batch array are left alone.
    EXPECT_EQ(step.render[0].layer, 5);
    EXPECT_EQ(step.batches[1].instanceCount, 1u);
    EXPECT_EQ(step.batches[1].instanceDatas, step.renderPtrs.data());
}

TEST_F(GridParamsTest, SingleLevelLayersKeepTheProducersBatchArray)
{
    Step step;
    step.simulate = {simulateLayer(5, 0, 0), simulateLayer(6, 0, 0)};
    step.render = {renderLayer(5, 0, 1.f)};
    iface->commitParams(store, step.build(1u, 0.0, 0.1f));
    FlowGridParamsSnapshot* snapshot = iface->getParamsSnapshot(store, 0.0, 0u);
    FlowGridParamsDesc desc = {};
    ASSERT_TRUE(iface->mapParamsDesc(store, snapshot, &desc));
    ASSERT_EQ(desc.snapshotCount, 1u);
    EXPECT_EQ(desc.snapshots[0].typeSnapshots, step.batches);
    iface->unmapParamsDesc(store, snapshot);
}

TEST_F(GridParamsTest, DerivedRenderLayersComeFromTheirOwnLayerAndStandForTheirLevel)
{
    typedef std::tuple<int, int, float> R;
    struct Case
    {
        const char* name;
        std::vector<TestSimulateLayer> simulate;
        std::vector<TestRenderLayer> render;
        std::vector<R> expected;
    };
    const Case cases[] = {
        {"another layer's record is never borrowed",
         {simulateLayer(1, 0, 2), simulateLayer(2, 0, 1)},
         {renderLayer(1, 0, 10.f), renderLayer(2, 0, 20.f)},
         {{1, 0, 10.f}, {2, 0, 20.f}, {1 | (1 << 24), 1, 10.f}}},
        {"a record above the simulate layer's base level",
         {simulateLayer(5, 0, 3)},
         {renderLayer(5, 0, 100.f), renderLayer(5, 1, 101.f)},
         {{5, 0, 100.f}, {5 | (1 << 24), 1, 101.f}, {5 | (2 << 24), 2, 101.f}}},
        {"no record at or below a level: that level is skipped",
         {simulateLayer(5, 0, 2)},
         {renderLayer(5, 2, 7.f)},
         {{5, 2, 7.f}}},
        {"a committed record of the target level is the source for it",
         {simulateLayer(3, 1, 2)},
         {renderLayer(3, 2, 8.f), renderLayer(3, 1, 9.f)},
         {{3 | (1 << 24), 2, 8.f}, {3, 1, 9.f}}},
    };
    FlowUint64 version = 1u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Step step;
        step.simulate = c.simulate;
        step.render = c.render;
        double time = double(version);
        iface->commitParams(store, step.build(version++, time, 0.1f));
        EXPECT_EQ(deliveredRenderLayers(time), c.expected);
    }
}
