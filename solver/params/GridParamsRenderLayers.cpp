// Render-layer records for the extra levels of multi-level simulate layers, made at commit.
// The layer records' C++ types live with the grid; their fields are read through the reflection
// record that comes with each batch.
#include "solver/params/GridParamsSimple.h"

#include <cstring>

namespace FlowGridParamsSimple
{
namespace
{
constexpr FlowUint kLayerMask = 0xFFFFFFu;

struct LayerFields
{
    FlowUint64 layer;
    FlowUint64 level;
};

bool readLayerFields(const FlowReflectDataType* type, LayerFields* fields)
{
    return FlowReflectValueFieldOffset(type, "layer", eFlowReflectType_int, &fields->layer) &&
           FlowReflectValueFieldOffset(type, "level", eFlowReflectType_int, &fields->level);
}

int readInt(const void* record, FlowUint64 offset)
{
    int value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(int));
    return value;
}

void writeInt(void* record, FlowUint64 offset, int value)
{
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(int));
}

FlowUint layerLevelKey(int layer, int level)
{
    return (FlowUint(level) << 24u) | (FlowUint(layer) & kLayerMask);
}

// Index of the first batch (or the last, when last is set) of the named type; count when none.
FlowUint64 findBatch(const FlowGridParamsTypeSnapshot* batches, FlowUint64 count, FlowUint64 elementSize,
                     const char* name, bool last)
{
    FlowUint64 found = count;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        if (FlowReflectIsType(batches[i].dataType, nullptr, elementSize, name))
        {
            found = i;
            if (!last)
            {
                break;
            }
        }
    }
    return found;
}

struct SimulateLayers
{
    const FlowGridParamsTypeSnapshot* batch;
    LayerFields fields;
    FlowUint64 levelCount;
};

// The simulate batch when at least one of its instances spans levels; false means the commit
// keeps the producer's batch array.
bool findMultiLevelSimulate(const FlowGridParamsDescSnapshot& desc, SimulateLayers* out)
{
    if (desc.typeSnapshots == nullptr || desc.typeSnapshotCount == 0u)
    {
        return false;
    }
    FlowUint64 index = findBatch(desc.typeSnapshots, desc.typeSnapshotCount, FlowGridSimulateLayerParams_elementSize,
                                 "FlowGridSimulateLayerParams", false);
    if (index == desc.typeSnapshotCount)
    {
        return false;
    }
    const FlowGridParamsTypeSnapshot& batch = desc.typeSnapshots[index];
    if (batch.instanceDatas == nullptr || batch.instanceCount == 0u || !readLayerFields(batch.dataType, &out->fields) ||
        !FlowReflectValueFieldOffset(batch.dataType, "levelCount", eFlowReflectType_int, &out->levelCount))
    {
        return false;
    }
    out->batch = &batch;
    for (FlowUint64 i = 0u; i < batch.instanceCount; i++)
    {
        if (batch.instanceDatas[i] && readInt(batch.instanceDatas[i], out->levelCount) != 0)
        {
            return true;
        }
    }
    return false;
}

struct RenderLayers
{
    void* const* committed; // the producer's instance pointers
    FlowUint64 committedCount;
    LayerFields fields;
    FlowUint64 elementSize;
};

// The committed render record of the layer with the level closest below or at targetLevel (and
// not below minLevel); on a tie the later one. Only records of the simulate layer's own layer
// qualify, so one layer never borrows another layer's look.
const void* findSource(const RenderLayers& render, int layer, int minLevel, int targetLevel)
{
    const void* source = nullptr;
    int bestDistance = 0;
    for (FlowUint64 i = 0u; i < render.committedCount; i++)
    {
        const void* record = render.committed[i];
        if (record == nullptr ||
            (FlowUint(readInt(record, render.fields.layer)) & kLayerMask) != (FlowUint(layer) & kLayerMask))
        {
            continue;
        }
        int level = readInt(record, render.fields.level);
        if (level < minLevel || level > targetLevel)
        {
            continue;
        }
        int distance = targetLevel - level;
        if (source == nullptr || distance <= bestDistance)
        {
            source = record;
            bestDistance = distance;
        }
    }
    return source;
}

