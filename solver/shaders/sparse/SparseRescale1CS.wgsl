// SparseRescale1CS: resamples a field from the old layout into the new one (r32float).
#include "FlowShader.wgsl"
#include "SparseRescaleCommon.wgsl"
#include "SparseOldTable.wgsl"

@group(0) @binding(6) var valueOut: texture_storage_3d<r32float, write>;

#include "SparseLocalWrite.wgsl"
#include "SparseRescaleBody.wgsl"
