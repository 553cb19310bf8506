// Texture emission on the software device: cell grids in both orders, the distance band over
// arrays at odd offsets, constants without a grid, uploads only of changed arrays (and arrays
// kept when nothing changed), instance ageing, and the allocation box.
#include "tests/support/solver/EmitterGpuFixture.h"

#include <algorithm>
#include <cmath>

namespace
{
// Checks texture emission against a CPU model of the same lookup. Grid turns cell coordinates into
// array indices, cellOf and trilinear find the cell or the distance for a world position, and
// twoSweeps turns goal and rate into the value expected after one call. The fixture passes records
// to the operator and counts its conversion passes, which show what was uploaded. Uploaded arrays
// outlive a call, so the tests on versions and ageing depend on the order of their calls.
struct Grid
{
    FlowUint w, h, d;
    bool columnMajor;
    // Row-major order runs fastest along x, column-major along z. In a 2 x 3 x 4 grid, cell (1, 0,
    // 0) is index 1 in row-major order and (1 * 3 + 0) * 4 + 0 = 12 in column-major order.
    FlowUint index(FlowUint x, FlowUint y, FlowUint z) const
    {
        return columnMajor ? (x * h + y) * d + z : (z * h + y) * w + x;
    }
};

// The density record over the whole field: box of half size 8 at the origin.
FlowEmitterTextureParams fieldBox(FlowUint64 luid)
{
    FlowEmitterTextureParams r = FlowEmitterTextureParams_default;
    r.luid = luid;
    r.halfSize = {8.f, 8.f, 8.f};
    r.coupleRateTemperature = 1.f;
    r.coupleRateFuel = 0.f;
    r.temperature = 0.5f;
    return r;
}

// Two sweeps of half the step from 0 toward goal at this rate (deltaTime 1).
float twoSweeps(float goal, float rate)
{
    const float k = std::clamp(0.5f * rate, 0.f, 1.f);
    const float v1 = k * goal;
    // The second sweep closes the same share of the remaining gap: rate 1 gives k = 0.5 and 0.75
    // of the goal, rate 0.5 gives k = 0.25 and 0.4375 of it.
    return v1 + k * (goal - v1);
}

FlowUint cellOf(float p, FlowUint n)
{
    // Valid for p in [-8, 8) only: with n = 4, p = 3.5 gives 11.5 / 16 * 4 = 2.875 and cell 2,
    // while p = 8 would give 4, one past the last cell.
    return FlowUint(std::floor((p + 8.f) / 16.f * float(n)));
}

// CPU trilinear distance as the kernel evaluates it.
float trilinear(const std::vector<float>& dist, const Grid& g, FlowFloat3 p)
{
    // Subtracting a half puts the samples at cell centres: with two cells, p = -4 lies on the
    // centre of cell 0 and gives 0.
    const float f[3] = {(p.x + 8.f) / 16.f * g.w - 0.5f, (p.y + 8.f) / 16.f * g.h - 0.5f,
                        (p.z + 8.f) / 16.f * g.d - 0.5f};
    const FlowUint n[3] = {g.w, g.h, g.d};
    float sum = 0.f;
    for (int k = 0; k < 8; k++)
    {
        float w = 1.f;
        FlowUint c[3];
        for (int a = 0; a < 3; a++)
        {
            const float c0 = std::floor(f[a]);
            // Bits 0, 1 and 2 of k pick the lower or upper neighbour in x, y and z, so the eight
            // passes visit each corner once.
            const int o = (k >> a) & 1;
            const float w1 = f[a] - c0;
            w *= o ? w1 : 1.f - w1;
            // Beyond the outermost centres both neighbours clamp to the edge cell: p = -8 gives
            // -0.5, the neighbours -1 and 0 both become 0, and the distance stays constant there.
            c[a] = FlowUint(std::clamp(int(c0) + o, 0, int(n[a]) - 1));
        }
        // A distance array shorter than the grid repeats its last element for the remaining cells.
        const FlowUint idx = std::min<FlowUint>(g.index(c[0], c[1], c[2]), FlowUint(dist.size()) - 1u);
        sum += w * dist[idx];
    }
    return sum;
}
} // namespace

