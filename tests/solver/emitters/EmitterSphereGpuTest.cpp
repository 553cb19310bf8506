// Sphere emission read back from the sparse texture and compared with a CPU evaluation: plain,
// eight-sample, scaled frames, motion sub-steps from the remembered or the named start, a bump
// deeper than the radius, and the velocity pass whose back-trace reads the texture it writes.
#include "tests/support/solver/EmitterGpuFixture.h"

#include "solver/runtime/FlowMath.h"

using namespace emitref;

namespace
{
FlowFloat4x4 scaleTranslate(float s, FlowFloat3 t)
{
    return {{s, 0.f, 0.f, 0.f}, {0.f, s, 0.f, 0.f}, {0.f, 0.f, s, 0.f}, {t.x, t.y, t.z, 1.f}};
}

// 1 when p lies inside the sphere of that frame (row-vector form) and frame-space centre.
float sphereInside(const FlowFloat4x4& frame, FlowFloat3 centre, float radius, FlowFloat3 p)
{
    const FlowFloat4x4 inv = FlowMath::matrixInverse(frame);
    const FlowFloat3 l{p.x * inv.x.x + p.y * inv.y.x + p.z * inv.z.x + inv.w.x,
                       p.x * inv.x.y + p.y * inv.y.y + p.z * inv.z.y + inv.w.y,
                       p.x * inv.x.z + p.y * inv.y.z + p.z * inv.z.z + inv.w.z};
    const FlowFloat3 t{l.x - centre.x, l.y - centre.y, l.z - centre.z};
    return t.x * t.x + t.y * t.y + t.z * t.z < radius * radius ? 1.f : 0.f;
}

float sampled(bool multisample, const std::function<float(FlowFloat3)>& inside, FlowFloat3 p)
{
    if (!multisample)
    {
        return inside(p);
    }
    float c = 0.f;
    for (int k = 0; k < 8; k++)
    {
        c += 0.125f * inside({p.x + ((k & 1) ? 0.25f : -0.25f), p.y + ((k & 2) ? 0.25f : -0.25f),
                              p.z + ((k & 4) ? 0.25f : -0.25f)});
    }
    return c;
}
} // namespace

TEST_F(EmitterGpuTest, SphereCoversWhatTheCpuSphereCovers)
{
    struct Case
    {
        const char* name;
        FlowFloat4x4 localToWorld;
        FlowFloat3 position;
        float radius;
        FlowBool32 radiusIsWorldSpace;
        FlowBool32 multisample;
        FlowFloat3 worldCentre; // expected
        float worldRadius;
    };
    const Case cases[] = {
        {"world radius", FlowFloat4x4_identity, {0.5f, -1.f, 0.3f}, 5.5f, 1u, 0u, {0.5f, -1.f, 0.3f}, 5.5f},
        {"smaller than a voxel, eight samples", FlowFloat4x4_identity, {0.3f, 0.2f, 0.1f}, 0.4f, 1u, 1u,
         {0.3f, 0.2f, 0.1f}, 0.4f},
        {"world radius in a scaled frame", scaleTranslate(2.f, {1.f, 0.f, 0.f}), {1.f, 0.f, 0.f}, 4.f, 1u, 0u,
         {3.f, 0.f, 0.f}, 4.f},
        {"frame radius in a scaled frame", scaleTranslate(2.f, {1.f, 0.f, 0.f}), {0.f, 0.f, 0.f}, 2.5f, 0u, 1u,
         {1.f, 0.f, 0.f}, 5.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        newFrame();
        FlowEmitterSphereParams s = temperatureSphere(c.position, c.radius);
        s.localToWorld = c.localToWorld;
        s.radiusIsWorldSpace = c.radiusIsWorldSpace;
        s.multisample = c.multisample;
        emitSpheres({s}, false);
        Cells cells = readCells();
        int covered = 0;
        EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                      const float cov = sampled(c.multisample, [&](FlowFloat3 q) {
                          return sphereInside(FlowFloat4x4_identity, c.worldCentre, c.worldRadius, q);
                      }, p);
                      covered += cov > 0.f;
                      return twoSweeps(0.f, 1.f, 0.5f * cov);
                  }),
                  0);
        EXPECT_GT(covered, 0);
    }
}

