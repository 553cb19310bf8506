// The sparse grid through its function table on the WebGPU context: reflection, the clip
// settings, the dry run, and the CPU state export and import.
#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/sparse/FlowSparseNanoVdbExport.h"
#include "solver/sparse/SparseInternal.h"
#include "tests/support/output_capture.h"

// Adds nothing to the GPU fixture and only gives these tests a suite name. The tests call the
// function table through sparseIf on the fixture's grid, then read results back through params(),
// the recorded passes or, where the table shows too little, the internal layout.
class SparseInterface : public SparseGpuTest
{
};

TEST_F(SparseInterface, TableIsReflectedAndCopiesByName)
{
    const FlowReflectDataType& t = FlowSparseInterface_FlowReflectDataType;
    EXPECT_STREQ(t.structTypename, "FlowSparseInterface");
    // The counts pin the number of reflected members. Adding or removing a member of one of these
    // structures must be matched here, since copying by name can only carry members that the
    // reflection data lists.
    EXPECT_EQ(t.childReflectDataCount, 15u);
    EXPECT_EQ(FlowSparseParams_FlowReflectDataType.childReflectDataCount, 2u);
    EXPECT_EQ(FlowSparseSimParams_FlowReflectDataType.childReflectDataCount, 1u);
    EXPECT_EQ(FlowSparseTexture_FlowReflectDataType.childReflectDataCount, 5u);
    EXPECT_EQ(FlowSparseNanoVdbExportParams_FlowReflectDataType.childReflectDataCount, 13u);
    EXPECT_EQ(FlowSparseNanoVdbExportReadback_FlowReflectDataType.childReflectDataCount, 10u);
    EXPECT_EQ(FlowSparseNanoVdbExportInterop_FlowReflectDataType.childReflectDataCount, 10u);
    EXPECT_EQ(FlowSparseNanoVdbExportParams_default.smokeEnabled, 1u);
    EXPECT_EQ(FlowSparseNanoVdbExportReadback_default.globalFrameCompleted, ~FlowUint64(0));

    // Starts out zeroed, so any pointer that matches afterwards was carried over by the copy
    // through the reflection data.
    FlowSparseInterface copy{};
    FlowReflectCopyByName(&copy, &t, sparseIf, sparseIf->interfaceReflectDataType);
    EXPECT_EQ(copy.addPassesMigrate, sparseIf->addPassesMigrate);
    EXPECT_EQ(copy.addPassesNanoVdbPruneLeaves, sparseIf->addPassesNanoVdbPruneLeaves);
    EXPECT_EQ(FlowGetSparseInterface(), sparseIf);
}

TEST_F(SparseInterface, NewObjectAndDryRun)
{
    createSparse(6u);
    FlowSparseSimParams sim{};
    EXPECT_TRUE(sparseIf->getSimParams(sparse, &sim));
    // A grid without layers or locations already reports one level, so code that reads levels[0]
    // works before the first frame.
    EXPECT_EQ(sim.sparseParams.levelCount, 1u);
    EXPECT_EQ(sim.sparseParams.layerCount, 0u);
    EXPECT_EQ(sim.sparseParams.locationCount, 0u);
    // A null output is accepted and the call still reports success.
    EXPECT_TRUE(sparseIf->getParams(sparse, nullptr));

    std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f)};
    sparseIf->updateLayers(sparse, 1u, layers.data(), 1u);
    std::vector<FlowInt4> request;
    for (int i = 0; i < 10; i++)
    {
        request.push_back({i, 0, 0, 0});
    }
    FlowUint count = 0u, capacity = 0u;
    // The dry run reports the full demand of 10 without cutting it to the capacity of 6, and
    // leaves the grid as it was. A caller can thus see that blocks would be lost before it commits
    // the same request.
    sparseIf->testUpdateLocations(ctx, sparse, 1u, request.data(), 10u, {3u, 3u, 3u}, 4u, &count, &capacity);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(capacity, 6u);
    EXPECT_EQ(params(sparse).locationCount, 0u);
    sparseIf->updateLocations(ctx, sparse, 1u, request.data(), 10u, {3u, 3u, 3u}, 4u);
    // The committed update stops at the creation capacity, so only 6 of the 10 requested blocks
    // become active.
    EXPECT_EQ(params(sparse).locationCount, 6u);
    // One more value than there are layers: the first reaches layer 0 and the surplus entry must
    // do no harm.
    const float dt[2] = {0.5f, 9.f};
    sparseIf->updateLayerDeltaTimes(sparse, const_cast<float*>(dt), 2u);
    EXPECT_EQ(params(sparse).layers[0].deltaTime, 0.5f);
}

