// The point-cloud parameter layer over real layer and emitter records: snapshots without point
// clouds pass unchanged, named records are replaced by overridden copies (the originals stay as
// they were), a later override builds on an earlier one, and disabled clouds override nothing.
#include "solver/emitters/FlowEmitterPointParams.h"
#include "solver/grid/FlowGrid.h"
#include "solver/params/FlowPointCloudParams.h"
#include "solver/render/FlowRenderParams.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Every test starts with a fresh layer and three records set to the library defaults. Their luids
// 100, 200 and 300 are the names a point cloud's child list uses to pick them. apply() puts them
// into batches in a fixed order, simulate, render, emitter and then clouds, and the index given to
// instance() is a position in that order.
class GridParamsLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iface = FlowGetGridParamsInterface();
        ASSERT_TRUE(iface->createGridParamsLayerStandard && iface->destroyGridParamsLayer &&
                    iface->applyGridParamsLayer);
        layer = iface->createGridParamsLayerStandard();
        simulate = FlowGridSimulateLayerParams_default;
        simulate.luid = 100u;
        render = FlowGridRenderLayerParams_default;
        render.luid = 200u;
        point = FlowEmitterPointParams_default;
        point.luid = 300u;
    }

    void TearDown() override { iface->destroyGridParamsLayer(layer); }

    // The snapshot of these batches; clouds empty leaves the point-cloud batch out.
    FlowGridParamsDescSnapshot apply(std::vector<FlowPointCloudParams*> clouds, FlowUint64 version = 1u)
    {
        // The pointers are copied into a member because the cloud batch keeps the address of this
        // storage, while the by-value parameter is gone once apply() returns.
        cloudPtrs.assign(clouds.begin(), clouds.end());
        batches.clear();
        batches.push_back({1u, &FlowGridSimulateLayerParams_FlowReflectDataType, &simulatePtr, 1u});
        batches.push_back({1u, &FlowGridRenderLayerParams_FlowReflectDataType, &renderPtr, 1u});
        batches.push_back({1u, &FlowGridEmitterPointParams_FlowReflectDataType, &pointPtr, 1u});
        if (!clouds.empty())
        {
            batches.push_back({1u, &FlowPointCloudParams_FlowReflectDataType,
                               reinterpret_cast<void**>(cloudPtrs.data()), cloudPtrs.size()});
        }
        input = {};
        input.version = version;
        // The address is taken after the last push_back, since a growing vector may move its
        // elements and leave an earlier pointer dangling.
        input.typeSnapshots = batches.data();
        input.typeSnapshotCount = batches.size();
        input.deltaTime = 0.5f;
        // The last argument is the minimum active version. Passing the version itself means that
        // results of lower versions are no longer claimed, so a test that needs two live results
        // has to call the interface directly.
        return iface->applyGridParamsLayer(layer, &input, 0u, version);
    }

    // Reads the first record of a batch through an unchecked cast, so T has to match the batch: 0
    // for simulate, 1 for render, 2 for the point emitter.
    template <class T>
    static const T& instance(const FlowGridParamsDescSnapshot& d, FlowUint64 batch)
    {
        return *static_cast<const T*>(d.typeSnapshots[batch].instanceDatas[0]);
    }

    FlowGridParamsInterface* iface = nullptr;
    FlowGridParamsLayer* layer = nullptr;
    FlowGridSimulateLayerParams simulate{};
    FlowGridRenderLayerParams render{};
    FlowEmitterPointParams point{};
    // A batch takes an array of record pointers. Each of these members serves as an array of one,
    // and being a member it outlives the call that builds the batch.
    void* simulatePtr = &simulate;
    void* renderPtr = &render;
    void* pointPtr = &point;
    std::vector<FlowPointCloudParams*> cloudPtrs;
    std::vector<FlowGridParamsTypeSnapshot> batches;
    FlowGridParamsDescSnapshot input{};
};

