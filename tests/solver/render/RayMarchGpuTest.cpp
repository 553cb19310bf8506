// Ray-march images of a soft ball against a CPU march of the same field and lattice, for
// forward and reverse depth; the guards for degenerate parameters; the empty grid.
#include "RenderGpuFixture.h"

#include <cmath>

using namespace rendertest;

namespace
{
constexpr FlowUint kW = 40u, kH = 30u;
constexpr float kFovY = 0.7f;
const FlowFloat3 kEye = {8.f, 8.f, 40.f};

// Red follows x and green follows y, so every pixel has its own colour and a shifted or flipped
// background shows up in the comparison.
std::vector<float> background(FlowUint w, FlowUint h)
{
    std::vector<float> bg(std::size_t(w) * h * 4u);
    for (FlowUint y = 0; y < h; y++)
        for (FlowUint x = 0; x < w; x++)
        {
            float* p = &bg[4u * (x + w * y)];
            p[0] = float(x) / float(w);
            p[1] = float(y) / float(h);
            p[2] = 0.5f;
            p[3] = 1.f;
        }
    return bg;
}

// An integer hash in the PCG style that relies on unsigned arithmetic wrapping at 32 bits. The
// variable shift is 4 plus the top four bits of state, so it stays between 4 and 19.
FlowUint hashKey(FlowUint key)
{
    const FlowUint state = key * 747796405u + 2891336453u;
    const FlowUint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Gives each ray a repeatable value from 0 to 1 that depends on its direction alone. The direction
// is projected onto the cube face of its largest component; when z is largest, or two components
// tie for largest, the initial x and y are used.
float noiseFromDir(const float d[3])
{
    const float a[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
    float u = d[0], v = d[1], m = std::max({a[0], a[1], a[2]});
    if (a[0] > a[1] && a[0] > a[2])
    {
        u = d[1];
        v = d[2];
    }
    else if (a[1] > a[0] && a[1] > a[2])
    {
        u = d[0];
        v = d[2];
    }
    if (m > 0.f)
    {
        u /= m;
        v /= m;
    }
    // After the division u and v lie in -1 to 1, so each becomes a 16-bit number and the two fill
    // separate halves of the key. For a ray straight down -z both are 0, and each half is 32767.
    const FlowUint key = FlowUint(65535.f * (0.5f * u + 0.5f)) ^ (FlowUint(65535.f * (0.5f * v + 0.5f)) << 16u);
    return float(hashKey(key) & 0xFFFFu) / 65535.f;
}

// The march on the CPU: the same sample lattice from the near-plane origin, the linear
// colour map (64 texels, clamped to the edge texel centres) and the front-to-back sum.
std::vector<float> referenceImage(const Ball& ball, const FlowRayMarchParams& p, const std::vector<float>& bg)
{
    std::vector<float> img(bg.size());
    const float aspect = float(kW) / float(kH);
    const float tanHalf = std::tan(0.5f * kFovY);
    // The factor 1 is the cell size, the same one passed to ballTrilinear below: 16 cells over the
    // 16 units of the grid.
    const float step = p.stepSizeScale * 1.f;
    // The opacity of one step through full density. With attenuation 0.6 and a step of 0.75 it is
    // 1 - exp(-0.45), about 0.36.
    const float alphaScale = 1.f - std::exp(-p.attenuation * step);
    for (FlowUint y = 0; y < kH; y++)
        for (FlowUint x = 0; x < kW; x++)
        {
            const float nx = -1.f + 2.f * (float(x) + 0.5f) / float(kW);
            // The sign is flipped against x because row 0 is the top of the image: its centre has
            // ny near +0.97.
            const float ny = 1.f - 2.f * (float(y) + 0.5f) / float(kH);
            const float dv[3] = {nx * tanHalf * aspect, ny * tanHalf, -1.f};
            const float len = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
            const float d[3] = {dv[0] / len, dv[1] / len, dv[2] / len};
            // The direction is added before normalising. Its z is exactly -1, so every origin lies
            // on the plane z = 39 rather than on a sphere around the eye.
            const float o[3] = {kEye.x + dv[0], kEye.y + dv[1], kEye.z + dv[2]}; // near plane at 1
            const float noise = noiseFromDir(d);
            float T = 1.f, c[3] = {0.f, 0.f, 0.f};
            // A ray needs at most about 46 units from z = 39 to pass z = 0, so 4000 steps suffice
            // as long as a step is longer than about 0.012.
            for (int k = 0; k < 4000; k++)
            {
                // The noise moves the whole lattice back by a fraction of a step. With step 0.75
                // and noise 0.4 the samples are at -0.3, which is skipped, then 0.45, 1.2 and so
                // on.
                const float t = step * (float(k) - noise);
                if (t < 0.f)
                {
                    continue;
                }
                const float q[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                if (q[0] < 0.f || q[1] < 0.f || q[2] < 0.f || q[0] >= 16.f || q[1] >= 16.f || q[2] >= 16.f)
                {
                    // The march must go on instead of stopping, because rays start in front of the
                    // grid and their first samples lie outside it.
                    continue;
                }
                const FlowFloat4 s = ballTrilinear(ball, {q[0], q[1], q[2]}, 1.f, {16u, 16u, 16u});
                // The ramp runs linearly from 0 to 1, so between the first and last texel centres
                // the looked-up colour and alpha equal the coordinate. That lets u stand in for
                // the map itself.
                const float u = std::clamp(s.x, 0.5f / 64.f, 63.5f / 64.f);
                // Blends between no shadow and full shadow: factor 0 gives 1 and factor 1 gives
                // s.z.
                const float shade = 1.f + p.shadowFactor * (s.z - 1.f);
                const float a = std::min(u * s.w, 1.f) * alphaScale;
                for (int j = 0; j < 3; j++)
                {
                    // The colour is added with the transmittance in front of this sample, so T may
                    // be reduced only afterwards.
                    c[j] += T * a * std::max(u * shade, 0.f);
                }
                T *= 1.f - a;
            }
            const float* b = &bg[4u * (x + kW * y)];
            float* out = &img[4u * (x + kW * y)];
            for (int j = 0; j < 3; j++)
            {
                out[j] = c[j] + T * b[j];
            }
            // What the march absorbed counts as opaque, and the rest takes the background's alpha.
            // Over a background alpha of 1 the result is 1.
            out[3] = (1.f - T) + T * b[3];
        }
    return img;
}
} // namespace

// Holds the operator, the ball and the colour map for one image test. grid() has to run before
// march(), which uses the density and the map that grid() stores.
class RayMarchImage : public RenderGpuTest
{
protected:
    void SetUp() override
    {
        RenderGpuTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before an operator is created.
        if (HasFatalFailure())
        {
            return;
        }
        op = createOp<FlowRayMarchPinsIn, FlowRayMarchPinsOut>(FlowOp_RayMarch_getOpInterface());
    }

    void grid(bool empty = false)
    {
        makeGrid(blockCube(empty ? 0 : 2), 8.f);
        density = empty ? nullptr : fillBall(ball, 0u);
        // referenceImage has the 64 texels and the straight black-to-white ramp written into its
        // formulas, so a change here needs the same change there.
        ramp = {64u, rampX, 2u, rampRgba, 2u, nullptr, 0u, 1.f};
        map = colormap({&ramp});
    }

    // One image through the operator; `out` receives the output transient.
    std::vector<float> march(const FlowRayMarchParams& p, bool reverse, FlowUint w, FlowUint h,
                             FlowTextureTransient** out, FlowTextureTransient** bgOut = nullptr)
    {
        const FlowFloat4x4 view = translationView(kEye);
        const FlowFloat4x4 proj = perspective(kFovY, float(w) / float(h), 1.f, 100.f, reverse);
        FlowTextureTransient* bg = texture2D(w, h, background(w, h));
        FlowTextureTransient* depth = texture2D(1u, 1u, {0.f, 0.f, 0.f, 0.f});
        const FlowRayMarchTargetTexture target = {&view, &proj, &proj, w, h, 1u, 1u, depth,
                                                  eFlowFormat_rgba32float, bg, out};
        const FlowRayMarchParams* params[] = {&p};
        FlowRayMarchPinsIn in{wgpu, ctx, params, 1u, sparseTexture(density, 0u), sparseTexture(density, 0u),
                              map, &target, 1.f};
        FlowRayMarchPinsOut o{};
        run(FlowOp_RayMarch_getOpInterface(), op, in, o);
        if (bgOut != nullptr)
        {
            *bgOut = bg;
        }
        return read2D(*out, w, h);
    }

    FlowRayMarchParams params() const
    {
        FlowRayMarchParams p = FlowRayMarchParams_default;
        p.attenuation = 0.6f;
        return p;
    }

    static constexpr float rampX[2] = {0.f, 1.f};
    static constexpr FlowFloat4 rampRgba[2] = {{0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f}};
    Ball ball{{8.f, 8.f, 8.f}, 6.f, 0.3f, 0.6f, 0.5f, 1.f};
    FlowRayMarchColormapParams ramp{};
    FlowOp* op = nullptr;
    FlowTextureTransient* density = nullptr;
    FlowTextureTransient* map = nullptr;
};

TEST_F(RayMarchImage, MatchesTheCpuMarchForForwardAndReverseDepth)
{
    grid();
    const FlowRayMarchParams p = params();
    // The reference is fixed to kW by kH, so only a test that marches at this size can compare
    // with it.
    const std::vector<float> want = referenceImage(ball, p, background(kW, kH));
    writePng("raymarch_reference", want, kW, kH);
    // Reversing depth changes only the projection and not the rays, so both passes are held to the
    // same reference.
    for (bool reverse : {false, true})
    {
        SCOPED_TRACE(reverse ? "reverse depth" : "forward depth");
        FlowTextureTransient* out = nullptr;
        const std::vector<float> got = march(p, reverse, kW, kH, &out);
        writePng(reverse ? "raymarch_reverse_z" : "raymarch_forward_z", got, kW, kH);
        double sum = 0.0, maxErr = 0.0;
        for (std::size_t i = 0; i < got.size(); i++)
        {
            const double e = std::fabs(double(got[i]) - double(want[i]));
            sum += e;
            maxErr = std::max(maxErr, e);
        }
        // Filtering weights on the device are not exact floats.
        EXPECT_LT(maxErr, 0.02);
        // The mean is held ten times tighter than the maximum, to catch a small error spread over
        // the whole image that the first limit would let through.
        EXPECT_LT(sum / double(got.size()), 0.002);
        // The ball covers the middle and leaves the corners.
        // The background is kept in a local: a pointer into a temporary would dangle.
        const std::vector<float> bg = background(kW, kH);
        const float* centre = &got[4u * (kW / 2u + kW * (kH / 2u))];
        const float* bgCentre = &bg[4u * (kW / 2u + kW * (kH / 2u))];
        // At pixel (20, 15) the background red is 0.5. A result that just repeats the background
        // fails here.
        EXPECT_GT(std::fabs(centre[0] - bgCentre[0]), 0.05f);
    }
}

TEST_F(RayMarchImage, DegenerateParametersFinishWithFinitePixels)
{
    grid();
    struct Case
    {
        const char* name;
        float stepSizeScale;
        float xMin, xMax;
        FlowUint w, h;
    };
    // Each row makes one input degenerate and leaves the others at a step scale of 0.75 and bounds
    // from 0 to 1.
    const Case cases[] = {
        {"zero step scale", 0.f, 0.f, 1.f, 9u, 9u},
        {"equal colour-map bounds", 0.75f, 0.5f, 0.5f, 9u, 9u},
        // The centre pixel of an odd image looks straight down -z: two zero components.
        {"axis-parallel rays", 0.75f, 0.f, 1.f, 1u, 1u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowRayMarchParams p = params();
        p.stepSizeScale = c.stepSizeScale;
        p.colormapXMin = c.xMin;
        p.colormapXMax = c.xMax;
        FlowTextureTransient* out = nullptr;
        const std::vector<float> got = march(p, false, c.w, c.h, &out);
        bool sawSmoke = false;
        for (std::size_t i = 0; i < got.size(); i++)
        {
            ASSERT_TRUE(std::isfinite(got[i])) << "value " << i;
            // Finite pixels alone would also come from a pass that draws nothing, so at least one
            // value has to differ from the background.
            sawSmoke = sawSmoke || got[i] != background(c.w, c.h)[i];
        }
        EXPECT_TRUE(sawSmoke);
    }
}

TEST_F(RayMarchImage, ZeroStepScaleMarchesAtTheSmallestStep)
{
    grid();
    FlowRayMarchParams zero = params();
    zero.stepSizeScale = 0.f;
    FlowRayMarchParams smallest = params();
    smallest.stepSizeScale = kFlowRayMarchMinStepSizeScale;
    FlowTextureTransient* a = nullptr;
    FlowTextureTransient* b = nullptr;
    // Exact equality is asked for because both images take the same path on the same device; any
    // difference means that the two step sizes were not the same.
    EXPECT_EQ(march(zero, false, 9u, 9u, &a), march(smallest, false, 9u, 9u, &b));
}

TEST_F(RayMarchImage, EmptyGridReturnsTheBackgroundItself)
{
    grid(true);
    FlowTextureTransient* out = nullptr;
    FlowTextureTransient* bg = nullptr;
    march(params(), false, 8u, 8u, &out, &bg);
    // The handles are compared, not the pixels, so a new texture holding a copy of the background
    // would fail.
    EXPECT_EQ(out, bg);
}