TEST_F(EmitterGpuTest, MovingSphereCoversFourSpheresAlongItsPath)
{
    struct Case
    {
        const char* name;
        float remembered;   // x of the frame the post-pressure call records
        bool namesItsStart; // the second call names x = -4 as its start
    };
    const Case cases[] = {
        {"from the remembered frame", -4.f, false},
        {"from the named start, whatever is remembered", 6.f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        newFrame();
        FlowEmitterSphereParams s = temperatureSphere({c.remembered, 0.f, 0.f}, 1.5f);
        s.numSubSteps = 4u;
        s.coupleRateVelocity = 0.f; // the velocity call only records its frame
        emitSpheres({s}, true, true);
        newFrame();
        s.position = {4.f, 0.f, 0.f};
        s.previousPosition = {-4.f, 0.f, 0.f};
        s.sweepFromPreviousPosition = c.namesItsStart ? 1u : 0u;
        emitSpheres({s}, false);
        // Both sweeps pass the four sub-step spheres at x = -2, 0, 2, 4 with a quarter of the rate.
        const auto alongThePath = [](int, int, int, FlowFloat3 p) {
            float v = 0.f;
            for (int sweep = 0; sweep < 2; sweep++)
            {
                for (int k = 1; k <= 4; k++)
                {
                    const float cov = sphereInside(FlowFloat4x4_identity, {-4.f + 2.f * k, 0.f, 0.f}, 1.5f, p);
                    v += std::clamp(0.25f * 0.5f * cov, 0.f, 1.f) * (1.f - v);
                }
            }
            return v;
        };
        Cells cells = readCells();
        EXPECT_EQ(mismatches(cells, 0, alongThePath), 0);
        EXPECT_EQ(cells.at(-5, 0, 0).x, 0.f) << "the old place is not covered";
    }
}

TEST_F(EmitterGpuTest, BumpDeeperThanTheRadiusLeavesNoMirroredBall)
{
    FlowEmitterNoiseMaskExtern mask{};
    mask.octaves = 1u;
    mask.seed = 3u;
    mask.gain = 0.5f;
    mask.lacunarity = 2.f;
    mask.bumpAmplitude = 6.f;
    mask.bumpScale = 0.25f;
    FlowContextWgpu_setEmitterNoiseMaskParams(ctx, &mask); // the mask itself stays off
    const float radius = 2.f;
    emitSpheres({temperatureSphere({0.f, 0.f, 0.f}, radius)}, false);
    Cells cells = readCells();
    int negative = 0, covered = 0;
    EXPECT_EQ(mismatches(cells, 0, [&](int, int, int, FlowFloat3 p) {
                  const float r = radius + mask.bumpAmplitude * fbm({p.x * 0.25f, p.y * 0.25f, p.z * 0.25f}, 0.f, 1u,
                                                                    0.5f, 2.f, 3u);
                  const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
                  negative += r < 0.f && d2 < r * r; // covered only by a mirrored radius
                  const float inside = r > 0.f && d2 < r * r ? 1.f : 0.f;
                  covered += inside > 0.f;
                  return twoSweeps(0.f, 1.f, 0.5f * inside);
              }, 1e-3f),
              0);
    EXPECT_GT(negative, 0) << "the bump must sink the surface below the centre somewhere";
    EXPECT_GT(covered, 0);
}

TEST_F(EmitterGpuTest, VelocityTraceReadsNoTextureThatItsSweepWrites)
{
    FlowEmitterSphereParams s = FlowEmitterSphereParams_default;
    s.radius = 4.f;
    s.velocity = {0.f, 0.f, 4.f};
    s.coupleRateVelocity = 1.f;
    s.numTraceSamples = 4u;
    // The velocity pass hands the sphere the channel it emits into as its velocity pin.
    emitSpheres({s}, true, false, &value);
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 2, [&](int, int, int, FlowFloat3 p) {
                  return sphereInside(FlowFloat4x4_identity, {0.f, 0.f, 0.f}, 4.f, p) * 0.75f * 4.f;
              }, 1e-3f),
              0);
    // Not on the post-pressure call: the record emits before the pressure solve.
    newFrame();
    emitSpheres({s}, true, true, &value);
    Cells none = readCells();
    EXPECT_EQ(mismatches(none, 2, [](int, int, int, FlowFloat3) { return 0.f; }), 0);
}
