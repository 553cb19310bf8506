// The grid's operator slots: taking an operator from a list by type name, and running it with
// the grid's pins views converted into the operator's own pins layout.
#include "solver/grid/GridInternal.h"

#include <cstring>

namespace FlowGridSimple
{
// Loads operators into the grid's slots, runs them and releases them, translating between the
// grid's pins records and the layout each operator declares. takeOperator copies an operator's
// interface table and creates its instance, executeOp runs it, and releaseOperator destroys it. An
// empty slot has null function pointers, which the latter two check before doing anything.
// Translated pins live in two scratch buffers shared by all slots, so they last only until the
// next call that needs them. findParamArray separately picks the parameter batch of one type from
// the frame's last snapshot.
const char* const kGridOpTypenames[eOpCount] = {
    "FlowSparseNanoVdbExport",
    "FlowAdvectionCombustionDensity",
    "FlowAdvectionCombustionVelocity",
    "FlowEmitterSphere",
    "FlowEmitterSphereAllocate",
    "FlowEmitterBox",
    "FlowEmitterBoxAllocate",
    "FlowEmitterPoint",
    "FlowEmitterPointAllocate",
    "FlowEmitterMesh",
    "FlowEmitterMeshAllocate",
    "FlowEmitterTexture",
    "FlowEmitterTextureAllocate",
    "FlowEmitterNanoVdb",
    "FlowEmitterNanoVdbAllocate",
    "FlowEllipsoidRaster",
    "FlowEllipsoidRasterAllocate",
    "FlowPressure",
    "FlowVorticity",
    "FlowSummary",
    "FlowSummaryAllocate",
    "FlowShadow",
    "FlowDebugVolume",
    "FlowRayMarch",
    "FlowRayMarchUpdateColormap",
    "FlowRayMarchIsosurface",
    "FlowRayMarchCopyTexture",
};

namespace
{
// Recognizes a struct held by value whose reflected size is 0, meaning its layout is not
// described.
bool isOpaqueValue(const FlowReflectData& field)
{
    return field.reflectMode == eFlowReflectMode_value && field.dataType != nullptr &&
           field.dataType->dataType == eFlowReflectType_struct && field.dataType->elementSize == 0u;
}

// Opaque 8-byte values (allocation feedback) have no size in their reflection, so the copy by
// name carries them only when both layouts agree; copy each one by name explicitly.
void copyOpaqueByName(void* dst, const FlowReflectDataType* dstType, const void* src,
                      const FlowReflectDataType* srcType)
{
    for (FlowUint64 i = 0u; i < dstType->childReflectDataCount; i++)
    {
        const FlowReflectData& d = dstType->childReflectDatas[i];
        // The pointer-sized value has to lie wholly inside the destination record; the source is
        // checked likewise below.
        if (!isOpaqueValue(d) || d.dataOffset + sizeof(void*) > dstType->elementSize)
        {
            continue;
        }
        const FlowReflectData* s = FlowReflectFindField(srcType, d.name);
        if (s == nullptr || !isOpaqueValue(*s) || s->dataOffset + sizeof(void*) > srcType->elementSize)
        {
            continue;
        }
        std::memcpy(static_cast<unsigned char*>(dst) + d.dataOffset,
                    static_cast<const unsigned char*>(src) + s->dataOffset, sizeof(void*));
    }
}

void convertPins(void* dst, const FlowReflectDataType* dstType, const void* src, const FlowReflectDataType* srcType)
{
    FlowReflectCopyByName(dst, dstType, src, srcType);
    // Runs after the general copy so that it has the last word on the opaque fields.
    copyOpaqueByName(dst, dstType, src, srcType);
}

// Zero-filled scratch of the operator's pins size, kept by the grid.
void* scratchFor(FlowArray<std::max_align_t>& scratch, FlowUint64 size)
{
    // Rounds up to whole units: with a 32-byte max_align_t, 40 bytes take (40 + 31) / 32 = 2
    // units. Using that type as the element keeps the buffer aligned for the members of a pins
    // record.
    FlowUint64 units = (size + sizeof(std::max_align_t) - 1u) / sizeof(std::max_align_t);
    // At least one unit is reserved, so a size of 0 also asks for real storage.
    scratch.reserve(units > 0u ? units : 1u);
    // The buffer still holds the previous call's pins, so it is cleared for fields the conversion
    // does not fill.
    std::memset(scratch.data, 0, units * sizeof(std::max_align_t));
    return scratch.data;
}

// Compares type pointers, not contents. An operator that declares no pins type gets the grid's
// record as it is.
bool usesOwnLayout(const FlowReflectDataType* opType, const FlowReflectDataType* viewType)
{
    return opType != nullptr && opType != viewType;
}
} // namespace

namespace
{
// Copied to the start of the operator's input record, so the order of these two members has to
// match how such records begin.
struct LifetimePins
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
};

// Pins for create and destroy: only contextInterface and context are set, but the operator gets
// room for its whole records.
void lifetimePins(Grid* grid, FlowContext* context, const GridOp& slot, LifetimePins* view, void** pIn,
                  void** pOut)
{
    *view = LifetimePins{&grid->contextInterface, context};
    const FlowReflectDataType* opIn = slot.opInterface.pinsIn;
    const FlowReflectDataType* opOut = slot.opInterface.pinsOut;
    *pOut = scratchFor(grid->pinsOutScratch, opOut != nullptr ? opOut->elementSize : 0u);
    *pIn = view;
    // A larger input record gets a zeroed buffer beginning with the two members, so reads past
    // them find zeros. Otherwise the view itself is passed, and it has to outlive the create or
    // destroy call.
    if (opIn != nullptr && opIn->elementSize > sizeof(LifetimePins))
    {
        *pIn = scratchFor(grid->pinsInScratch, opIn->elementSize);
        std::memcpy(*pIn, view, sizeof(LifetimePins));
    }
}
} // namespace

