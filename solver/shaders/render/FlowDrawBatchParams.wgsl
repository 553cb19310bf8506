// FlowDrawBatchParams: the per-batch record of the per-block drawing passes. levelRatio is the
// fine level's block dimension over the coarse level's, per axis.

struct FlowDrawBatchParams {
    blockIdxOffset: u32,
    levelRatioX: f32,
    levelRatioY: f32,
    levelRatioZ: f32,
    coarseDensityTable: FlowSparseLevelParams,
    densityTable: FlowSparseLevelParams,
}

fn FlowDrawLevelRatio(b: FlowDrawBatchParams) -> vec3<f32> {
    return max(vec3<f32>(b.levelRatioX, b.levelRatioY, b.levelRatioZ), vec3<f32>(1.0));
}
