// Block allocation of the box and sphere emitters on hand-built layouts (no device needed: the
// allocators only read the layout and their records).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "solver/emitters/FlowEmitterPins.h"
#include "solver/wgpu/flow_wgpu.h"
#include "tests/support/output_capture.h"

namespace
{
// Layers of one level; maxLocations of the first level (none when levels is false).
struct Layout
{
    // params() hands out raw pointers into these two vectors, so a Layout has to outlive the run
    // that uses it, and adding a layer or level in between would leave earlier params dangling.
    std::vector<FlowSparseLayerParams> layers;
    std::vector<FlowSparseLevelParams> levels;

    // Builds one cubic layer per block size, numbered in list order and all on level 0. A record
    // that names another level or a layer index past the list therefore matches nothing.
    Layout(std::vector<float> blockSizes, FlowUint maxLocations, bool withLevel = true)
    {
        for (std::size_t i = 0; i < blockSizes.size(); i++)
        {
            FlowSparseLayerParams l{};
            const float b = blockSizes[i];
            l.blockSizeWorld = {b, b, b};
            l.layerAndLevel = FlowSparse_layerAndLevel(int(i), 0);
            layers.push_back(l);
        }
        if (withLevel)
        {
            FlowSparseLevelParams level{};
            level.maxLocations = maxLocations;
            levels.push_back(level);
        }
    }