// Fills the slot from the operator the getter returns. If there is none, or it is of another type,
// the slot ends up empty and executeOp reports false for it.
void takeOperator(Grid* grid, FlowContext* context, GridOp* slot, FlowOpGetter_t getter, const char* typeName)
{
    *slot = GridOp{};
    FlowOpInterface* table = getter != nullptr ? getter() : nullptr;
    if (table == nullptr)
    {
        return;
    }
    // Copied by field name using the table's own reflection data, so its layout may differ from
    // the grid's.
    FlowReflectCopyByName(&slot->opInterface, &FlowOpInterface_FlowReflectDataType, table,
                          table->interfaceReflectDataType);
    if (!FlowReflectNameEquals(slot->opInterface.opTypename, typeName) || slot->opInterface.create == nullptr)
    {
        // The copy above has already filled these pointers, so a rejected operator has to be
        // cleared out again or executeOp would run it.
        slot->opInterface.create = nullptr;
        slot->opInterface.destroy = nullptr;
        slot->opInterface.execute = nullptr;
        slot->opInterface.executeGroup = nullptr;
        slot->op = nullptr;
        return;
    }
    LifetimePins view{};
    void* in = nullptr;
    void* out = nullptr;
    lifetimePins(grid, context, *slot, &view, &in, &out);
    slot->op = slot->opInterface.create(&slot->opInterface, static_cast<const FlowOpGenericPinsIn*>(in),
                                        static_cast<FlowOpGenericPinsOut*>(out));
}

void releaseOperator(Grid* grid, FlowContext* context, GridOp* slot)
{
    // Nothing was created for an empty slot, so there is nothing to destroy.
    if (slot->opInterface.destroy == nullptr)
    {
        return;
    }
    LifetimePins view{};
    void* in = nullptr;
    void* out = nullptr;
    lifetimePins(grid, context, *slot, &view, &in, &out);
    slot->opInterface.destroy(slot->op, static_cast<const FlowOpGenericPinsIn*>(in),
                              static_cast<FlowOpGenericPinsOut*>(out));
    slot->op = nullptr;
}

// Runs the slot's operator and returns false, leaving out untouched, when there is none. Callers
// can therefore zero their output and skip the return value.
bool executeOp(Grid* grid, GridOpSlot slotIndex, const FlowReflectDataType* inType, const void* in,
               const FlowReflectDataType* outType, void* out)
{
    GridOp& slot = grid->ops[slotIndex];
    if (slot.opInterface.execute == nullptr)
    {
        return false;
    }
    const FlowReflectDataType* opIn = slot.opInterface.pinsIn;
    const FlowReflectDataType* opOut = slot.opInterface.pinsOut;
    // The grid's records are passed directly unless the operator declares another layout.
    const void* pinsIn = in;
    void* pinsOut = out;
    if (usesOwnLayout(opIn, inType))
    {
        void* converted = scratchFor(grid->pinsInScratch, opIn->elementSize);
        convertPins(converted, opIn, in, inType);
        pinsIn = converted;
    }
    if (usesOwnLayout(opOut, outType))
    {
        // A buffer separate from the input's, since both may be converted in the same call. It
        // starts zeroed, so the operator does not see what out held before.
        pinsOut = scratchFor(grid->pinsOutScratch, opOut->elementSize);
    }
    slot.opInterface.execute(slot.op, static_cast<const FlowOpGenericPinsIn*>(pinsIn),
                             static_cast<FlowOpGenericPinsOut*>(pinsOut));
    // Results written to the scratch buffer are brought back into the caller's layout before
    // another call reuses it.
    if (pinsOut != out)
    {
        convertPins(out, outType, pinsOut, opOut);
    }
    return true;
}

// Returns the batch of one type without copying it, so the result is valid only as long as the
// snapshot. No match gives a null array with count 0.
ParamArray findParamArray(const FlowGridParamsDesc* paramsDesc, const FlowReflectDataType* ownType,
                          FlowUint64 elementSize, const char* typeName)
{
    ParamArray result{nullptr, 0u};
    if (paramsDesc == nullptr || paramsDesc->snapshotCount == 0u || paramsDesc->snapshots == nullptr)
    {
        return result;
    }
    // Only the last snapshot is read; earlier ones are ignored.
    const FlowGridParamsDescSnapshot& last = paramsDesc->snapshots[paramsDesc->snapshotCount - 1u];
    if (last.typeSnapshots == nullptr)
    {
        return result;
    }
    // The grid's own record wins over a match by size and name.
    for (FlowUint64 pass = 0u; pass < 2u; pass++)
    {
        for (FlowUint64 i = 0u; i < last.typeSnapshotCount; i++)
        {
            const FlowGridParamsTypeSnapshot& batch = last.typeSnapshots[i];
            // The first pass goes through all batches by type pointer before the second tries size
            // and name, so an exact match late in the list beats a looser one before it. A null
            // ownType matches nothing in the first pass.
            bool match = pass == 0u ? (ownType != nullptr && batch.dataType == ownType)
                                    : FlowReflectIsType(batch.dataType, nullptr, elementSize, typeName);
            if (match)
            {
                result.instances = batch.instanceDatas;
                // A batch without instance data counts as empty, so a loop over count never
                // indexes a null array.
                result.count = batch.instanceDatas != nullptr ? batch.instanceCount : 0u;
                return result;
            }
        }
    }
    return result;
}
} // namespace FlowGridSimple
