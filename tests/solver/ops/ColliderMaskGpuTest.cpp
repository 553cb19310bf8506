// The collider mask through the projection: packing of the extension records, and per shape the
// voxels that leave the projection with the collider's prescribed velocity, against a CPU test of
// the same shape.
#include "PressureGpuFixture.h"

#include <cmath>

#include "solver/ops/PressureInternal.h"
#include "tests/support/output_capture.h"

namespace
{
// halfSize changes meaning with the shape, as inside() shows: a radius in x for the sphere, half
// extents for the box, the normal for the half-space, and outer radius, half height and wall
// thickness for the tube. The default velocity and boost give (3, -4, 1.5), which is exact in
// float.
FlowCollider collider(FlowUint shape, FlowFloat3 position, FlowFloat3 halfSize, FlowFloat3 velocity = {1.5f, -2.f, 0.75f},
                      float boost = 2.f, FlowUint inherit = 1u)
{
    FlowCollider c{};
    c.shapeType = shape;
    c.activeSlot = 1u;
    c.velocityInherit = inherit;
    c.position = position;
    c.velocityBoost = boost;
    c.halfSize = halfSize;
    c.velocity = velocity;
    return c;
}

// The inside tests of the mask, in single precision like the shader.
bool inside(const FlowCollider& c, FlowFloat3 w)
{
    const float dx = w.x - c.position.x, dy = w.y - c.position.y, dz = w.z - c.position.z;
    const FlowFloat3 h = c.halfSize;
    switch (c.shapeType)
    {
    // The lower bound of 1e-6 keeps a zero radius from vanishing: the centre point itself still
    // counts as inside. The box and the tube bound their sizes the same way.
    case 1u: {
        const float r = std::max(h.x, 1e-6f);
        return dx * dx + dy * dy + dz * dz <= r * r;
    }
    case 2u:
        return std::abs(dx) <= std::max(h.x, 1e-6f) && std::abs(dy) <= std::max(h.y, 1e-6f) &&
               std::abs(dz) <= std::max(h.z, 1e-6f);
    // Solid is the side the normal points away from, boundary included. With normal (0, 1, 0) at y
    // = 1.875, a voxel centre at 1.875 gives 0 and is inside, one at 2.125 gives 0.25 and is
    // outside. A zero normal has no side, so n > 0 is tested before the division and the shape
    // holds nothing.
    case 3u: {
        const float n = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
        return n > 0.f && (dx * h.x + dy * h.y + dz * h.z) / n <= 0.f;
    }
    // The tube runs along y, open at both ends, with its wall between R - T and R. If T exceeds R
    // the lower limit is negative, every radius up to R passes, and the tube becomes a solid
    // cylinder.
    case 4u: {
        const float R = std::max(h.x, 1e-6f), H = std::max(h.y, 1e-6f), T = std::max(h.z, 1e-6f);
        const float radial = std::sqrt(dx * dx + dz * dz);
        return R - T <= radial && radial <= R && std::abs(dy) <= H;
    }
    default:
        return false;
    }
}

// A generic velocity with an expansion source, so that no fluid voxel ends exactly at a collider's
// velocity by chance.
FlowFloat4 generic(FlowInt3 v)
{
    return {0.1f + 0.01f * float(v.x), 0.2f - 0.013f * float(v.y), 0.05f + 0.007f * float(v.z), 0.3f};
}

// The order of colliders matters: where shapes overlap, the last one in the list sets the
// velocity.
struct ShapeCase
{
    const char* name;
    std::vector<FlowCollider> colliders;
    bool twoLayers = false; // layer 1 has voxels twice as large as layer 0's
};
} // namespace

