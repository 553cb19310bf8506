// EmitterPointMarkParams: the batch record of the three streaming-clear kernels, byte for byte
// the host record (336 bytes).

struct EmitterPointMarkCS_Params {
    table: FlowSparseLevelParams,
    tableCoarse: FlowSparseLevelParams,
    velocityToDensityBlockScale: vec3<f32>,
    blockIdxOffset: u32,
}