// Adds the texture operator to the shared emitter fixture: each emitTextures call is one execution
// of the operator, and its records go to either the velocity or the density list.
class EmitterTextureGpuTest : public EmitterGpuTest
{
protected:
    void emitTextures(const std::vector<FlowEmitterTextureParams>& records, bool velocity)
    {
        // The operator takes pointers, and these point into the caller's records, which stay alive
        // through the execute call below.
        std::vector<const FlowEmitterTextureParams*> list;
        for (const auto& r : records)
        {
            list.push_back(&r);
        }
        FlowEmitterTexturePinsIn in{};
        // twoSweeps assumes this step of 1; another value would change the share closed by each
        // sweep.
        in.deltaTime = 1.f;
        (velocity ? in.velocityParams : in.densityParams) = list.data();
        (velocity ? in.velocityParamCount : in.densityParamCount) = list.size();
        in.value = value;
        execute<FlowEmitterTexturePinsIn, FlowEmitterTexturePinsOut>(FlowOp_EmitterTexture_getOpInterface(), in);
    }

    // Each uploaded array shows up as one conversion pass. Tests that emit more than once clear
    // passes first, so that earlier uploads are not counted.
    std::size_t conversions() { return takePasses("CopyFP32toFP16CS").size(); }
};

TEST_F(EmitterTextureGpuTest, CellGridsSetTargetsAndRatesInBothOrders)
{
    for (bool columnMajor : {false, true})
    {
        SCOPED_TRACE(columnMajor ? "column-major" : "row-major");
        newFrame();
        // Three different dimensions make a swapped axis or a wrong order land in another cell,
        // and so on another temperature.
        const Grid g{2u, 3u, 4u, columnMajor};
        std::vector<float> temps(24), rates(24);
        for (FlowUint i = 0; i < 24u; i++)
        {
            temps[i] = 0.25f * float(i);
            rates[i] = (i % 3u == 0u) ? 0.5f : 1.f;
        }
        FlowEmitterTextureParams r = fieldBox(1u);
        r.textureWidth = g.w;
        r.textureHeight = g.h;
        r.textureDepth = g.d;
        r.textureIsColumnMajor = columnMajor ? 1u : 0u;
        r.textureTemperatures = temps.data();
        r.textureTemperaturesCount = temps.size();
        r.textureTemperaturesVersion = 1u;
        r.textureCoupleRateTemperatures = rates.data();
        // Cell 21 shows the cut: its array entry is 0.5, but it lies past the count of 20, so rate
        // 1 from fieldBox is expected.
        r.textureCoupleRateTemperaturesCount = 20u; // the last cells fall back to the constant rate
        r.textureCoupleRateTemperaturesVersion = 1u;
        emitTextures({r}, false);
        Cells cells = readCells();
        EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                      const FlowUint i = g.index(cellOf(p.x, g.w), cellOf(p.y, g.h), cellOf(p.z, g.d));
                      // Cell 3, for example, has goal 0.75 and rate 0.5, which gives 0.4375 * 0.75
                      // = 0.328125.
                      return twoSweeps(temps[i], i < 20u ? rates[i] : 1.f);
                  }),
                  0);
        EXPECT_EQ(mismatches(cells, 1, [](int, int, int, FlowFloat3) { return 0.f; }), 0) << "fuel rate 0";
    }
}

