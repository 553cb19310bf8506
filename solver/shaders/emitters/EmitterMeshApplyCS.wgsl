// EmitterMeshApplyCS: one half step of a voxel toward the targets of its closest face,
// interpolated over the fan triangle nearest to it.

#include "FlowShader.wgsl"
#include "EmitterMeshParams.wgsl"
#include "EmitterMeshGeometry.wgsl"
#include "EmitterMeshTriangle.wgsl"
#include "EmitterMeshBlock.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterMeshCS_Params;
@group(0) @binding(1) var<uniform> subStepIn: EmitterMeshCS_SubStepParams;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var valueIn: texture_3d<f32>;
@group(0) @binding(5) var closestIn: texture_3d<u32>;
@group(0) @binding(6) var valueOut: texture_storage_3d<rgba32float, write>;

fn meshSrgbToLinear(c: f32) -> f32 {
    if (c <= 0.04045) {
        return c / 12.92;
    }
    return pow((c + 0.055) / 1.055, 2.4);
}

struct MeshTarget {
    rate: vec4<f32>,
    goal: vec4<f32>,
}

// Rate and target of one corner (its position in the corner list) of vertex `vertex`.
fn meshCornerTarget(corner: u32, vertex: u32) -> MeshTarget {
    var r: MeshTarget;
    r.rate = paramsIn.defaultCoupleRate;
    r.goal = paramsIn.defaultTargetValue;
    if (paramsIn.isVelocity != 0u) {
        if (corner < paramsIn.range_coupleRateVelocities.y) {
            let cr = meshWordFloat(paramsIn.range_coupleRateVelocities.x + corner);
            r.rate = vec4<f32>(cr, cr, cr, r.rate.w);
        }
        r.rate.w = meshEntry(paramsIn.range_coupleRateDivergences, corner, r.rate.w);
        if (vertex < paramsIn.range_velocities.y) {
            r.goal = vec4<f32>(meshFloat3(paramsIn.range_velocities, vertex), r.goal.w);
        }
        r.goal.w = meshEntry(paramsIn.range_divergences, corner, r.goal.w);
        if (paramsIn.velocityIsWorldSpace == 0u) {
            r.goal = vec4<f32>((vec4<f32>(r.goal.xyz, 0.0) * paramsIn.localToWorldVelocity).xyz, r.goal.w);
        }
        return r;
    }
    r.rate = vec4<f32>(meshEntry(paramsIn.range_coupleRateTemperatures, corner, r.rate.x),
                       meshEntry(paramsIn.range_coupleRateFuels, corner, r.rate.y),
                       meshEntry(paramsIn.range_coupleRateBurns, corner, r.rate.z),
                       meshEntry(paramsIn.range_coupleRateSmokes, corner, r.rate.w));
    r.goal = vec4<f32>(meshEntry(paramsIn.range_temperatures, corner, r.goal.x),
                       meshEntry(paramsIn.range_fuels, corner, r.goal.y),
                       meshEntry(paramsIn.range_burns, corner, r.goal.z),
                       meshEntry(paramsIn.range_smokes, corner, r.goal.w));
    if (corner < paramsIn.range_colors.y) {
        r.goal = vec4<f32>(meshFloat3(paramsIn.range_colors, corner), r.goal.w);
    }
    if (paramsIn.needsSrgbConversion != 0u) {
        r.goal = vec4<f32>(meshSrgbToLinear(r.goal.x), meshSrgbToLinear(r.goal.y), meshSrgbToLinear(r.goal.z), r.goal.w);
    }
    return r;
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    if (gid.x >= p.threadsPerBlock) {
        return;
    }
    let mb = meshBlockOf(wg.y);
    if (!mb.valid || mb.location.w != paramsIn.layerAndLevel) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let ri = FlowSingleVirtualToReal(p, mb.block, t);
    if (ri.w == 0) {
        return;
    }
    let face = textureLoad(closestIn, ri.xyz, 0).x;
    if (face == 0xFFFFFFFFu) {
        return;
    }
    var value = textureLoad(valueIn, ri.xyz, 0);
    let vidx = (mb.location.xyz << p.blockDimBits) + t;
    let centre = paramsIn.vidxToWorld * (vec3<f32>(vidx) + 0.5);

    // The fan triangle of the face nearest to the voxel; the first wins ties.
    let fc = meshFaceCorners(face);
    let a = meshVertexWorld(meshCornerVertex(fc.x)).xyz;
    var bestK = 0xFFFFFFFFu;
    var bestDistance = paramsIn.emptyMin.x;
    var uv = vec2<f32>(0.0);
    for (var k = 0u; k + 2u < fc.y; k++) {
        let b = meshVertexWorld(meshCornerVertex(fc.x + k + 1u)).xyz;
        let c = meshVertexWorld(meshCornerVertex(fc.x + k + 2u)).xyz;
        let n = meshTriangleNearest(centre, a, b, c, false);
        if (n.valid && abs(n.distance) < bestDistance) {
            bestDistance = abs(n.distance);
            bestK = k;
            uv = vec2<f32>(n.u, n.v);
        }
    }
    if (bestK == 0xFFFFFFFFu) {
        return;
    }
    let corners = vec3<u32>(fc.x, fc.x + bestK + 1u, fc.x + bestK + 2u);
    let t0 = meshCornerTarget(corners.x, meshCornerVertex(corners.x));
    let t1 = meshCornerTarget(corners.y, meshCornerVertex(corners.y));
    let t2 = meshCornerTarget(corners.z, meshCornerVertex(corners.z));
    let w = vec3<f32>(1.0 - uv.x - uv.y, uv.x, uv.y);
    let rate = w.x * t0.rate + w.y * t1.rate + w.z * t2.rate;
    var goal = (w.x * t0.goal + w.y * t1.goal + w.z * t2.goal) * paramsIn.targetValueScale;
    if (paramsIn.physicsVelocityScale != 0.0) {
        let old = (vec4<f32>(centre, 1.0) * paramsIn.worldToLocal) * paramsIn.localToWorldOld;
        goal = vec4<f32>(goal.xyz + paramsIn.physicsVelocityScale * (centre - old.xyz) * paramsIn.physicsDeltaTimeInv,
                         goal.w);
    }
    let r = clamp(paramsIn.deltaTime * rate, vec4<f32>(0.0), vec4<f32>(1.0));
    value = value + r * (goal - value);
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(vidx, mb.location.w));
    if (wi.w != 0) {
        textureStore(valueOut, wi.xyz, value);
    }
}
