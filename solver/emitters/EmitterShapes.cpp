// Box instance expansion and sphere frames and footprints.
#include "solver/emitters/EmitterShapes.h"

#include <algorithm>

namespace FlowEmitters
{
// Turns box and sphere emitter records into the geometry the operators work with: a flat list of
// box and layer pairs, and for a sphere its frame, the start of its sweep and its block bounds.
// The sphere steps build on each other: the effective frame comes first, the old frame is derived
// from it or read from the history, and the path between them is cut into sub-steps whose boxes
// are united. No state is kept here; the caller owns the history, which is only read.
void expandBoxInstances(const FlowEmitterBoxParams* const* list, FlowUint64 count, const FlowSparseParams& sparseParams,
                        const int* collisionLayers, FlowUint64 collisionLayerCount, FlowArray<BoxInstance>& out)
{
    // The instances keep plain pointers to the caller's records, so out must not be used after
    // those are gone.
    out.clear();
    for (FlowUint64 i = 0u; list != nullptr && i < count; i++)
    {
        const FlowEmitterBoxParams* r = list[i];
        if (r == nullptr)
        {
            continue;
        }
        if (r->allLayers)
        {
            for (FlowUint l = 0u; sparseParams.layers != nullptr && l < sparseParams.layerCount; l++)
            {
                // The low 24 bits hold the layer number and the mask drops the level above them:
                // 0x02000005 gives layer 5.
                out.pushBack({r, int(FlowUint(sparseParams.layers[l].layerAndLevel) & 0xFFFFFFu)});
            }
        }
        else if (r->isPhysicsCollision)
        {
            for (FlowUint64 l = 0u; collisionLayers != nullptr && l < collisionLayerCount; l++)
            {
                out.pushBack({r, collisionLayers[l]});
            }
        }
        else
        {
            out.pushBack({r, r->layer});
        }
    }
}

SphereFrame sphereFrame(const FlowEmitterSphereParams& r)
{
    if (!r.radiusIsWorldSpace)
    {
        return {r.localToWorld, r.position};
    }
    // Only the centre goes through localToWorld, so its scale cannot stretch the radius. With
    // scale 2 and translation x = 10, a position of x = 1 gives a frame at x = 12 and the radius
    // stays as stored.
    const FlowFloat4 c = rowTransform({r.position.x, r.position.y, r.position.z, 1.f}, r.localToWorld);
    FlowFloat4x4 t = FlowFloat4x4_identity;
    t.w = {c.x, c.y, c.z, 1.f};
    return {t, {0.f, 0.f, 0.f}};
}

FlowFloat4x4 sphereOldFrame(const FlowEmitterSphereParams& r, const FlowFloat4x4& newFrame,
                            const FlowArray<FlowFloat4x4>& history, FlowUint64 index)
{
    if (!r.sweepFromPreviousPosition)
    {
        // An index past the history, as on the first call, gives newFrame, so the sweep has no
        // motion.
        return index < history.size ? history[index] : newFrame;
    }
    // The centre moved by (previous - position) in the emitter frame; as a row vector with w = 0
    // that is the frame's own shift in world space, whichever form the effective frame takes.
    const FlowFloat3 d{r.previousPosition.x - r.position.x, r.previousPosition.y - r.position.y,
                       r.previousPosition.z - r.position.z};
    const FlowFloat4 shift = rowTransform({d.x, d.y, d.z, 0.f}, r.localToWorld);
    FlowFloat4x4 old = newFrame;
    old.w = {newFrame.w.x + shift.x, newFrame.w.y + shift.y, newFrame.w.z + shift.z, newFrame.w.w};
    return old;
}

FlowFloat4x4 interpolateFrame(const FlowFloat4x4& a, const FlowFloat4x4& b, float f)
{
    // An element-wise blend of two rotations is in general no rotation, so the nearer frame's is
    // taken whole. With f = 0.25 and x going from 0 to 8, the result is a's rotation at x = 2.
    FlowFloat4x4 m = f < 0.5f ? a : b;
    m.w.x = (1.f - f) * a.w.x + f * b.w.x;
    m.w.y = (1.f - f) * a.w.y + f * b.w.y;
    m.w.z = (1.f - f) * a.w.z + f * b.w.z;
    return m;
}

FlowUint sphereSubSteps(const FlowEmitterSphereParams& r)
{
    // Zero becomes 1 because callers divide by the result; 32 is the length of the matrix arrays
    // in the sphere constants.
    return std::clamp(r.numSubSteps, 1u, 32u);
}

bool sphereFootprint(const FlowEmitterSphereParams& r, const FlowFloat4x4& oldFrame, const FlowFloat4x4& newFrame,
                     FlowFloat3 blockSize, bool scaleByAllocation, float bumpAmplitude, LocationBox* out)
{
    float radius = scaleByAllocation ? r.radius * r.allocationScale : r.radius;
    // A bump pushes the surface out by at most its amplitude (the noise lies in [-1, 1]).
    radius += bumpAmplitude > 0.f ? bumpAmplitude : 0.f;
    const FlowUint n = sphereSubSteps(r);
    const FlowFloat3 p = sphereFrame(r).position;
    bool ok = true;
    for (FlowUint s = 0u; s < n; s++)
    {
        const FlowFloat4x4 m = interpolateFrame(oldFrame, newFrame, float(s + 1u) / float(n));
        LocationBox b{};
        // The call stands left of && so that b is computed even after an earlier sub-step has
        // failed.
        ok = computeEmitterBoxBounds(m, r.layer, r.level, p, {radius, radius, radius}, blockSize, &b) && ok;
        if (s == 0u)
        {
            *out = b;
            continue;
        }
        out->min = {std::min(out->min.x, b.min.x), std::min(out->min.y, b.min.y), std::min(out->min.z, b.min.z),
                    std::min(out->min.w, b.min.w)};
        out->max = {std::max(out->max.x, b.max.x), std::max(out->max.y, b.max.y), std::max(out->max.z, b.max.z),
                    std::max(out->max.w, b.max.w)};
    }
    return ok;
}
} // namespace FlowEmitters
