// Migration of a field texture into the frame's new layout: keep and clear new blocks, resample
// after a block-size change, or move the live blocks into another (pooled) texture.
#include "solver/sparse/SparseInternal.h"

#include "solver/sparse/SparseArrays.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace FlowSparseDefault
{
namespace
{

struct LayerChanges
{
    bool gridReset = false;
    bool rescaleEvt = false;
    bool clearLayers = false;
};

// Sets the per-layer clear flags and reports what changed against the previous frame's layers.
LayerChanges scanLayers(SparseLayout& l)
{
    LayerChanges c;
    flowArrayResize(l.layerClearFlags, l.layers.size);
    for (FlowUint64 j = 0u; j < l.layers.size; j++)
    {
        const FlowSparseLayerParams& layer = l.layers[j];
        const FlowFloat3 s = layer.blockSizeWorld;
        const FlowUint old = findLayer(l.oldLayers, layer.layerAndLevel);
        bool unchanged;
        if (old != ~0u)
        {
            const FlowFloat3 o = l.oldLayers[old].blockSizeWorld;
            unchanged = o.x == s.x && o.y == s.y && o.z == s.z;
        }
        else
        {
            unchanged = !std::isnan(s.x) && !std::isnan(s.y) && !std::isnan(s.z);
        }
        l.layerClearFlags[j] = 0u;
        if (!unchanged)
        {
            const bool clearOnRescale = j < l.simLayers.size && l.simLayers[j].clearOnRescale != 0u;
            l.layerClearFlags[j] = clearOnRescale ? 1u : 0u;
            c.clearLayers = c.clearLayers || clearOnRescale;
            c.rescaleEvt = c.rescaleEvt || (!clearOnRescale && layer.numLocations != 0u);
        }
        c.gridReset = c.gridReset || layer.gridReset != 0u;
    }
    return c;
}

// True when every block keeps its cells: the level's block dimension and every layer's cell size
// are those of the previous frame (so no layer is cleared on rescale either), and a resample
// would load each new cell from the same old cell.
bool cellsKept(const SparseLayout& l, FlowUint levelIdx)
{
    if (levelIdx >= l.levels.size || levelIdx >= l.oldLevels.size)
    {
        return false;
    }
    const FlowUint3 bits = l.levels[levelIdx].blockDimBits;
    const FlowUint3 oldBits = l.oldLevels[levelIdx].blockDimBits;
    if (bits.x != oldBits.x || bits.y != oldBits.y || bits.z != oldBits.z)
    {
        return false;
    }
    for (const FlowSparseLayerParams& layer : l.layers)
    {
        const FlowFloat3 s = layer.blockSizeWorld;
        const FlowUint old = findLayer(l.oldLayers, layer.layerAndLevel);
        const FlowFloat3 o = old != ~0u ? l.oldLayers[old].blockSizeWorld : s;
        if (!(s.x == o.x && s.y == o.y && s.z == o.z))
        {
            return false;
        }
    }
    return true;
}

void logMigrate(FlowUint targetLevel, const char* branch, bool mustRealloc, const LayerChanges& c,
                FlowTextureTransient* oldTexture, const FlowTextureDesc& oldDesc, const FlowTextureDesc& newDesc)
{
    // Read once per process, at the first migration that gets this far.
    static int remaining = [] {
        const char* v = std::getenv("FLOW_LOG_MIGRATE");
        return (v == nullptr || v[0] == '\0') ? 0 : std::atoi(v);
    }();
    if (remaining <= 0)
    {
        return;
    }
    std::fprintf(stderr,
                 "[flow/migrate] targetLevel=%u branch=%s mustRealloc=%d gridReset=%d rescaleEvt=%d clearLayers=%d "
                 "oldTex=%p oldDesc=(fmt=%d,%ux%ux%u) newDesc=(fmt=%d,%ux%ux%u)\n",
                 targetLevel, branch, int(mustRealloc), int(c.gridReset), int(c.rescaleEvt), int(c.clearLayers),
                 static_cast<void*>(oldTexture), int(oldDesc.format), oldDesc.width, oldDesc.height, oldDesc.depth,
                 int(newDesc.format), newDesc.width, newDesc.height, newDesc.depth);
    std::fflush(stderr);
    remaining--;
}

} // namespace

void addPassesMigrate(FlowContext* context, FlowSparse* sparse, FlowBool32 lowPrecisionRescale,
                      FlowTextureTransient* oldTexture, const FlowTextureDesc* oldDesc, FlowFormat format,
                      FlowUint targetLevel, FlowSparseTexture* valueOut, FlowTextureDesc* descOut)
{
    Sparse* s = sparseOf(sparse);
    SparseLayout& l = s->layout;
    if (targetLevel >= l.levels.size || oldDesc == nullptr)
    {
        return;
    }
    const FlowSparseLevelParams& level = l.levels[targetLevel];
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = format;
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;

    const bool mustRealloc = !(oldDesc->format == FlowUint(format) && oldDesc->width == desc.width &&
                               oldDesc->height == desc.height && oldDesc->depth == desc.depth && oldTexture != nullptr);
    const LayerChanges c = scanLayers(l);

    FlowSparseTexture value{};
    value.sparseBuffer = getSparseBuffer(context, sparse);
    layoutGetParams(l, &value.sparseParams);
    value.levelIdx = targetLevel;
    value.format = format;

    const char* branch = "passthrough";
    if (mustRealloc || c.gridReset)
    {
        branch = "mustReallocOrReset";
    }
    else if (lowPrecisionRescale && c.rescaleEvt)
    {
        branch = "anyRescaleLowP";
    }
    else if (c.rescaleEvt)
    {
        branch = "anyRescale";
    }
    else if (c.clearLayers)
    {
        branch = "anyClearLayers";
    }
    logMigrate(targetLevel, branch, mustRealloc, c, oldTexture, *oldDesc, desc);

    if (mustRealloc || c.gridReset)
    {
        // Only the live blocks of the new texture are written, never its whole extent: the
        // move or resample writes every live block with its aprons, and a texture with nothing
        // to read from gets its live blocks zeroed.
        // Where the cells stay (a budget or pool change), the blocks are moved, not resampled.
        value.textureTransient = s->contextInterface.getTextureTransient(context, &desc);
        bool written = false;
        if (oldTexture != nullptr)
        {
            written = cellsKept(l, targetLevel) && addPassesMove(context, sparse, oldTexture, oldDesc->format, &value);
            written = written || addPassesRescale(context, sparse, oldTexture, &value, 0u);
        }
        if (!written && mustRealloc)
        {
            addPassesClearLive(context, sparse, &value);
        }
    }
    else if (lowPrecisionRescale && c.rescaleEvt)
    {
        value.textureTransient = oldTexture;
        addPassesRescale(context, sparse, nullptr, &value, 1u);
    }
    else if (c.rescaleEvt)
    {
        value.textureTransient = s->contextInterface.getTextureTransient(context, &desc);
        if (!addPassesRescale(context, sparse, oldTexture, &value, 0u))
        {
            addPassesClearLive(context, sparse, &value);
        }
    }
    else
    {
        value.textureTransient = oldTexture;
        if (c.clearLayers)
        {
            addPassesRescale(context, sparse, nullptr, &value, 0u);
        }
        addPassesClearNew(context, sparse, &value);
    }
    if (valueOut != nullptr)
    {
        *valueOut = value;
    }
    if (descOut != nullptr)
    {
        *descOut = desc;
    }
}

} // namespace FlowSparseDefault
