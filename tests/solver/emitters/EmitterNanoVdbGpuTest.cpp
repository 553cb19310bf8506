// The NanoVDB allocate and emit operators on the software device, against hand-built grids: the
// sampled values at voxel centres are compared with what the grid stores there.
#include "tests/support/solver/EmitterNanoVdbGpuFixture.h"

#include <algorithm>
#include <cmath>

using nanovdb_gpu_test::gLogLines;

// Grid index = world - 0.5: the box is [0.5, 8.5]^3, so the voxels at x, y or z = 0 sit on its
// face; every other positive voxel is strictly inside. Its centre lies on the corner that leaf
// slots x - 1 and x share on each axis, and it samples the mean of those eight slots.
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
                  if (x <= 0 || y <= 0 || z <= 0)
                  {
                      return 0.f;
                  }
                  float sum = 0.f;
                  for (int c = 0; c < 8; c++)
                  {
                      sum += d.value(x - (c & 1), y - ((c >> 1) & 1), z - ((c >> 2) & 1));
                  }
                  return 3.f * sum / 8.f;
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

// The kernels place every sample through the stored inverse map alone; a grid whose inverse is
// not finite or does not undo its forward map is refused with its reason, and no cell gets a
// value from it (a NaN inverse used to turn every sample into NaN).
TEST_F(EmitterNanoVdbGpuTest, GridsWhoseMapsDoNotInvertAreRefused)
{
    using namespace nvdb_layout;
    struct Case
    {
        const char* what;
        FlowUint64 offset; // first float of the map to damage
        float value;
        const char* reason;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"a NaN in the inverse", kMapInvMatF + 16u, nan, "index-to-world map is not finite"},
        {"an infinite forward element", kMapMatF, INFINITY, "index-to-world map is not finite"},
        {"a NaN translation", kMapVecF + 8u, nan, "index-to-world map is not finite"},
        {"an inverse of another scale", kMapInvMatF, 2.f, "inverse map does not invert its forward map"},
        {"an inverse with a shear the forward map lacks", kMapInvMatF + 4u, 0.5f,
         "inverse map does not invert its forward map"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        nextFrame();
        gLogLines.clear();
        NanoVdbTestGridDesc d;
        NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
        g.put<float>(c.offset, c.value);
        FlowEmitterNanoVdbParams r = smokeRecord(g);
        // A fault is reported once per grid (words, count and version): each case's is new.
        r.luid = 100u + FlowUint64(&c - cases);
        r.nanoVdbSmokesVersion = r.luid;
        emit({r});
        Cells cells = readCells();
        int nonFinite = 0;
        forEachVoxel([&](int x, int y, int z, FlowFloat3) {
            const FlowFloat4 v = cells.at(x, y, z);
            nonFinite += std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w) ? 0 : 1;
        });
        EXPECT_EQ(nonFinite, 0);
        EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0);
        EXPECT_EQ(gLogLines.size(), 1u);
        for (const std::string& line : gLogLines)
        {
            EXPECT_NE(line.find(std::string("ignored (") + c.reason + ")"), std::string::npos) << line;
        }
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

namespace
{
// Trilinear sample of a grid's leaf values at index position f (outside the leaf: background),
// as the emitter samples its distance grid.
float trilinearAt(const NanoVdbTestGridDesc& d, FlowFloat3 f)
{
    const float at[3] = {f.x - 0.5f, f.y - 0.5f, f.z - 0.5f};
    float sum = 0.f;
    for (int k = 0; k < 8; k++)
    {
        float weight = 1.f;
        int ijk[3];
        for (int a = 0; a < 3; a++)
        {
            const float lo = std::floor(at[a]);
            const int o = (k >> a) & 1;
            ijk[a] = int(lo) + o;
            weight *= o != 0 ? at[a] - lo : 1.f - (at[a] - lo);
        }
        const bool inLeaf = ijk[0] >= d.origin[0] && ijk[0] < d.origin[0] + 8 && ijk[1] >= d.origin[1] &&
                            ijk[1] < d.origin[1] + 8 && ijk[2] >= d.origin[2] && ijk[2] < d.origin[2] + 8;
        sum += weight * (inLeaf ? d.value(ijk[0] - d.origin[0], ijk[1] - d.origin[1], ijk[2] - d.origin[2])
                                : d.background);
    }
    return sum;
}

void setGrid(const FlowUint** words, FlowUint64* count, FlowUint64* version, const NanoVdbTestGrid& g)
{
    *words = g.words.data();
    *count = g.words.size();
    *version = 1u;
}
} // namespace

