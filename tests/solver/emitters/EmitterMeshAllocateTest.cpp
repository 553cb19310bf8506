// Block allocation of mesh records on hand-built layouts (no device needed): triangle bounds
// grown by the band and cut by the triangle's plane, ranges through the feedback record,
// records that do not allocate, missing vertices and collision layers.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "solver/emitters/FlowEmitterMeshPins.h"

namespace
{
using Block = std::array<int, 4>;

// Block layout without a sparse grid: params() lends out a pointer into layers, so the layout has
// to stay alive and its vector unchanged while the returned parameters are in use.
struct MeshLayout
{
    std::vector<FlowSparseLayerParams> layers;

    explicit MeshLayout(int layerCount, float blockSize = 8.f)
    {
        for (int i = 0; i < layerCount; i++)
        {
            FlowSparseLayerParams l{};
            l.blockSizeWorld = {blockSize, blockSize, blockSize};
            // Layer i gets id i at level 0. The tests compare this packed value directly with the
            // w of a block, so layer 2 is expected as {x, y, z, 2}.
            l.layerAndLevel = FlowSparse_layerAndLevel(i, 0);
            layers.push_back(l);
        }
    }
    FlowSparseParams params()
    {
        FlowSparseParams p{};
        p.layers = layers.data();
        p.layerCount = FlowUint(layers.size());
        return p;
    }
};

// Source arrays of a single triangle. Records made from it borrow these vectors, so the Tri must
// outlive them.
struct Tri
{
    std::vector<FlowFloat3> positions;
    std::vector<int> indices = {0, 1, 2};
    std::vector<int> counts = {3};