// The returned record borrows the vector's storage, so the vector must outlive it and must not be
// resized. The non-const reference also stops a caller from passing a temporary.
FlowPointCloudParams cloud(std::vector<FlowUint64>& children)
{
    FlowPointCloudParams p = FlowPointCloudParams_default;
    p.childLuids = children.data();
    p.childLuidsCount = children.size();
    return p;
}
} // namespace

TEST_F(GridParamsLayerTest, WithoutPointCloudsTheSnapshotComesBackUnchanged)
{
    const FlowGridParamsDescSnapshot out = apply({});
    // Comparing addresses proves that the very same batch array comes back; an equal copy would
    // fail here.
    EXPECT_EQ(out.typeSnapshots, input.typeSnapshots);
    EXPECT_EQ(out.typeSnapshotCount, input.typeSnapshotCount);
    EXPECT_EQ(out.version, input.version);
}

TEST_F(GridParamsLayerTest, ADisabledCloudClearsItsSimulateLayerAndSetsItsLook)
{
    // 100 names the simulate layer and 200 the render layer. 999 matches none of the records and
    // must do no harm, and 300 is left out so that the emitter keeps its original record.
    std::vector<FlowUint64> children = {100u, 200u, 999u};
    FlowPointCloudParams pc = cloud(children);
    pc.enabled = 0u;
    pc.cellSize = 0.25f;
    pc.levelCount = 3;
    pc.fadeEnabled = 1u;
    pc.fadeRate = 0.75f;
    pc.rayMarchColorScale = 3.f;
    pc.rayMarchAttenuation = 4.f;
    const FlowGridParamsDescSnapshot out = apply({&pc});
    // Three record batches and the cloud batch: the clouds stay in the result after they have been
    // applied.
    ASSERT_EQ(out.typeSnapshotCount, 4u);
    EXPECT_NE(out.typeSnapshots, input.typeSnapshots) << "a rewritten batch array";
    const auto& s = instance<FlowGridSimulateLayerParams>(out, 0u);
    EXPECT_NE(&s, &simulate) << "an overridden copy";
    EXPECT_EQ(s.forceClear, 1u);
    EXPECT_EQ(s.densityCellSize, 0.25f);
    EXPECT_EQ(s.levelCount, 3);
    // The test sets no cloud field for this or the two precision flags below, so the expected 1
    // does not come from a value written above.
    EXPECT_EQ(s.autoCellSize, 1u);
    EXPECT_EQ(s.enableLowPrecisionVelocity, 1u);
    EXPECT_EQ(s.enableLowPrecisionDensity, 1u);
    EXPECT_EQ(s.advection.forceFadeEnabled, 1u);
    // The single fadeRate of the cloud has to reach both channels, temperature here and smoke on
    // the next line.
    EXPECT_EQ(s.advection.temperature.fade, 0.75f);
    EXPECT_EQ(s.advection.smoke.fade, 0.75f);
    EXPECT_EQ(s.stepsPerSecond, simulate.stepsPerSecond) << "other fields copied";
    EXPECT_EQ(simulate.forceClear, 0u) << "the original is untouched";
    const auto& r = instance<FlowGridRenderLayerParams>(out, 1u);
    EXPECT_EQ(r.rayMarch.colorScale, 3.f);
    EXPECT_EQ(r.rayMarch.attenuation, 4.f);
    EXPECT_EQ(&instance<FlowEmitterPointParams>(out, 2u), &point) << "not named: the original";
    EXPECT_EQ(out.deltaTime, 0.5f);
}