TEST_F(EmitterTextureGpuTest, VelocitiesAfterAnOddLengthDistanceArrayAndTheBand)
{
    // Three distances put the velocities at float 3: both ranges convert up to their last half.
    const Grid g{2u, 2u, 2u, false};
    // The grid has eight cells, so cells 3 to 7 all take the last distance, 2.
    std::vector<float> dist = {-1.f, 0.f, 2.f};
    std::vector<FlowFloat3> vel(8);
    for (FlowUint i = 0; i < 8u; i++)
    {
        // Each axis gets its own sequence, so mixed-up components are noticed: cell 3 holds (3,
        // -1.5, 1).
        vel[i] = {float(i), -0.5f * float(i), 4.f - float(i)};
    }
    FlowEmitterTextureParams r = fieldBox(2u);
    r.velocityIsWorldSpace = 1u;
    r.textureWidth = r.textureHeight = r.textureDepth = 2u;
    r.textureDistances = dist.data();
    r.textureDistancesCount = dist.size();
    r.textureDistancesVersion = 1u;
    r.textureVelocities = vel.data();
    r.textureVelocitiesCount = vel.size();
    r.textureVelocitiesVersion = 1u;
    r.coupleRateVelocity = 1.f;
    r.minDistance = -0.5f;
    r.maxDistance = 0.75f;
    emitTextures({r}, true);
    EXPECT_EQ(conversions(), 2u) << "one conversion per non-empty array";
    Cells cells = readCells();
    for (int axis = 0; axis < 3; axis++)
    {
        SCOPED_TRACE(axis);
        EXPECT_EQ(mismatches(cells, axis, [&](int, int, int, FlowFloat3 p) {
                      const float d = trilinear(dist, g, p);
                      // Both ends of the band belong to it: a distance equal to minDistance or
                      // maxDistance still emits.
                      if (d < r.minDistance || d > r.maxDistance)
                      {
                          return 0.f;
                      }
                      // The distance is interpolated between cells, but the velocity comes
                      // unblended from the cell that contains the point.
                      const FlowFloat3 v = vel[g.index(cellOf(p.x, 2u), cellOf(p.y, 2u), cellOf(p.z, 2u))];
                      return twoSweeps((&v.x)[axis], 1.f);
                  }, 2e-3f),
                  0);
    }
}

TEST_F(EmitterTextureGpuTest, WithoutAGridTheConstantsApplyInsideTheBox)
{
    FlowEmitterTextureParams r = fieldBox(3u);
    r.halfSize = {3.f, 5.f, 8.f};
    r.position = {1.f, 0.f, 0.f};
    // The constant temperature 0.5 from fieldBox times this scale gives the goal of 1 expected
    // below.
    r.temperatureScale = 2.f;
    std::vector<float> dist = {10.f}; // no distance test without a grid
    r.textureDistances = dist.data();
    r.textureDistancesCount = 1u;
    r.textureDistancesVersion = 1u;
    emitTextures({r}, false);
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                  // The half sizes differ per axis and the centre is shifted, so the covered x
                  // range is -2 to 4.
                  const bool inside = std::fabs(p.x - 1.f) < 3.f && std::fabs(p.y) < 5.f && std::fabs(p.z) < 8.f;
                  return inside ? twoSweeps(1.f, 1.f) : 0.f;
              }),
              0);
}

TEST_F(EmitterTextureGpuTest, OnlyChangedArraysUploadAndUnchangedOnesAreKept)
{
    std::vector<float> temps(8, 1.5f), fuels(8, 0.75f);
    FlowEmitterTextureParams r = fieldBox(4u);
    r.textureWidth = r.textureHeight = r.textureDepth = 2u;
    r.coupleRateFuel = 1.f;
    r.textureTemperatures = temps.data();
    r.textureTemperaturesCount = 8u;
    r.textureTemperaturesVersion = 1u;
    r.textureFuels = fuels.data();
    r.textureFuelsCount = 8u;
    r.textureFuelsVersion = 1u;
    struct Step
    {
        const char* name;
        FlowUint64 fuelVersion;
        std::size_t conversions;
    };
    // The steps share one luid and build on each other: what a step has to upload depends on the
    // versions left by the step before it.
    const Step steps[] = {{"first upload", 1u, 2u},
                          {"nothing changed", 1u, 0u},
                          {"fuel version changed", 2u, 1u},
                          {"version 0 uploads every call", 0u, 1u},
                          {"version 0 again", 0u, 1u}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        newFrame();
        r.textureFuelsVersion = s.fuelVersion;
        // The contents follow the version: version 1 gives 0.5, version 2 gives 0.75 and version 0
        // gives 0.25, so a stale fuel array would show in the cells. Assigning the same eight
        // elements does not reallocate, so the pointer in the record stays valid.
        fuels.assign(8, 0.25f * float(s.fuelVersion + 1u));
        passes.clear();
        emitTextures({r}, false);
        EXPECT_EQ(conversions(), s.conversions);
        Cells cells = readCells();
        // Temperatures are converted in the first step only, so in later steps this holds only if
        // the uploaded array was kept.
        EXPECT_EQ(mismatches(cells, 0, [](int, int, int, FlowFloat3) { return twoSweeps(1.5f, 1.f); }), 0);
        EXPECT_EQ(mismatches(cells, 1, [&](int, int, int, FlowFloat3) { return twoSweeps(fuels[0], 1.f); }), 0);
    }
    // A changed count re-uploads every array.
    newFrame();
    temps.resize(9, 1.5f);
    r.textureTemperatures = temps.data(); // the resize may have moved the array
    // The temperature version is still 1, so only the new count can cause this array to be
    // uploaded again.
    r.textureTemperaturesCount = 9u;
    r.textureFuelsVersion = 5u;
    passes.clear();
    emitTextures({r}, false);
    EXPECT_EQ(conversions(), 2u);
}

