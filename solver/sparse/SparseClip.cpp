// Clip of requested blocks by a world box and a widened view frustum.
#include "solver/runtime/EnvSwitch.h"
#include "solver/sparse/SparseLayout.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace FlowSparseDefault
{
namespace
{

// Drops requested block locations whose world-space box lies outside the clip box or outside the
// widened frustum, applying whichever of the two tests is enabled. filterLocationsByClip drives
// it: it turns each location into a low and a high corner with its layer's block size, then tries
// passesVolume before passesFrustum. Both tests reject only on a comparison that is true, so a NaN
// keeps a block rather than losing it. The log switch is read once per process.
bool frustumLogEnabled()
{
    static const bool enabled = velmoran::frustumLogOn();
    return enabled;
}

// "a < b" that lets NaN operands pass.
bool below(float a, float b)
{
    return a < b;
}

bool passesVolume(const SparseClip& clip, const FlowFloat3& lo, const FlowFloat3& hi)
{
    // Touching counts as inside: a block whose hi.x equals boxMin.x is kept.
    return !below(hi.x, clip.boxMin.x) && !below(clip.boxMax.x, lo.x) && !below(hi.y, clip.boxMin.y) &&
           !below(clip.boxMax.y, lo.y) && !below(hi.z, clip.boxMin.z) && !below(clip.boxMax.z, lo.z);
}

bool passesFrustum(const SparseClip& clip, const FlowFloat3& lo, const FlowFloat3& hi)
{
    for (const FlowFloat4& p : clip.planes)
    {
        // The box corner farthest along the plane normal.
        const float px = p.x >= 0.f ? hi.x : lo.x;
        const float py = p.y >= 0.f ? hi.y : lo.y;
        const float pz = p.z >= 0.f ? hi.z : lo.z;
        // Plane normals point inward, and a positive margin moves each plane outward. With normal
        // (1,0,0), w -10 and margin 2, a block with hi.x 8 gives 0 and stays, while 7 gives -1 and
        // is dropped.
        const float dist = std::fma(p.z, pz, std::fma(p.x, px, p.y * py)) + p.w + clip.margin;
        if (below(dist, 0.f))
        {
            return false;
        }
    }
    return true;
}

} // namespace

int filterLocationsByClip(const SparseClip& clip, const FlowArray<FlowSparseLayerParams>& layers,
                          FlowArray<FlowInt4>& out, const FlowInt4* locations, FlowUint count)
{
    // Returning 0 means no filtering took place and out still has its earlier contents, so the
    // caller must test the result before reading out. A return of 1 with an empty out means that
    // every block was dropped.
    if (!(clip.volumeEnabled || clip.frustumEnabled) || count == 0u || locations == nullptr)
    {
        return 0;
    }
    out.clear();
    for (FlowUint n = 0u; n < count; n++)
    {
        const FlowInt4 c = locations[n];
        const FlowUint li = findLayer(layers, c.w);
        // c.w is the layerAndLevel key. A location of an unknown layer is tested as a unit-sized
        // block.
        const FlowFloat3 s = li != ~0u ? layers[li].blockSizeWorld : FlowFloat3{1.f, 1.f, 1.f};
        const FlowFloat3 lo = {s.x * float(c.x), s.y * float(c.y), s.z * float(c.z)};
        const FlowFloat3 hi = {lo.x + s.x, lo.y + s.y, lo.z + s.z};
        if (clip.volumeEnabled && !passesVolume(clip, lo, hi))
        {
            continue;
        }
        if (clip.frustumEnabled && !passesFrustum(clip, lo, hi))
        {
            continue;
        }
        out.pushBack(c);
    }
    if (frustumLogEnabled())
    {
        const FlowFloat4 p0 = clip.frustumEnabled ? clip.planes[0] : FlowFloat4{};
        const FlowUint kept = FlowUint(out.size);
        std::printf("[FRUSTUMCULL] vol=%d fr=%d margin=%.1f in=%u kept=%u dropped=%u plane0=(%.3f,%.3f,%.3f,%.1f)\n",
                    clip.volumeEnabled ? 1 : 0, clip.frustumEnabled ? 1 : 0, double(clip.margin), count, kept,
                    count - kept, double(p0.x), double(p0.y), double(p0.z), double(p0.w));
        std::fflush(stdout);
    }
    return 1;
}

} // namespace FlowSparseDefault
