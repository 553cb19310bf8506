// The NanoVDB allocate and emit operators on the software device, against hand-built grids: the
// sampled values at voxel centres are compared with what the grid stores there.
#include "EmitterNanoVdbGpuFixture.h"

using nanovdb_gpu_test::gLogLines;

// Grid index = world - 0.5: the box is [0.5, 8.5]^3, so the voxels at x, y or z = 0 sit on its
// face; every other positive voxel is strictly inside and samples leaf slot (x, y, z).
TEST_F(EmitterNanoVdbGpuTest, OneLeafFloatGridAllocatesItsLeafAndEmitsScaledSmokeInsideTheBox)
{
    NanoVdbTestGridDesc d;
    d.translation[0] = d.translation[1] = d.translation[2] = 0.5f;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    const FlowEmitterNanoVdbParams r = smokeRecord(g, 3.f);

    const FlowEmitterNanoVdbAllocatePinsOut a = allocate({r});
    ASSERT_EQ(a.locationCount, 8u) << "the leaf's world box [0.5, 8.5] touches blocks 0 and 1 per axis";
    for (FlowUint64 i = 0; i < a.locationCount; i++)
    {
        EXPECT_TRUE(a.locations[i].x >= 0 && a.locations[i].x <= 1 && a.locations[i].w == 0);
    }
    ASSERT_NE(a.feedback, nullptr);
    EXPECT_EQ(a.feedback->instanceCount, 1u);
    EXPECT_EQ(a.feedback->anyNonStreaming, 1u);

    emit({r});
    Cells cells = readCells();
    const std::vector<float> w = readWeights();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  const bool inside = x > 0 && y > 0 && z > 0;
                  return inside ? 3.f * d.value(x, y, z) : 0.f;
              }, 0.f), 0);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0)
            << "channels without a grid keep their values";
    }
    EXPECT_EQ(weightAt(w, 3, 4, 5), 1.f);
    EXPECT_EQ(weightAt(w, 7, 7, 7), 1.f);
    EXPECT_EQ(weightAt(w, 0, 4, 5), 0.f) << "a voxel on the box face keeps its weight";
    EXPECT_EQ(weightAt(w, -1, -1, -1), 0.f);
    EXPECT_TRUE(gLogLines.empty());
}

// A root box wider than the tile's upper node on the negative side: those voxels lie in no
// root tile and sample the background.
TEST_F(EmitterNanoVdbGpuTest, OutsideEveryRootTileTheSampleIsTheBackground)
{
    NanoVdbTestGridDesc d;
    d.background = 0.25f;
    d.rootBoxFromLeaf = false;
    for (int a = 0; a < 3; a++)
    {
        d.rootMin[a] = -8;
        d.rootMax[a] = 7;
    }
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    emit({smokeRecord(g, 2.f)});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  return (x >= 0 && y >= 0 && z >= 0) ? 2.f * d.value(x, y, z) : 2.f * 0.25f;
              }, 0.f), 0);
}

TEST_F(EmitterNanoVdbGpuTest, QuantisedAndColourGridsSampleWithinTheirQuantisation)
{
    NanoVdbTestGridDesc fp;
    fp.type = nvdb_layout::kTypeFp16;
    fp.value = [](int i, int j, int k) { return 0.1f * float(i) + 0.37f * float(j) - 0.05f * float(k * k); };
    const NanoVdbTestGrid g16 = buildNanoVdbTestGrid(fp);
    emit({smokeRecord(g16)});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  return (x >= 0 && y >= 0 && z >= 0) ? fp.value(x, y, z) : 0.f;
              }, 0.5f * g16.quantum + 1e-6f), 0);

    nextFrame();
    NanoVdbTestGridDesc rgba;
    rgba.type = nvdb_layout::kTypeRgba8;
    rgba.colour = [](int i, int j, int k) {
        return FlowUint(10 * i) | (FlowUint(20 * j) << 8) | (FlowUint(30 * k) << 16) | (FlowUint(255 - i) << 24);
    };
    const NanoVdbTestGrid g8 = buildNanoVdbTestGrid(rgba);
    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = 8u;
    r.nanoVdbRgba8s = g8.words.data();
    r.nanoVdbRgba8sCount = g8.words.size();
    r.nanoVdbRgba8sVersion = 1u;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    emit({r});
    cells = readCells();
    const int shifts[4] = {0, 8, 16, 24};
    for (int c = 0; c < 4; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [&](int x, int y, int z, FlowFloat3) {
                      return (x >= 0 && y >= 0 && z >= 0) ? float((rgba.colour(x, y, z) >> shifts[c]) & 0xFFu) / 255.f
                                                          : 0.f;
                  }, 1e-6f), 0) << "channel " << c;
    }
}

TEST_F(EmitterNanoVdbGpuTest, HalfGridSamplesZeroButStillWritesItsVoxels)
{
    NanoVdbTestGridDesc d;
    d.type = nvdb_layout::kTypeHalf;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    r.smoke = 5.f; // the record's target is replaced by the grid's (zero) sample
    emit({r});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0);
    EXPECT_EQ(weightAt(readWeights(), 2, 2, 2), 1.f);
}

