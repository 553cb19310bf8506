// SparseTableParams: constants of the two table shaders, which bind the table under their own
// names and so take the level record alone instead of the whole grid prelude.

#include "FlowSparseLevelParams.wgsl"

struct SparseShaderParams {
    uploadBlockIdxOffset: u32,
    sparseBlockIdxOffset: u32,
    uploadSizeInBytes: u32,
    pad3: u32,
    tableParams: FlowSparseLevelParams,
    blockLevel: array<FlowSparseLevelParams, 16>,
}
