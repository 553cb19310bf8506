// The grid's isosurface path: its own sparse grid laid out and filled by the ellipsoid raster
// operators (stubs in this system), its data and its render over a background.
#include "solver/grid/GridRender.h"

#include "solver/grid/GridInternal.h"
#include "solver/render/FlowRenderPins.h"

#include <algorithm>

namespace FlowGridSimple
{
namespace
{
// The raster operators' pins as the grid hands them over; the stubs read neither.
struct IsosurfaceAllocateIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseParams sparseParams;
    // Points at the grid's own list of raster parameters, which must not change while the operator
    // runs.
    const void* const* params;
    FlowUint64 paramCount;
};

// Zeroed before the call, so an operator that does not run leaves a null pointer and a count of
// zero.
struct IsosurfaceAllocateOut
{
    FlowGridOpFeedback feedback;
    const FlowInt4* locations;
    FlowUint64 locationCount;
};

struct IsosurfaceRasterIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    // Carries the allocation operator's feedback on to the raster operator, which is why the two
    // run in one update.
    FlowGridOpFeedback feedback;
    const void* const* params;
    FlowUint64 paramCount;
    // Describes the blocks to fill, with table, level and format set but no texture.
    FlowSparseTexture layout;
};

struct IsosurfaceRasterOut
{
    FlowSparseTexture value;
};

// Update and render both look up their records here, so they agree on which ones count.
ParamArray isosurfaceRecords(const FlowGridParamsDesc* paramsDesc)
{
    return findParamArray(paramsDesc, &FlowGridIsosurfaceLayerParams_FlowReflectDataType,
                          FlowGridIsosurfaceLayerParams_elementSize, "FlowGridIsosurfaceLayerParams");
}

// Returns the list's size when the layer is not listed, which callers test with a less-than.
// Entries are read without a null check, so only non-null records may be put in the list.
FlowUint64 findLayer(const Grid* g, int layer)
{
    for (FlowUint64 i = 0u; i < g->isosurfaceLayerParams.size; i++)
    {
        if (g->isosurfaceLayerParams[i]->layer == layer)
        {
            return i;
        }
    }
    return g->isosurfaceLayerParams.size;
}
} // namespace

// Rebuilds the isosurface grid from the records: the layer list, the sparse layers, the block
// locations from the allocation operator, then the density from the raster operator.
// renderIsosurface later draws the texture stored at the end.
void updateIsosurface(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc)
{
    Grid* g = cast(grid);
    const ParamArray records = isosurfaceRecords(paramsDesc);
    // One entry per distinct layer; a later record of a listed layer replaces it in place.
    g->isosurfaceLayerParams.clear();
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const auto* r = static_cast<const FlowGridIsosurfaceLayerParams*>(records.instances[i]);
        if (r == nullptr)
        {
            continue;
        }
        const FlowUint64 at = findLayer(g, r->layer);
        if (at < g->isosurfaceLayerParams.size)
        {
            // Records for layers 1, 2, 1 leave two entries, and the first holds the third record.
            // Layer order therefore follows first appearance, while the values follow the last
            // record.
            g->isosurfaceLayerParams[at] = r;
        }
        else
        {
            g->isosurfaceLayerParams.pushBack(r);
        }
    }
    g->ellipsoidRasterParams.clear();
    for (const FlowGridIsosurfaceLayerParams* r : g->isosurfaceLayerParams)
    {
        // The list holds addresses inside the caller's records, not copies, and it is filled only
        // once the layer list is final, so replaced records don't appear in it.
        g->ellipsoidRasterParams.pushBack(&r->ellipsoidRaster);
    }
    // Raised once per update, before the sparse calls, so that layers and locations are handed
    // over under the same version.
    g->isosurfaceLayerParamsVersion++;

    FlowArray<FlowSparseUpdateLayerParams> layers;
    for (const FlowGridIsosurfaceLayerParams* r : g->isosurfaceLayerParams)
    {
        FlowSparseUpdateLayerParams& s = layers.allocateBack();
        // A new element is cleared first, so fields not set below are zero.
        s = FlowSparseUpdateLayerParams{};
        const float c = std::max(r->densityCellSize, 0.f);
        // A block is 32 by 16 by 16 cells, so a cell size of 0.5 gives 16 by 8 by 8 in world
        // units. These counts must match the bits 5, 4, 4 passed to updateLocations, since 2^5 is
        // 32 and 2^4 is 16.
        s.blockSizeWorld = {32.f * c, 16.f * c, 16.f * c};
        s.layer = r->layer;
    }
    FlowSparse* sparse = g->sparseIsosurface;
    g->sparseInterface.updateLayers(sparse, g->isosurfaceLayerParamsVersion, layers.data, FlowUint(layers.size));

    FlowSparseParams layout{};
    // The allocation operator needs the layers just set. The block locations are not updated yet,
    // so the layout is read again further down.
    g->sparseInterface.getParams(sparse, &layout);
    IsosurfaceAllocateIn allocIn{&g->contextInterface, context, layout, g->ellipsoidRasterParams.data,
                                 g->ellipsoidRasterParams.size};
    IsosurfaceAllocateOut allocOut{};
    executeOp(g, eOp_EllipsoidRasterAllocate, nullptr, &allocIn, nullptr, &allocOut);
    g->isosurfaceLocations.clear();
    // The pointer is tested in the loop condition, so a count without locations adds nothing. The
    // locations are copied into the grid's own array, which then feeds updateLocations.
    for (FlowUint64 i = 0u; allocOut.locations != nullptr && i < allocOut.locationCount; i++)
    {
        g->isosurfaceLocations.pushBack(allocOut.locations[i]);
    }

    g->sparseInterface.updateLocations(context, sparse, g->isosurfaceLayerParamsVersion, g->isosurfaceLocations.data,
                                       FlowUint(g->isosurfaceLocations.size), {5u, 4u, 4u}, 0u);
    FlowBufferTransient* table = nullptr;
    g->sparseInterface.addPasses(context, sparse, &table);
    // This second read picks up the new locations, and the count and raster pins below depend on
    // it.
    g->sparseInterface.getParams(sparse, &layout);
    if (layout.levelCount > 0u && layout.levels != nullptr)
    {
        g->activeBlockCountIsosurface = layout.levels[0].numLocations;
    }

    IsosurfaceRasterIn rasterIn{&g->contextInterface, context, allocOut.feedback, g->ellipsoidRasterParams.data,
                                g->ellipsoidRasterParams.size, {nullptr, table, layout, 0u, eFlowFormat_r16float}};
    // The output starts with the full layout but a null texture, so when the operator is absent or
    // sets no texture, the density stored below is empty.
    IsosurfaceRasterOut rasterOut{{nullptr, table, layout, 0u, eFlowFormat_r16float}};
    executeOp(g, eOp_EllipsoidRaster, nullptr, &rasterIn, nullptr, &rasterOut);
    // Storing null with the unknown format also removes the density of an earlier update, so old
    // blocks are not drawn with the new layout.
    FlowTextureVariable_set(context, &g->densityIsosurface, rasterOut.value.textureTransient,
                            rasterOut.value.textureTransient != nullptr ? FlowFormat(rasterOut.value.format)
                                                                        : eFlowFormat_unknown);
}

