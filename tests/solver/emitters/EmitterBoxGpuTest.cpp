// Box emission read back from the sparse texture and compared voxel by voxel with a CPU
// evaluation of the same box, cylinder, torus, overlap order and noise mask.
#include "tests/support/solver/EmitterGpuFixture.h"

#include "solver/runtime/FlowMath.h"

using namespace emitref;

namespace
{
// Expected temperature of one box (its column-form frame), with optional shape carve and
// eight-sample coverage, after two half-step sweeps at dt 1 and rate 1.
float expectedBox(const FlowEmitterBoxParams& b, int mode, FlowFloat3 p)
{
    // The inverse takes a world position into the box frame, where the box is axis aligned around
    // b.position and the inside test is a plain comparison with halfSize.
    const FlowFloat4x4 inv = FlowMath::matrixInverse(b.localToWorld);
    float coverage = 0.f;
    if (b.multisample)
    {
        for (int k = 0; k < 8; k++)
        {
            // The three bits of k choose the sign on x, y and z: k = 5 gives (0.25, -0.25, 0.25).
            // Each sample weighs 1/8, so a voxel with four samples inside has coverage 0.5.
            const FlowFloat3 o{(k & 1) ? 0.25f : -0.25f, (k & 2) ? 0.25f : -0.25f, (k & 4) ? 0.25f : -0.25f};
            coverage += 0.125f * boxInside(inv, b.position, b.halfSize, {p.x + o.x, p.y + o.y, p.z + o.z});
        }
    }
    else
    {
        coverage = boxInside(inv, b.position, b.halfSize, p);
    }
    // The shape mask is taken once at the voxel centre, relative to the box centre, even when the
    // box itself is multisampled. It then scales the averaged coverage.
    const FlowFloat3 l = columnTransform(inv, p);
    coverage *= shapeMask(mode, b.halfSize, 1.f, {l.x - b.position.x, l.y - b.position.y, l.z - b.position.z});
    // Each sweep moves the value by half the coverage towards the target. With temperature 1 and
    // full coverage it goes 0, 0.5, 0.75; with half coverage it goes 0, 0.25, 0.4375.
    return twoSweeps(0.f, b.temperature, std::clamp(0.5f * coverage, 0.f, 1.f));
}
} // namespace

TEST_F(EmitterGpuTest, BoxCylinderAndTorusCoverWhatTheCpuShapeCovers)
{
    struct Case
    {
        const char* name;
        FlowFloat3 halfSize;
        FlowFloat3 position;
        // Goes to both the GPU shape list and the CPU shape mask, so the two sides evaluate the
        // same shape. 0 leaves the plain box.
        int mode;
        float degrees;
        FlowBool32 multisample;
    };
    const Case cases[] = {
        {"box rotated 30 degrees", {6.f, 2.f, 2.5f}, {0.f, 0.f, 0.f}, 0, 30.f, 0u},
        {"offset box, eight samples", {3.3f, 2.7f, 2.2f}, {0.25f, -1.f, 0.5f}, 0, 0.f, 1u},
        {"cylinder rotated 30 degrees", {4.f, 3.f, 4.f}, {0.f, 0.f, 0.f}, 3, 30.f, 0u},
        {"torus", {6.f, 2.f, 6.f}, {0.f, 0.f, 0.f}, 4, 0.f, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The expected values start from 0, so each case needs a fresh frame without the emission
        // of the case before.
        newFrame();
        FlowEmitterBoxParams b = temperatureBox(c.halfSize);
        b.localToWorld = rotationZ(c.degrees);
        b.position = c.position;
        b.multisample = c.multisample;
        const FlowUint mode = FlowUint(c.mode);
        // The shape list runs parallel to the box list: one mode for the one box emitted below.
        FlowContextWgpu_setEmitterBoxShapes(ctx, 1u, &mode);
        emitBoxes({b}, false);
        Cells cells = readCells();
        int covered = 0;
        // With false as its second argument emitBoxes is followed by a readback of temperature in
        // channel 0 and fuel in channel 1; with true the channels are the velocity components. The
        // callback returns the expected value and also counts the voxels that should be covered.
        EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                      const float w = expectedBox(b, c.mode, p);
                      covered += w > 0.f;
                      return w;
                  }),
                  0);
        // Guards against an empty comparison: a shape that missed nearly all voxel centres would
        // match zeros with zeros.
        EXPECT_GT(covered, 20);
        EXPECT_EQ(mismatches(cells, 1, [](int, int, int, FlowFloat3) { return 0.f; }), 0) << "fuel rate is 0";
    }
}

