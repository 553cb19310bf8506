// PressureCommon: neighbour offsets and the local trilinear read shared by the pressure kernels.

fn PressureNeighbor(i: u32) -> vec3<i32> {
    var o = vec3<i32>(0);
    let axis = i >> 1u;
    let s = select(1, -1, (i & 1u) != 0u);
    if (axis == 0u) {
        o.x = s;
    } else if (axis == 1u) {
        o.y = s;
    } else {
        o.z = s;
    }
    return o;
}

// Filtered read at a continuous cell coordinate of a block (cell i spans [i, i + 1)); zero where
// the level has no block.
fn PressureLocalReadLinear(tex: texture_3d<f32>, smp: sampler, p: FlowSparseLevelParams, block: u32, tf: vec3<f32>) -> vec4<f32> {
    let t = FlowFloor_i(tf);
    let r = FlowLocalVirtualToReal(p, block, t);
    if (r.w == 0) {
        return vec4<f32>(0.0);
    }
    let uvw = (vec3<f32>(r.xyz) + tf - vec3<f32>(t)) * p.dimInv;
    return textureSampleLevel(tex, smp, uvw, 0.0);
}

fn PressureBlockDim(p: FlowSparseLevelParams) -> vec3<f32> {
    return vec3<f32>(p.blockDimLessOne + vec3<u32>(1u));
}

// The voxel a thread of a per-block pass owns: its block, cell and real texel.
struct PressureCell {
    valid: bool,
    block: u32,
    t: vec3<i32>,
    r: vec3<i32>,
}

fn PressureCellOf(p: FlowSparseLevelParams, blockIdxOffset: u32, gid: vec3<u32>, wg: vec3<u32>) -> PressureCell {
    var c: PressureCell;
    c.block = wg.y + blockIdxOffset;
    c.valid = gid.x < p.threadsPerBlock && c.block < p.numLocations;
    if (c.valid) {
        c.t = FlowComputeThreadIdx(p, gid.x);
        c.r = FlowSingleVirtualToReal(p, c.block, c.t).xyz;
    }
    return c;
}
