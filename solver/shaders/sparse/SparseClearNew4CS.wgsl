// SparseClearNew4CS: zeroes new blocks and their aprons (rgba32float).
#include "FlowShader.wgsl"

@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseClearNewBody.wgsl"
