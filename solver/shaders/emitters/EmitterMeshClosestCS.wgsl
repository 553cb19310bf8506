// EmitterMeshClosestCS: per voxel the face nearest to its centre, when its signed distance lies
// in the band. A workgroup covers an 8 x 8 x 4 sub-tile of one block and walks the hierarchy
// together: the children of each overlapping node are tested one per thread and compacted in
// index order, so the candidate faces are shared by the sub-tile's voxels.

#include "FlowShader.wgsl"
#include "EmitterMeshParams.wgsl"
#include "EmitterMeshGeometry.wgsl"
#include "EmitterMeshTriangle.wgsl"
#include "EmitterMeshBlock.wgsl"

@group(0) @binding(0) var<uniform> paramsIn: EmitterMeshCS_Params;
@group(0) @binding(1) var<uniform> subStepIn: EmitterMeshCS_SubStepParams;
@group(0) @binding(2) var<storage, read> gTable: array<u32>;
@group(0) @binding(3) var<storage, read> arrayValuesIn: array<u32>;
@group(0) @binding(4) var<storage, read> sortValIn: array<u32>;
@group(0) @binding(5) var<storage, read> bounds1In: array<vec4<u32>>;
@group(0) @binding(6) var<storage, read> bounds2In: array<vec4<u32>>;
@group(0) @binding(7) var<storage, read> bounds3In: array<vec4<u32>>;
@group(0) @binding(8) var<storage, read> bounds4In: array<vec4<u32>>;
@group(0) @binding(9) var closestOut: texture_storage_3d<r32uint, write>;

var<workgroup> sScan: array<u32, 256>;
var<workgroup> sLists: array<array<u32, 256>, 3>; // candidates of levels 3, 2 and 1
var<workgroup> sTotal: u32;
var<workgroup> sValid: u32;
var<workgroup> sLocation: vec4<i32>;

// Exclusive position of this thread's flag among the workgroup's; the total goes to sTotal.
fn meshScan(t: u32, flag: u32) -> u32 {
    workgroupBarrier();
    sScan[t] = flag;
    workgroupBarrier();
    for (var o = 1u; o < 256u; o = o << 1u) {
        var add = 0u;
        if (t >= o) {
            add = sScan[t - o];
        }
        workgroupBarrier();
        sScan[t] += add;
        workgroupBarrier();
    }
    if (t == 255u) {
        sTotal = sScan[255];
    }
    return sScan[t] - flag;
}

// Compacts the entries the threads keep into list `list`, in index order; returns their count
// (uniform). Called by all threads.
fn meshCompact(t: u32, list: u32, keep: bool, entry: u32) -> u32 {
    let at = meshScan(t, select(0u, 1u, keep));
    if (keep) {
        sLists[list][at] = entry;
    }
    return workgroupUniformLoad(&sTotal);
}

// Boxes overlap unless separated on some axis; touching counts.
fn meshOverlaps(box: MeshBox, lo: vec3<f32>, hi: vec3<f32>) -> bool {
    return all(box.lo.xyz <= hi) && all(box.hi.xyz >= lo);
}

struct MeshBest {
    absDistance: f32,
    distance: f32,
    face: u32,
}