// Collects the table, density and layout as the last update left them. The texture is null when
// there is no density, and out must not be null because it is written at once.
void getIsosurfaceData(FlowContext* context, FlowGrid* grid, FlowGridIsosurfaceData* out)
{
    Grid* g = cast(grid);
    *out = FlowGridIsosurfaceData{};
    out->sparseBuffer = g->sparseInterface.getSparseBuffer(context, g->sparseIsosurface);
    FlowFormat format = eFlowFormat_unknown;
    out->densityTexture = FlowTextureVariable_get(context, &g->densityIsosurface, &format);
    g->sparseInterface.getParams(g->sparseIsosurface, &out->sparseParams);
}

// Draws the density of the last update over the given background without laying out or filling
// blocks. Without a density or an operator, the background itself becomes the output.
void renderIsosurface(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
                      const FlowFloat4x4* view, const FlowFloat4x4* projection,
                      const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
                      FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
                      FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat,
                      FlowTextureTransient* sceneColorIn, FlowTextureTransient** pSceneColorOut)
{
    Grid* g = cast(grid);
    const ParamArray records = isosurfaceRecords(paramsDesc);
    // Fresh records replace those of listed layers, so drawing settings can change between
    // updates. A layer not yet listed is skipped, since the last update made no blocks for it.
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const auto* r = static_cast<const FlowGridIsosurfaceLayerParams*>(records.instances[i]);
        // A null record gets the not-found index, so the test below skips it as well.
        const FlowUint64 at = r != nullptr ? findLayer(g, r->layer) : g->isosurfaceLayerParams.size;
        if (at < g->isosurfaceLayerParams.size)
        {
            g->isosurfaceLayerParams[at] = r;
        }
    }
    // Built after the records are replaced, in the order of the layer list, so the operator sees
    // the current settings.
    g->rayMarchIsosurfaceParams.clear();
    for (const FlowGridIsosurfaceLayerParams* r : g->isosurfaceLayerParams)
    {
        g->rayMarchIsosurfaceParams.pushBack(&r->rayMarchIsosurface);
    }

    FlowGridIsosurfaceData data{};
    getIsosurfaceData(context, grid, &data);
    if (data.densityTexture == nullptr)
    {
        if (pSceneColorOut != nullptr)
        {
            *pSceneColorOut = sceneColorIn;
        }
        return;
    }
    // The target lives on this stack frame and is passed by address, so it must outlast the
    // operator call. It also carries pSceneColorOut, through which the operator can return its
    // colour.
    const FlowRayMarchTargetTexture target = {view,         projection,       projectionJittered, width,
                                              height,       sceneDepthWidth,  sceneDepthHeight,   sceneDepthIn,
                                              sceneColorFormat, sceneColorIn, pSceneColorOut};
    // The grid keeps these parameters as untyped pointers. The cast only restores their type,
    // because each was taken from a record's rayMarchIsosurface.
    FlowRayMarchIsosurfacePinsIn in{&g->contextInterface,
                                    context,
                                    reinterpret_cast<const FlowRayMarchIsosurfaceParams* const*>(
                                        g->rayMarchIsosurfaceParams.data),
                                    g->rayMarchIsosurfaceParams.size,
                                    {data.densityTexture, data.sparseBuffer, data.sparseParams, 0u, eFlowFormat_r16float},
                                    &target,
                                    compositeColorScale};
    FlowRayMarchIsosurfacePinsOut out{};
    // The operator call has to stay on the left of the &&, so that it runs even when
    // pSceneColorOut is null. False means that nothing ran, and the background is then passed
    // through.
    if (!executeOp(g, eOp_RayMarchIsosurface, &FlowRayMarchIsosurfacePinsIn_FlowReflectDataType, &in,
                   &FlowRayMarchIsosurfacePinsOut_FlowReflectDataType, &out) &&
        pSceneColorOut != nullptr)
    {
        *pSceneColorOut = sceneColorIn;
    }
}
} // namespace FlowGridSimple
