// EmitterVoxel: reading, updating and writing one voxel, shared by the box and sphere kernels.
// The including kernel declares valueIn, valueOut, gPressureNoise and gVelocityShape.

#include "EmitterVoxelIO.wgsl"

// The goal with the shaped velocity blended in on the velocity pass.
fn emShapeGoal(goal: vec4<f32>, p: vec3<f32>) -> vec4<f32> {
    var g = goal;
    if (gPressureNoise.isVelocityPass != 0u && gVelocityShape.mode != 0u) {
        g = vec4<f32>(mix(g.xyz, emShapedVelocity(gVelocityShape, p), clamp(gVelocityShape.blend, 0.0, 1.0)), g.w);
    }
    return g;
}

// The step toward a shaped goal, then the pressure noise.
fn emStep(value: vec4<f32>, shapedGoal: vec4<f32>, rate: vec4<f32>, p: vec3<f32>) -> vec4<f32> {
    var v = value + rate * (shapedGoal - value);
    v.w = emPressure(gPressureNoise, v.w, p);
    return v;
}

// The shaped velocity on the velocity pass, the step toward the goal, then the pressure noise.
fn emUpdate(value: vec4<f32>, goal: vec4<f32>, rate: vec4<f32>, p: vec3<f32>) -> vec4<f32> {
    return emStep(value, emShapeGoal(goal, p), rate, p);
}
