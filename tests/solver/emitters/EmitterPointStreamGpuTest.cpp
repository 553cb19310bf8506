// Streaming and voxel interpolation of the point emitter on the software device: the window
// and the streaming versions across allocate runs with their mark and clear passes, and the
// interpolation pyramid on covered, bridged and disabled voxels.
#include "EmitterPointGpuFixture.h"

#include "solver/emitters/EmitterPointInternal.h"

#include <limits>

class EmitterPointStreamGpuTest : public EmitterPointGpuTest
{
protected:
    void SetUp() override
    {
        EmitterPointGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        weight = weightTexture(0.f);
    }

    FlowEmitterPointPinsOut run(const std::vector<const FlowEmitterPointParams*>& records, FlowUint64 nanoVdbVersion)
    {
        feedback.instanceParams = records.data();
        feedback.instanceParamCount = records.size();
        feedback.instanceLuidCount = records.size();
        FlowEmitterPointPinsIn in{};
        in.contextInterface = &recorder;
        in.context = ctx;
        in.deltaTime = 0.001f;
        in.densityParams = records.data();
        in.densityParamCount = records.size();
        in.value = value;
        in.voxelWeight = value;
        in.voxelWeight.textureTransient = weight;
        in.feedback = &feedback;
        in.streamingVersion = versions.streamingVersion;
        in.streamingFinishedVersion = versions.streamingFinishedVersion;
        in.streamingPointsVersion = versions.streamingPointsVersion;
        in.streamingNanoVdbVersion = nanoVdbVersion;
        FlowEmitterPointPinsOut out{};
        FlowOpInterface* table = FlowOp_EmitterPoint_getOpInterface();
        table->execute(opFor(table), reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                       reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        versions = out;
        return out;
    }

    static void report(void* userdata, FlowUint64 a, FlowUint64 b)
    {
        auto* t = static_cast<EmitterPointStreamGpuTest*>(userdata);
        t->reports.push_back({a, b});
    }

    FlowTextureTransient* weight = nullptr;
    FlowEmitterPointFeedback feedback{};
    FlowEmitterPointPinsOut versions{};
    std::vector<std::pair<FlowUint64, FlowUint64>> reports;
};

TEST_F(EmitterPointStreamGpuTest, AStreamMovesItsWindowPerAllocateRunAndClearsOnceWhenFinished)
{
    // Nine small streamed records: the first window takes eight, the next one the last.
    std::vector<FlowFloat3> points = {{0.5f, 0.5f, 0.5f}};
    std::vector<FlowEmitterPointParams> records(9u, FlowEmitterPointParams_default);
    std::vector<const FlowEmitterPointParams*> list;
    for (auto& r : records)
    {
        r.pointPositions = points.data();
        r.pointPositionsCount = 1u;
        r.enableStreaming = 1u;
        r.streamClearAtStart = 1u;
        list.push_back(&r);
    }
    feedback.anyStreaming = 1u;
    feedback.anyStreamingClear = 1u;
    feedback.allocationVersion = 5u;
    feedback.userdata = this;
    feedback.reportUpdate = report;

    feedback.updateCount = 1u;
    FlowEmitterPointPinsOut out = run(list, 0u);
    EXPECT_EQ(out.streamingVersion, 1u) << "a new stream";
    EXPECT_EQ(out.streamingPointsVersion, 0u) << "the window has not reached the end";
    EXPECT_EQ(takePasses("EmitterPointMarkCS").size(), 1u);
    passes.clear();
    run(list, 0u); // the same updateCount: the window stays, the mark is repeated for the pass
    EXPECT_EQ(takePasses("EmitterPoint3CS").size(), 8u);

    feedback.updateCount = 2u;
    out = run(list, 0u);
    EXPECT_EQ(takePasses("EmitterPoint3CS").size(), 1u) << "the ninth record";
    EXPECT_EQ(out.streamingPointsVersion, 1u) << "the window reached the end";
    EXPECT_EQ(out.streamingFinishedVersion, 0u) << "the NanoVDB side has not caught up";

    feedback.updateCount = 3u;
    out = run(list, 1u);
    EXPECT_EQ(out.streamingFinishedVersion, 1u);
    EXPECT_EQ(takePasses("EmitterPointClearMarkedCS").size(), 1u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<FlowUint64, FlowUint64>{5u, 5u})) << "committed and started identity";

    feedback.updateCount = 4u;
    out = run(list, 1u);
    EXPECT_EQ(out.streamingVersion, 1u) << "the same stream";
    EXPECT_EQ(takePasses("EmitterPointClearMarkedCS").size(), 0u) << "the clear runs once";
}

TEST_F(EmitterPointStreamGpuTest, InterpolationKeepsCoveredVoxelsAndBridgesSingleGaps)
{
    // Covered voxels at even x (weight 1, the ramp), uncovered ones at odd x. An uncovered voxel
    // inside a block between two covered x neighbours takes their mean, which on the ramp is its
    // own ramp value; in a disabled layer it is emptied instead.
    auto* op = reinterpret_cast<FlowEmitters::EmitterPoint*>(opFor(FlowOp_EmitterPoint_getOpInterface()));
    for (FlowUint enabled : {1u, 0u})
    {
        SCOPED_TRACE(enabled ? "enabled layer" : "disabled layer");
        // Uncovered voxels hold 9 in every channel: only the pyramid can give them the ramp.
        const FlowUint3 dim = value.sparseParams.levels[0].dim;
        std::vector<float> w(std::size_t(dim.x) * dim.y * dim.z, 0.f);
        std::vector<float> d(4u * w.size(), 0.f);
        for (const VoxelTexel& v : voxelTexels(0u))
        {
            const bool covered = v.voxel.x % 2 == 0;
            const FlowFloat4 r = ramp({v.voxel.x + 0.5f, v.voxel.y + 0.5f, v.voxel.z + 0.5f});
            const std::size_t i = texelIndex(v.texel, dim);
            w[i] = covered ? 1.f : 0.f;
            const float c[4] = {r.x, r.y, r.z, r.w};
            for (int k = 0; k < 4; k++)
            {
                d[4u * i + k] = covered ? c[k] : 9.f;
            }
        }
        writeTexture(weight, dim, 1u, w);
        writeTexture(value.textureTransient, dim, 4u, d);
        const FlowUint layerInterpolation[] = {enabled};
        FlowEmitterPointFeedback f{};
        f.anyInterpolation = 1u;
        f.layerInterpolation = layerInterpolation;
        f.layerInterpolationCount = 1u;
        FlowEmitterPointPinsIn in{};
        in.context = ctx;
        in.value = value;
        in.voxelWeight = value;
        in.voxelWeight.textureTransient = weight;
        FlowEmitters::EmitterPoint_interpolate(op, &in, f, true);
        Cells cells = readCells();
        EXPECT_EQ(mismatches(cells, 0,
                             [&](int x, int, int, FlowFloat3 p) {
                                 const int local = ((x % 8) + 8) % 8;
                                 if (x % 2 == 0)
                                 {
                                     return ramp(p).x;
                                 }
                                 if (!enabled)
                                 {
                                     return 0.f;
                                 }
                                 // Beside a block face the neighbour sits in the halo: not checked.
                                 return local == 7 ? std::numeric_limits<float>::quiet_NaN() : ramp(p).x;
                             },
                             1e-4f),
                  0);
    }
}
