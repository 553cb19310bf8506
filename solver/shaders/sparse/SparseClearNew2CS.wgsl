// SparseClearNew2CS: zeroes new blocks and their aprons (rg32float).
#include "FlowShader.wgsl"

@group(0) @binding(2) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseClearNewBody.wgsl"
