// Vorticity confinement on the device against a CPU evaluation of its two passes, the cases in
// which the operator hands its input on untouched, and the per-block centroid trace.
#include "VorticityGpuFixture.h"

#include "solver/ops/VorticityInternal.h"

using namespace vorticitytest;

namespace
{
// Four blocks of 8^3 in a 2 x 2 x 1 square: 16 x 16 x 8 voxels.
const std::vector<FlowInt4> kSquare = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};

// A vortex about the z axis through (8, 8): counter-clockwise, fading with the radius, with a
// small vertical component so that every curl component is present.
Vec4 vortex(const Voxel& v)
{
    // The half moves to the cell centre, so the axis runs between cells: index 7 gives -0.5 and 8
    // gives 0.5, and no voxel has radius zero.
    const float x = float(v.vidx[0]) + 0.5f - 8.f;
    const float y = float(v.vidx[1]) + 0.5f - 8.f;
    const float z = float(v.vidx[2]) + 0.5f - 4.f;
    const float g = std::exp(-(x * x + y * y) / 16.f);
    // The fourth channel is the one that densityMask weights, so it has to be non-zero for that
    // mask to show.
    return {-y * g, x * g, 0.1f * x * z * g, 0.25f * g};
}

Vec4 smokeAndHeat(const Voxel& v)
{
    const float x = float(v.vidx[0]) / 16.f;
    const float y = float(v.vidx[1]) / 16.f;
    // The channels follow different patterns, so a mask applied to the wrong channel changes the
    // result. Index (8, 8) gives 0.5, 0.25, 0.0625 and 0.5.
    return {x, 0.5f * y, 0.25f * x * y, 1.f - x};
}

struct LayerRecord
{
    // The last four fields weight the density channels 0 to 3 in this order.
    float forceScale, logScale, logMask, linearMask, constantMask, densityMask, temperature, fuel, burn, smoke;
};

LayerRecord pack(const FlowVorticityParams& p, float dt, bool active)
{
    // An inactive layer gets a force scale of 0, which makes the weight 0 and returns the velocity
    // as it was. The time step is folded into the scale here, so reference() does not need it.
    return {active ? p.forceScale * dt : 0.f, std::max(p.velocityLogScale, 0.f), p.velocityMask, p.velocityLinearMask,
            p.constantMask, p.densityMask, p.temperatureMask, p.fuelMask, p.burnMask, p.smokeMask};
}
} // namespace