// The clip settings of the context reach the location update (and its dry run).
TEST_F(SparseInterface, VolumeAndFrustumClipFilterTheRequest)
{
    createSparse(16u);
    FlowVolumeClip vol{};
    vol.enabled = 1u;
    vol.center = {1.f, 0.5f, 0.5f};
    vol.halfExtents = {1.f, 0.5f, 0.5f}; // x from 0 to 2
    FlowContextWgpu_setVolumeClip(ctx, &vol);
    std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 1.f)};
    // With a block size of 1, location x covers x to x + 1. The block at 2 only touches the box
    // face at x = 2 and still counts, while those at 3 and -2 lie wholly outside.
    std::vector<FlowInt4> request = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {-2, 0, 0, 0}};
    // Capturing starts before the updates, because the culling summary checked at the end is
    // printed to standard output while they run.
    testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
    sparseIf->updateLayers(sparse, 1u, layers.data(), 1u);
    FlowUint count = 0u, capacity = 0u;
    sparseIf->testUpdateLocations(ctx, sparse, 1u, request.data(), 5u, {3u, 3u, 3u}, 0u, &count, &capacity);
    EXPECT_EQ(count, 3u) << "x 0..1, 1..2 and 2..3 touch the box";
    FlowFrustumClip fr{};
    fr.enabled = 1u;
    fr.margin = 0.f;
    // The plane keeps points where -x + 1.5 >= 0. Block 1 spans 1 to 2 and is only partly inside,
    // yet it is kept; block 2 starts at x = 2, where the value is -0.5, and is dropped.
    fr.planes[0] = {-1.f, 0.f, 0.f, 1.5f}; // inside where x <= 1.5
    for (int i = 1; i < 6; i++)
    {
        // A zero normal with distance 1 gives 1 at every point, so the five other planes never
        // reject a block.
        fr.planes[i] = {0.f, 0.f, 0.f, 1.f};
    }
    FlowContextWgpu_setFrustumClip(ctx, &fr);
    sparseIf->updateLocations(ctx, sparse, 1u, request.data(), 5u, {3u, 3u, 3u}, 0u);
    const std::string log = stdoutCapture.take();
    // The clips are set on the context and not on the grid, so both are removed with null once the
    // update has run. The committed locations checked next are not affected by that.
    FlowContextWgpu_setVolumeClip(ctx, nullptr);
    FlowContextWgpu_setFrustumClip(ctx, nullptr);
    EXPECT_EQ(params(sparse).locationCount, 2u);
    // Both clips apply to the one request: the volume leaves blocks 0, 1 and 2, and the plane then
    // removes block 2, so 2 of 5 are kept.
    EXPECT_NE(log.find("[FRUSTUMCULL] vol=1 fr=1 margin=0.0 in=5 kept=2 dropped=3 plane0=(-1.000,0.000,0.000,1.5)"),
              std::string::npos)
        << log;
}