void* makeDerived(Snapshot* snapshot, const RenderLayers& render, const void* source, int level, int levelOffset)
{
    DerivedRecord* derived = snapshot->derivedRenderLayers.allocateBackPointer();
    FlowUint64 units = (render.elementSize + sizeof(std::max_align_t) - 1u) / sizeof(std::max_align_t);
    derived->storage.reserve(units);
    derived->storage.size = units;
    void* bytes = derived->storage.data;
    std::memcpy(bytes, source, render.elementSize);
    // The record stands for the target level itself, so that the grid's layer-and-level lookup
    // finds it; the layer code carries the level offset in its high byte.
    writeInt(bytes, render.fields.level, level);
    int layer = readInt(source, render.fields.layer);
    writeInt(bytes, render.fields.layer, int(FlowUint(layer) | (FlowUint(levelOffset) << 24u)));
    return bytes;
}

void placeDerived(Snapshot* snapshot, const RenderLayers& render, void* derived, FlowUint key, int sourceLevel)
{
    for (FlowUint64 e = 0u; e < snapshot->renderLayers.size; e++)
    {
        const void* existing = snapshot->renderLayers[e];
        if (layerLevelKey(readInt(existing, render.fields.layer), readInt(existing, render.fields.level)) == key)
        {
            if (sourceLevel >= snapshot->renderLayerSourceLevels[e])
            {
                snapshot->renderLayers[e] = derived;
                snapshot->renderLayerSourceLevels[e] = sourceLevel;
            }
            return;
        }
    }
    snapshot->renderLayers.pushBack(derived);
    snapshot->renderLayerSourceLevels.pushBack(sourceLevel);
}

void expandSimulateLayer(Snapshot* snapshot, const RenderLayers& render, const SimulateLayers& simulate,
                         const void* q)
{
    int layer = readInt(q, simulate.fields.layer);
    int level = readInt(q, simulate.fields.level);
    int levelCount = readInt(q, simulate.levelCount);
    for (int l = 1; l < levelCount; l++)
    {
        int target = level + l;
        const void* source = findSource(render, layer, level, target);
        if (source == nullptr)
        {
            continue; // no render record to derive this level from
        }
        void* derived = makeDerived(snapshot, render, source, target, l);
        placeDerived(snapshot, render, derived, layerLevelKey(layer, target), readInt(source, render.fields.level));
    }
}
} // namespace

void deriveRenderLayers(Snapshot* snapshot)
{
    FlowGridParamsDescSnapshot& desc = snapshot->desc;
    SimulateLayers simulate = {};
    if (!findMultiLevelSimulate(desc, &simulate))
    {
        return;
    }
    FlowUint64 simulateIndex = FlowUint64(simulate.batch - desc.typeSnapshots);

    // The batch array becomes the store's own, so the render batch can point at its own list.
    FlowArray<FlowGridParamsTypeSnapshot>& batches = snapshot->typeSnapshotsCopy;
    batches.clear();
    batches.reserve(desc.typeSnapshotCount);
    std::memcpy(batches.data, desc.typeSnapshots, desc.typeSnapshotCount * sizeof(FlowGridParamsTypeSnapshot));
    batches.size = desc.typeSnapshotCount;
    desc.typeSnapshots = batches.data;
    simulate.batch = &batches[simulateIndex];

    FlowUint64 renderIndex = findBatch(batches.data, batches.size, FlowGridRenderLayerParams_elementSize,
                                       "FlowGridRenderLayerParams", true);
    if (renderIndex == batches.size)
    {
        return;
    }
    FlowGridParamsTypeSnapshot& renderBatch = batches[renderIndex];
    RenderLayers render = {renderBatch.instanceDatas, renderBatch.instanceDatas ? renderBatch.instanceCount : 0u,
                           {}, renderBatch.dataType ? renderBatch.dataType->elementSize : 0u};
    if (!readLayerFields(renderBatch.dataType, &render.fields))
    {
        return;
    }

    snapshot->renderLayers.clear();
    snapshot->renderLayerSourceLevels.clear();
    snapshot->derivedRenderLayers.clear();
    for (FlowUint64 i = 0u; i < render.committedCount; i++)
    {
        if (render.committed[i] != nullptr)
        {
            snapshot->renderLayers.pushBack(render.committed[i]);
            snapshot->renderLayerSourceLevels.pushBack(readInt(render.committed[i], render.fields.level));
        }
    }
    for (FlowUint64 i = 0u; i < simulate.batch->instanceCount; i++)
    {
        const void* q = simulate.batch->instanceDatas[i];
        if (q != nullptr && readInt(q, simulate.levelCount) >= 2)
        {
            expandSimulateLayer(snapshot, render, simulate, q);
        }
    }
    renderBatch.instanceDatas = snapshot->renderLayers.data;
    renderBatch.instanceCount = snapshot->renderLayers.size;
}
} // namespace FlowGridParamsSimple
