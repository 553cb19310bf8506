// EmitterPointParams: the batch record (720 bytes) and the substep record (48 bytes) of the
// point splatting kernels, byte for byte the host records. Bound at 0 and 1 in every kernel.

struct EmitterPointCS_Params {
    pointBlockIdxOffset: u32,
    reduce2BlockIdxOffset: u32,
    reduce3BlockIdxOffset: u32,
    velocityIsWorldSpace: u32,
    table: FlowSparseLevelParams,
    tableCoarse: FlowSparseLevelParams,
    localToWorld: mat4x4<f32>,
    localToWorldVelocity: mat4x4<f32>,
    defaultTargetValue: vec4<f32>,
    defaultCoupleRate: vec4<f32>,
    targetValueScale: vec4<f32>,
    layerAndLevel: i32,
    defaultAllocateMask: u32,
    allocateMaskCount: u32,
    needsSrgbConversion: u32,
    vidxToWorld: vec3<f32>,
    deltaTime: f32,
    worldToVidx: vec3<f32>,
    isVelocity: u32,
    range_positions: vec2<u32>,
    range_velocities: vec2<u32>,
    range_divergences: vec2<u32>,
    range_temperatures: vec2<u32>,
    range_fuels: vec2<u32>,
    range_burns: vec2<u32>,
    range_smokes: vec2<u32>,
    range_coupleRateVelocities: vec2<u32>,
    range_coupleRateDivergences: vec2<u32>,
    range_coupleRateTemperatures: vec2<u32>,
    range_coupleRateFuels: vec2<u32>,
    range_coupleRateBurns: vec2<u32>,
    range_coupleRateSmokes: vec2<u32>,
    range_colors: vec2<u32>,
    velocityToDensityBlockScale: vec3<f32>,
    anyStreamingClearEnabled: u32,
    reduceCount1: u32,
    reduceCount2: u32,
    reduceCount3: u32,
    enableInterpolation: u32,
    voxelsPerPoint: u32,
    range_widths_offset: u32,
    range_widths_count: u32,
    pad3: u32,
}

struct EmitterPointCS_SubStepParams {
    subStepIdx: u32,
    numSubSteps: u32,
    subStepDeltaTime: f32,
    subStepAccumDeltaTime: f32,
    defaultVelocity: vec3<f32>,
    totalDeltaTime: f32,
    velocityScale: f32,
    pad1: f32,
    pad2: f32,
    pad3: f32,
}

@group(0) @binding(0) var<uniform> gParams: EmitterPointCS_Params;
@group(0) @binding(1) var<uniform> gSubStepParams: EmitterPointCS_SubStepParams;

// The key of an index past the end of its list.
const kEmptyKey = vec2<u32>(0xFFFFFFFFu, 0xFFFFFFFFu);
// threadIdx1D bits of a packed sample key; the weight lives in bits 22-31.
const kThreadIdxMask = 0x3FFFFFu;
