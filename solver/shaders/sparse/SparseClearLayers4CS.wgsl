// SparseClearLayers4CS: zeroes the blocks of layers cleared on rescale (rgba32float).
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"

@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseClearLayersBody.wgsl"
