// Filling the advection kernels' records from the layers' parameters, the gate shared by the
// combustion operators, and the reflection of the advection pins.
#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowAdvection.h"

#include <algorithm>
#include <cmath>

// Turns layer parameters into the records the advection kernels read, and decides which passes an
// operator runs. An operator asks advectionGate first, then for each layer fetches its params with
// a default fallback, builds the semi-Lagrangian base, extends it with per-channel controls and
// adds the combustion values. Time-dependent damping is resolved here into a per-step fraction: a
// damping of 0.19 over a step of 0.5 gives 1 - 0.81^0.5 = 0.1, and two such steps leave 0.81, the
// same as one full step. The reflection tables at the end describe the operators' pins field by
// field.
float advectionDampingRate(float damping, float deltaTime)
{
    return 1.f - std::pow(1.f - std::min(damping, 1.f), deltaTime);
}

SemiLagrangianParams advectionSemiLagrangian(FlowFloat3 valueToVelocityBlockScale, FlowBool32 globalFetch,
                                             FlowUint3 blockDim, FlowFloat3 blockSizeWorld, float deltaTime)
{
    // Blocks of 32 cells spanning 16 world units give 2 cells per unit. A zero, negative or NaN
    // size gives 0, which avoids a division by zero.
    auto inv = [](FlowUint cells, float world) { return world > 0.f ? float(cells) / world : 0.f; };
    // One cell less than the shortest block side, used on each axis: a 32 x 16 x 16 block allows
    // 15 cells.
    const float maxDisplacement = float(std::min({blockDim.x, blockDim.y, blockDim.z})) - 1.f;
    SemiLagrangianParams p{};
    p.valueToVelocityBlockScale = valueToVelocityBlockScale;
    p.globalFetch = globalFetch;
    p.cellSizeInv = {inv(blockDim.x, blockSizeWorld.x), inv(blockDim.y, blockSizeWorld.y),
                     inv(blockDim.z, blockSizeWorld.z)};
    p.deltaTime = deltaTime;
    p.maxDisplacement = {maxDisplacement, maxDisplacement, maxDisplacement};
    p.pad0 = 0.f;
    return p;
}

// The four channel pointers must not be null, but may repeat; the velocity operator passes one
// record for x, y and z.
MacCormackParams advectionMacCormack(const SemiLagrangianParams& base, const FlowAdvectionChannelParams* x,
                                     const FlowAdvectionChannelParams* y, const FlowAdvectionChannelParams* z,
                                     const FlowAdvectionChannelParams* w)
{
    // The step comes from the base record, so the damping always matches the deltaTime sent to the
    // kernel.
    const float dt = base.deltaTime;
    MacCormackParams m{};
    m.base = base;
    m.blendThreshold = {x->secondOrderBlendThreshold, y->secondOrderBlendThreshold, z->secondOrderBlendThreshold,
                        w->secondOrderBlendThreshold};
    m.blendFactor = {x->secondOrderBlendFactor, y->secondOrderBlendFactor, z->secondOrderBlendFactor,
                     w->secondOrderBlendFactor};
    m.dampingRate = {advectionDampingRate(x->damping, dt), advectionDampingRate(y->damping, dt),
                     advectionDampingRate(z->damping, dt), advectionDampingRate(w->damping, dt)};
    // Passed on as a rate, unlike damping, which has already been converted for this step.
    m.fadeRate = {x->fade, y->fade, z->fade, w->fade};
    return m;
}

AdvectionCombustionParams advectionCombustion(const FlowAdvectionCombustionParams& p)
{
    AdvectionCombustionParams c{};
    c.gravity = p.gravity;
    // 1 / fuelPerBurn, kept finite: an infinite or NaN rate must never reach the kernels.
    const float burnPerFuel = 1.f / p.fuelPerBurn;
    // A fuelPerBurn of 0.25 gives 4, and 0 gives infinity, which becomes the maximum. The finite
    // test must come first because std::clamp would let a NaN through. Finite negative results
    // keep their sign and are limited at the negative bound.
    c.burnPerFuel = std::isfinite(burnPerFuel) ? std::clamp(burnPerFuel, -kAdvectionMaxBurnPerFuel,
                                                             kAdvectionMaxBurnPerFuel)
                                               : kAdvectionMaxBurnPerFuel;
    c.ignitionTemp = p.ignitionTemp;
    c.burnPerTemp = p.burnPerTemp;
    // The unmodified value goes along with its limited reciprocal, so for extreme inputs the two
    // are no longer exact inverses.
    c.fuelPerBurn = p.fuelPerBurn;
    c.tempPerBurn = p.tempPerBurn;
    c.smokePerBurn = p.smokePerBurn;
    c.divergencePerBurn = p.divergencePerBurn;
    c.buoyancyPerTemp = p.buoyancyPerTemp;
    c.coolingRate = p.coolingRate;
    c.buoyancyPerSmoke = p.buoyancyPerSmoke;
    c.buoyancyMaxSmoke = p.buoyancyMaxSmoke;
    c.combustionEnabled = p.combustionEnabled;
    c.pad3 = 0u;
    return c;
}