fn meshTestFace(best: MeshBest, f: u32, centre: vec3<f32>) -> MeshBest {
    var r = best;
    let fc = meshFaceCorners(f);
    if (fc.y < 3u) {
        return r;
    }
    let a = meshVertexWorld(meshCornerVertex(fc.x)).xyz;
    for (var k = 0u; k + 2u < fc.y; k++) {
        let b = meshVertexWorld(meshCornerVertex(fc.x + k + 1u)).xyz;
        let c = meshVertexWorld(meshCornerVertex(fc.x + k + 2u)).xyz;
        let n = meshTriangleNearest(centre, a, b, c, paramsIn.orientationLeftHanded != 0u);
        if (n.valid && abs(n.distance) < r.absDistance) {
            r.absDistance = abs(n.distance);
            r.distance = n.distance;
            r.face = f;
        }
    }
    return r;
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_index) lt: u32,
        @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.table;
    if (lt == 0u) {
        let mb = meshBlockOf(wg.y);
        sValid = select(0u, 1u, mb.valid);
        sLocation = mb.location;
    }
    if (workgroupUniformLoad(&sValid) == 0u) {
        return;
    }
    let location = workgroupUniformLoad(&sLocation);

    // Voxel of this thread: an 8 x 8 x 4 sub-tile per workgroup. Blocks too small for a sub-tile
    // take the plain thread order and cull by the whole block.
    let t = gid.x;
    let d = p.blockDimLessOne;
    let bits = p.blockDimBits;
    let base = location.xyz << bits;
    var pos = FlowComputeThreadIdx(p, t);
    var first = vec3<f32>(base);
    var last = first + vec3<f32>(d + 1u);
    if (d.x >= 7u && d.y >= 7u && d.z >= 3u) {
        let high = wg.x;
        let major = vec3<u32>(high & (d.x >> 3u), (high >> (bits.x - 3u)) & (d.y >> 3u),
                              (high >> (bits.x + bits.y - 6u)) & (d.z >> 2u)) << vec3<u32>(3u, 3u, 2u);
        let minor = vec3<u32>(t & 7u, (t >> 3u) & 7u, (t >> 6u) & 3u);
        pos = vec3<i32>(major | minor);
        first = vec3<f32>(base + vec3<i32>(major));
        last = first + vec3<f32>(8.0, 8.0, 4.0);
    }
    let vidx = base + pos;
    let centre = paramsIn.vidxToWorld * (vec3<f32>(vidx) + 0.5);
    let tileLo = paramsIn.vidxToWorld * first - vec3<f32>(paramsIn.rasterThickness);
    let tileHi = paramsIn.vidxToWorld * last + vec3<f32>(paramsIn.rasterThickness);

    var best: MeshBest;
    best.absDistance = paramsIn.emptyMin.x;
    best.distance = 0.0;
    best.face = 0xFFFFFFFFu;
    let meshHit = meshOverlaps(meshLoadBox(bounds4In[0], bounds4In[1]), tileLo, tileHi);
    let keep3 = meshHit && lt < paramsIn.face3Count &&
                meshOverlaps(meshLoadBox(bounds3In[2u * lt], bounds3In[2u * lt + 1u]), tileLo, tileHi);
    let n3 = meshCompact(lt, 0u, keep3, lt);
    for (var i3 = 0u; i3 < n3; i3++) {
        let e2 = 256u * sLists[0][i3] + lt;
        let keep2 = e2 < paramsIn.face2Count &&
                    meshOverlaps(meshLoadBox(bounds2In[2u * e2], bounds2In[2u * e2 + 1u]), tileLo, tileHi);
        let n2 = meshCompact(lt, 1u, keep2, e2);
        for (var i2 = 0u; i2 < n2; i2++) {
            let e1 = 256u * sLists[1][i2] + lt;
            let keep1 = e1 < paramsIn.face1Count &&
                        meshOverlaps(meshLoadBox(bounds1In[2u * e1], bounds1In[2u * e1 + 1u]), tileLo, tileHi);
            let n1 = meshCompact(lt, 2u, keep1, e1);
            for (var i1 = 0u; i1 < n1; i1++) {
                best = meshTestFace(best, sortValIn[sLists[2][i1]], centre);
            }
        }
    }
    if (t >= p.threadsPerBlock) {
        return;
    }
    var result = 0xFFFFFFFFu;
    if (best.face != 0xFFFFFFFFu && best.distance >= paramsIn.minDistance && best.distance <= paramsIn.maxDistance) {
        result = best.face;
    }
    let wi = FlowGlobalVirtualToReal(p, vec4<i32>(vidx, location.w));
    if (wi.w != 0) {
        textureStore(closestOut, wi.xyz, vec4<u32>(result, 0u, 0u, 0u));
    }
}