TEST_F(SparseInterface, ExportThenImportKeepsTheLayoutAndForcesAFullUpload)
{
    createSparse(8u);
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}}, {3u, 3u, 3u}, 2u);
    // The request is repeated so that the blocks have already lived through a frame when the state
    // is exported.
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}}, {3u, 3u, 3u}, 2u);
    FlowSparseDefault::Sparse* s = FlowSparseDefault::sparseOf(sparse);
    const FlowUint64 version = s->layout.layoutVersion;
    FlowArray<FlowUint> before;
    FlowSparse_accessAllocations(sparse, &before);

    SparseCPUSnapshot snap;
    FlowSparse_exportCPUState(sparse, &snap);
    EXPECT_EQ(snap.layoutVersion, version);
    EXPECT_EQ(snap.locations.size, 3u);
    FlowSparse_importCPUState(sparse, &snap);
    // The import moves the version on although the snapshot carries the same number. Without that
    // step nothing would mark the GPU tables as out of date, and the upload checked below would
    // not be recorded.
    EXPECT_EQ(s->layout.layoutVersion, version + 1u);
    // Imported blocks don't count as new, since new blocks get their cells zeroed and restored
    // field data would be lost.
    EXPECT_EQ(s->layout.newList.size, 0u);
    FlowArray<FlowUint> after;
    FlowSparse_accessAllocations(sparse, &after);
    // Must hold before the loop, which indexes both arrays up to the size of the second one. Equal
    // allocations mean that each block keeps its slot, so textures saved with the state still fit.
    ASSERT_EQ(after.size, before.size);
    for (FlowUint64 i = 0; i < after.size; i++)
    {
        EXPECT_EQ(after[i], before[i]);
    }
    // Drops the passes recorded by the two frames above, so the count below covers this upload
    // alone.
    passes.clear();
    FlowBufferTransient* t = nullptr;
    sparseIf->addPasses(ctx, sparse, &t);
    EXPECT_EQ(takePasses("SparseCS").size(), 1u) << "the imported layout is uploaded again";
    EXPECT_EQ(params(sparse).levels[0].numNewLocations, 0u);

    // The next frame with the same request commits nothing: no block counts as new.
    frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}}, {3u, 3u, 3u}, 2u);
    EXPECT_EQ(s->layout.layoutVersion, version + 1u);
}

TEST_F(SparseInterface, ImportVersionRulesAndCapacity)
{
    createSparse(4u);
    SparseCPUSnapshot snap;
    // A second grid with more room provides a snapshot that is too large for the grid under test,
    // which was created for 4 locations.
    FlowSparse* big = sparseIf->create(&recorder, ctx, 64u);
    extraSparse.push_back(big);
    std::vector<FlowInt4> request;
    for (int i = 0; i < 20; i++)
    {
        request.push_back({i, 0, 0, 0});
    }
    frame(big, {layer(0, 1.f)}, request, {3u, 3u, 3u});
    FlowSparse_exportCPUState(big, &snap);

    snap.layoutVersion = 7u;
    FlowSparseDefault::Sparse* s = FlowSparseDefault::sparseOf(sparse);
    FlowSparse_importCPUState(sparse, &snap);
    // The new version is one more than the larger of the two: here the snapshot's 7 wins and gives
    // 8, and further down the grid's own 12 wins over 1 and gives 13. The version therefore never
    // goes back to a number already used.
    EXPECT_EQ(s->layout.layoutVersion, 8u);
    EXPECT_EQ(params(sparse).locationCount, 20u) << "more than the creation capacity";
    // The capacity comes from the snapshot as well, so the grid grows from 4 to 64 and its pool
    // extent has to match the new capacity.
    EXPECT_EQ(s->layout.maxLocations, 64u);
    const FlowUint3 pool = FlowSparse_accessMaxPoolDim(sparse);
    EXPECT_EQ(pool.x * pool.y * pool.z, s->layout.poolCapacity);

    s->layout.layoutVersion = 12u;
    snap.layoutVersion = 1u;
    FlowSparse_importCPUState(sparse, &snap);
    EXPECT_EQ(s->layout.layoutVersion, 13u);

    FlowArray<FlowUint> out;
    // The reserve is larger than needed, to show that the call sets the size to 20 but keeps the
    // storage of the caller's array.
    out.reserve(128u);
    FlowSparse_accessAllocations(sparse, &out);
    EXPECT_EQ(out.size, 20u);
    EXPECT_EQ(out.capacity, 128u);
    const FlowUint3 none = FlowSparse_accessMaxPoolDim(nullptr);
    EXPECT_EQ(none.x + none.y + none.z, 0u);
    // A null grid must leave the snapshot untouched: the copy below still finds its 20 locations
    // and version 1. A null snapshot on the next line must simply be ignored.
    FlowSparse_exportCPUState(nullptr, &snap);
    FlowSparse_importCPUState(sparse, nullptr);

    SparseCPUSnapshot copy;
    copySparseSnapshot(copy, snap);
    EXPECT_EQ(copy.locations.size, 20u);
    EXPECT_EQ(copy.layoutVersion, 1u);
    EXPECT_EQ(copy.levels.size, snap.levels.size);
}