TEST_F(EmitterNanoVdbGpuTest, CorruptGridsEmitNothingAndLogOneLineEach)
{
    NanoVdbTestGridDesc d;
    NanoVdbTestGrid tiles = buildNanoVdbTestGrid(d);
    tiles.put<FlowUint>(tiles.root + nvdb_layout::kRootTableSize, 0x40000000u);
    NanoVdbTestGrid child = buildNanoVdbTestGrid(d);
    const nvdb_layout::NodeLayout l = nvdb_layout::nodeLayout(nvdb_layout::kTypeFloat);
    child.put<int64_t>(child.root + l.rootHeaderSize + nvdb_layout::kTileChild, int64_t(1) << 40);
    NanoVdbTestGrid size = buildNanoVdbTestGrid(d);
    size.put<uint64_t>(nvdb_layout::kGridSize, uint64_t(size.words.size()) * 4u + 4u);

    FlowEmitterNanoVdbParams a = smokeRecord(tiles);
    FlowEmitterNanoVdbParams b = smokeRecord(child);
    b.luid = 11u;
    FlowEmitterNanoVdbParams c = smokeRecord(size);
    c.luid = 12u;
    emit({a, b, c});
    emit({a, b, c});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0);
    EXPECT_EQ(gLogLines.size(), 3u);
    for (const std::string& line : gLogLines)
    {
        EXPECT_NE(line.find("EmitterNanoVDB: grid 5 of emitter"), std::string::npos) << line;
    }
}

// A streamed volume with clear-at-start: the version starts (weights zeroed), the one record is
// streamed and completes the version, and once the point emitter stands at the same version the
// clear removes what no batch wrote (here a box emitted before, away from the volume).
TEST_F(EmitterNanoVdbGpuTest, StreamedVolumeCompletesItsVersionAndClearsWhatItDidNotWrite)
{
    emitBoxes({[] {
                  FlowEmitterBoxParams b = temperatureBox({2.f, 2.f, 2.f});
                  b.position = {-5.f, -5.f, -5.f};
                  return b;
              }()},
              false);
    NanoVdbTestGridDesc d;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    r.enableStreaming = 1u;
    r.streamClearAtStart = 1u;
    const FlowEmitterNanoVdbPinsOut out = emit({r}, false, {0u, 0u, 1u, 0u});
    EXPECT_EQ(out.streamingVersion, 1u) << "a new allocation starts a streaming version";
    EXPECT_EQ(out.streamingNanoVdbVersion, 1u) << "the only streaming record was streamed in this run";
    EXPECT_EQ(out.streamingFinishedVersion, 1u) << "the points stand at the same version";
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  return (x >= 0 && y >= 0 && z >= 0) ? d.value(x, y, z) : 0.f;
              }, 0.f), 0);
    EXPECT_EQ(mismatches(cells, 0, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0)
        << "the box's temperature lay where no streamed voxel was written";
}

// Two streamed records whose smoke words each reach the batch size: one per allocation run, so
// the version completes in the second run and the streamed blocks stay allocated until then.
TEST_F(EmitterNanoVdbGpuTest, StreamingBatchesSpreadRecordsOverAllocationRuns)
{
    NanoVdbTestGridDesc d;
    const NanoVdbTestGrid a = buildNanoVdbTestGrid(d);
    NanoVdbTestGridDesc e;
    e.origin[0] = e.origin[1] = e.origin[2] = -8;
    const NanoVdbTestGrid b = buildNanoVdbTestGrid(e);
    FlowEmitterNanoVdbParams ra = smokeRecord(a);
    FlowEmitterNanoVdbParams rb = smokeRecord(b, 2.f);
    rb.luid = 21u;
    for (FlowEmitterNanoVdbParams* r : {&ra, &rb})
    {
        r->enableStreaming = 1u;
        r->streamingBatchSize = 16u;
    }
    const FlowEmitterNanoVdbPinsOut first = emit({ra, rb});
    EXPECT_EQ(first.streamingVersion, 1u);
    EXPECT_EQ(first.streamingNanoVdbVersion, 0u) << "the second record is still to come";
    Cells cells = readCells();
    EXPECT_EQ(cells.at(3, 3, 3).w, d.value(3, 3, 3));
    EXPECT_EQ(cells.at(-3, -3, -3).w, 0.f);

    const FlowEmitterNanoVdbAllocatePinsOut pending = allocate({ra, rb});
    EXPECT_EQ(pending.locationCount, 4u) << "the two leaves' blocks, merged and in the streaming set's copy";

    const FlowEmitterNanoVdbPinsOut second = emit({ra, rb}, false, {first.streamingVersion, 0u, 0u, 0u});
    EXPECT_EQ(second.streamingVersion, 1u);
    EXPECT_EQ(second.streamingNanoVdbVersion, 1u);
    cells = readCells();
    EXPECT_EQ(cells.at(-3, -3, -3).w, 2.f * e.value(5, 5, 5));
}

// A Vec3f grid drives the velocity pass; with swapChannels the density pass samples it instead.
TEST_F(EmitterNanoVdbGpuTest, VelocityGridEmitsInTheVelocityPassOrSwappedIntoTheDensityPass)
{
    NanoVdbTestGridDesc d;
    d.type = nvdb_layout::kTypeVec3f;
    d.vector = [](int i, int j, int k) { return FlowFloat3{float(i), -float(j), 0.5f * float(k)}; };
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    for (bool swap : {false, true})
    {
        nextFrame();
        FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
        r.luid = 31u;
        r.nanoVdbVelocities = g.words.data();
        r.nanoVdbVelocitiesCount = g.words.size();
        r.nanoVdbVelocitiesVersion = 1u;
        r.velocityScale = 2.f;
        r.swapChannels = swap ? 1u : 0u;
        setNanoVdbCoupleRates(&r, 1.0e6f, false);
        emit({r}, !swap);
        Cells cells = readCells();
        for (int c = 0; c < 3; c++)
        {
            EXPECT_EQ(mismatches(cells, c, [&](int x, int y, int z, FlowFloat3) {
                          const FlowFloat3 v = d.vector(x, y, z);
                          return (x >= 0 && y >= 0 && z >= 0) ? 2.f * (&v.x)[c] : 0.f;
                      }, 0.f), 0) << "channel " << c << (swap ? " swapped" : "");
        }
        EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0)
            << "divergence has no grid and keeps its value";
    }
}