TEST(ColliderMaskPack, PacksValidRecordsInOrderUpToEight)
{
    std::vector<FlowCollider> records;
    FlowCollider inactive = collider(1u, {9.f, 9.f, 9.f}, {1.f, 0.f, 0.f});
    inactive.activeSlot = 0u;
    FlowCollider noShape = collider(0u, {8.f, 8.f, 8.f}, {1.f, 0.f, 0.f});
    FlowCollider flatPlane = collider(3u, {7.f, 7.f, 7.f}, {0.f, 0.f, 0.f});
    // These three must be skipped without using up a slot, so the first valid record has to land
    // in slot 0. Of them, only the active half-space with a zero normal counts in zeroNormals.
    records.push_back(inactive);
    records.push_back(noShape);
    records.push_back(flatPlane);
    // Nine valid records follow, one more than fits, so the ninth is dropped. Position, boost and
    // velocity.x grow with i, which makes a record in the wrong slot show up.
    for (int i = 0; i < 9; i++)
    {
        FlowCollider c = collider(FlowUint(1 + i % 4), {float(i), 0.f, 0.f}, {0.5f, 0.25f, 0.125f},
                                  {float(i), 1.f, 2.f}, 0.5f * float(i), FlowUint(i % 2));
        c.killsDensity = 1u;
        c.reserved = 42.f;
        c.cellSize = {3.f, 3.f, 3.f};
        records.push_back(c);
    }
    FlowPressureOp::ColliderMaskParams record{};
    // Filling with 0xFF first makes a word that packing leaves untouched visible: read as a float
    // it is NaN, so the checks of the w pads against 0 would fail.
    std::memset(&record.colliders, 0xFF, sizeof(record.colliders));
    FlowUint zeroNormals = 0u;
    EXPECT_EQ(FlowPressureOp::packColliders(records.data(), FlowUint(records.size()), &record, &zeroNormals), 8u);
    EXPECT_EQ(record.count, 8u);
    EXPECT_EQ(zeroNormals, 1u);
    for (FlowUint i = 0; i < 8u; i++)
    {
        const FlowPressureOp::ColliderGpu& g = record.colliders[i];
        EXPECT_EQ(g.flags[0], 1u + i % 4u);
        EXPECT_EQ(g.flags[1], 1u);
        EXPECT_EQ(g.flags[2], i % 2u);
        EXPECT_EQ(g.flags[3], 1u);
        EXPECT_EQ(g.positionBoost.x, float(i));
        EXPECT_EQ(g.positionBoost.w, 0.5f * float(i));
        EXPECT_EQ(g.halfSizePad.y, 0.25f);
        EXPECT_EQ(g.halfSizePad.w, 0.f); // neither the reserved word nor the cell size is packed
        EXPECT_EQ(g.velocityPad.x, float(i));
        EXPECT_EQ(g.velocityPad.w, 0.f);
    }
    // Fewer records leave the remaining slots zero.
    EXPECT_EQ(FlowPressureOp::packColliders(records.data() + 3, 2u, &record, nullptr), 2u);
    // The record still holds eight colliders from the first call, so slot 2 is zero only if
    // packing clears what it doesn't fill. Null is accepted for the normal count, and null records
    // give 0 whatever the count says.
    const FlowPressureOp::ColliderGpu zero{};
    EXPECT_EQ(std::memcmp(&record.colliders[2], &zero, sizeof(zero)), 0);
    EXPECT_EQ(FlowPressureOp::packColliders(nullptr, 4u, &record, nullptr), 0u);
}

