// SparseMove2CS: moves a field's live blocks into a new pool at the same cell size (rg32float).
#include "FlowShader.wgsl"
#include "SparseOldTable.wgsl"

@group(0) @binding(5) var oldTexIn: texture_storage_3d<rg32float, read>;
@group(0) @binding(6) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseMoveBody.wgsl"
