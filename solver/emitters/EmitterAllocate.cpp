// The box and sphere allocate operators: once per simulated frame, the block locations each
// enabled emitter of a valid layer needs.
#include "solver/emitters/EmitterShapes.h"
#include "solver/emitters/FlowEmitterPins.h"

using namespace FlowEmitters;

namespace
{
const char* const kBoxNonFinite = "[flow] EmitterBoxAllocate: non-finite box transform or size; box skipped";
const char* const kSphereNonFinite = "[flow] EmitterSphereAllocate: non-finite sphere transform or size; sphere skipped";

// The layer a record allocates in, or null when it has none or the layer refuses emitters.
const FlowSparseLayerParams* allocationLayer(const FlowSparseParams& sparseParams, int layer, int level)
{
    // Layer and level are packed into one key because findLayer looks a layer up by both together.
    // A disabled layer is answered like a missing one, so callers test only for null.
    const FlowSparseLayerParams* l = findLayer(sparseParams, FlowSparse_layerAndLevel(layer, level));
    return l != nullptr && !l->forceDisableEmitters ? l : nullptr;
}
} // namespace

struct EmitterBoxAllocate
{
    // Owned by the operator: the output pin points into this array, so it must outlive execute.
    FlowArray<FlowInt4> locations;
    FlowArray<BoxInstance> instances;
    bool warnedNonFinite = false;
};

EmitterBoxAllocate* EmitterBoxAllocate_create(const FlowEmitterBoxAllocatePinsIn*, FlowEmitterBoxAllocatePinsOut*)
{
    return new EmitterBoxAllocate();
}

void EmitterBoxAllocate_destroy(EmitterBoxAllocate* op, const FlowEmitterBoxAllocatePinsIn*,
                                FlowEmitterBoxAllocatePinsOut*)
{
    delete op;
}

// Expands the records into single boxes, drops those that cannot allocate and turns each remaining
// one into a range of block locations. The list starts empty on each call, so blocks of a box that
// was disabled since do not linger.
void EmitterBoxAllocate_execute(EmitterBoxAllocate* op, const FlowEmitterBoxAllocatePinsIn* in,
                                FlowEmitterBoxAllocatePinsOut* out)
{
    op->locations.clear();
    const FlowSparseParams& sp = in->sparseParams;
    const FlowUint maxLocations = allocationMaxLocations(sp);
    expandBoxInstances(in->params, in->paramCount, sp, in->physicsCollisionLayers, in->physicsCollisionLayerCount,
                       op->instances);
    for (FlowUint64 i = 0u; sp.layerCount != 0u && i < op->instances.size; i++)
    {
        const BoxInstance& inst = op->instances[i];
        const FlowEmitterBoxParams& r = *inst.params;
        const FlowSparseLayerParams* layer = r.enabled ? allocationLayer(sp, inst.layer, r.level) : nullptr;
        const FlowFloat3 h = r.halfSize;
        // The comparisons are negated so that a NaN scale or size is skipped here as well; every
        // ordered comparison with NaN is false.
        if (layer == nullptr || !(r.allocationScale > 0.f) || !(h.x > 0.f && h.y > 0.f && h.z > 0.f))
        {
            continue;
        }
        // The scale widens only the allocated region, not the emitted box: a half size of 2 with a
        // scale of 1.5 allocates for 3.
        const float s = r.allocationScale;
        LocationBox bounds{};
        if (!computeEmitterBoxBounds(transpose(r.localToWorld), inst.layer, r.level, r.position,
                                     {h.x * s, h.y * s, h.z * s}, layer->blockSizeWorld, &bounds))
        {
            warnOnce(&op->warnedNonFinite, kBoxNonFinite);
            continue;
        }
        appendLocations(op->locations, bounds, layer->layerAndLevel, maxLocations);
    }
    // The pins borrow the array: the pointer holds until the next execute clears and refills the
    // list or the operator is destroyed.
    out->locations = op->locations.data;
    out->locationCount = op->locations.size;
}

FLOW_OP_IMPLEMENT(EmitterBoxAllocate)

struct EmitterSphereAllocate
{
    FlowArray<FlowInt4> locations;
    FlowArray<FlowFloat4x4> history; // effective frame per record of the last call
    bool warnedNonFinite = false;
};

EmitterSphereAllocate* EmitterSphereAllocate_create(const FlowEmitterSphereAllocatePinsIn*,
                                                    FlowEmitterSphereAllocatePinsOut*)
{
    return new EmitterSphereAllocate();
}

void EmitterSphereAllocate_destroy(EmitterSphereAllocate* op, const FlowEmitterSphereAllocatePinsIn*,
                                   FlowEmitterSphereAllocatePinsOut*)
{
    delete op;
}

// Works in two passes over the records: the first allocates using the frames of the previous call,
// the second replaces those frames with the current ones.
void EmitterSphereAllocate_execute(EmitterSphereAllocate* op, const FlowEmitterSphereAllocatePinsIn* in,
                                   FlowEmitterSphereAllocatePinsOut* out)
{
    op->locations.clear();
    const FlowSparseParams& sp = in->sparseParams;
    const FlowUint maxLocations = allocationMaxLocations(sp);
    const FlowUint64 count = in->params != nullptr ? in->paramCount : 0u;
    for (FlowUint64 j = 0u; j < count; j++)
    {
        const FlowEmitterSphereParams* r = in->params[j];
        const FlowSparseLayerParams* layer =
            r != nullptr && r->enabled ? allocationLayer(sp, r->layer, r->level) : nullptr;
        if (layer == nullptr || !(r->allocationScale > 0.f) || !(r->radius > 0.f))
        {
            continue;
        }
        const FlowFloat4x4 newFrame = sphereFrame(*r).frame;
        // The footprint is computed from the old and the new frame, so op->history must still hold
        // the last call's frames here; refilling it inside this loop would lose them.
        const FlowFloat4x4 oldFrame = sphereOldFrame(*r, newFrame, op->history, j);
        const float bump = noiseMaskFor(in->context, j).bumpAmplitude;
        LocationBox box{};
        if (!sphereFootprint(*r, oldFrame, newFrame, layer->blockSizeWorld, true, bump, &box))
        {
            warnOnce(&op->warnedNonFinite, kSphereNonFinite);
            continue;
        }
        appendLocations(op->locations, box, layer->layerAndLevel, maxLocations);
    }
    // Every record's frame, skipped or not, so history entries keep their list positions.
    op->history.clear();
    for (FlowUint64 j = 0u; j < count; j++)
    {
        // A null record stores an identity frame as a placeholder: without it, the record at
        // position 2 after a null at 1 would find its frame at position 1 on the next call.
        op->history.pushBack(in->params[j] != nullptr ? sphereFrame(*in->params[j]).frame : FlowFloat4x4_identity);
    }
    out->locations = op->locations.data;
    out->locationCount = op->locations.size;
}

FLOW_OP_IMPLEMENT(EmitterSphereAllocate)
