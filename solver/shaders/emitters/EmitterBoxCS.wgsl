// EmitterBoxCS: folds every box instance listed for a block into its voxels, in ascending
// instance order, for both half steps of the call: the second half step of a voxel reads only what
// the first wrote into that voxel, so one pass applies both, reading each voxel once and writing it
// into the temporary texture; EmitterBoxCopyCS then copies the listed blocks back.

#include "FlowShader.wgsl"
#include "EmitterModifiers.wgsl"
#include "EmitterVoxel.wgsl"
#include "EmitterBoxCells.wgsl"

struct EmitterBoxCS_Params {
    blockIdxOffset: u32,
    pad1: u32,
    instanceCount: u32,
    deltaTime: f32,
    table: FlowSparseLevelParams,
}

struct EmitterBoxCS_InstanceParams {
    targetValue: vec4<f32>,
    coupleRate: vec4<f32>,
    vidxToWorld: vec3<f32>,
    layerAndLevel: i32,
    worldToLocal: mat4x4<f32>,
    localToWorldOld: mat4x4<f32>,
    halfSize: vec3<f32>,
    enabled: u32,
    position: vec3<f32>,
    clippingPlaneCountCount: u32,
    physicsVelocityScale: f32,
    physicsDeltaTimeInv: f32,
    multisample: u32,
    clippingPlaneCount: u32,
    clippingPlanesOffset: u32,
    clippingPlaneCountsOffset: u32,
    shapeMode: f32,
    pad2: f32,
}

struct EmitterRigidMotion {
    worldToLocal: mat4x4<f32>,
    localToWorldOld: mat4x4<f32>,
    scaleAndPad: vec4<f32>,
}

@group(0) @binding(0) var<uniform> paramsIn: EmitterBoxCS_Params;
@group(0) @binding(1) var<storage, read> gInstanceParams: array<EmitterBoxCS_InstanceParams>;
@group(0) @binding(2) var<storage, read> gPlanes: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> gPlaneCounts: array<u32>;
@group(0) @binding(4) var<storage, read> gBlockIdx: array<u32>;
@group(0) @binding(5) var<storage, read> gRange: array<vec4<u32>>;
@group(0) @binding(6) var<storage, read> gInstanceId: array<u32>;
@group(0) @binding(7) var<storage, read> gTable: array<u32>;
@group(0) @binding(8) var valueIn: texture_3d<f32>;
@group(0) @binding(9) var valueOut: texture_storage_3d<rgba32float, write>;
@group(0) @binding(10) var<storage, read> gNoiseMask: array<EmitterNoiseMaskParams>;
@group(0) @binding(11) var<uniform> gPressureNoise: EmitterPressureNoiseParams;
@group(0) @binding(12) var<uniform> gVelocityShape: EmitterVelocityShapeParams;
@group(0) @binding(13) var<storage, read> gRigidMotion: array<EmitterRigidMotion>;

// All planes of [first, first + count) hold the point (dot <= 0).
fn regionContains(l: vec4<f32>, first: u32, count: u32, end: u32) -> bool {
    for (var k = first; k < first + count && k < end; k++) {
        if (dot(l, gPlanes[k]) > 0.0) {
            return false;
        }
    }
    return true;
}

fn clipContains(inst: EmitterBoxCS_InstanceParams, l: vec4<f32>) -> bool {
    let end = inst.clippingPlanesOffset + inst.clippingPlaneCount;
    if (inst.clippingPlaneCountCount == 0u) {
        return inst.clippingPlaneCount == 0u || regionContains(l, inst.clippingPlanesOffset, inst.clippingPlaneCount, end);
    }
    var first = inst.clippingPlanesOffset;
    for (var j = 0u; j < inst.clippingPlaneCountCount; j++) {
        let count = gPlaneCounts[inst.clippingPlaneCountsOffset + j];
        if (regionContains(l, first, count, end)) {
            return true;
        }
        first += count;
    }
    return false;
}

// Coverage at p given its box-frame position l = worldToLocal * (p, 1).
fn boxCoverageLocal(inst: EmitterBoxCS_InstanceParams, l: vec4<f32>) -> f32 {
    let t = l.xyz - inst.position;
    if (any(abs(t) >= inst.halfSize)) {
        return 0.0;
    }
    return select(0.0, 1.0, clipContains(inst, l));
}

fn boxCoverage(inst: EmitterBoxCS_InstanceParams, p: vec3<f32>) -> f32 {
    return boxCoverageLocal(inst, inst.worldToLocal * vec4<f32>(p, 1.0));
}

