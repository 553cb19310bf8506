// AdvectionParams: the records of the advection kernels, byte for byte the host records.

#include "FlowSparseLevelParams.wgsl"

struct SemiLagrangianParams {
    valueToVelocityBlockScale: vec3<f32>,
    globalFetch: u32,
    cellSizeInv: vec3<f32>,
    deltaTime: f32,
    maxDisplacement: vec3<f32>,
    pad0: f32,
}

struct MacCormackParams {
    base: SemiLagrangianParams,
    blendThreshold: vec4<f32>,
    blendFactor: vec4<f32>,
    dampingRate: vec4<f32>,
    fadeRate: vec4<f32>,
}

struct AdvectionCombustionParams {
    gravity: vec3<f32>,
    burnPerFuel: f32,
    ignitionTemp: f32,
    burnPerTemp: f32,
    fuelPerBurn: f32,
    tempPerBurn: f32,
    smokePerBurn: f32,
    divergencePerBurn: f32,
    buoyancyPerTemp: f32,
    coolingRate: f32,
    buoyancyPerSmoke: f32,
    buoyancyMaxSmoke: f32,
    combustionEnabled: u32,
    pad3: u32,
}

struct AdvectionVelocityCS_GlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    tableDensity: FlowSparseLevelParams,
}

struct AdvectionVelocityCS_LayerParams {
    advectParams: MacCormackParams,
    combustParams: AdvectionCombustionParams,
    velocityToDensityBlockScale: vec3<f32>,
    pad0: f32,
}

// pad1 to pad3: detail-turbulence strength, scale inverse and time as float bits.
struct AdvectionDensityCS_GlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    tableVelocity: FlowSparseLevelParams,
}

struct AdvectionDensityCS_LayerParams {
    advectParams: MacCormackParams,
    combustParams: AdvectionCombustionParams,
}

struct AdvectionSimpleCS_GlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
}

struct AdvectionSimpleCS_LayerParams {
    advectParams: SemiLagrangianParams,
    dampingRate: vec4<f32>,
}