class VorticityConfinement : public VorticityGpuTest
{
protected:
    // Both passes on the CPU: curl and low-pass (zero outside the blocks, as the cleared aprons
    // give), then the masked push along the normalised gradient of the curl's magnitude.
    std::vector<Vec4> reference(const CpuField& vel, const CpuField& den, const std::vector<LayerRecord>& layers,
                                Vec4 gate) const
    {
        // The key set of the velocity field decides which cells exist; a block missing from the
        // grid has no keys.
        auto inside = [&](const std::array<int, 3>& v, int layer, int dx, int dy, int dz) {
            return vel.values.count({v[0] + dx, v[1] + dy, v[2] + dz, layer}) != 0u;
        };
        auto curlAt = [&](const std::array<int, 3>& v, int layer, int dx, int dy, int dz) -> Vec4 {
            // A cell outside the blocks has zero curl even where its neighbours inside would give
            // a non-zero difference.
            if (!inside(v, layer, dx, dy, dz))
                return {0.f, 0.f, 0.f, 0.f};
            const std::array<int, 3> c = {v[0] + dx, v[1] + dy, v[2] + dz};
            auto n = [&](int x, int y, int z) { return vel.at(c, layer, x, y, z); };
            // The differences are not divided by the spacing of two cells, so this is twice the
            // curl: the rotation (-y, x) has curl 2 and gives 4 here. The fourth channel carries
            // the magnitude for the gradient below.
            const Vec3 r = {n(0, 1, 0)[2] - n(0, -1, 0)[2] - n(0, 0, 1)[1] + n(0, 0, -1)[1],
                            n(0, 0, 1)[0] - n(0, 0, -1)[0] - n(1, 0, 0)[2] + n(-1, 0, 0)[2],
                            n(1, 0, 0)[1] - n(-1, 0, 0)[1] - n(0, 1, 0)[0] + n(0, -1, 0)[0]};
            return {r[0], r[1], r[2], length(r)};
        };
        auto lowpassAt = [&](const std::array<int, 3>& v, int layer, int dx, int dy, int dz) -> Vec4 {
            if (!inside(v, layer, dx, dy, dz))
                return {0.f, 0.f, 0.f, 0.f};
            const std::array<int, 3> c = {v[0] + dx, v[1] + dy, v[2] + dz};
            Vec4 sum{0.f, 0.f, 0.f, 0.f};
            const int offsets[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
            for (const auto& o : offsets)
            {
                const Vec4 s = vel.at(c, layer, o[0], o[1], o[2]);
                for (int k = 0; k < 4; k++)
                    sum[k] += s[k];
            }
            // The divisor stays 7 when neighbours are missing, so the average drops at the grid's
            // border: a uniform flow keeps 4/7 of its value in a corner voxel.
            for (float& s : sum)
                s /= 7.f;
            return sum;
        };
        std::vector<Vec4> out;
        for (std::size_t i = 0; i < voxels.size(); i++)
        {
            const Voxel& vox = voxels[i];
            const LayerRecord& L = layers[std::size_t(vox.layer)];
            const int l = vox.layer;
            // n points towards stronger rotation, which for a vortex is towards its core.
            Vec3 n = {curlAt(vox.vidx, l, 1, 0, 0)[3] - curlAt(vox.vidx, l, -1, 0, 0)[3],
                      curlAt(vox.vidx, l, 0, 1, 0)[3] - curlAt(vox.vidx, l, 0, -1, 0)[3],
                      curlAt(vox.vidx, l, 0, 0, 1)[3] - curlAt(vox.vidx, l, 0, 0, -1)[3]};
            // Without a gradient n stays zero and there is no push; normalising it would divide by
            // zero.
            if (length(n) > 0.f)
                n = normalize(n);
            // For a counter-clockwise vortex the curl points along +z and n inwards, so their
            // cross product points along the flow.
            const Vec3 impulse = cross(n, xyz(curlAt(vox.vidx, l, 0, 0, 0)));
            float speed = 0.f, speedLog = 0.f;
            // With both speed masks at zero the two speeds are multiplied by zero below, so
            // leaving them at 0 does not change the weight.
            if (L.logMask != 0.f || L.linearMask != 0.f)
            {
                Vec4 vl{0.f, 0.f, 0.f, 0.f};
                const int offsets[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
                for (const auto& o : offsets)
                {
                    // The low-passed field is averaged a second time over the same seven points,
                    // so the speed depends on velocities up to two cells away.
                    const Vec4 s = lowpassAt(vox.vidx, l, o[0], o[1], o[2]);
                    for (int k = 0; k < 4; k++)
                        vl[k] += s[k] / 7.f;
                }
                // This is the length of the averaged vector, not the average of lengths, so
                // opposing velocities cancel.
                speed = length(xyz(vl));
                // With a log scale of 1, a speed of 3 gives log2(4) = 2. A scale of 0 gives 0 at
                // any speed.
                speedLog = speed > 0.f ? std::log2(L.logScale * speed + 1.f) : 0.f;
            }
            const Vec4 v = vel.at(vox.vidx, l);
            const Vec4 d = den.at(vox.vidx, l);
            // The clamp applies to the sum, so a negative mask can offset a positive one but
            // cannot turn the push around.
            float weight = L.forceScale * std::max(0.f, L.logMask * speedLog + L.linearMask * speed + L.densityMask * v[3] +
                                                            L.constantMask + L.temperature * d[0] + L.fuel * d[1] +
                                                            L.burn * d[2] + L.smoke * d[3]);
            // The gate reads the voxel's own unfiltered speed, unlike the masks, which use the
            // low-passed one.
            weight *= fieldGate(length(xyz(v)), d[0], d[3], gate);
            const Vec3 r = add(xyz(v), mul(impulse, weight));
            // The push changes the three velocity components; the fourth channel passes through.
            out.push_back({r[0], r[1], r[2], v[3]});
        }
        return out;
    }
};

struct ConfinementCase
{
    const char* name;
    // Applied on top of the defaults, after the test has set the force scale to 2.
    std::function<void(FlowVorticityParams&)> edit;
    bool setGate;
    FlowVorticityGate gate;
};

TEST_F(VorticityConfinement, MatchesTheCpuEvaluationForEachMask)
{
    // Setting velocityMask to 0 switches off the default log-speed term, so the mask a case names
    // acts on its own. The gated cases add a constant mask, so there is also a push where the
    // speed is low.
    const std::vector<ConfinementCase> cases = {
        {"defaults (log-speed mask)", [](FlowVorticityParams&) {}, false, {}},
        {"negative log scale acts as zero", [](FlowVorticityParams& p) { p.velocityLogScale = -2.f; p.constantMask = 0.5f; }, false, {}},
        {"linear speed", [](FlowVorticityParams& p) { p.velocityMask = 0.f; p.velocityLinearMask = 2.f; }, false, {}},
        {"constant only, low-pass unread", [](FlowVorticityParams& p) { p.velocityMask = 0.f; p.constantMask = 1.5f; }, false, {}},
        {"expansion channel", [](FlowVorticityParams& p) { p.velocityMask = 0.f; p.densityMask = 3.f; }, false, {}},
        {"density channels",
         [](FlowVorticityParams& p) {
             p.velocityMask = 0.f;
             p.temperatureMask = 1.f;
             p.fuelMask = 2.f;
             p.burnMask = 4.f;
             p.smokeMask = 0.5f;
         },
         false,
         {}},
        {"negative mask sum clamps to zero", [](FlowVorticityParams& p) { p.velocityMask = 0.f; p.constantMask = -1.f; }, false, {}},
        {"hot gate", [](FlowVorticityParams& p) { p.constantMask = 1.f; }, true, {1.f, 0.5f, 0.1f, 1.f}},
        {"mode 2.6 reads as fast, zero feather", [](FlowVorticityParams& p) { p.constantMask = 1.f; }, true, {2.6f, 0.3f, 0.f, 1.f}},
        {"mode 7 acts everywhere", [](FlowVorticityParams& p) { p.constantMask = 1.f; }, true, {7.f, 5.f, 0.1f, 1.f}},
        {"sparse gate", [](FlowVorticityParams& p) { p.constantMask = 1.f; }, true, {6.f, 0.5f, 0.2f, 1.f}},
    };
    setUpGrid(kSquare);
    const float dt = 0.5f;
    for (const ConfinementCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowVorticityParams p = FlowVorticityParams_default;
        p.forceScale = 2.f;
        c.edit(p);
        // Set for each case, with null where there is no gate, so the gate of an earlier case does
        // not carry over.
        FlowContextWgpu_setVorticityGate(ctx, c.setGate ? &c.gate : nullptr);
        FlowTextureTransient* velocity = field(vortex);
        FlowTextureTransient* density = field(smokeAndHeat);
        const FlowVorticityPinsOut out = execute({p}, velocity, density, dt);
        // If the operator had handed its input on, the comparison below would be testing the wrong
        // path.
        ASSERT_NE(out.velocity.textureTransient, velocity);
        // Without a gate the reference uses mode 0, for which fieldGate() returns 1.
        const Vec4 gate = c.setGate ? Vec4{c.gate.gateMode, c.gate.gateThreshold, c.gate.gateFeather, c.gate.gateScale}
                                    : Vec4{0.f, 0.f, 0.f, 1.f};
        const auto want = reference(cpuField(sample(vortex)), cpuField(sample(smokeAndHeat)), {pack(p, dt, true)}, gate);
        expectNear(gather(out.velocity.textureTransient), want, 2e-4f);
    }
}

TEST_F(VorticityConfinement, LeavesUniformFlowAndStrengthensAVortex)
{
    setUpGrid(kSquare);
    FlowVorticityParams p = FlowVorticityParams_default;
    p.forceScale = 4.f;
    FlowTextureTransient* density = field([](const Voxel&) { return Vec4{0.f, 0.f, 0.f, 0.f}; });

    // Uniform flow: wherever all neighbours up to two cells away are in the grid, nothing changes.
    auto uniform = [](const Voxel&) { return Vec4{1.f, -2.f, 0.5f, 0.25f}; };
    const auto uniformOut = gather(execute({p}, field(uniform), density, 0.1f).velocity.textureTransient);
    int interior = 0;
    for (std::size_t i = 0; i < voxels.size(); i++)
    {
        const auto& v = voxels[i].vidx;
        // The margin is two cells because the gradient reads the curl one cell away, and that curl
        // reads the velocity one cell further. This leaves 12 * 12 * 4 = 576 voxels.
        if (v[0] >= 2 && v[0] < 14 && v[1] >= 2 && v[1] < 14 && v[2] >= 2 && v[2] < 6)
        {
            interior++;
            // Exact equality holds because differences of equal values are exactly zero, so the
            // added push is zero too.
            EXPECT_EQ(uniformOut[i], uniform(voxels[i])) << "voxel " << i;
        }
    }
    // Guards against a range that matches no voxel, which would let the loop pass without checking
    // anything.
    EXPECT_GT(interior, 0);

    // A vortex: the push points along the flow, so the tangential speed grows around the core.
    auto swirl = [](const Voxel& v) {
        const float x = float(v.vidx[0]) + 0.5f - 8.f;
        const float y = float(v.vidx[1]) + 0.5f - 8.f;
        const float g = std::exp(-(x * x + y * y) / 16.f);
        return Vec4{-y * g, x * g, 0.f, 0.f};
    };
    // Rotation is strongest at the core, so the gradient points inwards and the push follows the
    // flow at each checked radius.
    const auto out = gather(execute({p}, field(swirl), density, 0.1f).velocity.textureTransient);
    int checked = 0;
    for (std::size_t i = 0; i < voxels.size(); i++)
    {
        const float x = float(voxels[i].vidx[0]) + 0.5f - 8.f;
        const float y = float(voxels[i].vidx[1]) + 0.5f - 8.f;
        const float r = std::sqrt(x * x + y * y);
        const int z = voxels[i].vidx[2];
        // Leaves out the core, the weak outer flow, and the bottom and top cell layers, whose
        // gradient is bent by the zeros outside the grid.
        if (r < 1.f || r > 5.f || z < 1 || z > 6)
            continue;
        // The counter-clockwise unit tangent, the same direction in which swirl() turns.
        const Vec3 tangent = {-y / r, x / r, 0.f};
        const float before = dot(xyz(swirl(voxels[i])), tangent);
        const float after = dot(xyz(out[i]), tangent);
        EXPECT_GT(after, before) << "radius " << r;
        checked++;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(VorticityConfinement, InactiveLayersHandTheInputOnWithoutAnyPass)
{
    struct Case
    {
        const char* name;
        FlowBool32 enabled;
        FlowUint coreDisabled;
        bool withParams;
    };
    const Case cases[] = {{"layer disabled", 0u, 0u, true},
                          {"core simulation disabled", 1u, 1u, true},
                          {"no params entry", 1u, 0u, false}};
    // An enabled wind force is set as well, so the empty pass list also shows that an inactive
    // layer gets no force pass.
    FlowWindForceParams wind{};
    wind.enabled = 1u;
    wind.direction = {1.f, 0.f, 0.f};
    wind.speed = 1.f;
    wind.deltaTime = 1.f;
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The grid is rebuilt for each case because the core switch belongs to the layer's sparse
        // parameters, not to the operator's.
        setUpGrid(kSquare, {3u, 3u, 3u}, 1u, {c.coreDisabled});
        FlowVorticityParams p = FlowVorticityParams_default;
        p.enabled = c.enabled;
        FlowTextureTransient* velocity = field(vortex);
        const FlowVorticityPinsOut out =
            execute(c.withParams ? std::vector<FlowVorticityParams>{p} : std::vector<FlowVorticityParams>{}, velocity,
                    field(smokeAndHeat), 0.5f);
        // Compares pointers: the same texture and table have to come back, not a copy with equal
        // contents.
        EXPECT_EQ(out.velocity.textureTransient, velocity);
        EXPECT_EQ(out.velocity.sparseBuffer, table);
        // The input fills are recorded before execute() clears the list, so what would remain here
        // are the operator's own passes.
        EXPECT_TRUE(passLabels().empty());
    }
}

TEST_F(VorticityConfinement, LeavesALayerThatDoesNotTakePartUntouched)
{
    // Layer 0 confined, layer 1 disabled: its blocks keep their velocity bit for bit.
    setUpGrid({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 1}}, {3u, 3u, 3u}, 2u);
    // The two layers differ only in the enabled flag, and vortex() ignores the layer, so both
    // start from the same velocities.
    FlowVorticityParams on = FlowVorticityParams_default;
    on.forceScale = 3.f;
    FlowVorticityParams off = on;
    off.enabled = 0u;
    const auto in = sample(vortex);
    const auto out = gather(execute({on, off}, field(vortex), field(smokeAndHeat), 0.5f).velocity.textureTransient);
    int changed = 0;
    for (std::size_t i = 0; i < voxels.size(); i++)
    {
        if (voxels[i].layer == 1)
            EXPECT_EQ(out[i], in[i]) << "voxel " << i;
        else
            changed += out[i] != in[i] ? 1 : 0;
    }
    // Shows that layer 0 was really processed; otherwise an operator that did nothing would pass.
    EXPECT_GT(changed, 0);
}

TEST_F(VorticityConfinement, TracesFieldCentroidsPerBlockWhenTheDebugBufferHoldsEveryBlock)
{
    setUpGrid(kSquare);
    // The size is 4 blocks times the floats per block times 4 bytes per float.
    FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u,
                        4u * kVorticityCentroidFloats * 4u};
    FlowBuffer* debug = wgpu->createBuffer(ctx, eFlowMemoryType_device, &desc);
    buffers.push_back(debug);
    const FlowVorticityParams p = FlowVorticityParams_default;

    // One block short of the grid: no trace.
    FlowContextWgpu_setVorticityDebugBuffer(ctx, debug, 3u);
    // With a capacity of 3 for a grid of 4 blocks the trace is left out altogether, not cut down
    // to three blocks.
    execute({p}, field(vortex), field(smokeAndHeat), 0.5f);
    EXPECT_TRUE(takePasses("VorticityMaskCentroidsCS").empty());

    FlowContextWgpu_setVorticityDebugBuffer(ctx, debug, 4u);
    execute({p}, field(vortex), field(smokeAndHeat), 0.5f);
    const auto traced = takePasses("VorticityMaskCentroidsCS");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].gridDim.x, 1u);
    // One row of the dispatch per block.
    EXPECT_EQ(traced[0].gridDim.y, 4u);
    const auto got = readBuffer<float>(wgpu->registerBufferAsTransient(ctx, debug), 4u * kVorticityCentroidFloats);

    // Summed in double, so the rounding error of the reference stays well below the tolerance.
    // Floats not filled below are expected to be zero.
    std::vector<double> want(4u * kVorticityCentroidFloats, 0.0);
    for (const Voxel& v : voxels)
    {
        const Vec4 vel = vortex(v);
        const Vec4 d = smokeAndHeat(v);
        // Speed comes first, then the four density channels; this order fixes where each quantity
        // sits in the block's record.
        const float f[5] = {length(xyz(vel)), d[0], d[1], d[2], d[3]};
        for (int k = 0; k < 5; k++)
        {
            // Each quantity takes four floats: its sum, then its sum weighted by the cell centre
            // along x, y and z. A value of 2 at x index 3 adds 2 and 7. Dividing the last three by
            // the first would give the centroid; the trace holds the undivided sums.
            double* w = &want[v.block * kVorticityCentroidFloats + 4u * FlowUint(k)];
            w[0] += f[k];
            for (int a = 0; a < 3; a++)
                w[1 + a] += f[k] * (double(v.vidx[a]) + 0.5);
        }
    }
    for (std::size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << "float " << i;
}

