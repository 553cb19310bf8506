// SparseUploadCS: copies the CPU-built table head into the staging table and the full table.
#include "SparseTableParams.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: SparseShaderParams;
@group(0) @binding(1) var<storage, read> uploadIn: array<u32>;
@group(0) @binding(2) var<storage, read_write> tableStagingOut: array<u32>;
@group(0) @binding(3) var<storage, read_write> sparseOut: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let g = gid.x + paramsIn.uploadBlockIdxOffset * 128u;
    if (4u * g < paramsIn.uploadSizeInBytes) {
        let word = uploadIn[g];
        tableStagingOut[g] = word;
        sparseOut[g] = word;
    }
}
