// ForcePassBindings: bindings 1 to 4 of the five-binding force passes (sparse table, current
// velocity, coarse density, new velocity) and their fanout write. The including shader declares
// its uniform at binding 0.

@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var velocityIn: texture_3d<f32>;
@group(0) @binding(3) var densityIn: texture_3d<f32>;
@group(0) @binding(4) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"