// Plain arithmetic on block counts, so it runs without the device fixture.
TEST(VorticityBatches, SplitALevelIntoRunsOfAtMost32768Blocks)
{
    struct Case
    {
        FlowUint numLocations;
        std::vector<std::pair<FlowUint, FlowUint>> batches; // first block, count
    };
    // The cases cover a single block, an exactly full batch, a partial second batch (40000 - 32768
    // = 7232) and a last batch of one block after two full ones.
    const Case cases[] = {{1u, {{0u, 1u}}},
                          {32768u, {{0u, 32768u}}},
                          {40000u, {{0u, 32768u}, {32768u, 7232u}}},
                          {65537u, {{0u, 32768u}, {32768u, 32768u}, {65536u, 1u}}}};
    for (const Case& c : cases)
    {
        // Asserted before the loop, which asks for as many batches as the table lists.
        ASSERT_EQ(Vorticity_batchCount(c.numLocations), c.batches.size()) << c.numLocations;
        for (FlowUint k = 0u; k < c.batches.size(); k++)
        {
            const VorticityBatch b = Vorticity_batch(c.numLocations, k);
            EXPECT_EQ(b.blockIdxOffset, c.batches[k].first);
            EXPECT_EQ(b.blockCount, c.batches[k].second);
        }
    }
}