TEST_F(GridParamsLayerTest, PointEmittersTakeStreamingAndDensityRatesButKeepVelocityRates)
{
    std::vector<FlowUint64> children = {300u};
    FlowPointCloudParams pc = cloud(children);
    pc.streamingBatchSize = 1000u;
    pc.coupleRate = 5.f;
    pc.widthScale = 2.f;
    const FlowGridParamsDescSnapshot out = apply({&pc});
    const auto& p = instance<FlowEmitterPointParams>(out, 2u);
    EXPECT_EQ(p.enableStreaming, 1u);
    EXPECT_EQ(p.streamOnce, 1u);
    EXPECT_EQ(p.streamClearAtStart, 1u);
    EXPECT_EQ(p.streamingBatchSize, 1000u);
    EXPECT_EQ(p.colorIsSrgb, 1u);
    EXPECT_EQ(p.followVisibility, 1u);
    EXPECT_EQ(p.widthScale, 2.f);
    EXPECT_EQ(p.coupleRateTemperature, 5.f);
    EXPECT_EQ(p.coupleRateSmoke, 5.f);
    // Compared with the original record instead of a number, so the check holds whatever the
    // default rates are. The one coupleRate of 5 goes to temperature and smoke only.
    EXPECT_EQ(p.coupleRateVelocity, point.coupleRateVelocity);
    EXPECT_EQ(p.coupleRateDivergence, point.coupleRateDivergence);
}

TEST_F(GridParamsLayerTest, ASecondCloudOverridesTheFirstOnesCopy)
{
    std::vector<FlowUint64> children = {200u};
    FlowPointCloudParams first = cloud(children);
    first.rayMarchColorScale = 3.f;
    FlowPointCloudParams second = cloud(children);
    second.rayMarchColorScale = 7.f;
    FlowPointCloudParams off = cloud(children);
    off.attributeCopyEnabled = 0u;
    off.rayMarchColorScale = 11.f;
    // All three clouds name render layer 200, with colour scales 3, 7 and 11. The result 7 shows
    // that the second is applied over the first and that the last is skipped; 3 or 11 would mean a
    // wrong order or a missed switch.
    const FlowGridParamsDescSnapshot out = apply({&first, &second, &off});
    EXPECT_EQ(instance<FlowGridRenderLayerParams>(out, 1u).rayMarch.colorScale, 7.f);
    EXPECT_EQ(render.rayMarch.colorScale, FlowGridRenderLayerParams_default.rayMarch.colorScale);

    // Only a cloud that does not copy attributes: a rewritten snapshot of the originals.
    const FlowGridParamsDescSnapshot none = apply({&off}, 2u);
    // The second apply() has refilled input, so this compares with the array just passed in, not
    // with the one from the first call.
    EXPECT_NE(none.typeSnapshots, input.typeSnapshots);
    EXPECT_EQ(&instance<FlowGridRenderLayerParams>(none, 1u), &render);
}

TEST_F(GridParamsLayerTest, EarlierResultsStayValidUntilRetired)
{
    std::vector<FlowUint64> children = {200u};
    FlowPointCloudParams pc = cloud(children);
    pc.rayMarchColorScale = 3.f;
    const FlowGridParamsDescSnapshot a = apply({&pc}, 1u);
    const FlowGridParamsTypeSnapshot* aBatches = a.typeSnapshots;
    const void* aRender = aBatches[1].instanceDatas[0];
    // Version 2 with minActiveVersion 1: the first result is still in use and keeps its copy.
    pc.rayMarchColorScale = 9.f;
    // The cloud batch in input still points into this vector, so one pointer replaces one pointer
    // and the storage does not have to grow.
    cloudPtrs = {&pc};
    input.version = 2u;
    // Called without apply(), which would pass 2 as the minimum active version as well and so give
    // up the first result.
    const FlowGridParamsDescSnapshot b = iface->applyGridParamsLayer(layer, &input, 0u, 1u);
    EXPECT_NE(b.typeSnapshots, aBatches);
    // Reads through the pointer saved before the second call: the old copy must still say 3 while
    // the new one says 9.
    EXPECT_EQ(static_cast<const FlowGridRenderLayerParams*>(aRender)->rayMarch.colorScale, 3.f);
    EXPECT_EQ(instance<FlowGridRenderLayerParams>(b, 1u).rayMarch.colorScale, 9.f);
}
