// Filling the advection kernels' records from the layers' parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/ops/AdvectionRecords.h"

namespace
{
TEST(AdvectionRecords, DampingPerSecondBecomesAFractionPerStep)
{
    struct Case
    {
        float damping, dt, expected;
    };
    const Case cases[] = {
        {0.f, 1.f / 60.f, 0.f},                                // no damping
        {1.f, 1.f / 60.f, 1.f},                                // all of it in one step
        {3.f, 1.f / 60.f, 1.f},                                // above 1 acts as 1
        {0.3f, 1.f / 60.f, 1.f - std::pow(0.7f, 1.f / 60.f)},  // the smoke's default
        {0.3f, 0.f, 0.f},                                      // no time, no damping
    };
    for (const Case& c : cases)
    {
        EXPECT_FLOAT_EQ(advectionDampingRate(c.damping, c.dt), c.expected) << c.damping << " " << c.dt;
    }
}

TEST(AdvectionRecords, BurnPerFuelStaysFiniteForZeroOrTinyFuelPerBurn)
{
    FlowAdvectionCombustionParams p = FlowAdvectionCombustionParams_default;
    EXPECT_FLOAT_EQ(advectionCombustion(p).burnPerFuel, 4.f);
    for (float fuelPerBurn : {0.f, -0.f, 1e-45f, 1e-38f, std::numeric_limits<float>::quiet_NaN()})
    {
        p.fuelPerBurn = fuelPerBurn;
        const float r = advectionCombustion(p).burnPerFuel;
        EXPECT_TRUE(std::isfinite(r)) << fuelPerBurn;
        EXPECT_LE(std::fabs(r), kAdvectionMaxBurnPerFuel) << fuelPerBurn;
    }
    // The combustion record's own order: coolingRate sits between the two buoyancy terms.
    p = FlowAdvectionCombustionParams_default;
    const AdvectionCombustionParams c = advectionCombustion(p);
    EXPECT_EQ(c.coolingRate, 1.5f);
    EXPECT_EQ(c.buoyancyPerTemp, 2.f);
    EXPECT_EQ(c.gravity.z, -100.f);
    EXPECT_EQ(c.combustionEnabled, 1u);
}

TEST(AdvectionRecords, CellsPerWorldUnitAndDisplacementClampFollowTheLevel)
{
    const SemiLagrangianParams s =
        advectionSemiLagrangian({0.5f, 0.5f, 0.5f}, 0u, {16u, 8u, 8u}, {8.f, 4.f, 0.f}, 0.25f);
    EXPECT_EQ(s.cellSizeInv.x, 2.f);
    EXPECT_EQ(s.cellSizeInv.y, 2.f);
    EXPECT_EQ(s.cellSizeInv.z, 0.f); // a layer without a block size moves nothing
    EXPECT_EQ(s.maxDisplacement.x, 7.f); // smallest block edge less one, on every axis
    EXPECT_EQ(s.maxDisplacement.z, 7.f);
    EXPECT_EQ(s.deltaTime, 0.25f);
}

TEST(AdvectionRecords, GateReadsEachLayerWithItsOwnRecord)
{
    FlowSparseLayerParams layers[2] = {};
    FlowSparseParams sp{};
    sp.layers = layers;
    sp.layerCount = 2u;
    FlowAdvectionCombustionParams off = FlowAdvectionCombustionParams_default;
    off.enabled = 0u;
    off.downsampleEnabled = 0u;
    FlowAdvectionCombustionParams on = FlowAdvectionCombustionParams_default;
    const FlowAdvectionCombustionParams* both[2] = {&off, &on};
    AdvectionGate g = advectionGate(sp, both, 2u);
    EXPECT_TRUE(g.run);
    layers[1].forceDisableCoreSimulation = 1u;
    g = advectionGate(sp, both, 2u);
    EXPECT_FALSE(g.run);
    EXPECT_TRUE(g.downsample); // the second layer still resamples
    EXPECT_FALSE(g.fade);
}
} // namespace