TEST_F(EmitterGpuTest, RotatedBoxEmitsWhereItIsAndItsVelocityTurnsWithIt)
{
    FlowEmitterBoxParams b = FlowEmitterBoxParams_default;
    b.halfSize = {6.f, 1.5f, 2.f};
    b.localToWorld = rotationZ(30.f);
    // The velocity has a matrix of its own, set here to the same turn as the box. (2, 0, 0)
    // becomes 2 x (cos 30, sin 30, 0), about (1.73, 1, 0).
    b.localToWorldVelocity = rotationZ(30.f);
    b.velocity = {2.f, 0.f, 0.f};
    b.coupleRateVelocity = 1.f;
    emitBoxes({b}, true);
    Cells cells = readCells();
    const FlowFloat4x4 inv = FlowMath::matrixInverse(b.localToWorld);
    // The same box turned the other way, which is what a transposed matrix would give.
    const FlowFloat4x4 mirrored = FlowMath::matrixInverse(rotationZ(-30.f));
    const float c = std::cos(30.f * 3.14159265f / 180.f), s = std::sin(30.f * 3.14159265f / 180.f);
    int mirroredDiffers = 0;
    for (int channel = 0; channel < 3; channel++)
    {
        const float dir = channel == 0 ? c : channel == 1 ? s : 0.f;
        EXPECT_EQ(mismatches(cells, channel, [&](int, int, int, FlowFloat3 p) {
                      const float inside = boxInside(inv, b.position, b.halfSize, p);
                      mirroredDiffers += inside != boxInside(mirrored, b.position, b.halfSize, p);
                      // Two half sweeps reach 0.75 of the target, so inside the box x is about
                      // 1.30, y is 0.75 and z is 0.
                      return inside * 0.75f * 2.f * dir;
                  }),
                  0)
            << "channel " << channel;
    }
    EXPECT_GT(mirroredDiffers, 0) << "the case must tell the angle from its mirror";

    // The same box applied after the pressure solve only: the plain velocity pass leaves it out.
    newFrame();
    b.applyPostPressure = 1u;
    emitBoxes({b}, true, false);
    Cells none = readCells();
    // Channel 0 is enough here, because x is the largest component this box would have written.
    EXPECT_EQ(mismatches(none, 0, [](int, int, int, FlowFloat3) { return 0.f; }), 0);
}

TEST_F(EmitterGpuTest, BoxLargerThanTheLayoutFindsItsBlocksByScanningThem)
{
    // Three blocks of eight positions: the box spans more positions than there are blocks.
    newFrame({{-1, -1, -1, 0}, {0, 0, 0, 0}, {0, -1, 0, 0}});
    const FlowEmitterBoxParams b = temperatureBox({7.5f, 7.5f, 7.5f});
    emitBoxes({b}, false);
    Cells cells = readCells();
    // Must list the same three blocks as newFrame above. The sign of a cell coordinate gives its
    // block, since the layout reaches only from block -1 to block 0 on each axis.
    auto present = [](int x, int y, int z) {
        const int bx = x >= 0 ? 0 : -1, by = y >= 0 ? 0 : -1, bz = z >= 0 ? 0 : -1;
        return (bx == -1 && by == -1 && bz == -1) || (bx == 0 && by == 0 && bz == 0) || (bx == 0 && by == -1 && bz == 0);
    };
    EXPECT_EQ(mismatches(cells, 0, [&](int x, int y, int z, FlowFloat3 p) {
                  // Cells of blocks that are not allocated must read 0 even where the box covers
                  // them.
                  return present(x, y, z) ? expectedBox(b, 0, p) : 0.f;
              }),
              0);
}

TEST_F(EmitterGpuTest, OverlappingBoxesApplyInListOrderToOneRunningValue)
{
    FlowEmitterBoxParams a = temperatureBox({4.f, 3.f, 3.f}, 1.f);
    // This box spans x from -6 to 2 and the other from -2 to 6, so they share x from -2 to 2.
    a.position = {-2.f, 0.f, 0.f};
    FlowEmitterBoxParams b = temperatureBox({4.f, 3.f, 3.f}, 3.f);
    b.position = {2.f, 0.f, 0.f};
    emitBoxes({a, b}, false);
    Cells cells = readCells();
    const FlowFloat4x4 id = FlowFloat4x4_identity;
    int overlap = 0;
    EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                  const bool inA = boxInside(id, a.position, a.halfSize, p) > 0.f;
                  const bool inB = boxInside(id, b.position, b.halfSize, p) > 0.f;
                  overlap += inA && inB;
                  float v = 0.f;
                  // Both boxes are applied within a sweep before the next sweep starts. In the
                  // overlap the value runs 0, 0.5, 1.75, 1.375, 2.1875; with the list reversed it
                  // would end at 1.5625, so the check is sensitive to the order.
                  for (int sweep = 0; sweep < 2; sweep++)
                  {
                      v += inA ? 0.5f * (1.f - v) : 0.f;
                      v += inB ? 0.5f * (3.f - v) : 0.f;
                  }
                  return v;
              }),
              0);
    EXPECT_GT(overlap, 0);
}