// Falls back for a null array, an index past the count or a null entry: with a count of 2, layer 2
// gets the default. The result is a reference into the caller's record or the shared default, so
// it must not outlive them.
const FlowAdvectionCombustionParams& advectionParamsAt(const FlowAdvectionCombustionParams* const* params,
                                                        FlowUint64 count, FlowUint64 i)
{
    if (params != nullptr && i < count && params[i] != nullptr)
    {
        return *params[i];
    }
    return FlowAdvectionCombustionParams_default;
}

// The flags are combined over the layers, so one layer is enough to start a pass for the whole
// level. A null or empty layer list leaves the three flags false. Layers without params count with
// the default record's flags.
AdvectionGate advectionGate(const FlowSparseParams& sp, const FlowAdvectionCombustionParams* const* params,
                            FlowUint64 count)
{
    AdvectionGate g{false, false, false};
    for (FlowUint i = 0u; i < sp.layerCount && sp.layers != nullptr; i++)
    {
        const FlowAdvectionCombustionParams& p = advectionParamsAt(params, count, i);
        // A layer's forceDisableCoreSimulation blocks only this flag; its downsample and fade
        // requests below still count.
        g.run = g.run || (p.enabled != 0u && sp.layers[i].forceDisableCoreSimulation == 0u);
        // Forced fade implies downsampling, so fade is never set without downsample.
        g.downsample = g.downsample || p.downsampleEnabled != 0u || p.forceFadeEnabled != 0u;
        g.fade = g.fade || p.forceFadeEnabled != 0u;
    }
    return g;
}

// ---- pins ----

namespace
{
constexpr FlowUint kPin = eFlowReflectHint_pin;
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// Used for voxelWeight, which the operators hand from input to output untouched, and for the
// scratch textures.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// The leading pins shared by the three input lists below; a change here alters each of them, so
// their structs must all have these members.
#define FLOW_ADVECTION_PINS_HEAD                                                                               \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)                                               \
    FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)

// Each list defines this name for its own type and undefines it at the end, since the next list
// has to define it with a different value.
#define FLOW_REFLECT_TYPE FlowAdvectionCombustionVelocityPinsIn
FLOW_REFLECT_BEGIN(FlowAdvectionCombustionVelocityPinsIn)
FLOW_ADVECTION_PINS_HEAD
FLOW_REFLECT_POINTER_ARRAY(FlowAdvectionCombustionParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocityTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_END(FlowAdvectionCombustionVelocityPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionCombustionVelocityPinsOut
FLOW_REFLECT_BEGIN(FlowAdvectionCombustionVelocityPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_END(FlowAdvectionCombustionVelocityPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionCombustionDensityPinsIn
FLOW_REFLECT_BEGIN(FlowAdvectionCombustionDensityPinsIn)
FLOW_ADVECTION_PINS_HEAD
FLOW_REFLECT_POINTER_ARRAY(FlowAdvectionCombustionParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityTemp, kInPlace, nullptr)
FLOW_REFLECT_END(FlowAdvectionCombustionDensityPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionCombustionDensityPinsOut
FLOW_REFLECT_BEGIN(FlowAdvectionCombustionDensityPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_END(FlowAdvectionCombustionDensityPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionSimplePinsIn
FLOW_REFLECT_BEGIN(FlowAdvectionSimplePinsIn)
FLOW_ADVECTION_PINS_HEAD
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_END(FlowAdvectionSimplePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionSimplePinsOut
FLOW_REFLECT_BEGIN(FlowAdvectionSimplePinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_END(FlowAdvectionSimplePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
