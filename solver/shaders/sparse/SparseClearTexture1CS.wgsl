// SparseClearTexture1CS: zeroes a box of texels (r32float).
@group(0) @binding(1) var valueOut: texture_storage_3d<r32float, write>;

#include "SparseClearTextureBody.wgsl"
