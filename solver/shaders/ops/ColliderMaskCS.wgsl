// ColliderMaskCS: marks the voxels inside the analytic colliders and their prescribed velocity.
#include "FlowShader.wgsl"

struct ColliderGpu {
    flags: vec4<u32>,
    positionBoost: vec4<f32>,
    halfSizePad: vec4<f32>,
    velocityPad: vec4<f32>,
}

struct ColliderMaskParams {
    blockIdxOffset: u32,
    pad0: u32,
    pad1: u32,
    pad2: u32,
    table: FlowSparseLevelParams,
    count: u32,
    pad3: u32,
    pad4: u32,
    pad5: u32,
    cellSizePad: vec4<f32>,
    colliders: array<ColliderGpu, 8>,
}

@group(0) @binding(0) var<uniform> paramsIn: ColliderMaskParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;
// Voxel size of each layer at this level, indexed by the block's layer.
@group(0) @binding(3) var<storage, read> layerCellSize: array<vec4<f32>>;

#include "SparseLocalWrite.wgsl"

fn colliderContains(c: ColliderGpu, w: vec3<f32>) -> bool {
    let d = w - c.positionBoost.xyz;
    let h = c.halfSizePad.xyz;
    switch c.flags.x {
        case 1u: {
            let r = max(h.x, 1e-6);
            return dot(d, d) <= r * r;
        }
        case 2u: {
            return all(abs(d) <= max(h, vec3<f32>(1e-6)));
        }
        case 3u: {
            // The normal points out of the solid; a zero normal holds nothing.
            let n2 = dot(h, h);
            if (!(n2 > 0.0)) {
                return false;
            }
            return dot(d, h * inverseSqrt(n2)) <= 0.0;
        }
        case 4u: {
            let R = max(h.x, 1e-6);
            let H = max(h.y, 1e-6);
            let T = max(h.z, 1e-6);
            let radial = sqrt(d.x * d.x + d.z * d.z);
            return R - T <= radial && radial <= R && abs(d.y) <= H;
        }
        default: {
            return false;
        }
    }
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let block = wg.y + paramsIn.blockIdxOffset;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let location = FlowBlockIdxToLocation(p, block).location;
    let v = (location.xyz << p.blockDimBits) + t;
    let cell = layerCellSize[FlowGetLayerParamIdx(p, block)].xyz;
    let w = (vec3<f32>(v) + 0.5) * cell;
    var mask = 0.0;
    var prescribed = vec3<f32>(0.0);
    let n = min(paramsIn.count, 8u);
    for (var i = 0u; i < n; i++) {
        let c = paramsIn.colliders[i];
        if (c.flags.y == 0u || c.flags.x == 0u || !colliderContains(c, w)) {
            continue;
        }
        mask = 1.0;
        prescribed = select(vec3<f32>(0.0), c.velocityPad.xyz * c.positionBoost.w, c.flags.z != 0u);
    }
    SparseLocalWrite(p, block, t, vec4<f32>(mask, prescribed));
}
