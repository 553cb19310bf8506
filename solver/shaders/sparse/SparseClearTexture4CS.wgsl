// SparseClearTexture4CS: zeroes a box of texels (rgba32float).
@group(0) @binding(1) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseClearTextureBody.wgsl"