TEST_F(EmitterTextureGpuTest, AnUnusedEmitterIsReleasedAfterSeventeenCalls)
{
    std::vector<float> temps(8, 1.f);
    FlowEmitterTextureParams r = fieldBox(5u);
    r.textureWidth = r.textureHeight = r.textureDepth = 2u;
    r.textureTemperatures = temps.data();
    r.textureTemperaturesCount = 8u;
    r.textureTemperaturesVersion = 1u;
    // The two gaps lie on either side of the limit: after 16 unused calls the instance is still
    // there, after 17 it is gone.
    for (int unused : {16, 17})
    {
        SCOPED_TRACE(unused);
        // Each round has its own luid, 116 or 117, so the second does not find the instance of the
        // first.
        r.luid = 100u + FlowUint64(unused);
        emitTextures({r}, false);
        passes.clear();
        for (int i = 0; i < unused; i++)
        {
            // A call with an empty list still counts towards the age of unused instances.
            emitTextures({}, false);
        }
        emitTextures({r}, false);
        // The array and its version are unchanged, so a conversion here means that the instance
        // had to be built anew.
        EXPECT_EQ(conversions(), unused == 16 ? 0u : 1u) << "a released instance uploads afresh";
    }
}

TEST_F(EmitterTextureGpuTest, EmptyListsDispatchNothing)
{
    passes.clear();
    emitTextures({}, false);
    emitTextures({}, true);
    EXPECT_TRUE(passes.empty());
}

TEST_F(EmitterTextureGpuTest, AllocationCoversTheScaledBox)
{
    FlowEmitterTextureParams r = fieldBox(6u);
    r.halfSize = {4.f, 4.f, 4.f};
    // The half size 4 doubles to 8 around x = 8, which gives the range from 0 to 16.
    r.allocationScale = 2.f;
    r.position = {8.f, 0.f, 0.f};
    FlowEmitterTextureParams off = r;
    // A scale of 0 makes this second record add no locations; the count below comes from the first
    // record alone.
    off.allocationScale = 0.f;
    const FlowEmitterTextureParams* list[] = {&r, &off};
    FlowEmitterTextureAllocatePinsIn in{};
    in.contextInterface = &recorder;
    in.context = ctx;
    in.sparseParams = params(sparse);
    in.params = list;
    in.paramCount = 2u;
    FlowEmitterTextureAllocatePinsOut out{};
    FlowOpInterface* table = FlowOp_EmitterTextureAllocate_getOpInterface();
    FlowOp* op = opFor(table);
    table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    // World x in [0, 16), y and z in [-8, 8): blocks of 8 from (0, -1, -1) to (1, 0, 0).
    ASSERT_EQ(out.locationCount, 8u);
    // The first location is the lowest corner of the block range and the eighth the highest, so
    // these checks also fix the order of the list.
    EXPECT_EQ(out.locations[0].x, 0);
    EXPECT_EQ(out.locations[0].y, -1);
    EXPECT_EQ(out.locations[7].x, 1);
    EXPECT_EQ(out.locations[7].z, 0);
}