TEST_F(EmitterGpuTest, NoiseMaskAtThresholdZeroAndOne)
{
    FlowEmitterNoiseMaskExtern mask{};
    mask.enabled = 1u;
    mask.octaves = 2u;
    mask.seed = 7u;
    mask.scale = 0.3f;
    mask.lacunarity = 2.f;
    mask.gain = 0.5f;
    mask.softness = 0.01f;
    mask.bias = {0.37f, 0.11f, 0.73f};
    const FlowEmitterBoxParams b = temperatureBox({7.f, 7.f, 7.f});

    // At threshold 0 the mask must carve nothing, so the plain box expectation applies unchanged.
    mask.threshold = 0.f;
    FlowContextWgpu_setEmitterNoiseMaskParams(ctx, &mask);
    emitBoxes({b}, false);
    Cells plain = readCells();
    EXPECT_EQ(mismatches(plain, 0, [&](int, int, int, FlowFloat3 p) { return expectedBox(b, 0, p); }), 0);

    newFrame();
    mask.threshold = 1.f;
    FlowContextWgpu_setEmitterNoiseMaskParams(ctx, &mask);
    emitBoxes({b}, false);
    Cells carved = readCells();
    int empty = 0, full = 0, between = 0, inside = 0;
    // Near the 0.5 level the noise is steep; allow a little arithmetic difference there.
    const int bad = mismatches(carved, 0, [&](int, int, int, FlowFloat3 p) {
        const float m = noiseMask(mask, p);
        // The mask scales the coupling, not the target temperature: mask 1 gives 0.75 after two
        // sweeps and mask 0 gives 0.
        const float w = expectedBox(b, 0, p) > 0.f ? twoSweeps(0.f, 1.f, 0.5f * m) : 0.f;
        if (expectedBox(b, 0, p) > 0.f)
        {
            inside++;
            empty += w < 0.01f;
            full += w > 0.74f;
            between += w >= 0.01f && w <= 0.74f;
        }
        return w;
    }, 2e-3f);
    // At most one voxel in 200 may differ by more than the tolerance. The division is an integer
    // one, so with fewer than 200 voxels inside none may differ.
    EXPECT_LE(bad, inside / 200);
    // Also fails when no voxel lies inside the box, since 0 > 0 is false, so the limits above
    // cannot pass on an empty box.
    EXPECT_GT(empty, inside / 10);
    EXPECT_GT(full, inside / 10);
    EXPECT_LT(between, inside / 10) << "softness 0.01 is almost binary";
}

// A velocity box shaped as curl noise takes the CPU curl of the noise field at every voxel.
TEST_F(EmitterGpuTest, CurlShapedVelocityBoxEmitsTheCurlOfTheNoiseField)
{
    FlowEmitterVelocityShapeExtern shape{};
    shape.mode = 1u;
    shape.blend = 1.f;
    shape.curlSeed = 5u;
    shape.curlOctaves = 2u;
    shape.curlScale = 0.35f;
    shape.curlAmplitude = 1.5f;
    shape.curlAnimSpeed = 1.f;
    shape.simTime = 0.75f;
    shape.torusAxisAndMag = {0.f, 1.f, 0.f, 0.f};
    FlowContextWgpu_setEmitterVelocityShapeParams(ctx, &shape);
    FlowEmitterBoxParams b = FlowEmitterBoxParams_default;
    b.halfSize = {8.f, 8.f, 8.f};
    // With no velocity of its own, whatever the box writes comes from the curl shape.
    b.velocity = {0.f, 0.f, 0.f};
    // So high a rate saturates the coupling, so the voxels take the curl velocity itself and not
    // 0.75 of it as in the rate 1 tests.
    b.coupleRateVelocity = 1.0e6f;
    b.coupleRateDivergence = 0.f;
    emitBoxes({b}, true);
    Cells cells = readCells();
    float largest = 0.f;
    for (int c = 0; c < 3; c++)
    {
        // There is no inside test because the box is meant to cover every voxel that is read back.
        // Indexing from &v.x relies on x, y and z lying next to each other.
        EXPECT_EQ(mismatches(cells, c, [&](int, int, int, FlowFloat3 p) {
                      const FlowFloat3 v = curlVelocity(shape, p);
                      largest = std::max(largest, std::fabs((&v.x)[c]));
                      return (&v.x)[c];
                  }, 2e-3f), 0) << "component " << c;
    }
    EXPECT_GT(largest, 0.1f) << "the field is not flat";
}
