// VoxelInterpolateCommon: the records, bindings 0-2 and the voxel set-up of the voxel
// interpolation kernels, with their point and linear reads and the write of a voxel with its
// halo copies. The including kernel declares densityOut and voxelWeightOut.

#include "FlowShader.wgsl"

struct VoxelInterpolateCS_GlobalParams {
    blockIdxOffset: u32,
    levelIdx: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    sampleTable: FlowSparseLevelParams,
}

struct VoxelInterpolateCS_LayerParams {
    enabled: u32,
    threshold: f32,
    pad1: f32,
    pad2: f32,
}

@group(0) @binding(0) var<uniform> paramsIn: VoxelInterpolateCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layerParamsIn: array<VoxelInterpolateCS_LayerParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

struct ViVoxel {
    valid: bool,
    block: u32,
    t: vec3<i32>,
}

fn viVoxel(gid: vec3<u32>, wg: vec3<u32>) -> ViVoxel {
    let p = paramsIn.table;
    let block = wg.y + paramsIn.blockIdxOffset;
    return ViVoxel(gid.x < p.threadsPerBlock && block < p.numLocations, block, FlowComputeThreadIdx(p, gid.x));
}

fn viLayer(block: u32) -> VoxelInterpolateCS_LayerParams {
    return layerParamsIn[FlowGetLayerParamIdx(paramsIn.table, block)];
}

fn viPoint(tex: texture_3d<f32>, p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<f32> {
    let r = FlowLocalVirtualToReal(p, block, t);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureLoad(tex, r.xyz, 0);
}

fn viLinear(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, f: vec3<f32>) -> vec4<f32> {
    let t = FlowFloor_i(f);
    let r = FlowLocalVirtualToReal(p, block, t);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureSampleLevel(tex, smp, (vec3<f32>(r.xyz) + f - vec3<f32>(t)) * p.dimInv, 0.0);
}

// The voxel's texel and, on faces, edges and corners, the copies its neighbours keep; a copy
// whose lookup fails receives 0.
fn viWrite(block: u32, t: vec3<i32>, d: vec4<f32>, w: f32) {
    let p = paramsIn.table;
    let n = FlowLocalComputeNeighbor(p, t);
    for (var i = 0; i < 8; i++) {
        let b = vec3<i32>(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        if (any((b != vec3<i32>(0)) & (n == vec3<i32>(0)))) {
            continue;
        }
        let o = n * b;
        let goal = FlowLocalWriteNeighborIdx(p, o.x, o.y, o.z, block, t);
        textureStore(densityOut, goal.xyz, select(vec4<f32>(0.0), d, goal.valid));
        textureStore(voxelWeightOut, goal.xyz, select(vec4<f32>(0.0), vec4<f32>(w), goal.valid));
    }
}

// A weight sum above 0 turns the sums into a mean of full weight.
fn viNormalise(d: ptr<function, vec4<f32>>, w: ptr<function, f32>) {
    if (*w > 0.0) {
        *d = *d / *w;
        *w = 1.0;
    }
}
