// VorticityMaskCentroidsCS: per block, the sums of speed, temperature, fuel, burn and smoke and their first moments
#include "FlowShader.wgsl"

struct CentroidsParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
}

@group(0) @binding(0) var<uniform> globalParams: CentroidsParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var velocityIn: texture_3d<f32>;
@group(0) @binding(3) var densityIn: texture_3d<f32>;
// Five {sum f, sum f*x, sum f*y, sum f*z} per block.
@group(0) @binding(4) var<storage, read_write> centroidsOut: array<vec4<f32>>;

var<workgroup> partialSums: array<array<vec4<f32>, 5>, 128>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(local_invocation_index) lane: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParams.table;
    let block = wg.y + globalParams.blockIdxOffset;
    var acc: array<vec4<f32>, 5>;
    for (var k = 0u; k < 5u; k++) {
        acc[k] = vec4<f32>(0.0);
    }
    if (block < p.numLocations) {
        let location = FlowBlockIdxToLocation(p, block).location.xyz << p.blockDimBits;
        for (var i = lane; i < p.threadsPerBlock; i += 128u) {
            let t = FlowComputeThreadIdx(p, i);
            let r = FlowSingleVirtualToReal(p, block, t).xyz;
            let v = textureLoad(velocityIn, r, 0);
            let d = textureLoad(densityIn, r, 0);
            let pos = vec3<f32>(location + t) + 0.5;
            var f = array<f32, 5>(length(v.xyz), d.x, d.y, d.z, d.w);
            for (var k = 0u; k < 5u; k++) {
                acc[k] += vec4<f32>(f[k], f[k] * pos);
            }
        }
    }
    partialSums[lane] = acc;
    workgroupBarrier();
    for (var s = 64u; s > 0u; s = s >> 1u) {
        if (lane < s) {
            for (var k = 0u; k < 5u; k++) {
                partialSums[lane][k] += partialSums[lane + s][k];
            }
        }
        workgroupBarrier();
    }
    if (lane == 0u && block < p.numLocations) {
        for (var k = 0u; k < 5u; k++) {
            centroidsOut[block * 5u + k] = partialSums[0][k];
        }
    }
}
