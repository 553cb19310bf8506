// EmitterVoxel: reading, updating and writing one voxel, shared by the box and sphere kernels.
// The including kernel declares valueIn, valueOut, gPressureNoise and gVelocityShape.

// The voxel's current value through the block's neighbour table; an unmapped texel reads 0.
fn emLoadVoxel(p: FlowSparseLevelParams, block: u32, t: vec3<i32>) -> vec4<f32> {
    let ri = FlowLocalVirtualToReal(p, block, t);
    if (ri.w == 0) {
        return vec4<f32>(0.0);
    }
    return textureLoad(valueIn, ri.xyz, 0);
}

// Only the voxel's own texel is written; halo copies keep what advection left.
fn emStoreVoxel(p: FlowSparseLevelParams, vidx: vec3<i32>, layerAndLevel: i32, value: vec4<f32>) {
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(vidx, layerAndLevel));
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, value);
    }
}

// The shaped velocity on the velocity pass, the step toward the goal, then the pressure noise.
fn emUpdate(value: vec4<f32>, goal: vec4<f32>, rate: vec4<f32>, p: vec3<f32>) -> vec4<f32> {
    var g = goal;
    if (gPressureNoise.isVelocityPass != 0u && gVelocityShape.mode != 0u) {
        g = vec4<f32>(mix(g.xyz, emShapedVelocity(gVelocityShape, p), clamp(gVelocityShape.blend, 0.0, 1.0)), g.w);
    }
    var v = value + rate * (g - value);
    v.w = emPressure(gPressureNoise, v.w, p);
    return v;
}