// Cylinder (3) or torus (4) about the box's y axis, with a soft edge half a voxel wide.
fn shapeMask(inst: EmitterBoxCS_InstanceParams, s: vec3<f32>) -> f32 {
    let mode = u32(inst.shapeMode + 0.5);
    let soft = max(0.5 * inst.vidxToWorld.x, 1e-4);
    var d = 0.0;
    if (mode == 3u) {
        let r = max(inst.halfSize.x, 1e-4);
        let h = max(inst.halfSize.y, 1e-4);
        d = max(length(s.xz) - r, abs(s.y) - h);
    } else if (mode == 4u) {
        let tube = max(inst.halfSize.y, 1e-4);
        let major = max(inst.halfSize.x - tube, 1e-4);
        d = length(vec2<f32>(length(s.xz) - major, s.y)) - tube;
    } else {
        return 1.0;
    }
    return 1.0 - smoothstep(-soft, soft, d);
}

// One cell's running value and whether it was read.
struct BoxCell {
    value: vec4<f32>,
    loaded: bool,
}

// Where the cell lies in the world and in the box frame.
struct BoxPoint {
    world: vec3<f32>,
    local: vec4<f32>,
}

fn boxPoint(inst: EmitterBoxCS_InstanceParams, vidx: vec3<i32>) -> BoxPoint {
    let worldPos = inst.vidxToWorld * (vec3<f32>(vidx) + 0.5);
    // The voxel centre in the box frame, shared by the coverage, the carve and the motion terms.
    return BoxPoint(worldPos, inst.worldToLocal * vec4<f32>(worldPos, 1.0));
}

// An instance's records as a run of cells uses them: read once per run, not once per cell.
struct BoxRecords {
    inst: EmitterBoxCS_InstanceParams,
    mask: EmitterNoiseMaskParams,
    rigid: EmitterRigidMotion,
    hasRigid: bool,
}

fn boxRecords(id: u32, inst: EmitterBoxCS_InstanceParams) -> BoxRecords {
    var b: BoxRecords;
    b.inst = inst;
    b.mask = gNoiseMask[id];
    b.hasRigid = false;
    if (gPressureNoise.isVelocityPass != 0u) {
        b.rigid = gRigidMotion[id];
        b.hasRigid = b.rigid.scaleAndPad.x != 0.0;
    }
    return b;
}

// The instance's coverage of the cell, masks included.
fn boxCellCoverage(inst: EmitterBoxCS_InstanceParams, mask: EmitterNoiseMaskParams, q: BoxPoint) -> f32 {
    var coverage = 0.0;
    if (inst.multisample != 0u) {
        for (var k = 0u; k < 8u; k++) {
            let o = vec3<f32>(f32(k & 1u), f32((k >> 1u) & 1u), f32((k >> 2u) & 1u)) * 0.5 - 0.25;
            coverage += 0.125 * boxCoverage(inst, q.world + o * inst.vidxToWorld);
        }
    } else {
        coverage = boxCoverageLocal(inst, q.local);
    }
    // Both masks lie in [0, 1]: a voxel the box misses stays missed.
    if (coverage > 0.0) {
        coverage *= emNoiseMask(mask, q.world) * shapeMask(inst, q.local.xyz - inst.position);
    }
    return coverage;
}

// What an instance does to a covered cell in each half step: the rate and the shaped goal, the
// same for both half steps (they depend on the cell's position only).
struct BoxStep {
    rate: vec4<f32>,
    goal: vec4<f32>,
}

fn boxStep(b: BoxRecords, q: BoxPoint, coverage: f32) -> BoxStep {
    let inst = b.inst;
    let worldPos = q.world;
    let rate = clamp(paramsIn.deltaTime * inst.coupleRate * coverage, vec4<f32>(0.0), vec4<f32>(1.0));
    var goal = inst.targetValue;
    if (inst.physicsVelocityScale != 0.0) {
        let o = inst.localToWorldOld * q.local;
        goal = vec4<f32>(goal.xyz + inst.physicsVelocityScale * (worldPos - o.xyz) * inst.physicsDeltaTimeInv, goal.w);
    }
    if (b.hasRigid) {
        let rigid = b.rigid;
        let rl = rigid.worldToLocal * vec4<f32>(worldPos, 1.0);
        let o = rigid.localToWorldOld * rl;
        goal = vec4<f32>(goal.xyz + (worldPos - o.xyz) * rigid.scaleAndPad.x, goal.w);
    }
    return BoxStep(rate, emShapeGoal(goal, worldPos));
}

