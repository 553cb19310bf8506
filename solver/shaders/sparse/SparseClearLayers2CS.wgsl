// SparseClearLayers2CS: zeroes the blocks of layers cleared on rescale (rg32float).
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"

@group(0) @binding(3) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseClearLayersBody.wgsl"
