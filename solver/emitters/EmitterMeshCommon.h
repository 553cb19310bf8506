// What the mesh allocate and mesh emit operators share: the collision replication of the
// record list, the identity of each record's per-emitter state, the face topology checked
// against the vertex count, and the batch plan of the face hierarchy (internal to solver/emitters).
#pragma once

#include "solver/emitters/FlowEmitterMeshParams.h"
#include "solver/runtime/FlowArray.h"

namespace FlowEmitters
{
// One position of the expanded record list. Records that share a luid but are distinct records
// keep distinct state: ordinal counts the distinct records with this luid before this one, so a
// replicated collision record (the same record on several layers) keeps one ordinal.
struct MeshEntry
{
    const FlowEmitterMeshParams* record;
    int layer;
    FlowUint64 ordinal;
};

// Without collision layers every record stays once on its own layer; with them a record with
// isPhysicsCollision set is repeated once per collision layer, in order, on that layer.
void expandMeshRecords(const FlowEmitterMeshParams* const* records, FlowUint64 count, const int* collisionLayers,
                       FlowUint64 collisionLayerCount, FlowArray<MeshEntry>& out);

// Face topology as the kernels read it: corner starts are the running sum of the (non-negative)
// corner counts, so per-corner arrays keep their indexing; a face running past the corner list
// is cut at its end; a triangle that names a missing vertex is made degenerate (its corner takes
// the fan's first vertex), so it never becomes the closest one; a fan whose first vertex is
// missing, or a face below three corners naming a missing vertex, loses all its corners.
struct MeshTopology
{
    FlowArray<int> indices;
    FlowArray<int> counts;
    FlowArray<int> starts;
    FlowUint64 version = 0u; // advanced on every rebuild, never 0 after the first
    // What the arrays were built from.
    const int* srcIndices = nullptr;
    FlowUint64 srcIndexCount = 0u, srcIndexVersion = 0u;
    const int* srcCounts = nullptr;
    FlowUint64 srcCountCount = 0u, srcCountVersion = 0u;
    FlowUint64 positionCount = 0u;
    bool built = false;
};

// Rebuilds when any source array, its version or the vertex count changed (version 0: always).
void updateMeshTopology(const FlowEmitterMeshParams& r, MeshTopology* t);

// Corner k of a fan face is valid when the index names an existing vertex.
inline bool meshVertexValid(int index, FlowUint64 positionCount)
{
    return index >= 0 && FlowUint64(index) < positionCount;
}

// Dispatch batches of at most kMeshBatchGroups workgroups: (first workgroup, count).
inline constexpr FlowUint kMeshBatchGroups = 32768u;
struct MeshBatch
{
    FlowUint first;
    FlowUint count;
};

struct MeshFacePlan
{
    FlowUint face1Count = 0u; // faces
    FlowUint face2Count = 0u; // ceil(faces / 256)
    FlowUint face3Count = 0u; // ceil(face2Count / 256)
    FlowArray<MeshBatch> level1; // over ceil(faces / 256) workgroups
    FlowArray<MeshBatch> level2; // over ceil(faces / 65536)
    FlowArray<MeshBatch> level3; // one batch of ceil(faces / 16777216)
    FlowUint64 bounds1Bytes = 0u, bounds2Bytes = 0u, bounds3Bytes = 0u, bounds4Bytes = 0u;
};
void planMeshFaces(FlowUint faces, MeshFacePlan* plan);
// The batches over groups workgroups.
void appendMeshBatches(FlowArray<MeshBatch>& out, FlowUint64 groups);
// 65536 doubled until it holds need (need 0: 0).
FlowUint64 meshBufferSize(FlowUint64 need);
} // namespace FlowEmitters