// The instance on the cell: one half step, or both when it is the block's only instance (the
// second reuses the coverage and the step, which are the same for both). The cell is read on its
// first contribution.
fn foldInstance(b: BoxRecords, vidx: vec3<i32>, own: vec4<i32>, cell: BoxCell, both: bool) -> BoxCell {
    let q = boxPoint(b.inst, vidx);
    let coverage = boxCellCoverage(b.inst, b.mask, q);
    if (coverage <= 0.0) {
        return cell;
    }
    let step = boxStep(b, q, coverage);
    var out = cell;
    if (!out.loaded) {
        out.value = emLoadOwn(own);
        out.loaded = true;
    }
    for (var half = 0u; half < select(1u, 2u, both); half++) {
        out.value = emStep(out.value, step.goal, step.rate, q.world);
    }
    return out;
}

fn pickCell(k: u32, c0: BoxCell, c1: BoxCell, c2: BoxCell, c3: BoxCell) -> BoxCell {
    switch (k) {
        case 0u: { return c0; }
        case 1u: { return c1; }
        case 2u: { return c2; }
        default: { return c3; }
    }
}

// Every own texel of a listed block is written, with its value unchanged where no instance
// contributed, so that the copy back may take the whole block.
fn storeCell(cell: BoxCell, own: vec4<i32>) {
    var value = cell.value;
    if (!cell.loaded) {
        value = emLoadOwn(own);
    }
    emStoreOwn(own, value);
}

// Each thread walks a run of up to eight cells along x, so that the instance records are read
// once per run (a block's lone instance) or once per four cells (several) instead of once per
// cell; the host sizes the dispatch by the same run length.
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    let run = min(8u, p.blockDimLessOne.x + 1u);
    let first = gid.x * run;
    if (first >= p.threadsPerBlock) {
        return;
    }
    let entry = wg.y + paramsIn.blockIdxOffset;
    let block = gBlockIdx[entry];
    let loc = FlowBlockIdxToLocation(p, block);
    if (!loc.valid) {
        return;
    }
    let range = gRange[entry];
    let t = FlowComputeThreadIdx(p, first);
    // A run outside the cells the block's boxes can reach is left alone, here and by the copy.
    if (!emRunInCells(range, t, run)) {
        return;
    }
    let vidx = (loc.location.xyz << p.blockDimBits) + t;
    // The cells' own texels come from one table word of the block.
    let word = emOwnWord(p, block);

    // A lone instance applies both half steps in one visit of each cell and stores it there, so
    // the whole run shares one read of its records. Several instances fold up to four cells at a
    // time, walking the list twice in order (once per half step). The cells are folded in loops,
    // not a call each: the driver inlines every call, and a copy of the instance's work (noise and
    // shaped velocity included) per cell took a minute to compile.
    let lone = range.y - range.x == 1u;
    let group = select(4u, run, lone);
    let walks = select(2u, 1u, lone);
    for (var g = 0u; g < run; g += group) {
        let n = min(group, run - g);
        let tg = t + vec3<i32>(i32(g), 0, 0);
        let vg = vidx + vec3<i32>(i32(g), 0, 0);
        var c0 = BoxCell(vec4<f32>(0.0), false);
        var c1 = c0;
        var c2 = c0;
        var c3 = c0;
        var stored = false;
        for (var walk = 0u; walk < walks; walk++) {
            for (var r = range.x; r < range.y; r++) {
                let id = gInstanceId[r];
                let inst = gInstanceParams[id];
                if (inst.enabled == 0u || inst.layerAndLevel != loc.location.w) {
                    continue;
                }
                let b = boxRecords(id, inst);
                for (var k = 0u; k < n; k++) {
                    let step = vec3<i32>(i32(k), 0, 0);
                    let own = FlowTableValueToIndexRead(tg + step, word);
                    var cell = BoxCell(vec4<f32>(0.0), false);
                    if (!lone) {
                        cell = pickCell(k, c0, c1, c2, c3);
                    }
                    let out = foldInstance(b, vg + step, own, cell, lone);
                    if (lone) {
                        storeCell(out, own);
                        continue;
                    }
                    switch (k) {
                        case 0u: { c0 = out; }
                        case 1u: { c1 = out; }
                        case 2u: { c2 = out; }
                        default: { c3 = out; }
                    }
                }
                stored = lone;
            }
        }
        // A lone instance that does not apply leaves every cell unread: the four registers then
        // stand for the whole run.
        if (stored) {
            continue;
        }
        for (var k = 0u; k < n; k++) {
            storeCell(pickCell(k, c0, c1, c2, c3), FlowTableValueToIndexRead(tg + vec3<i32>(i32(k), 0, 0), word));
        }
    }
}
