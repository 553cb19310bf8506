// The mesh emitter's host-side planning: the face hierarchy's batches and buffer sizes, the
// collision replication with per-record identities, and the face topology checked against
// the vertex count.
#include "solver/emitters/EmitterMeshCommon.h"

#include <gtest/gtest.h>

#include <vector>

using namespace FlowEmitters;

namespace
{
// Flattens the batches into pairs that gtest can compare and print, keeping their order.
std::vector<std::pair<FlowUint, FlowUint>> batches(const FlowArray<MeshBatch>& list)
{
    std::vector<std::pair<FlowUint, FlowUint>> out;
    for (const MeshBatch& b : list)
    {
        out.push_back({b.first, b.count});
    }
    return out;
}
} // namespace

// Each level divides by 256 and rounds up: 1000000 / 256 gives 3907, 3907 / 256 gives 16, and 16 /
// 256 gives 1. The count of one level is thus the number of workgroups of the level below.
TEST(EmitterMeshPlan, FaceLevelsAndWorkgroupsOfAMillionFaces)
{
    MeshFacePlan plan;
    planMeshFaces(1000000u, &plan);
    EXPECT_EQ(plan.face1Count, 1000000u);
    EXPECT_EQ(plan.face2Count, 3907u);
    EXPECT_EQ(plan.face3Count, 16u);
    using Batches = std::vector<std::pair<FlowUint, FlowUint>>;
    EXPECT_EQ(batches(plan.level1), (Batches{{0u, 3907u}}));
    EXPECT_EQ(batches(plan.level2), (Batches{{0u, 16u}}));
    EXPECT_EQ(batches(plan.level3), (Batches{{0u, 1u}}));
    // The expected sizes are powers of two: 2^25, 2^17 and 2^16. Even the top level, built by a
    // single workgroup, gets 65536 bytes.
    EXPECT_EQ(meshBufferSize(plan.bounds1Bytes), 33554432u);
    EXPECT_EQ(meshBufferSize(plan.bounds2Bytes), 131072u);
    EXPECT_EQ(meshBufferSize(plan.bounds4Bytes), 65536u);
}

// One face more than 32768 full workgroups can hold needs workgroup 32769, which goes into a
// second batch starting at 32768. Level 2 then needs 32769 / 256, rounded up to 129.
TEST(EmitterMeshPlan, BatchesSplitAt32768WorkgroupsAndNoFacesPlanNothing)
{
    MeshFacePlan plan;
    planMeshFaces(32768u * 256u + 1u, &plan);
    using Batches = std::vector<std::pair<FlowUint, FlowUint>>;
    EXPECT_EQ(batches(plan.level1), (Batches{{0u, 32768u}, {32768u, 1u}}));
    EXPECT_EQ(batches(plan.level2), (Batches{{0u, 129u}}));
    // The plan is reused on purpose: planning zero faces has to clear the batches left by the
    // previous call.
    planMeshFaces(0u, &plan);
    EXPECT_EQ(plan.face2Count, 0u);
    EXPECT_EQ(plan.level1.size + plan.level2.size + plan.level3.size, 0u);
    // No faces means no buffer at all, not one of the smallest size.
    EXPECT_EQ(meshBufferSize(plan.bounds1Bytes), 0u);
    FlowArray<MeshBatch> blocks;
    // Each batch starts where the last one ended, and the final one takes the rest: 70000 - 65536
    // = 4464.
    appendMeshBatches(blocks, 70000u);
    EXPECT_EQ(batches(blocks), (Batches{{0u, 32768u}, {32768u, 32768u}, {65536u, 4464u}}));
}

TEST(EmitterMeshRecords, CollisionRecordsRepeatPerLayerAndRecordsSharingALuidStayApart)
{
    FlowEmitterMeshParams emitter = FlowEmitterMeshParams_default, collider = FlowEmitterMeshParams_default,
                          twin = FlowEmitterMeshParams_default;
    emitter.luid = 7u;
    emitter.layer = 4;
    collider.luid = 9u;
    collider.layer = 4;
    collider.isPhysicsCollision = 1u;
    twin.luid = 7u; // a second record under the same luid
    // The emitter is listed twice through the same pointer, while the twin is a different record
    // with the same luid; the ordinal must tell these two situations apart.
    const FlowEmitterMeshParams* records[] = {&emitter, &collider, &twin, &emitter};
    const int layers[] = {2, 0, 1};
    FlowArray<MeshEntry> out;

    expandMeshRecords(records, 4u, layers, 3u, out);
    struct Want
    {
        const FlowEmitterMeshParams* record;
        int layer;
        FlowUint64 ordinal;
    };
    // Input order is kept, and the collider's copies follow the order of the collision layers, 2,
    // 0, 1. Copies of one record keep ordinal 0, also when it is listed again; only the distinct
    // twin gets ordinal 1, on its default layer 0.
    const Want replicated[] = {{&emitter, 4, 0u}, {&collider, 2, 0u}, {&collider, 0, 0u}, {&collider, 1, 0u},
                               {&twin, 0, 1u},    {&emitter, 4, 0u}};
    // Stops the test on a wrong size, because the loop below indexes both arrays.
    ASSERT_EQ(out.size, std::size(replicated));
    for (FlowUint64 i = 0u; i < out.size; i++)
    {
        EXPECT_EQ(out[i].record, replicated[i].record) << i;
        EXPECT_EQ(out[i].layer, replicated[i].layer) << i;
        EXPECT_EQ(out[i].ordinal, replicated[i].ordinal) << i;
    }

    // The output array still holds six entries here, so a size of 4 shows that the call replaces
    // its contents.
    expandMeshRecords(records, 4u, nullptr, 0u, out);
    ASSERT_EQ(out.size, 4u);
    EXPECT_EQ(out[1].layer, 4) << "without collision layers a collider stays on its own layer";
}

