// The mesh operators' shared steps: records replicated per collision layer, face corners checked
// against the vertex count, topology kept current, and face and buffer sizes planned.
#include "solver/emitters/EmitterMeshCommon.h"

#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/sparse/SparseArrays.h"

namespace FlowEmitters
{
// Turns raw mesh records into the checked and sized data that the mesh operators work from.
// Expansion gives each record its layers and a stable ordinal, the topology update keeps a
// repaired private copy of the face arrays and redoes it only when its sources no longer match,
// and the face plan sizes a hierarchy that shrinks by 256 per level and cuts its workgroups into
// batches. No state is shared between these steps: results go into the array, topology or plan the
// caller passes in.
void expandMeshRecords(const FlowEmitterMeshParams* const* records, FlowUint64 count, const int* collisionLayers,
                       FlowUint64 collisionLayerCount, FlowArray<MeshEntry>& out)
{
    out.clear();
    const bool replicate = collisionLayers != nullptr && collisionLayerCount != 0u;
    for (FlowUint64 i = 0u; records != nullptr && i < count; i++)
    {
        const FlowEmitterMeshParams* r = records[i];
        if (r == nullptr)
        {
            continue;
        }
        FlowUint64 ordinal = 0u;
        for (FlowUint64 j = 0u; j < i; j++)
        {
            const FlowEmitterMeshParams* q = records[j];
            bool seen = false;
            // Looks for q earlier in the list, so that a record listed several times is counted
            // once.
            for (FlowUint64 k = 0u; k < j && !seen; k++)
            {
                seen = records[k] == q;
            }
            if (q != nullptr && q != r && q->luid == r->luid && !seen)
            {
                ordinal++;
            }
        }
        // The same record listed twice keeps the ordinal of its first listing.
        for (FlowUint64 j = 0u; j < out.size; j++)
        {
            // For the list A, B, A with one luid the count above gives the second A ordinal 1,
            // which is B's; taking over the first listing's 0 keeps the two states apart.
            if (out[j].record == r)
            {
                ordinal = out[j].ordinal;
                break;
            }
        }
        if (replicate && r->isPhysicsCollision)
        {
            for (FlowUint64 l = 0u; l < collisionLayerCount; l++)
            {
                out.pushBack({r, collisionLayers[l], ordinal});
            }
        }
        else
        {
            out.pushBack({r, r->layer, ordinal});
        }
    }
}

namespace
{
// A version of 0 never matches, so such sources are rebuilt on each call. Of the positions only
// the count matters, since moving vertices leaves the corner indices valid.
bool topologyCurrent(const FlowEmitterMeshParams& r, const MeshTopology& t)
{
    return t.built && r.meshFaceVertexIndicesVersion != 0u && r.meshFaceVertexCountsVersion != 0u &&
           t.srcIndices == r.meshFaceVertexIndices && t.srcIndexCount == r.meshFaceVertexIndicesCount &&
           t.srcIndexVersion == r.meshFaceVertexIndicesVersion && t.srcCounts == r.meshFaceVertexCounts &&
           t.srcCountCount == r.meshFaceVertexCountsCount && t.srcCountVersion == r.meshFaceVertexCountsVersion &&
           t.positionCount == r.meshPositionsCount;
}

// Checks one face's corners [s, s + n) of t->indices against the vertex count; returns the
// corner count the face keeps.
int checkFace(MeshTopology* t, FlowUint64 s, int n, FlowUint64 positionCount)
{
    // Points into the private copy, so the repairs below leave the caller's index array untouched.
    int* idx = t->indices.data + s;
    if (n < 3)
    {
        for (int k = 0; k < n; k++)
        {
            if (!meshVertexValid(idx[k], positionCount))
            {
                return 0;
            }
        }
        return n;
    }
    if (!meshVertexValid(idx[0], positionCount))
    {
        return 0;
    }
    for (int k = 1; k < n; k++)
    {
        if (!meshVertexValid(idx[k], positionCount))
        {
            // With 10 vertices the fan 5, 9, 99, 7 becomes 5, 9, 5, 7: both triangles that used 99
            // collapse, while the corner count and the positions of the other corners stay as they
            // were.
            idx[k] = idx[0];
        }
    }
    return n;
}
} // namespace

void updateMeshTopology(const FlowEmitterMeshParams& r, MeshTopology* t)
{
    if (topologyCurrent(r, *t))
    {
        return;
    }
    // A null array is treated as empty whatever its count says.
    const FlowUint64 indexCount = r.meshFaceVertexIndices != nullptr ? r.meshFaceVertexIndicesCount : 0u;
    const FlowUint64 faceCount = r.meshFaceVertexCounts != nullptr ? r.meshFaceVertexCountsCount : 0u;
    flowArrayResize(t->indices, indexCount);
    for (FlowUint64 i = 0u; i < indexCount; i++)
    {
        t->indices[i] = r.meshFaceVertexIndices[i];
    }
    flowArrayResize(t->counts, faceCount);
    flowArrayResize(t->starts, faceCount);
    FlowUint64 s = 0u;
    for (FlowUint64 f = 0u; f < faceCount; f++)
    {
        const int c = r.meshFaceVertexCounts[f] > 0 ? r.meshFaceVertexCounts[f] : 0;
        // The part of the face that lies inside the index list: with 10 indices, a face of 4
        // starting at 8 keeps 2.
        const FlowUint64 kept = s >= indexCount ? 0u : (s + FlowUint64(c) > indexCount ? indexCount - s : FlowUint64(c));
        t->starts[f] = s < FlowUint64(0x7FFFFFFF) ? int(s) : 0x7FFFFFFF;
        t->counts[f] = kept != 0u ? checkFace(t, s, int(kept), r.meshPositionsCount) : 0;
        // Advances by the full count rather than the kept one, so starts remain the running sum of
        // the source counts.
        s += FlowUint64(c);
    }
    t->srcIndices = r.meshFaceVertexIndices;
    t->srcIndexCount = r.meshFaceVertexIndicesCount;
    t->srcIndexVersion = r.meshFaceVertexIndicesVersion;
    t->srcCounts = r.meshFaceVertexCounts;
    t->srcCountCount = r.meshFaceVertexCountsCount;
    t->srcCountVersion = r.meshFaceVertexCountsVersion;
    t->positionCount = r.meshPositionsCount;
    t->built = true;
    t->version++;
}

void appendMeshBatches(FlowArray<MeshBatch>& out, FlowUint64 groups)
{
    out.clear();
    // 70000 groups become batches of 32768, 32768 and 4464; zero groups leave the list empty.
    for (FlowUint64 first = 0u; first < groups; first += kMeshBatchGroups)
    {
        const FlowUint64 n = groups - first < kMeshBatchGroups ? groups - first : kMeshBatchGroups;
        out.pushBack({FlowUint(first), FlowUint(n)});
    }
}

FlowUint64 meshBufferSize(FlowUint64 need)
{
    return need == 0u ? 0u : FlowUploadBuffer_sizeFor(need);
}

// Each level rounds up, so a partly filled group still gets its node. 70000 faces give face2Count
// 274 and face3Count 2, with 274, 2 and 1 workgroups on the three levels.
void planMeshFaces(FlowUint faces, MeshFacePlan* plan)
{
    // Widened first, because both the rounding additions and the 32 bytes per entry can exceed 32
    // bits for large face counts.
    const FlowUint64 f = faces;
    plan->face1Count = faces;
    plan->face2Count = FlowUint((f + 255u) / 256u);
    plan->face3Count = FlowUint((FlowUint64(plan->face2Count) + 255u) / 256u);
    appendMeshBatches(plan->level1, (f + 255u) / 256u);
    appendMeshBatches(plan->level2, (f + 65535u) / 65536u);
    appendMeshBatches(plan->level3, (f + 16777215u) / 16777216u);
    plan->bounds1Bytes = 32u * f;
    plan->bounds2Bytes = 32u * ((f + 255u) / 256u);
    plan->bounds3Bytes = 32u * ((f + 65535u) / 65536u);
    plan->bounds4Bytes = 32u * ((f + 16777215u) / 16777216u);
}
} // namespace FlowEmitters
