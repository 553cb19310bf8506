// SparseMove1CS: moves a field's live blocks into a new pool at the same cell size (r32float).
#include "FlowShader.wgsl"
#include "SparseOldTable.wgsl"

@group(0) @binding(5) var oldTexIn: texture_storage_3d<r32float, read>;
@group(0) @binding(6) var valueOut: texture_storage_3d<r32float, write>;

#include "SparseMoveBody.wgsl"