    // Rebuilt on each call from the current vectors, so a test may edit a layer or level between
    // two runs of the same allocator. Without a level the count is 0, which the allocators must
    // accept.
    FlowSparseParams params()
    {
        FlowSparseParams p{};
        p.layers = layers.data();
        p.layerCount = FlowUint(layers.size());
        p.levels = levels.data();
        p.levelCount = FlowUint(levels.size());
        return p;
    }
};

using Locations = std::vector<std::tuple<int, int, int, int>>;

// Turns the operator's output into values that compare with == and sort in a set. Order and
// duplicates are kept, because some tests check exactly those.
Locations toTuples(const FlowEmitterAllocatePinsOut& out)
{
    Locations r;
    for (FlowUint64 i = 0; i < out.locationCount; i++)
    {
        r.emplace_back(out.locations[i].x, out.locations[i].y, out.locations[i].z, out.locations[i].w);
    }
    return r;
}

// One allocate operator instance run through its table, as the grid runs it.
template <class PinsIn, class Record>
class Allocator
{
public:
    // The operator is created once and kept for the life of this object, so whatever it remembers
    // carries over from one run to the next. The moved-sphere tests rely on this, and a test that
    // needs an empty memory builds a new Allocator.
    explicit Allocator(FlowOpInterface* table) : table_(table)
    {
        PinsIn in{};
        FlowEmitterAllocatePinsOut out{};
        op_ = table_->create(table_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                             reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }
    ~Allocator()
    {
        PinsIn in{};
        FlowEmitterAllocatePinsOut out{};
        table_->destroy(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    // Runs one frame's allocation. The pins take an array of pointers to records rather than the
    // records themselves, so the pointer array is built here and lives until execute has returned.
    Locations run(Layout& layout, std::vector<Record>& records, const std::vector<int>& collisionLayers = {})
    {
        std::vector<const Record*> pointers;
        for (const Record& r : records)
        {
            pointers.push_back(&r);
        }
        PinsIn in{};
        in.sparseParams = layout.params();
        in.deltaTime = 1.f / 60.f;
        in.params = pointers.data();
        in.paramCount = pointers.size();
        // Only the box pins have the collision-layer fields. For the sphere instantiation this
        // branch is discarded at compile time and the argument is ignored.
        if constexpr (std::is_same_v<PinsIn, FlowEmitterBoxAllocatePinsIn>)
        {
            in.physicsCollisionLayers = collisionLayers.data();
            in.physicsCollisionLayerCount = collisionLayers.size();
        }
        FlowEmitterAllocatePinsOut out{};
        table_->execute(op_, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return toTuples(out);
    }

private:
    FlowOpInterface* table_;
    FlowOp* op_ = nullptr;
};

using BoxAllocator = Allocator<FlowEmitterBoxAllocatePinsIn, FlowEmitterBoxParams>;
using SphereAllocator = Allocator<FlowEmitterSphereAllocatePinsIn, FlowEmitterSphereParams>;

// The translation belongs in the fourth stored vector of the matrix, not in the w components of x,
// y and z.
FlowFloat4x4 translation(float x, float y, float z)
{
    FlowFloat4x4 m = FlowFloat4x4_identity;
    m.w = {x, y, z, 1.f};
    return m;
}

// Drops order and duplicates. Where a test also checks the size of the list, the two checks
// together prove that no block was listed twice.
std::set<std::tuple<int, int, int, int>> asSet(const Locations& l)
{
    return {l.begin(), l.end()};
}

// Every location of [lo, hi) per axis, layer 0.
std::set<std::tuple<int, int, int, int>> cube(int xlo, int xhi, int lo, int hi)
{
    // As an example, cube(0, 5, -1, 1) gives 5 x 2 x 2 = 20 locations. The x range has its own
    // bounds because the spheres here move along x only.
    std::set<std::tuple<int, int, int, int>> s;
    for (int z = lo; z < hi; z++)
        for (int y = lo; y < hi; y++)
            for (int x = xlo; x < xhi; x++)
                s.emplace(x, y, z, 0);
    return s;
}
} // namespace

TEST(EmitterBoxAllocate, IdentityBoxCoversItsBlocksInXFastestOrder)
{
    BoxAllocator alloc(FlowOp_EmitterBoxAllocate_getOpInterface());
    Layout layout({32.f}, 4096u);
    std::vector<FlowEmitterBoxParams> boxes = {FlowEmitterBoxParams_default};
    const Locations got = alloc.run(layout, boxes);
    // Compared as a list, not as a set: x changes fastest, then y, then z. The box straddles the
    // origin, so it takes blocks -1 and 0 on each axis.
    const Locations want = {{-1, -1, -1, 0}, {0, -1, -1, 0}, {-1, 0, -1, 0}, {0, 0, -1, 0},
                            {-1, -1, 0, 0},  {0, -1, 0, 0},  {-1, 0, 0, 0},  {0, 0, 0, 0}};
    EXPECT_EQ(got, want);

    // No levels: maxLocations 0 still yields the first location, and nothing divides by it.
    Layout noLevels({32.f}, 0u, false);
    EXPECT_EQ(alloc.run(noLevels, boxes), (Locations{{-1, -1, -1, 0}}));
    // A level that exists with capacity 0 must behave like a missing level.
    Layout zeroCapacity({32.f}, 0u);
    EXPECT_EQ(alloc.run(zeroCapacity, boxes), (Locations{{-1, -1, -1, 0}}));
}

TEST(EmitterBoxAllocate, GatesAndInstanceExpansion)
{
    BoxAllocator alloc(FlowOp_EmitterBoxAllocate_getOpInterface());
    // Each case changes one default box through a captureless lambda, which converts to the plain
    // function pointer, and names how many blocks must come out.
    struct Case
    {
        const char* name;
        void (*edit)(FlowEmitterBoxParams&);
        std::size_t count;
    };
    const Case cases[] = {
        {"default", [](FlowEmitterBoxParams&) {}, 8u},
        {"disabled", [](FlowEmitterBoxParams& b) { b.enabled = 0u; }, 0u},
        {"unknown layer", [](FlowEmitterBoxParams& b) { b.layer = 7; }, 0u},
        {"other level", [](FlowEmitterBoxParams& b) { b.level = 1; }, 0u},
        {"allocation scale 0", [](FlowEmitterBoxParams& b) { b.allocationScale = 0.f; }, 0u},
        {"flat box", [](FlowEmitterBoxParams& b) { b.halfSize.y = 0.f; }, 0u},
        {"no coupling still allocates", [](FlowEmitterBoxParams& b) {
             b.coupleRateTemperature = b.coupleRateFuel = b.coupleRateVelocity = 0.f;
         }, 8u},
        {"all layers", [](FlowEmitterBoxParams& b) { b.allLayers = 1u; }, 16u},
        {"collision layers", [](FlowEmitterBoxParams& b) { b.isPhysicsCollision = 1u; }, 8u},
    };
    for (const Case& c : cases)
    {
        // Both layers have the same block size, so a box takes 8 blocks in one layer and 16 when
        // it is expanded to both. Layout and record are new for each case, so no edit leaks into
        // the next one.
        Layout layout({32.f, 32.f}, 4096u);
        std::vector<FlowEmitterBoxParams> boxes = {FlowEmitterBoxParams_default};
        c.edit(boxes[0]);
        // Collision layer 1 is offered in every case. The default box still gets 8 blocks and not
        // 16, so the list adds nothing to an ordinary box.
        EXPECT_EQ(alloc.run(layout, boxes, {1}).size(), c.count) << c.name;
    }
    // A collision box without collision layers allocates nothing; a layer that refuses emitters
    // receives nothing.
    Layout layout({32.f}, 4096u);
    std::vector<FlowEmitterBoxParams> boxes = {FlowEmitterBoxParams_default};
    boxes[0].isPhysicsCollision = 1u;
    EXPECT_TRUE(alloc.run(layout, boxes).empty());
    boxes[0].isPhysicsCollision = 0u;
    layout.layers[0].forceDisableEmitters = 1u;
    EXPECT_TRUE(alloc.run(layout, boxes).empty());
}

TEST(EmitterBoxAllocate, NonFiniteAndHugeBoxesAreSafe)
{
    BoxAllocator alloc(FlowOp_EmitterBoxAllocate_getOpInterface());
    Layout layout({32.f}, 16u);
    std::vector<FlowEmitterBoxParams> boxes = {FlowEmitterBoxParams_default};
    boxes[0].localToWorld.x.w = std::numeric_limits<float>::quiet_NaN();
    // Capturing has to start before the first bad run, because that is the run that prints the
    // message.
    testsupport::OutputCapture stderrCapture;
    EXPECT_TRUE(alloc.run(layout, boxes).empty());
    boxes[0].localToWorld = FlowFloat4x4_identity;
    boxes[0].halfSize.x = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(alloc.run(layout, boxes).empty());
    const std::string log = stderrCapture.take();
    // Two boxes were skipped, one for its NaN matrix and one for its infinite size, yet the line
    // appears once: the second skip is silent.
    EXPECT_EQ(log, "[flow] EmitterBoxAllocate: non-finite box transform or size; box skipped\n");

    // Extents whose product overflows 32 bits: the box is clipped, the record stops at the capacity.
    boxes[0].halfSize = {1e30f, 1e30f, 1e30f};
    // 1e30 / 32 is far outside the int range, so the lower corner is clipped to -(1 << 25) =
    // -33554432 on each axis. Filling then starts there with x fastest and ends after the 16
    // locations the level allows.
    const Locations got = alloc.run(layout, boxes);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[0], std::make_tuple(-(1 << 25), -(1 << 25), -(1 << 25), 0));
    EXPECT_EQ(got[1], std::make_tuple(-(1 << 25) + 1, -(1 << 25), -(1 << 25), 0));
}

TEST(EmitterSphereAllocate, SphereAtTheOriginCoversFourBlocksPerAxis)
{
    SphereAllocator alloc(FlowOp_EmitterSphereAllocate_getOpInterface());
    Layout layout({16.f}, 4096u);
    std::vector<FlowEmitterSphereParams> spheres = {FlowEmitterSphereParams_default};
    // -20 / 16 = -1.25 falls in block -2 and 20 / 16 = 1.25 in block 1, so each axis takes blocks
    // -2 to 1: 4 x 4 x 4 = 64.
    spheres[0].radius = 20.f;
    const Locations got = alloc.run(layout, spheres);
    EXPECT_EQ(got.size(), 64u);
    EXPECT_EQ(asSet(got), cube(-2, 2, -2, 2));
    EXPECT_EQ(got.front(), std::make_tuple(-2, -2, -2, 0));
}

TEST(EmitterSphereAllocate, MovedSphereCoversItsSubStepsButNotItsOldPlace)
{
    SphereAllocator alloc(FlowOp_EmitterSphereAllocate_getOpInterface());
    Layout layout({16.f}, 4096u);
    std::vector<FlowEmitterSphereParams> spheres = {FlowEmitterSphereParams_default};
    spheres[0].radius = 10.f;
    spheres[0].numSubSteps = 4u;
    // The first call has no history and covers the sphere where it stands: -10 to 10 lies in
    // blocks -1 and 0. It also records x = 0 as the start of the next move.
    EXPECT_EQ(asSet(alloc.run(layout, spheres)), cube(-1, 1, -1, 1));
    spheres[0].localToWorld = translation(64.f, 0.f, 0.f);
    const Locations got = alloc.run(layout, spheres);
    // Four even steps from 0 to 64 put the sphere at 16, 32, 48 and 64. With radius 10 it reaches
    // from x = 6 to x = 74, which is blocks 0 to 4. Neighbouring steps share blocks, so a size of
    // 20 shows that shared blocks are listed once. Block -1 belongs to the old place only and must
    // be missing.
    EXPECT_EQ(got.size(), 20u);
    EXPECT_EQ(asSet(got), cube(0, 5, -1, 1));
    // The history now holds x = 64: a third call covers the sphere there only.
    EXPECT_EQ(asSet(alloc.run(layout, spheres)), cube(3, 5, -1, 1));
}

TEST(EmitterSphereAllocate, SphereNamingItsStartCoversThatPathWhateverItRemembers)
{
    struct Case
    {
        const char* name;
        FlowFloat4x4 localToWorld;
        FlowBool32 radiusIsWorldSpace;
        float radius, from, to; // in the emitter frame
    };
    // Scales by 2, so radius 5 becomes 10 and x = 32 becomes 64 in the world. Both cases then
    // describe the same world path and share one expected set.
    const FlowFloat4x4 twice = {{2.f, 0.f, 0.f, 0.f}, {0.f, 2.f, 0.f, 0.f}, {0.f, 0.f, 2.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
    const Case cases[] = {
        {"world radius", FlowFloat4x4_identity, 1u, 10.f, 0.f, 64.f},
        {"frame radius in a scaled frame", twice, 0u, 5.f, 0.f, 32.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SphereAllocator alloc(FlowOp_EmitterSphereAllocate_getOpInterface());
        Layout layout({16.f}, 4096u);
        std::vector<FlowEmitterSphereParams> spheres = {FlowEmitterSphereParams_default};
        FlowEmitterSphereParams& s = spheres[0];
        s.localToWorld = c.localToWorld;
        s.radiusIsWorldSpace = c.radiusIsWorldSpace;
        s.radius = c.radius;
        s.numSubSteps = 4u;
        s.position = {-200.f, 0.f, 0.f}; // a memory far off the path
        // Run only to fill the operator's memory; the result does not matter. If the next call
        // started from this memory, the steps of the first case would fall at -134, -68, -2 and 64
        // and miss the expected blocks.
        alloc.run(layout, spheres);
        s.position = {c.to, 0.f, 0.f};
        s.previousPosition = {c.from, 0.f, 0.f};
        s.sweepFromPreviousPosition = 1u;
        EXPECT_EQ(asSet(alloc.run(layout, spheres)), cube(0, 5, -1, 1));
        // By now the operator has seen the sphere at the end of the path. A start taken from
        // memory would give no movement and only blocks 3 and 4 along x.
        EXPECT_EQ(asSet(alloc.run(layout, spheres)), cube(0, 5, -1, 1)) << "the same call twice, the same path";
    }
}

TEST(EmitterSphereAllocate, GatesBumpPaddingAndNonFiniteFrames)
{
    SphereAllocator alloc(FlowOp_EmitterSphereAllocate_getOpInterface());
    Layout layout({16.f}, 4096u);
    std::vector<FlowEmitterSphereParams> spheres = {FlowEmitterSphereParams_default};
    EXPECT_EQ(alloc.run(layout, spheres).size(), 8u);
    spheres[0].radius = 0.f;
    EXPECT_TRUE(alloc.run(layout, spheres).empty());
    spheres[0].radius = 10.f;
    spheres[0].allocationScale = -1.f;
    EXPECT_TRUE(alloc.run(layout, spheres).empty());
    // Restored so that the next check depends on the padding alone.
    spheres[0].allocationScale = 1.f;

    // The surface bump reaches beyond the radius by up to its amplitude.
    FlowEmitterNoiseMaskExtern mask{};
    // Radius 10 plus amplitude 8 reaches 18, and 18 / 16 = 1.125 adds one block on each side. The
    // mask's enabled flag stays 0, so the padding does not depend on it.
    mask.bumpAmplitude = 8.f;
    FlowContextWgpu_setEmitterNoiseMaskParams(nullptr, &mask);
    EXPECT_EQ(asSet(alloc.run(layout, spheres)), cube(-2, 2, -2, 2));
    // Takes the mask back out. It was stored for the null context and would otherwise pad later
    // sphere runs as well.
    FlowContextWgpu_setEmitterNoiseMaskParams(nullptr, nullptr);

    testsupport::OutputCapture stderrCapture;
    spheres[0].localToWorld = translation(std::numeric_limits<float>::infinity(), 0.f, 0.f);
    EXPECT_TRUE(alloc.run(layout, spheres).empty());
    // The second run repeats the bad frame to show that the message is printed once, not once per
    // frame.
    EXPECT_TRUE(alloc.run(layout, spheres).empty());
    EXPECT_EQ(stderrCapture.take(),
              "[flow] EmitterSphereAllocate: non-finite sphere transform or size; sphere skipped\n");
}
