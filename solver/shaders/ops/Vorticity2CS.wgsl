// Vorticity2CS: pushes the velocity along the gradient of the curl's magnitude, per-layer masked
#include "VorticityCommon.wgsl"
#include "VorticityLayerParams.wgsl"

struct VorticityCS_GlobalParams {
    blockIdxOffset: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
    gate: FlowVorticityGate,
}

@group(0) @binding(0) var<uniform> globalParams: VorticityCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layerParams: array<VorticityCS_LayerParams>;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var curlIn: texture_3d<f32>;
@group(0) @binding(5) var lowpassIn: texture_3d<f32>;
@group(0) @binding(6) var densityIn: texture_3d<f32>;
@group(0) @binding(7) var valueOut: texture_storage_3d<rgba32float, write>;

#include "SparseLocalWrite.wgsl"

fn curlMagnitude(r: vec3<i32>) -> f32 {
    return textureLoad(curlIn, r, 0).w;
}

fn lowpass(r: vec3<i32>) -> vec4<f32> {
    return textureLoad(lowpassIn, r, 0);
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globalParams.table;
    let vox = VorticityVoxelOf(p, globalParams.blockIdxOffset, gid.x, wg.y);
    if (!vox.valid) {
        return;
    }
    let L = layerParams[FlowGetLayerParamIdx(p, vox.block)];
    let r = vox.texel;
    let dx = vec3<i32>(1, 0, 0);
    let dy = vec3<i32>(0, 1, 0);
    let dz = vec3<i32>(0, 0, 1);

    var n = vec3<f32>(curlMagnitude(r + dx) - curlMagnitude(r - dx), curlMagnitude(r + dy) - curlMagnitude(r - dy),
                      curlMagnitude(r + dz) - curlMagnitude(r - dz));
    let nLength = length(n);
    if (nLength > 0.0) {
        n = n / nLength;
    }
    let impulse = cross(n, textureLoad(curlIn, r, 0).xyz);

    // The low-pass is read only when a speed term can contribute.
    var speed = 0.0;
    var speedLog = 0.0;
    if (L.velocityLogMask != 0.0 || L.velocityLinearMask != 0.0) {
        let vl = (lowpass(r) + lowpass(r + dx) + lowpass(r - dx) + lowpass(r + dy) + lowpass(r - dy) +
                  lowpass(r + dz) + lowpass(r - dz)) / 7.0;
        speed = length(vl.xyz);
        if (speed > 0.0) {
            speedLog = log2(L.velocityLogScale * speed + 1.0);
        }
    }

    let v = textureLoad(velocityIn, r, 0);
    let d = textureLoad(densityIn, r, 0);
    var weight = L.forceScale * max(0.0, L.velocityLogMask * speedLog + L.velocityLinearMask * speed +
                                         L.densityMask * v.w + L.constantMask + L.temperatureMask * d.x +
                                         L.fuelMask * d.y + L.burnMask * d.z + L.smokeMask * d.w);
    weight = weight * VorticityFieldGate(length(v.xyz), d.x, d.w, globalParams.gate);
    SparseLocalWrite(p, vox.block, vox.t, vec4<f32>(v.xyz + weight * impulse, v.w));
}
