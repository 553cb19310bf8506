// Colour-map rows against a CPU reference of the kernel's lookup, for a few control-point sets.
#include "RenderGpuFixture.h"

#include <cmath>

namespace
{
// Owns the arrays of one colour-map layer, so that a case can be written as plain lists. The list
// lengths are independent, which lets a case leave out colours or scales.
struct Points
{
    FlowUint resolution;
    std::vector<float> x;
    std::vector<FlowFloat4> rgba;
    std::vector<float> colorScales;
    float colorScale;

    // The record only points into this object's vectors. It is valid as long as the object lives
    // and its vectors are not changed.
    FlowRayMarchColormapParams params() const
    {
        return {resolution, x.data(), x.size(), rgba.data(), rgba.size(), colorScales.data(), colorScales.size(),
                colorScale};
    }
};

// The row the kernel should write: nearest points below and above each texel centre (later
// wins on equal x), transparent black at 0 and opaque white at 1 where none, t = 0 on equal x.
std::vector<FlowFloat4> referenceRow(const Points& p, FlowUint dim)
{
    std::vector<float> xs = p.x;
    std::vector<FlowFloat4> cs = p.rgba;
    // A point counts only if it has both a position and a colour. One position at 0.3 with no
    // colours gives m = 0, and the black-to-white ramp below takes its place.
    const std::size_t m = std::min(xs.size(), cs.size());
    xs.resize(m);
    cs.resize(m);
    if (m == 0u)
    {
        xs = {0.f, 1.f};
        cs = {{0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f}};
    }
    for (std::size_t j = 0; j < cs.size(); j++)
    {
        // Points beyond the end of the scale list use 1, and alpha is never scaled. With the list
        // {0.5} and two white points, the first becomes 0.5 grey and the second stays white.
        const float s = j < p.colorScales.size() ? p.colorScales[j] : 1.f;
        cs[j] = {cs[j].x * s, cs[j].y * s, cs[j].z * s, cs[j].w};
    }
    std::vector<FlowFloat4> row(dim);
    for (FlowUint i = 0; i < dim; i++)
    {
        const float u = (float(i) + 0.5f) / float(dim);
        float xl = 0.f, xu = 1.f;
        FlowFloat4 cl{0.f, 0.f, 0.f, 0.f}, cu{1.f, 1.f, 1.f, 1.f};
        bool hl = false, hu = false;
        // The scan visits every point, so the positions need not be sorted.
        for (std::size_t j = 0; j < xs.size(); j++)
        {
            if (xs[j] <= u && (!hl || xs[j] >= xl))
            {
                xl = xs[j];
                cl = cs[j];
                hl = true;
            }
            if (xs[j] >= u && (!hu || xs[j] <= xu))
            {
                xu = xs[j];
                cu = cs[j];
                hu = true;
            }
        }
        // With points at 0.2 and 0.5 and 32 texels, the last centre is u = 0.984375. The lower
        // point is 0.5 and the upper bound stays 1, so t = 0.96875 and alpha 0.5 rises to
        // 0.984375.
        const float t = xu > xl ? (u - xl) / (xu - xl) : 0.f;
        auto lerp = [t](float a, float b) { return (1.f - t) * a + t * b; };
        // The layer's own scale multiplies colour but not alpha, and nothing is clamped, so a
        // scale of 2 can give colours above 1.
        row[i] = {lerp(cl.x, cu.x) * p.colorScale, lerp(cl.y, cu.y) * p.colorScale, lerp(cl.z, cu.z) * p.colorScale,
                  lerp(cl.w, cu.w)};
    }
    return row;
}
} // namespace

class Colormap : public RenderGpuTest
{
protected:
    void SetUp() override
    {
        RenderGpuTest::SetUp();
        // These tests build no grid and go straight to the colour map, so the frame is opened
        // here.
        FlowContextWgpu_beginFrame(ctx);
    }
};

TEST_F(Colormap, NoLayersGiveOneGreenTexel)
{
    const std::vector<float> texel = read2D(colormap({}), 1u, 1u);
    EXPECT_EQ(texel, (std::vector<float>{0.f, 1.f, 0.f, 1.f}));
}

TEST_F(Colormap, RowsMatchTheReference)
{
    const FlowRayMarchColormapParams& d = FlowRayMarchColormapParams_default;
    const struct Case
    {
        const char* name;
        std::vector<Points> layers;
    } cases[] = {
        {"default smoke", {{d.resolution, {d.xPoints, d.xPoints + 6}, {d.rgbaPoints, d.rgbaPoints + 6},
                            {d.colorScalePoints, d.colorScalePoints + 6}, d.colorScale}}},
        // Past the last point the row runs to opaque white at 1 instead of extrapolating.
        {"past the last point", {{32u, {0.2f, 0.5f}, {{1.f, 0.f, 0.f, 1.f}, {0.f, 0.f, 1.f, 0.5f}}, {}, 1.f}}},
        {"no colours: fallback ramp", {{16u, {0.3f}, {}, {}, 2.f}}},
        {"per-point colour scales", {{8u, {0.f, 1.f}, {{1.f, 1.f, 1.f, 1.f}, {1.f, 1.f, 1.f, 1.f}}, {0.5f}, 1.f}}},
        // One texel exactly at a doubled point: the later point, no division by zero.
        {"equal x", {{1u, {0.5f, 0.5f}, {{1.f, 0.f, 0.f, 1.f}, {0.f, 1.f, 0.f, 1.f}}, {}, 1.f}}},
        {"rows of 16 and 64 texels", {{16u, {0.f, 1.f}, {{0.f, 0.f, 0.f, 0.f}, {1.f, 0.5f, 0.25f, 1.f}}, {}, 1.f},
                                      {64u, {0.5f}, {{0.2f, 0.4f, 0.6f, 0.8f}}, {}, 1.f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<FlowRayMarchColormapParams> records;
        FlowUint dim = 1u;
        for (const Points& p : c.layers)
        {
            records.push_back(p.params());
            // All rows share one texture as wide as the largest resolution. In the case of 16 and
            // 64 texels both rows get 64, which is why the reference below is computed for dim and
            // not for the layer's own resolution.
            dim = std::max(dim, p.resolution);
        }
        // Addresses are collected in a second loop because records may move its elements while it
        // is still growing.
        std::vector<const FlowRayMarchColormapParams*> pointers;
        for (const auto& r : records)
        {
            pointers.push_back(&r);
        }
        const FlowUint rows = FlowUint(c.layers.size());
        const std::vector<float> got = read2D(colormap(pointers), dim, rows);
        for (FlowUint r = 0; r < rows; r++)
        {
            const std::vector<FlowFloat4> want = referenceRow(c.layers[r], dim);
            for (FlowUint i = 0; i < dim; i++)
            {
                // Rows follow each other with four floats per texel: row 1, texel 2 at width 64
                // starts at float 4 * (2 + 64) = 264.
                const float* g = &got[4u * (i + dim * r)];
                for (int k = 0; k < 4; k++)
                {
                    const float w = (&want[i].x)[k];
                    // A value that is not finite ends the whole test here, while a plain mismatch
                    // below is reported and the comparison goes on.
                    ASSERT_TRUE(std::isfinite(g[k]));
                    EXPECT_GE(g[k], 0.f) << "row " << r << " texel " << i;
                    EXPECT_NEAR(g[k], w, 1e-5f) << "row " << r << " texel " << i << " channel " << k;
                }
            }
        }
    }
}
