// The point-cloud parameter layer: rewrites a committed snapshot so that overridden copies of
// the simulate layers, render layers, point and NanoVDB emitters that point clouds name take
// the place of the records they were copied from. The target records' C++ types live with the
// grid and the emitters; their fields are written through each batch's reflection record.
#include "solver/params/FlowPointCloudParams.h"
#include "solver/params/GridParamsSimple.h"
#include "solver/runtime/FlowLuidMap.h"

#include <cstring>
#include <initializer_list>

// Lets point clouds change the layers and emitters they list as children while leaving the
// producer's records untouched. The apply call gathers the instance pointers of four record kinds
// into lists, indexes them by luid, and for each resolved child of a cloud with attribute copying
// on swaps the list entry for a patched copy. It then returns a descriptor whose batches of those
// kinds point at the lists. Lists, copies and batch array belong to one ring entry, kept at least
// until minActiveVersion passes its version. The luid map is shared by the whole layer and rebuilt
// for each call that has clouds.
#define FLOW_REFLECT_TYPE FlowPointCloudParams
FLOW_REFLECT_BEGIN(FlowPointCloudParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_ARRAY_VERSIONED(FlowUint64, childLuids, childLuidsCount, childLuidsVersion, eFlowReflectHint_identity,
                             nullptr)
FLOW_REFLECT_VALUE(FlowBool32, attributeCopyEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, autoCellSize, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelCount, 0u, nullptr)
FLOW_REFLECT_VALUE(float, cellSize, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableLowPrecision, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, updateWhilePaused, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, fadeEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fadeRate, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableSmallBlocks, 0u, nullptr)
FLOW_REFLECT_VALUE(float, rayMarchAttenuation, 0u, nullptr)
FLOW_REFLECT_VALUE(float, rayMarchColorScale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableStreaming, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, streamOnce, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, streamClearAtStart, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, streamingBatchSize, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, colorIsSrgb, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, followVisibility, 0u, nullptr)
FLOW_REFLECT_VALUE(float, widthScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRate, 0u, nullptr)
FLOW_REFLECT_END(FlowPointCloudParams, &FlowPointCloudParams_default)
#undef FLOW_REFLECT_TYPE

namespace
{
// The values index kKinds, lists and pools, and also form the top four bits of a luid map code, so
// they must stay dense, start at zero and remain below 16.
enum Kind : FlowUint64
{
    eSimulate,
    eRender,
    ePoint,
    eNanoVdb,
    eKindCount
};

struct KindInfo
{
    const char* name;
    FlowUint64 elementSize;
};

// Rows follow the order of Kind. A batch is recognised by both size and name, so a record built
// with another size is left alone and its luids do not resolve.
const KindInfo kKinds[eKindCount] = {
    {"FlowGridSimulateLayerParams", FlowGridSimulateLayerParams_elementSize},
    {"FlowGridRenderLayerParams", FlowGridRenderLayerParams_elementSize},
    {"FlowGridEmitterPointParams", FlowGridEmitterPointParams_elementSize},
    {"FlowGridEmitterNanoVdbParams", FlowGridEmitterNanoVdbParams_elementSize},
};

// Raw bytes of one patched record, held in max_align_t units so that the storage suits whatever
// alignment the unseen record type needs.
struct OverrideRecord
{
    FlowArray<std::max_align_t> storage;
};
} // namespace

namespace FlowGridParamsSimple
{
// Everything a returned descriptor points at: desc refers to typeSnapshotsCopy, its batches refer
// to lists, and list entries refer either to the producer's records or to storage in pools. Once
// apply has returned, none of these arrays may grow or be cleared while a reader holds the
// descriptor. Records without an override are still the producer's memory and must live as long.
struct GridParamsLayerSnapshot
{
    FlowGridParamsDescSnapshot desc{};
    FlowArray<FlowGridParamsTypeSnapshot> typeSnapshotsCopy;
    FlowArray<void*> lists[eKindCount];
    FlowArrayPointer<OverrideRecord> pools[eKindCount];
    // Pool records handed out for the current descriptor; pool.size can be larger, since earlier
    // records are kept for reuse.
    FlowUint64 poolCounts[eKindCount] = {};
};
} // namespace FlowGridParamsSimple

struct FlowGridParamsLayer
{
    FlowRingBufferPointer<FlowGridParamsSimple::GridParamsLayerSnapshot> layerSnapshots;
    FlowLuidMap luids; // luid -> (kind << 60) | index in the kind's list
};

namespace
{
using FlowGridParamsSimple::GridParamsLayerSnapshot;

// The batch of this type: the caller's own record first, else the first by size and name.
const FlowGridParamsTypeSnapshot* findBatch(const FlowGridParamsDescSnapshot& d, const FlowReflectDataType* own,
                                            FlowUint64 elementSize, const char* name)
{
    if (d.typeSnapshots == nullptr)
    {
        return nullptr;
    }
    // Identity beats position: a batch at index 3 that carries the caller's own record wins over a
    // name match at index 0. A null own record skips this pass.
    for (FlowUint64 i = 0u; own != nullptr && i < d.typeSnapshotCount; i++)
    {
        if (d.typeSnapshots[i].dataType == own)
        {
            return &d.typeSnapshots[i];
        }
    }
    for (FlowUint64 i = 0u; i < d.typeSnapshotCount; i++)
    {
        if (FlowReflectIsType(d.typeSnapshots[i].dataType, nullptr, elementSize, name))
        {
            return &d.typeSnapshots[i];
        }
    }
    return nullptr;
}

// Offset and type code of a nested value field ("advection", "smoke", "fade"); false when the
// record has no such field.
bool fieldAt(const FlowReflectDataType* type, std::initializer_list<const char*> path, FlowUint64* offset,
             FlowUint* code)
{
    FlowUint64 at = 0u;
    for (const char* name : path)
    {
        const FlowReflectData* f = type != nullptr ? FlowReflectFindField(type, name) : nullptr;
        // Offsets can only be summed through fields stored by value; an array field keeps its data
        // elsewhere, so the path stops there.
        if (f == nullptr || f->reflectMode != eFlowReflectMode_value || f->dataType == nullptr)
        {
            return false;
        }
        // Each step adds the offset within its parent: "advection" at 64, "smoke" at 32 inside it
        // and "fade" at 8 inside that would give 104.
        at += f->dataOffset;
        type = f->dataType;
    }
    *offset = at;
    *code = type->dataType;
    return true;
}

// Writes v in the field's own 32-bit form (float, or integer for int, uint and bool32).
void setNumber(void* record, const FlowReflectDataType* type, std::initializer_list<const char*> path, double v)
{
    FlowUint64 offset = 0u;
    FlowUint code = 0u;
    // A missing field is skipped silently, so one list of writes can serve records that lack some
    // of the fields. The bound uses the outermost record's size, because fieldAt walks its own
    // copy of the type pointer.
    if (!fieldAt(type, path, &offset, &code) || offset + 4u > type->elementSize)
    {
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(record) + offset;
    if (code == eFlowReflectType_float)
    {
        const float f = float(v);
        std::memcpy(p, &f, 4u);
    }
    else if (code == eFlowReflectType_int || code == eFlowReflectType_uint || code == eFlowReflectType_bool32)
    {
        // Going through a signed 64-bit integer keeps both ranges intact: -1 is stored as
        // 0xFFFFFFFF, and an unsigned 4294967295 also keeps its bits.
        const long long n = static_cast<long long>(v);
        const FlowUint u = FlowUint(n);
        std::memcpy(p, &u, 4u);
    }
}

// Writes the cloud's values whether or not they differ from the defaults, so a child's own
// settings for these fields are lost in the copy. Fields not named here keep the values of the
// record that was copied.
void applyOverride(Kind kind, void* r, const FlowReflectDataType* t, const FlowPointCloudParams& pc)
{
    switch (kind)
    {
    case eSimulate:
        // The sense is inverted: disabling the cloud does not drop the simulate layer but asks it
        // to clear.
        setNumber(r, t, {"forceClear"}, pc.enabled ? 0 : 1);
        setNumber(r, t, {"densityCellSize"}, pc.cellSize);
        setNumber(r, t, {"levelCount"}, pc.levelCount);
        setNumber(r, t, {"autoCellSize"}, pc.autoCellSize);
        setNumber(r, t, {"enableSmallBlocks"}, pc.enableSmallBlocks);
        // One cloud flag drives both the velocity and the density precision.
        setNumber(r, t, {"enableLowPrecisionVelocity"}, pc.enableLowPrecision);
        setNumber(r, t, {"enableLowPrecisionDensity"}, pc.enableLowPrecision);
        setNumber(r, t, {"advection", "forceFadeEnabled"}, pc.fadeEnabled);
        for (const char* channel : {"temperature", "fuel", "burn", "smoke"})
        {
            setNumber(r, t, {"advection", channel, "fade"}, pc.fadeRate);
        }
        break;
    case eRender:
        setNumber(r, t, {"rayMarch", "colorScale"}, pc.rayMarchColorScale);
        setNumber(r, t, {"rayMarch", "attenuation"}, pc.rayMarchAttenuation);
        break;
    case ePoint:
    case eNanoVdb:
        setNumber(r, t, {"enabled"}, pc.enabled);
        setNumber(r, t, {"followVisibility"}, pc.followVisibility);
        setNumber(r, t, {"levelCount"}, pc.levelCount);
        setNumber(r, t, {"colorIsSrgb"}, pc.colorIsSrgb);
        if (kind == ePoint)
        {
            setNumber(r, t, {"widthScale"}, pc.widthScale);
        }
        for (const char* rate : {"coupleRateTemperature", "coupleRateFuel", "coupleRateBurn", "coupleRateSmoke"})
        {
            setNumber(r, t, {rate}, pc.coupleRate);
        }
        setNumber(r, t, {"enableStreaming"}, pc.enableStreaming);
        setNumber(r, t, {"streamOnce"}, pc.streamOnce);
        setNumber(r, t, {"streamClearAtStart"}, pc.streamClearAtStart);
        setNumber(r, t, {"streamingBatchSize"}, pc.streamingBatchSize);
        break;
    default: break;
    }
}

// The luid of a record: its first member.
FlowUint64 luidOf(const void* record)
{
    // Copied bytewise because the record's C++ type is not known here; the luid must therefore
    // stay at offset zero in all four kinds.
    FlowUint64 luid = 0u;
    std::memcpy(&luid, record, sizeof(luid));
    return luid;
}

// Must run after the lists are filled and before overrides begin. The codes hold positions rather
// than pointers, so they stay valid when an override replaces a list entry in place.
void buildLuidTable(FlowGridParamsLayer* layer, GridParamsLayerSnapshot* s)
{
    FlowUint64 total = 0u;
    for (FlowUint64 k = 0u; k < eKindCount; k++)
    {
        total += s->lists[k].size;
    }
    layer->luids.reset(total);
    for (FlowUint64 k = 0u; k < eKindCount; k++)
    {
        for (FlowUint64 i = 0u; i < s->lists[k].size; i++)
        {
            // The kind sits above bit 60 and the index below it: entry 5 of ePoint becomes (2 <<
            // 60) | 5, which apply splits back into 2 and 5.
            layer->luids.insert(s->lists[k][i] != nullptr ? luidOf(s->lists[k][i]) : 0u, i | (k << 60u));
        }
    }
}

void* takeOverride(GridParamsLayerSnapshot* s, Kind kind, FlowUint64 bytes)
{
    FlowUint64& count = s->poolCounts[kind];
    FlowArrayPointer<OverrideRecord>& pool = s->pools[kind];
    // Reuses a record from an earlier use of this snapshot before growing the pool. The pool holds
    // pointers, so growth does not move records already placed in a list.
    OverrideRecord* r = count < pool.size ? pool[count] : pool.allocateBackPointer();
    count++;
    // Rounds up to whole units: with 16-byte units, 100 bytes need 7 units, or 112 bytes.
    const FlowUint64 units = (bytes + sizeof(std::max_align_t) - 1u) / sizeof(std::max_align_t);
    r->storage.reserve(units > 0u ? units : 1u);
    r->storage.size = units;
    return r->storage.data;
}
} // namespace

FlowGridParamsLayer* FlowGridParamsLayer_createStandard()
{
    return new FlowGridParamsLayer();
}

void FlowGridParamsLayer_destroy(FlowGridParamsLayer* layer)
{
    delete layer;
}

FlowGridParamsDescSnapshot FlowGridParamsLayer_apply(FlowGridParamsLayer* layer,
                                                     const FlowGridParamsDescSnapshot* snapshot, FlowUint64,
                                                     FlowUint64 minActiveVersion)
{
    const FlowGridParamsDescSnapshot& in = *snapshot;
    const FlowGridParamsTypeSnapshot* clouds =
        findBatch(in, &FlowPointCloudParams_FlowReflectDataType, sizeof(FlowPointCloudParams), "FlowPointCloudParams");
    auto& ring = layer->layerSnapshots;
    // Retires entries older than the oldest version still in use, before a new one is taken. The
    // newest entry stays even when its version is old.
    while (ring.liveCount() > 1u && ring.front()->desc.version < minActiveVersion)
    {
        ring.popFront();
    }
    // With no clouds there is nothing to patch, so the caller gets the producer's descriptor
    // itself and no ring entry is used.
    if (clouds == nullptr || clouds->instanceCount == 0u || clouds->instanceDatas == nullptr)
    {
        return in;
    }
    GridParamsLayerSnapshot* s = ring.allocateBackPointer();
    const FlowGridParamsTypeSnapshot* batches[eKindCount] = {};
    for (FlowUint64 k = 0u; k < eKindCount; k++)
    {
        // Only the count goes back to zero; the pool's records and their storage remain for
        // takeOverride to hand out again.
        s->poolCounts[k] = 0u;
        s->lists[k].clear();
        batches[k] = findBatch(in, nullptr, kKinds[k].elementSize, kKinds[k].name);
        for (FlowUint64 i = 0u; batches[k] != nullptr && i < batches[k]->instanceCount; i++)
        {
            s->lists[k].pushBack(batches[k]->instanceDatas[i]);
        }
    }
    buildLuidTable(layer, s);
    for (FlowUint64 p = 0u; p < clouds->instanceCount; p++)
    {
        const auto* pc = static_cast<const FlowPointCloudParams*>(clouds->instanceDatas[p]);
        // The cloud's enabled flag is deliberately not tested: a disabled cloud must still reach
        // its children to clear the layers and switch off the emitters.
        if (pc == nullptr || !pc->attributeCopyEnabled || pc->childLuids == nullptr)
        {
            continue;
        }
        for (FlowUint64 c = 0u; c < pc->childLuidsCount; c++)
        {
            const FlowUint64 code = layer->luids.find(pc->childLuids[c]);
            // A child may be of some other kind or absent from this snapshot; it is passed over
            // and the remaining children are still handled.
            if (code == kFlowLuidMapNone)
            {
                continue;
            }
            const Kind kind = Kind(code >> 60u);
            const FlowUint64 index = code & ((FlowUint64(1u) << 60u) - 1u);
            const FlowReflectDataType* type = batches[kind]->dataType;
            void* copy = takeOverride(s, kind, type->elementSize);
            // An earlier override of the same record is the base of this one.
            std::memcpy(copy, s->lists[kind][index], type->elementSize);
            applyOverride(kind, copy, type, *pc);
            // Later clouds win: if clouds 0 and 1 both name one layer, the second copy starts from
            // the first, overwrites the same fields and takes its place in the list.
            s->lists[kind][index] = copy;
        }
    }
    s->typeSnapshotsCopy.clear();
    // The batch array is built only now because it stores the lists' data pointers, which must not
    // change afterwards. Batches of other types keep their producer's pointers.
    for (FlowUint64 i = 0u; i < in.typeSnapshotCount; i++)
    {
        FlowGridParamsTypeSnapshot t = in.typeSnapshots[i];
        for (FlowUint64 k = 0u; k < eKindCount; k++)
        {
            if (FlowReflectIsType(t.dataType, nullptr, kKinds[k].elementSize, kKinds[k].name))
            {
                t.instanceDatas = s->lists[k].data;
                t.instanceCount = s->lists[k].size;
            }
        }
        s->typeSnapshotsCopy.pushBack(t);
    }
    // Copying the whole descriptor also brings over the version that the ring compares when it
    // retires this entry.
    s->desc = in;
    s->desc.typeSnapshots = s->typeSnapshotsCopy.data;
    return s->desc;
}