    // All versions are 1, so two records made here differ only in luid and data. Tests that reuse
    // one allocator therefore give different records different luids.
    FlowEmitterMeshParams record(FlowUint64 luid) const
    {
        FlowEmitterMeshParams r = FlowEmitterMeshParams_default;
        r.luid = luid;
        r.meshPositions = positions.data();
        r.meshPositionsCount = positions.size();
        r.meshPositionsVersion = 1u;
        r.meshFaceVertexIndices = indices.data();
        r.meshFaceVertexIndicesCount = indices.size();
        r.meshFaceVertexIndicesVersion = 1u;
        r.meshFaceVertexCounts = counts.data();
        r.meshFaceVertexCountsCount = counts.size();
        r.meshFaceVertexCountsVersion = 1u;
        return r;
    }
};

// Wraps one allocate operator for its whole life, so whatever the operator keeps per record
// carries over from one run() to the next within a test.
class MeshAllocator
{
public:
    MeshAllocator()
    {
        FlowEmitterMeshAllocatePinsIn in{};
        FlowEmitterMeshAllocatePinsOut out{};
        op_ = table_->create(table_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                             reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }
    ~MeshAllocator()
    {
        FlowEmitterMeshAllocatePinsIn in{};
        FlowEmitterMeshAllocatePinsOut out{};
        table_->destroy(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    // Runs the operator once and returns the allocated blocks. With no collision argument the
    // layer count is 0, which is how tests ask for the record's own layer.
    std::set<Block> run(MeshLayout& layout, const std::vector<const FlowEmitterMeshParams*>& records,
                        const std::vector<int>& collision = {})
    {
        FlowEmitterMeshAllocatePinsIn in{};
        in.sparseParams = layout.params();
        in.params = records.data();
        in.paramCount = records.size();
        in.physicsCollisionLayers = collision.data();
        in.physicsCollisionLayerCount = collision.size();
        // Three bits per axis give 1 << 3 = 8 cells per block edge; with the default block size of
        // 8 a cell is one world unit wide.
        in.baseBlockDimBits = {3u, 3u, 3u};
        FlowEmitterMeshAllocatePinsOut out{};
        table_->execute(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        // Replaced on each run, so range() answers for the latest one and must not be called
        // before the first, while the pointer is still null.
        feedback = out.feedback;
        // A set makes the comparison independent of output order, but it also hides a block that
        // the operator lists twice.
        std::set<Block> blocks;
        for (FlowUint64 i = 0; i < out.locationCount; i++)
        {
            const FlowInt4 l = out.locations[i];
            blocks.insert({l.x, l.y, l.z, l.w});
        }
        return blocks;
    }

    // Returns the minimum and the exclusive maximum block of a record. The pair starts zeroed, so
    // it reads as an empty range if the callback writes nothing.
    std::array<FlowInt4, 2> range(FlowUint64 luid) const
    {
        std::array<FlowInt4, 2> r{};
        feedback->getLocationRange(feedback->userdata, luid, &r[0], &r[1]);
        return r;
    }

    const FlowEmitterMeshFeedback* feedback = nullptr;

private:
    FlowOpInterface* table_ = FlowOp_EmitterMeshAllocate_getOpInterface();
    FlowOp* op_ = nullptr;
};

// Blocks of an inclusive box: both corners belong to it, and equal corners give one block. The
// layer comes from lo[3]; hi[3] is not read.
std::set<Block> boxBlocks(Block lo, Block hi)
{
    std::set<Block> s;
    for (int z = lo[2]; z <= hi[2]; z++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int x = lo[0]; x <= hi[0]; x++)
                s.insert({x, y, z, lo[3]});
    return s;
}
} // namespace

// The hypotenuse is x + y = 56. Block (3, 3) starts at 24 + 24 = 48 and so reaches inside it,
// while block (7, 7) starts at 112, far outside, although the triangle's bounding box includes it.
TEST(EmitterMeshAllocate, LargeTrianglesCoverEveryBlockTheirBandCrosses)
{
    MeshLayout layout(1);
    // Corners far outside blocks 0..3: the blocks in between hold no vertex.
    const Tri flat{{{-4.f, -4.f, 4.f}, {60.f, -4.f, 4.f}, {-4.f, 60.f, 4.f}}};
    const FlowEmitterMeshParams r = flat.record(1u);
    MeshAllocator a;
    const std::set<Block> blocks = a.run(layout, {&r});
    EXPECT_TRUE(blocks.count({3, 3, 0, 0})) << "on the triangle, far from its vertices";
    EXPECT_FALSE(blocks.count({7, 7, 0, 0})) << "inside the bounds but beyond the hypotenuse's band";
    for (const Block& b : blocks)
    {
        EXPECT_EQ(b[2], 0) << "the band of 0.8 around z = 4 stays in the blocks of z 0..8";
    }
    // Bounds grown by 0.8 run from -4.8 to 60.8 in x, which is blocks -1 to 7. The maximum is
    // exclusive, hence 8; in z, 3.2 to 4.8 stays in block 0, hence 1.
    const auto range = a.range(1u);
    EXPECT_EQ(range[0].x, -1);
    EXPECT_EQ(range[1].x, 8);
    EXPECT_EQ(range[1].z, 1);

    // A band wider than the blocks' margins reaches the layers of blocks above and below.
    FlowEmitterMeshParams wide = flat.record(2u);
    // A reach of 10 around z = 4 spans -6 to 14, which is block layers -1 to 1. The negative
    // distance lies on one side of the triangle only, yet both neighbours are expected, so the
    // reach counts on both sides of the plane.
    wide.minDistance = -10.f;
    const std::set<Block> wideBlocks = a.run(layout, {&wide});
    EXPECT_TRUE(wideBlocks.count({2, 2, -1, 0}));
    EXPECT_TRUE(wideBlocks.count({2, 2, 1, 0}));
}

// Bounds alone would keep all of these blocks, since 0 to 16 grown by 0.8 touches blocks -1 to 2
// in x and z. The plane test decides: block (2, 1, 2) starts at x + z = 32, a distance of 16 /
// sqrt(2), about 11.3, from the plane.
TEST(EmitterMeshAllocate, ATiltedTriangleKeepsOnlyTheBlocksNearItsPlane)
{
    MeshLayout layout(1);
    // The plane x + z = 16 through the box of blocks 0..3 in x and z.
    const Tri tilted{{{0.f, 0.f, 16.f}, {16.f, 0.f, 0.f}, {0.f, 32.f, 16.f}}};
    const FlowEmitterMeshParams r = tilted.record(1u);
    MeshAllocator a;
    const std::set<Block> blocks = a.run(layout, {&r});
    EXPECT_TRUE(blocks.count({1, 1, 1, 0}));
    EXPECT_TRUE(blocks.count({0, 1, 0, 0})) << "its corner touches the plane";
    EXPECT_FALSE(blocks.count({2, 1, 2, 0})) << "the far corner block of the bounds, away from the plane";
    EXPECT_FALSE(blocks.count({-1, 1, -1, 0}));
}

TEST(EmitterMeshAllocate, RangesMasksAndMissingVertices)
{
    MeshLayout layout(1);
    const Tri t{{{1.f, 1.f, 4.f}, {6.f, 1.f, 4.f}, {1.f, 6.f, 4.f}}};
    FlowEmitterMeshParams quiet = t.record(5u);
    // A zero mask suppresses the blocks but not the range: 1 to 6 grown by 0.8 stays inside block
    // 0, giving 0 to 1.
    quiet.allocateMask = 0u;
    Tri broken = t;
    broken.indices = {0, 1, 3}; // vertex 3 does not exist
    const FlowEmitterMeshParams missing = broken.record(6u);
    MeshAllocator a;
    EXPECT_TRUE(a.run(layout, {&quiet, &missing}).empty());
    const auto range = a.range(5u);
    EXPECT_EQ(range[0].x, 0) << "a record that does not allocate still has its range";
    EXPECT_EQ(range[1].x, 1);
    EXPECT_EQ(range[1].y, 1);
    // Luid 6 was submitted but lost its only triangle, and luid 99 was never submitted; both must
    // answer with zero width.
    for (FlowUint64 luid : {FlowUint64(6u), FlowUint64(99u)})
    {
        const auto none = a.range(luid);
        EXPECT_EQ(none[1].x - none[0].x, 0) << luid << ": no blocks, an empty range";
    }
}

// The replicas share one luid, so the range covers block coordinates only and says nothing about
// layers.
TEST(EmitterMeshAllocate, CollisionRecordsAllocateOnEveryCollisionLayerWithOneRange)
{
    MeshLayout layout(3);
    const Tri t{{{1.f, 1.f, 4.f}, {6.f, 1.f, 4.f}, {1.f, 6.f, 4.f}}};
    FlowEmitterMeshParams collider = t.record(8u);
    collider.isPhysicsCollision = 1u;
    MeshAllocator a;
    const std::set<Block> blocks = a.run(layout, {&collider}, {2, 1});
    std::set<Block> want = boxBlocks({0, 0, 0, 2}, {0, 0, 0, 2});
    want.insert({0, 0, 0, 1});
    // Full equality also proves that the collider leaves its own layer 0 empty once collision
    // layers are given.
    EXPECT_EQ(blocks, want);
    const auto range = a.range(8u);
    EXPECT_EQ(range[1].x - range[0].x, 1);
    EXPECT_EQ(a.run(layout, {&collider}), (std::set<Block>{{0, 0, 0, 0}})) << "without collision layers: its own";
}
