// SparseTableParams: constants of the two table shaders, which bind the table under their own
// names and so declare the level record themselves instead of including the grid prelude.

struct FlowSparseLevelParams {
    blockDimLessOne: vec3<u32>,
    threadsPerBlock: u32,
    blockDimBits: vec3<u32>,
    numLocations: u32,
    tableDimLessOne: vec3<u32>,
    tableDim3: u32,
    tableDimBits_x: u32,
    tableDimBits_xy: u32,
    tableDimBits_z: u32,
    locationOffset: u32,
    allocationOffset: u32,
    newListOffset: u32,
    blockLevelOffsetGlobal: u32,
    blockLevelOffsetLocal: u32,
    layerParamIdxOffset: u32,
    numLayers: u32,
    pad0: u32,
    pad1: u32,
    dim: vec3<u32>,
    maxLocations: u32,
    dimInv: vec3<f32>,
    numNewLocations: u32,
    globalLocationMin: vec4<i32>,
    globalLocationMax: vec4<i32>,
}

struct SparseShaderParams {
    uploadBlockIdxOffset: u32,
    sparseBlockIdxOffset: u32,
    uploadSizeInBytes: u32,
    pad3: u32,
    tableParams: FlowSparseLevelParams,
    blockLevel: array<FlowSparseLevelParams, 16>,
}