TEST_F(PressureGpuTest, EachColliderShapeMarksTheVoxelsOfItsCpuTest)
{
    // Cells of 0.25 (layer 1: 0.5); voxel centres of layer 0 fall on 0.125 + 0.25 i, so the box
    // faces at 0.625 and 1.375 and the plane at y = 1.875 pass exactly through voxel centres.
    FlowCollider tubeSolid = collider(4u, {2.02f, 1.97f, 2.04f}, {0.9f, 0.6f, 1.2f});
    // In the overlap case a voxel at (2.125, 2.125, 2.125) lies in both spheres and must get the
    // second one's (0, 3, 0) * 0.5 = (0, 1.5, 0), not the first one's (2, 0, 0). The solid tube
    // has R - T = 0.9 - 1.2 = -0.3, so its axis is solid too.
    const ShapeCase cases[] = {
        {"sphere", {collider(1u, {2.1f, 1.9f, 2.05f}, {1.13f, 0.f, 0.f})}},
        {"box", {collider(2u, {1.f, 2.f, 2.f}, {0.375f, 0.6f, 1.1f})}},
        {"half-space", {collider(3u, {0.f, 1.875f, 0.f}, {0.f, 1.f, 0.f})}},
        {"tilted half-space", {collider(3u, {2.03f, 1.91f, 2.f}, {1.f, 1.f, 0.3f})}},
        {"open tube", {collider(4u, {2.02f, 1.97f, 2.04f}, {1.3f, 0.9f, 0.4f})}},
        {"tube as solid cylinder", {tubeSolid}},
        {"no inheritance", {collider(2u, {2.f, 2.f, 2.f}, {0.8f, 0.7f, 0.9f}, {4.f, 4.f, 4.f}, 1.f, 0u)}},
        {"overlap: the later slot decides",
         {collider(1u, {1.6f, 2.f, 2.f}, {1.f, 0.f, 0.f}, {1.f, 0.f, 0.f}),
          collider(1u, {2.4f, 2.f, 2.f}, {1.f, 0.f, 0.f}, {0.f, 3.f, 0.f}, 0.5f)}},
        {"each layer at its own voxel size", {collider(1u, {3.1f, 3.05f, 2.9f}, {1.2f, 0.f, 0.f})}, true},
        {"no colliders", {}},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases differ in their layers, so none may inherit the previous one's sparse object.
        // The pointer is cleared because the object it named is gone.
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
            sparse = nullptr;
        }
        std::vector<FlowInt4> blocks = cube(2);
        std::vector<FlowSparseUpdateLayerParams> layers = {layer(0, 2.f)};
        if (c.twoLayers)
        {
            const std::vector<FlowInt4> more = cube(2, 1);
            blocks.insert(blocks.end(), more.begin(), more.end());
            layers.push_back(layer(1, 4.f));
        }
        // This runs for the empty case as well: a count of 0 replaces the colliders of the case
        // before. It must come before project(), which applies the mask.
        FlowContextWgpu_setColliders(ctx, c.colliders.data(), FlowUint(c.colliders.size()));
        const FlowSparseParams sp = layout(blocks, {3u, 3u, 3u}, layers);
        FlowTextureTransient* in = upload(sp, 0u, generic);
        const Sampled before = sample(sp, 0u, in);
        const Sampled after = sample(sp, 0u, project(velocityOf(sp, 0u, in)).textureTransient);
        int solid = 0;
        int mismatches = 0;
        for (const auto& [k, u] : before)
        {
            const auto [x, y, z, w] = k;
            // The low 24 bits of the key's w hold the layer, and the voxel size follows from it: 8
            // voxels to a block edge of 2 or 4. The centre of voxel 2 in layer 0 is then 2.5 *
            // 0.25 = 0.625, just on the box face.
            const float cell = (w & 0xFFFFFF) == 1 ? 0.5f : 0.25f;
            const FlowFloat3 pos = {(float(x) + 0.5f) * cell, (float(y) + 0.5f) * cell, (float(z) + 0.5f) * cell};
            const FlowCollider* last = nullptr;
            for (const FlowCollider& col : c.colliders)
            {
                // No break here: a later collider replaces an earlier match, which is the rule the
                // mask has to follow.
                last = inside(col, pos) ? &col : last;
            }
            const FlowFloat4 v = after.at(k);
            // The fourth component must come through unchanged in fluid and solid voxels alike, so
            // it is checked before fluid voxels are skipped.
            ASSERT_EQ(v.w, u.w);
            if (last == nullptr)
            {
                continue;
            }
            solid++;
            const float boost = last->velocityInherit != 0u ? last->velocityBoost : 0.f;
            const FlowFloat3 expected = {last->velocity.x * boost, last->velocity.y * boost, last->velocity.z * boost};
            // The comparison is exact because a solid voxel's velocity is prescribed and not
            // solved for. Without inheritance the boost is 0 and the voxel must be at rest,
            // whatever velocity the collider has.
            mismatches += !(v.x == (boost != 0.f ? expected.x : 0.f) && v.y == (boost != 0.f ? expected.y : 0.f) &&
                            v.z == (boost != 0.f ? expected.z : 0.f));
        }
        EXPECT_EQ(mismatches, 0);
        // Fluid voxels keep a projected velocity: count the voxels at a collider's velocity.
        int atColliderVelocity = 0;
        // The loop above finds solid voxels the mask missed; this one finds fluid voxels it marked
        // by mistake, which would push the count above solid. It counts per collider, so colliders
        // in one case need different resulting velocities, or a voxel would count twice.
        for (const auto& [k, v] : after)
        {
            for (const FlowCollider& col : c.colliders)
            {
                const float boost = col.velocityInherit != 0u ? col.velocityBoost : 0.f;
                atColliderVelocity += v.x == col.velocity.x * boost && v.y == col.velocity.y * boost &&
                                      v.z == col.velocity.z * boost;
            }
        }
        EXPECT_EQ(atColliderVelocity, solid);
        if (!c.colliders.empty())
        {
            // A shape that misses the blocks would pass the checks above with 0 on both sides.
            EXPECT_GT(solid, 0);
        }
    }
}

