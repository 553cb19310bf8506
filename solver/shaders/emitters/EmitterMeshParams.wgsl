// EmitterMeshParams: the constants of the mesh kernels, their box record and the workgroup box
// reduction (256 threads).

#include "FlowSparseLevelParams.wgsl"

struct EmitterMeshCS_Params {
    blockIdxOffset: u32,
    faceBlockIdx1Offset: u32,
    faceBlockIdx2Offset: u32,
    faceBlockIdx3Offset: u32,
    face1Count: u32,
    face2Count: u32,
    face3Count: u32,
    velocityIsWorldSpace: u32,
    rasterThickness: f32,
    minDistance: f32,
    maxDistance: f32,
    orientationLeftHanded: u32,
    emptyMin: vec4<f32>,
    emptyMax: vec4<f32>,
    dispatchBoundsLocations: u32,
    layerAndLevel: i32,
    needsSrgbConversion: u32,
    pad1: u32,
    locationOffset: vec4<i32>,
    locationExtent: vec4<u32>,
    table: FlowSparseLevelParams,
    localToWorld: mat4x4<f32>,
    localToWorldVelocity: mat4x4<f32>,
    worldToLocal: mat4x4<f32>,
    localToWorldOld: mat4x4<f32>,
    defaultTargetValue: vec4<f32>,
    defaultCoupleRate: vec4<f32>,
    targetValueScale: vec4<f32>,
    vidxToWorld: vec3<f32>,
    deltaTime: f32,
    worldToVidx: vec3<f32>,
    isVelocity: u32,
    range_positions: vec2<u32>,
    range_faceVertexIndices: vec2<u32>,
    range_faceVertexCounts: vec2<u32>,
    range_faceVertexStarts: vec2<u32>,
    range_velocities: vec2<u32>,
    physicsVelocityScale: f32,
    physicsDeltaTimeInv: f32,
    range_divergences: vec2<u32>,
    range_temperatures: vec2<u32>,
    range_fuels: vec2<u32>,
    range_burns: vec2<u32>,
    range_smokes: vec2<u32>,
    range_coupleRateVelocities: vec2<u32>,
    range_coupleRateDivergences: vec2<u32>,
    range_coupleRateTemperatures: vec2<u32>,
    range_coupleRateFuels: vec2<u32>,
    range_coupleRateBurns: vec2<u32>,
    range_coupleRateSmokes: vec2<u32>,
    range_colors: vec2<u32>,
}

struct EmitterMeshCS_SubStepParams {
    subStepIdx: u32,
    numSubSteps: u32,
    subStepDeltaTime: f32,
    subStepAccumDeltaTime: f32,
    defaultVelocity: vec3<f32>,
    totalDeltaTime: f32,
    velocityScale: f32,
    weight: f32,
    pad2: u32,
    pad3: u32,
}

// A four-component world box; the empty box runs from +infinity to -infinity.
struct MeshBox {
    lo: vec4<f32>,
    hi: vec4<f32>,
}

var<workgroup> sBoxLo: array<vec4<f32>, 256>;
var<workgroup> sBoxHi: array<vec4<f32>, 256>;

fn meshMergeBox(t: u32, o: u32) {
    sBoxLo[t] = min(sBoxLo[t], sBoxLo[o]);
    sBoxHi[t] = max(sBoxHi[t], sBoxHi[o]);
}

// Called by all 256 threads; afterwards thread 0 holds the union of the workgroup's boxes.
fn meshReduceBoxes(t: u32, box: MeshBox) -> MeshBox {
    sBoxLo[t] = box.lo;
    sBoxHi[t] = box.hi;
    workgroupBarrier();
    if (t < 64u) {
        meshMergeBox(t, t + 64u);
        meshMergeBox(t, t + 128u);
        meshMergeBox(t, t + 192u);
    }
    workgroupBarrier();
    if (t < 16u) {
        meshMergeBox(t, t + 16u);
        meshMergeBox(t, t + 32u);
        meshMergeBox(t, t + 48u);
    }
    workgroupBarrier();
    if (t < 4u) {
        meshMergeBox(t, t + 4u);
        meshMergeBox(t, t + 8u);
        meshMergeBox(t, t + 12u);
    }
    workgroupBarrier();
    if (t == 0u) {
        meshMergeBox(0u, 1u);
        meshMergeBox(0u, 2u);
        meshMergeBox(0u, 3u);
    }
    var r: MeshBox;
    r.lo = sBoxLo[0];
    r.hi = sBoxHi[0];
    return r;
}

fn meshEmptyBox(p: EmitterMeshCS_Params) -> MeshBox {
    var r: MeshBox;
    r.lo = p.emptyMin;
    r.hi = p.emptyMax;
    return r;
}

fn meshLoadBox(lo: vec4<u32>, hi: vec4<u32>) -> MeshBox {
    var r: MeshBox;
    r.lo = bitcast<vec4<f32>>(lo);
    r.hi = bitcast<vec4<f32>>(hi);
    return r;
}
