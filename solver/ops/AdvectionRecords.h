// The GPU records of the advection kernels, byte for byte the WGSL structs of
// solver/shaders/ops/AdvectionParams.wgsl, and the CPU side that fills them.
#pragma once

#include "solver/ops/FlowAdvectionParams.h"
#include "solver/sparse/FlowSparse.h"

#include <cstddef>

struct SemiLagrangianParams
{
    FlowFloat3 valueToVelocityBlockScale; // cell of the advected grid -> cell of the velocity grid
    FlowUint globalFetch;
    FlowFloat3 cellSizeInv; // cells per world unit
    float deltaTime;
    FlowFloat3 maxDisplacement; // clamp in cells
    float pad0;
};
static_assert(sizeof(SemiLagrangianParams) == 48);
static_assert(offsetof(SemiLagrangianParams, globalFetch) == 12 && offsetof(SemiLagrangianParams, cellSizeInv) == 16);
static_assert(offsetof(SemiLagrangianParams, deltaTime) == 28 && offsetof(SemiLagrangianParams, maxDisplacement) == 32);

struct MacCormackParams
{
    SemiLagrangianParams base;
    FlowFloat4 blendThreshold;
    FlowFloat4 blendFactor;
    FlowFloat4 dampingRate; // per step
    FlowFloat4 fadeRate;    // per unit of time
};
static_assert(sizeof(MacCormackParams) == 112);
static_assert(offsetof(MacCormackParams, blendThreshold) == 48 && offsetof(MacCormackParams, blendFactor) == 64);
static_assert(offsetof(MacCormackParams, dampingRate) == 80 && offsetof(MacCormackParams, fadeRate) == 96);

struct AdvectionCombustionParams
{
    FlowFloat3 gravity;
    float burnPerFuel;
    float ignitionTemp;
    float burnPerTemp;
    float fuelPerBurn;
    float tempPerBurn;
    float smokePerBurn;
    float divergencePerBurn;
    float buoyancyPerTemp;
    float coolingRate;
    float buoyancyPerSmoke;
    float buoyancyMaxSmoke;
    FlowUint combustionEnabled;
    FlowUint pad3;
};
static_assert(sizeof(AdvectionCombustionParams) == 64);
static_assert(offsetof(AdvectionCombustionParams, burnPerFuel) == 12);
static_assert(offsetof(AdvectionCombustionParams, ignitionTemp) == 16);
static_assert(offsetof(AdvectionCombustionParams, coolingRate) == 44);
static_assert(offsetof(AdvectionCombustionParams, buoyancyPerSmoke) == 48);
static_assert(offsetof(AdvectionCombustionParams, combustionEnabled) == 56);

struct AdvectionVelocityCS_GlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1;
    FlowUint pad2;
    FlowUint pad3;
    FlowSparseLevelParams table;        // velocity level
    FlowSparseLevelParams tableDensity; // density level
};
static_assert(sizeof(AdvectionVelocityCS_GlobalParams) == 336);
static_assert(offsetof(AdvectionVelocityCS_GlobalParams, table) == 16);
static_assert(offsetof(AdvectionVelocityCS_GlobalParams, tableDensity) == 176);

struct AdvectionVelocityCS_LayerParams
{
    MacCormackParams advectParams;
    AdvectionCombustionParams combustParams;
    FlowFloat3 velocityToDensityBlockScale;
    float pad0;
};
static_assert(sizeof(AdvectionVelocityCS_LayerParams) == 192);
static_assert(offsetof(AdvectionVelocityCS_LayerParams, combustParams) == 112);
static_assert(offsetof(AdvectionVelocityCS_LayerParams, velocityToDensityBlockScale) == 176);

// pad1 to pad3 carry the detail-turbulence strength, scale inverse and time as float bits.
struct AdvectionDensityCS_GlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1;
    FlowUint pad2;
    FlowUint pad3;
    FlowSparseLevelParams table;         // density level
    FlowSparseLevelParams tableVelocity; // velocity level
};
static_assert(sizeof(AdvectionDensityCS_GlobalParams) == 336);
static_assert(offsetof(AdvectionDensityCS_GlobalParams, tableVelocity) == 176);

struct AdvectionDensityCS_LayerParams
{
    MacCormackParams advectParams;
    AdvectionCombustionParams combustParams;
};
static_assert(sizeof(AdvectionDensityCS_LayerParams) == 176);
static_assert(offsetof(AdvectionDensityCS_LayerParams, combustParams) == 112);

struct AdvectionSimpleCS_GlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1;
    FlowUint pad2;
    FlowUint pad3;
    FlowSparseLevelParams table;
};
static_assert(sizeof(AdvectionSimpleCS_GlobalParams) == 176);
static_assert(offsetof(AdvectionSimpleCS_GlobalParams, table) == 16);

struct AdvectionSimpleCS_LayerParams
{
    SemiLagrangianParams advectParams;
    FlowFloat4 dampingRate;
};
static_assert(sizeof(AdvectionSimpleCS_LayerParams) == 64);
static_assert(offsetof(AdvectionSimpleCS_LayerParams, dampingRate) == 48);

// The largest burn rate per unit of fuel handed to the kernels: a zero or tiny fuelPerBurn then
// means "limited by temperature only" without an infinity reaching the shader.
inline constexpr float kAdvectionMaxBurnPerFuel = 1.0e30f;

// Per-second damping d as the fraction removed in one step of dt: 1 - (1 - min(d, 1))^dt.
float advectionDampingRate(float damping, float deltaTime);

// The semi-Lagrangian record of one layer: cells per world unit from the level's block size in
// cells and the layer's block size in world units (0 where that size is not positive).
SemiLagrangianParams advectionSemiLagrangian(FlowFloat3 valueToVelocityBlockScale, FlowBool32 globalFetch,
                                             FlowUint3 blockDim, FlowFloat3 blockSizeWorld, float deltaTime);

// MacCormack controls of the four channels x, y, z, w.
MacCormackParams advectionMacCormack(const SemiLagrangianParams& base, const FlowAdvectionChannelParams* x,
                                     const FlowAdvectionChannelParams* y, const FlowAdvectionChannelParams* z,
                                     const FlowAdvectionChannelParams* w);

AdvectionCombustionParams advectionCombustion(const FlowAdvectionCombustionParams& params);

// The params record of layer i, or the default record when the caller passed none for it.
const FlowAdvectionCombustionParams& advectionParamsAt(const FlowAdvectionCombustionParams* const* params,
                                                        FlowUint64 count, FlowUint64 i);

// Which of the operator's passes run (Gate: level has blocks, then the layers' flags).
struct AdvectionGate
{
    bool run;
    bool downsample;
    bool fade;
};
AdvectionGate advectionGate(const FlowSparseParams& sparseParams, const FlowAdvectionCombustionParams* const* params,
                            FlowUint64 count);
