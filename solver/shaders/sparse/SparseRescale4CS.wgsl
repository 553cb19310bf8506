// SparseRescale4CS: resamples a field from the old layout into the new one (rgba32float).
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"
#include "SparseOldTable.wgsl"

@group(0) @binding(6) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseRescaleBody.wgsl"
