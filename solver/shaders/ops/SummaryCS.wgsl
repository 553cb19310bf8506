// SummaryCS: reduces every active block to a mask of where it holds smoke (or moving smoke) and
// which neighbours it asks for; block 0 also writes the header and the layer entries.
@group(0) @binding(2) var<storage, read> gTable: array<u32>;

#include "FlowShader.wgsl"

struct SummaryCS_GlobalParams {
    blockIdxOffset: u32,
    locationOffset: u32,
    layerCount: u32,
    anyNeighborAllocation: u32,
    anyEnabled: u32,
    pad1: u32,
    pad2: u32,
    pad3: u32,
    table: FlowSparseLevelParams,
}

struct SummaryCS_LayerParams {
    smokeThreshold: f32,
    speedThresholdMinSmoke: f32,
    speedThreshold: f32,
    enableNeighborAllocation: u32,
    forceClear: u32,
    layerAndLevel: i32,
    enabled: u32,
    pad3: u32,
    blockSizeWorld: vec3<f32>,
    pad4: f32,
}

@group(0) @binding(0) var<uniform> globals: SummaryCS_GlobalParams;
@group(0) @binding(1) var<storage, read> layers: array<SummaryCS_LayerParams>;
@group(0) @binding(3) var velocityIn: texture_3d<f32>;
@group(0) @binding(4) var densityIn: texture_3d<f32>;
@group(0) @binding(5) var<storage, read_write> summaryOut: array<u32>;

// Per thread: (speed low half, smoke low half, speed high half, smoke high half).
var<workgroup> sMax: array<vec4<f32>, 256>;

fn summaryHeader(tid: u32) {
    let p = globals.table;
    if (tid == 0u) {
        summaryOut[0] = globals.layerCount;
    } else if (tid == 1u) {
        summaryOut[1] = select(0u, p.numLocations, globals.anyEnabled != 0u);
    } else if (tid == 2u) {
        summaryOut[2] = p.maxLocations;
    } else if (tid == 3u) {
        summaryOut[3] = globals.anyNeighborAllocation;
    }
    for (var e = tid; e < 4u * globals.layerCount; e += 256u) {
        let l = layers[e / 4u];
        let c = e % 4u;
        var word = bitcast<u32>(l.layerAndLevel);
        if (c < 3u) {
            word = bitcast<u32>(l.blockSizeWorld[c]);
        }
        summaryOut[4u + e] = word;
    }
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_id) lid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = globals.table;
    let tid = lid.x;
    let b = wg.y + globals.blockIdxOffset;
    if (b == 0u) {
        summaryHeader(tid);
    }
    if (globals.anyEnabled == 0u || b >= p.numLocations) {
        return;
    }
    let out = globals.locationOffset + 5u * b;
    if (tid < 4u) {
        let loc = FlowBlockIdxToLocation(p, b).location;
        summaryOut[out + tid] = bitcast<u32>(loc[tid]);
    }
    let layer = layers[FlowGetLayerParamIdx(p, b)];
    if (layer.enabled == 0u) {
        if (tid == 0u) {
            summaryOut[out + 4u] = 0u;
        }
        return;
    }
    let r = FlowSingleVirtualToReal(p, b, vec3<i32>(0)).xyz;
    let half = i32((p.blockDimLessOne.x + 1u) / 2u);
    var m = vec4<f32>(0.0, -3.0e38, 0.0, -3.0e38);
    for (var i = tid; i < p.threadsPerBlock; i += 256u) {
        let t = FlowComputeThreadIdx(p, i);
        let speed = length(textureLoad(velocityIn, r + t, 0).xyz);
        let smoke = textureLoad(densityIn, r + t, 0).w;
        if (t.x < half) {
            m = vec4<f32>(max(m.x, speed), max(m.y, smoke), m.zw);
        } else {
            m = vec4<f32>(m.xy, max(m.z, speed), max(m.w, smoke));
        }
    }
    sMax[tid] = m;
    workgroupBarrier();
    for (var stride = 64u; stride > 0u; stride = stride / 4u) {
        if (tid < stride) {
            sMax[tid] = max(max(sMax[tid], sMax[tid + stride]), max(sMax[tid + 2u * stride], sMax[tid + 3u * stride]));
        }
        workgroupBarrier();
    }
    if (tid == 0u) {
        let s = sMax[0];
        var mask = 0u;
        if (layer.forceClear == 0u) {
            if (s.y > layer.smokeThreshold || (s.y > layer.speedThresholdMinSmoke && s.x > layer.speedThreshold)) {
                mask |= 0x1u;
            }
            if (s.w > layer.smokeThreshold || (s.w > layer.speedThresholdMinSmoke && s.z > layer.speedThreshold)) {
                mask |= 0x2u;
            }
            if (layer.enableNeighborAllocation != 0u && mask != 0u) {
                mask |= 0xF0u;
                mask |= select(0u, 0x4u, (mask & 0x1u) != 0u);
                mask |= select(0u, 0x8u, (mask & 0x2u) != 0u);
            }
        }
        summaryOut[out + 4u] = mask;
    }
}
