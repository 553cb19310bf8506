// Streaming-clear kernels on the software device: the mark zeroes every own weight texel, the
// clear keeps exactly the voxels marked at 15/16 or more, the coarse rebuild averages the
// cleared fine channel, and the passes are cut into batches of 32768 blocks.
#include "EmitterPointGpuFixture.h"

#include "solver/emitters/EmitterPointMark.h"

#include <iterator>

using namespace FlowEmitters;

// Runs the three streaming-clear kernels directly, without the emitter operator around them. A
// test fills a weight texture or the value texture, uploads the batch records for a pair of
// levels, dispatches one kernel with these records and reads the result back. The upload has to
// come before the dispatch, since the dispatch takes its batches from the records. The batching
// test instead inspects the recorded pass dimensions and reads no texture.
class EmitterPointMarkGpuTest : public EmitterPointGpuTest
{
protected:
    void SetUp() override
    {
        EmitterPointGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        StreamingClearKernels_create(&kernels, &recorder, ctx);
        ASSERT_TRUE(kernels.mark && kernels.clearMarked && kernels.clearDownsample);
        FlowUploadBuffer_init(&constants, &recorder, eFlowBufferUsage_constantBuffer, 0u, 0u);
        const FlowSamplerDesc s = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                   eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
        sampler = wgpu->createSampler(ctx, &s);
    }

    void TearDown() override
    {
        FlowUploadBuffer_destroyBuffers(ctx, &constants);
        StreamingClearKernels_destroy(&kernels, &recorder, ctx);
        // The sampler is still null if SetUp returned before creating it.
        if (sampler != nullptr)
        {
            wgpu->destroySampler(ctx, sampler);
        }
        EmitterPointGpuTest::TearDown();
    }

    const FlowSparseLevelParams& level(FlowUint i) { return value.sparseParams.levels[i]; }

    // A weight texture of level 0 whose own texels hold weightOf(voxel), every other texel fill.
    FlowTextureTransient* weights(const std::function<float(FlowInt3)>& weightOf, float fill)
    {
        const FlowUint3 dim = level(0).dim;
        FlowTextureTransient* t = wgpu->registerTextureAsTransient(ctx, levelTexture(level(0), eFlowFormat_r32float));
        // The fill value goes to the texels that no level 0 voxel owns, so a test can tell them
        // apart from the weights it sets.
        std::vector<float> texels(std::size_t(dim.x) * dim.y * dim.z, fill);
        for (const VoxelTexel& v : voxelTexels(0u))
        {
            texels[texelIndex(v.texel, dim)] = weightOf(v.voxel);
        }
        writeTexture(t, dim, 1u, texels);
        return t;
    }

    StreamingClearKernels kernels;
    FlowUploadBuffer constants;
    FlowSampler* sampler = nullptr;
    // uploadMarkRecords fills this with one buffer per batch, and the dispatch calls then walk the
    // same list.
    FlowArray<FlowBufferTransient*> records;
};

TEST_F(EmitterPointMarkGpuTest, MarkZeroesEveryOwnWeightTexel)
{
    // Every texel starts at 1, so a zero read back from an own texel must have been written by the
    // mark.
    FlowTextureTransient* w = weights([](FlowInt3) { return 1.f; }, 1.f);
    // The mark works on a single level, so level 0 serves as both the fine and the coarse
    // argument.
    uploadMarkRecords(ctx, &constants, level(0), level(0), &records);
    dispatchMark(&recorder, ctx, kernels, records, level(0), table, w);
    const std::vector<float> got = readScalar(w, level(0).dim);
    int nonZero = 0;
    for (const VoxelTexel& v : voxelTexels(0u))
    {
        nonZero += got[texelIndex(v.texel, level(0).dim)] != 0.f ? 1 : 0;
    }
    EXPECT_EQ(nonZero, 0);
}

TEST_F(EmitterPointMarkGpuTest, ClearKeepsOnlyVoxelsMarkedAtFifteenSixteenths)
{
    // Weight by x mod 4: marked, exactly at the threshold, just below it, unmarked.
    const float byX[4] = {1.f, 0.9375f, 0.93f, 0.f};
    // Adding 8 keeps the remainder from going negative for x down to -8: x = -3 gives 5 % 4 = 1,
    // the weight exactly at the threshold.
    auto weightOf = [&](FlowInt3 v) { return byX[(v.x + 8) % 4]; };
    FlowTextureTransient* w = weights(weightOf, 0.f);
    // The value texture needs known contents before the clear, so that a kept voxel can be told
    // from an emptied one.
    fillRamp(sparse, table, value.textureTransient, {1.f});
    uploadMarkRecords(ctx, &constants, level(0), level(0), &records);
    dispatchClearMarked(&recorder, ctx, kernels, records, level(0), table, w, value.textureTransient);
    Cells cells = readCells();
    for (int channel = 0; channel < 4; channel++)
    {
        EXPECT_EQ(mismatches(cells, channel, [&](int x, int y, int z, FlowFloat3 p) {
                      const FlowFloat4 r = ramp(p);
                      // 0.9375 is exactly representable in binary, so the comparison at the
                      // threshold itself is reliable and x mod 4 = 1 must be kept. All four
                      // channels follow the one weight.
                      return weightOf({x, y, z}) >= 0.9375f ? (&r.x)[channel] : 0.f;
                  }),
                  0)
            << "channel " << channel;
    }
}