// Every grid of the density pass at once, against a CPU sample: each channel's own grid and
// scale, a couple-rate grid for one channel, and a distance grid, offset a quarter voxel, whose
// trilinear sample (background past the leaf) must lie in the band for the voxel to take any.
TEST_F(EmitterNanoVdbGpuTest, EveryDensityGridIsSampledAndTheDistanceBandGatesTheRates)
{
    NanoVdbTestGridDesc channel[4];
    for (int c = 0; c < 4; c++)
    {
        channel[c].value = [c](int i, int j, int k) { return float(c + 1) * (1.f + i) - 0.5f * float(j) + float(k * c); };
    }
    NanoVdbTestGridDesc rate;
    rate.value = [](int i, int j, int k) { return 0.5f * float((i + j + k) % 3); };
    NanoVdbTestGridDesc distance;
    distance.value = [](int i, int, int) { return 0.1f * float(i - 4); };
    for (float& t : distance.translation)
    {
        t = 0.25f;
    }
    NanoVdbTestGrid g[4];
    for (int c = 0; c < 4; c++)
    {
        g[c] = buildNanoVdbTestGrid(channel[c]);
    }
    const NanoVdbTestGrid rateGrid = buildNanoVdbTestGrid(rate);
    const NanoVdbTestGrid distanceGrid = buildNanoVdbTestGrid(distance);

    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = 41u;
    setGrid(&r.nanoVdbTemperatures, &r.nanoVdbTemperaturesCount, &r.nanoVdbTemperaturesVersion, g[0]);
    setGrid(&r.nanoVdbFuels, &r.nanoVdbFuelsCount, &r.nanoVdbFuelsVersion, g[1]);
    setGrid(&r.nanoVdbBurns, &r.nanoVdbBurnsCount, &r.nanoVdbBurnsVersion, g[2]);
    setGrid(&r.nanoVdbSmokes, &r.nanoVdbSmokesCount, &r.nanoVdbSmokesVersion, g[3]);
    setGrid(&r.nanoVdbCoupleRateFuels, &r.nanoVdbCoupleRateFuelsCount, &r.nanoVdbCoupleRateFuelsVersion, rateGrid);
    setGrid(&r.nanoVdbDistances, &r.nanoVdbDistancesCount, &r.nanoVdbDistancesVersion, distanceGrid);
    r.temperatureScale = 2.f;
    r.burnScale = -1.f;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    emit({r});
    Cells cells = readCells();

    // Voxel centres sit at index x + 0.5 - translation in each grid; the emitter's half time step
    // (0.5) scales the couple rates before they are clamped to 1.
    const float scales[4] = {2.f, 1.f, -1.f, 1.f};
    int inBand = 0;
    for (int c = 0; c < 4; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [&](int x, int y, int z, FlowFloat3) {
                      if (x < 0 || y < 0 || z < 0)
                      {
                          return 0.f;
                      }
                      const float d = trilinearAt(distance, {x + 0.25f, y + 0.25f, z + 0.25f});
                      if (d < r.minDistance || d > r.maxDistance)
                      {
                          return 0.f;
                      }
                      inBand += c == 0 ? 1 : 0;
                      const float rateOf = c == 1 ? std::min(0.5f * rate.value(x, y, z), 1.f) : 1.f;
                      return rateOf * scales[c] * channel[c].value(x, y, z);
                  }, 1e-3f), 0) << "channel " << c;
    }
    EXPECT_GT(inBand, 0);
    EXPECT_LT(inBand, 8 * 8 * 8) << "the band leaves some voxels out";
}

// The velocity pass's scalar grids: a couple rate for the velocity, a divergence and its rate.
TEST_F(EmitterNanoVdbGpuTest, VelocityPassSamplesItsRateAndDivergenceGrids)
{
    NanoVdbTestGridDesc velocityRate;
    velocityRate.value = [](int i, int, int) { return i % 2 == 0 ? 0.5f : 4.f; };
    NanoVdbTestGridDesc divergence;
    divergence.value = [](int i, int j, int k) { return float(i) - 2.f * float(j) + 0.25f * float(k); };
    NanoVdbTestGridDesc divergenceRate;
    divergenceRate.value = [](int, int j, int) { return 0.25f * float(j % 4); };
    NanoVdbTestGridDesc vector;
    vector.type = nvdb_layout::kTypeVec3f;
    vector.vector = [](int i, int j, int k) { return FlowFloat3{float(j), float(k), -float(i)}; };
    const NanoVdbTestGrid rateGrid = buildNanoVdbTestGrid(velocityRate);
    const NanoVdbTestGrid divergenceGrid = buildNanoVdbTestGrid(divergence);
    const NanoVdbTestGrid divergenceRateGrid = buildNanoVdbTestGrid(divergenceRate);
    const NanoVdbTestGrid vectorGrid = buildNanoVdbTestGrid(vector);

    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = 42u;
    setGrid(&r.nanoVdbVelocities, &r.nanoVdbVelocitiesCount, &r.nanoVdbVelocitiesVersion, vectorGrid);
    setGrid(&r.nanoVdbCoupleRateVelocities, &r.nanoVdbCoupleRateVelocitiesCount,
            &r.nanoVdbCoupleRateVelocitiesVersion, rateGrid);
    setGrid(&r.nanoVdbDivergences, &r.nanoVdbDivergencesCount, &r.nanoVdbDivergencesVersion, divergenceGrid);
    setGrid(&r.nanoVdbCoupleRateDivergences, &r.nanoVdbCoupleRateDivergencesCount,
            &r.nanoVdbCoupleRateDivergencesVersion, divergenceRateGrid);
    r.divergenceScale = 3.f;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    emit({r}, true);
    Cells cells = readCells();
    for (int c = 0; c < 4; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [&](int x, int y, int z, FlowFloat3) {
                      if (x < 0 || y < 0 || z < 0)
                      {
                          return 0.f;
                      }
                      if (c == 3)
                      {
                          return std::min(0.5f * divergenceRate.value(x, y, z), 1.f) * 3.f * divergence.value(x, y, z);
                      }
                      const FlowFloat3 v = vector.vector(x, y, z);
                      return std::min(0.5f * velocityRate.value(x, y, z), 1.f) * (&v.x)[c];
                  }, 1e-4f), 0) << "channel " << c;
    }
}