namespace
{
// One input face list and the repaired arrays expected from it.
struct TopologyCase
{
    const char* name;
    std::vector<int> indices;
    std::vector<int> counts;
    std::vector<int> wantIndices;
    std::vector<int> wantCounts;
    // Offsets of the faces in the corner list, summed from the source counts with negatives taken
    // as 0. A dropped face keeps its corners in the list, so later faces do not shift.
    std::vector<int> wantStarts;
};
} // namespace

// A bad corner is replaced by the face's first corner: {0, 1, 9, 3} becomes {0, 1, 0, 3}, whose
// fan triangles (0, 1, 0) and (0, 0, 3) have no area. If the first corner itself is bad there is
// nothing to substitute, so the count becomes 0 and the indices stay as they were.
TEST(EmitterMeshTopology, TrianglesNamingMissingVerticesAreDropped)
{
    // Four vertices: 0..3 exist.
    const TopologyCase cases[] = {
        {"valid quad and triangle", {0, 1, 2, 3, 2, 1, 0}, {4, 3}, {0, 1, 2, 3, 2, 1, 0}, {4, 3}, {0, 4}},
        {"missing fan corner degenerates its triangles", {0, 1, 9, 3}, {4}, {0, 1, 0, 3}, {4}, {0}},
        {"negative index", {0, -1, 2}, {3}, {0, 0, 2}, {3}, {0}},
        {"missing first corner drops the fan", {7, 1, 2, 0, 1, 2}, {3, 3}, {7, 1, 2, 0, 1, 2}, {0, 3}, {0, 3}},
        {"face past the corner list is cut", {0, 1, 2, 3}, {3, 3}, {0, 1, 2, 3}, {3, 1}, {0, 3}},
        {"negative count keeps later starts", {0, 1, 2}, {-2, 3}, {0, 1, 2}, {0, 3}, {0, 0}},
        {"edge naming a missing vertex", {0, 8, 0, 1, 2}, {2, 3}, {0, 8, 0, 1, 2}, {0, 3}, {0, 2}},
    };
    // The coordinates can all be zero because only the number of vertices matters to the topology.
    const FlowFloat3 positions[4] = {};
    for (const TopologyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowEmitterMeshParams r = FlowEmitterMeshParams_default;
        r.meshPositions = positions;
        r.meshPositionsCount = 4u;
        r.meshFaceVertexIndices = c.indices.data();
        r.meshFaceVertexIndicesCount = c.indices.size();
        r.meshFaceVertexIndicesVersion = 1u;
        r.meshFaceVertexCounts = c.counts.data();
        r.meshFaceVertexCountsCount = c.counts.size();
        r.meshFaceVertexCountsVersion = 1u;
        // A fresh topology per case, since the cases share version numbers and a reused one could
        // look up to date.
        MeshTopology t;
        updateMeshTopology(r, &t);
        EXPECT_EQ(std::vector<int>(t.indices.begin(), t.indices.end()), c.wantIndices);
        EXPECT_EQ(std::vector<int>(t.counts.begin(), t.counts.end()), c.wantCounts);
        EXPECT_EQ(std::vector<int>(t.starts.begin(), t.starts.end()), c.wantStarts);
        EXPECT_EQ(t.version, 1u);
    }
}

// The topology's own version counts rebuilds, so each expectation below tells whether the
// preceding calls did any work.
TEST(EmitterMeshTopology, RebuiltOnlyWhenItsSourcesOrTheVertexCountChange)
{
    const FlowFloat3 positions[4] = {};
    const int indices[] = {0, 1, 3};
    const int counts[] = {3};
    FlowEmitterMeshParams r = FlowEmitterMeshParams_default;
    r.meshPositions = positions;
    r.meshPositionsCount = 4u;
    r.meshFaceVertexIndices = indices;
    r.meshFaceVertexIndicesCount = 3u;
    r.meshFaceVertexIndicesVersion = 5u;
    r.meshFaceVertexCounts = counts;
    r.meshFaceVertexCountsCount = 1u;
    r.meshFaceVertexCountsVersion = 5u;
    MeshTopology t;
    updateMeshTopology(r, &t);
    updateMeshTopology(r, &t);
    EXPECT_EQ(t.version, 1u) << "unchanged sources";
    // No source version changes here; the vertex count alone has to trigger the rebuild.
    r.meshPositionsCount = 3u; // vertex 3 is gone
    updateMeshTopology(r, &t);
    EXPECT_EQ(t.version, 2u);
    EXPECT_EQ(t.indices[2], 0) << "the triangle naming vertex 3 is dropped";
    // One source at version 0 is enough. The second call sees identical input and still rebuilds,
    // taking the version from 2 to 4 over the two calls.
    r.meshFaceVertexCountsVersion = 0u;
    updateMeshTopology(r, &t);
    updateMeshTopology(r, &t);
    EXPECT_EQ(t.version, 4u) << "version 0 rebuilds every time";
}