TEST_F(EmitterPointMarkGpuTest, CoarseRebuildAveragesTheFineChannel)
{
    // Level 1 has half the block dimension: each coarse voxel reads the centre of its 2^3 fine
    // voxels, which on a linear ramp is the ramp at the coarse voxel's centre.
    ASSERT_GE(value.sparseParams.levelCount, 2u);
    fillRamp(sparse, table, value.textureTransient, {1.f});
    FlowTextureTransient* coarse = wgpu->registerTextureAsTransient(ctx, levelTexture(level(1), eFlowFormat_rgba32float));
    uploadMarkRecords(ctx, &constants, level(0), level(1), &records);
    dispatchClearDownsample(&recorder, ctx, kernels, records, level(0), level(1), table, value.textureTransient,
                            sampler, coarse);
    const Volume got = readTexture(coarse, level(1).dim);
    int bad = 0;
    for (const VoxelTexel& v : voxelTexels(1u))
    {
        // Coarse voxel 3 covers fine voxels 6 and 7 with centres 6.5 and 7.5; their mean is 7,
        // which is 2 * (3 + 0.5).
        const FlowFloat4 want = ramp({2.f * (v.voxel.x + 0.5f), 2.f * (v.voxel.y + 0.5f), 2.f * (v.voxel.z + 0.5f)});
        const float* g = got.at(v.texel.x, v.texel.y, v.texel.z);
        for (int c = 0; c < 4; c++)
        {
            // The counter is raised only when the tolerance is exceeded, so bad counts every
            // mismatch while just the first four are printed.
            if (std::fabs(g[c] - (&want.x)[c]) > 1e-4f && bad++ < 4)
            {
                ADD_FAILURE() << "coarse voxel (" << v.voxel.x << ", " << v.voxel.y << ", " << v.voxel.z
                              << ") channel " << c << ": got " << g[c] << ", want " << (&want.x)[c];
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(EmitterPointMarkGpuTest, PassesAreCutIntoBatchesOf32768Blocks)
{
    // The block counts below are invented and exceed what the fixture allocated, so the passes are
    // only recorded for inspection.
    forwardPasses = false;
    FlowSparseLevelParams big = level(0);
    // 70000 = 32768 + 32768 + 4464, which needs three batches with a shorter last one.
    big.numLocations = 70000u;
    // The coarse copy gets the same count, so the same three records fit both the mark and the
    // downsample.
    FlowSparseLevelParams coarse = level(1);
    coarse.numLocations = 70000u;
    uploadMarkRecords(ctx, &constants, big, coarse, &records);
    ASSERT_EQ(records.size, 3u);
    FlowTextureTransient* w = weights([](FlowInt3) { return 0.f; }, 0.f);
    dispatchMark(&recorder, ctx, kernels, records, big, table, w);
    const FlowUint rows[3] = {32768u, 32768u, 4464u};
    const auto marks = takePasses("EmitterPointMarkCS");
    ASSERT_EQ(marks.size(), 3u);
    for (int k = 0; k < 3; k++)
    {
        // The width is the thread count divided by 128, rounded up: 256 threads give 383 / 128 = 2
        // groups and 257 give 384 / 128 = 3. The height is one row per block of the batch.
        EXPECT_EQ(marks[k].gridDim.x, (big.threadsPerBlock + 127u) / 128u);
        EXPECT_EQ(marks[k].gridDim.y, rows[k]);
    }
    // The weight texture can stand in as the coarse target because no result is read from it here.
    dispatchClearDownsample(&recorder, ctx, kernels, records, big, coarse, table, value.textureTransient, sampler, w);
    const auto downs = takePasses("EmitterPointClearDownsampleCS");
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[2].gridDim.y, rows[2]);
    EXPECT_EQ(downs[0].gridDim.x, (coarse.threadsPerBlock + 127u) / 128u) << "threads in the coarse layout";
}
