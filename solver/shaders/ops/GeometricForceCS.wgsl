// GeometricForceCS: adds one line, point or toroidal force with a radial falloff
#include "VorticityCommon.wgsl"
#include "ForceRecords.wgsl"

struct GeometricForceParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    force: FlowGeometricForce,
}

@group(0) @binding(0) var<uniform> globalParams: GeometricForceParams;
#include "ForcePassBindings.wgsl"

fn geometricForce(g: FlowGeometricForce, pos: vec3<f32>) -> vec3<f32> {
    let t = pos - g.position;
    let r = length(t);
    if (r >= g.radius) {
        return vec3<f32>(0.0);
    }
    let w = pow(clamp(1.0 - r / g.radius, 0.0, 1.0), g.falloff);
    if (!(w > 0.0)) {
        return vec3<f32>(0.0);
    }
    let dirLength = length(g.direction);
    var n = vec3<f32>(0.0, 1.0, 0.0);
    if (dirLength > 0.000001) {
        n = g.direction / max(dirLength, 0.000001);
    }
    switch (g.forceType) {
        case 1u: {
            return n * g.strength * w;
        }
        case 2u: {
            if (r > 0.000001) {
                return (t / max(r, 0.000001)) * g.strength * w;
            }
            return vec3<f32>(0.0);
        }
        case 3u: {
            let rho = t - n * dot(t, n);
            let rhoLength = length(rho);
            var e = vec3<f32>(1.0, 0.0, 0.0);
            if (rhoLength > 0.000001) {
                e = rho / max(rhoLength, 0.000001);
            }
            return cross(n, e) * (g.strength * g.tangential * w) + e * (g.strength * g.radial * w);
        }
        default: {
            return vec3<f32>(0.0);
        }
    }
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let g = globalParams.force;
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid || g.activeSlot == 0u || g.forceType == 0u) {
        return;
    }
    // The density is bound for layout parity with the other five-binding passes.
    _ = textureLoad(densityIn, vox.texel, 0);
    let v = textureLoad(velocityIn, vox.texel, 0);
    let f = geometricForce(g, VorticityWorldPos(vox.vidx, g.cellSize));
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz + f * g.deltaTime, v.w));
}
