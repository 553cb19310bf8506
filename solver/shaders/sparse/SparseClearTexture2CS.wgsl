// SparseClearTexture2CS: zeroes a box of texels (rg32float).
@group(0) @binding(1) var valueOut: texture_storage_3d<rg32float, write>;

#include "SparseClearTextureBody.wgsl"