TEST_F(PressureGpuTest, NoCollidersLeaveTheProjectionPlain)
{
    const FlowSparseParams sp = layout(cube(2), {3u, 3u, 3u});
    FlowTextureTransient* in = upload(sp, 0u, generic);
    const Sampled before = sample(sp, 0u, in);
    const Sampled after = sample(sp, 0u, project(velocityOf(sp, 0u, in)).textureTransient);
    // The reference is computed on the CPU side from the same input field; the tolerance of 1e-5
    // allows for rounding, unlike the exact test for solid voxels.
    const Sampled expected = reference(sp, 0u, before);
    for (const auto& [k, v] : expected)
    {
        const FlowFloat4 g = after.at(k);
        ASSERT_NEAR(g.x, v.x, 1e-5f);
        ASSERT_NEAR(g.y, v.y, 1e-5f);
        ASSERT_NEAR(g.z, v.z, 1e-5f);
    }
}

TEST_F(PressureGpuTest, HalfSpaceWithoutNormalHoldsNothingAndIsReportedOnce)
{
    const FlowCollider flat = collider(3u, {2.f, 2.f, 2.f}, {0.f, 0.f, 0.f});
    FlowContextWgpu_setColliders(ctx, &flat, 1u);
    const FlowSparseParams sp = layout(cube(1), {3u, 3u, 3u}, {layer(0, 2.f)});
    FlowTextureTransient* in = upload(sp, 0u, [](FlowInt3) { return FlowFloat4{}; });
    // The first capture is taken before the second begins, so each log holds the output of one
    // projection: the message must be in the first and missing from the second.
    testsupport::OutputCapture stderrCapture;
    const FlowSparseTexture out = project(velocityOf(sp, 0u, in));
    const std::string log = stderrCapture.take();
    testsupport::OutputCapture stderrCapture2;
    project(velocityOf(sp, 0u, in));
    EXPECT_EQ(stderrCapture2.take().find("zero normal"), std::string::npos);
    EXPECT_NE(log.find("zero normal"), std::string::npos) << log;
    // Zero velocity in, no solid: every voxel stays at rest (a zero normal would give NaN).
    for (const auto& [k, v] : sample(sp, 0u, out.textureTransient))
    {
        // The collider has a velocity of (3, -4, 1.5) after its boost, so a voxel wrongly taken as
        // solid would fail here too, and NaN fails since it equals nothing.
        ASSERT_EQ(v.x, 0.f);
        ASSERT_EQ(v.y, 0.f);
        ASSERT_EQ(v.z, 0.f);
    }
}
