// The grid's offscreen passes (colour map, debug volume, self-shadow), its render data and the
// ray-march render over a background.
#include "solver/grid/GridRender.h"

#include "solver/grid/GridInternal.h"
#include "solver/render/FlowRenderPins.h"

namespace FlowGridSimple
{
namespace
{
// Prepares and draws a simulated grid by feeding its textures and per-layer settings to the
// drawing operators. The offscreen pass turns the density into a shadowed or debug version, makes
// the colour map and leaves both on the grid, with the keys of the layers that were shadowed. The
// render step later reads them back, picks the best density available, builds one ray-march record
// per sparse layer and draws over the background. Offscreen therefore has to run before render for
// the shadows to belong to the current state. The lists on the grid hold pointers into the
// caller's parameter records or to static defaults.
constexpr FlowUint kFeatureLowPrecisionAlias = 1u;

// Joins a pool texture with the block table and layout needed to address it. levelIdx picks the
// layout level the texture was allocated for: 0 for the density, the velocity level for velocity
// and coarse density. A null texture is passed on as it is.
FlowSparseTexture sparseTexture(FlowTextureTransient* texture, FlowBufferTransient* table,
                                const FlowSparseParams& layout, FlowUint levelIdx, FlowUint format)
{
    return {texture, table, layout, levelIdx, format};
}

// The offscreen record of a simulate layer: the nearest level at or below the layer's own, not
// below its source level; the later record wins a tie.
const FlowGridOffscreenLayerParams* offscreenRecordFor(const ParamArray& records, int layer, int level,
                                                       int sourceLevel)
{
    const FlowGridOffscreenLayerParams* best = nullptr;
    int bestDistance = 0;
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const auto* r = static_cast<const FlowGridOffscreenLayerParams*>(records.instances[i]);
        // Example: for level 3 with source level 1, records at levels 0 and 4 are refused, and of
        // two records at level 2 the second is taken. The test on the upper level also keeps the
        // distance below from going negative.
        if (r == nullptr || r->layer != layer || r->level < sourceLevel || r->level > level)
        {
            continue;
        }
        const int distance = level - r->level;
        // The comparison includes equality so that a later record replaces an earlier one at the
        // same distance.
        if (best == nullptr || distance <= bestDistance)
        {
            best = r;
            bestDistance = distance;
        }
    }
    // Falling back to the defaults means the result is not null, and callers take addresses inside
    // it without a check.
    return best != nullptr ? best : &FlowGridOffscreenLayerParams_default;
}

// The render record of a sparse layer: the first whose layer and level pack to its key.
const FlowGridRenderLayerParams* renderRecordFor(const ParamArray& records, int layerAndLevel)
{
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const auto* r = static_cast<const FlowGridRenderLayerParams*>(records.instances[i]);
        if (r == nullptr)
        {
            continue;
        }
        // The layer takes the low 24 bits and the level the top 8, both cut to size, so negative
        // numbers pack as well. Layer 5 at level -1 gives 0xFF000005, which is -16777211 as an
        // int. Layers that differ only above bit 23 share a key.
        const FlowUint key = (FlowUint(r->layer) & 0xFFFFFFu) | ((FlowUint(r->level) & 0xFFu) << 24u);
        if (int(key) == layerAndLevel)
        {
            // The first match wins here, unlike the offscreen lookup, and the level has to match
            // exactly.
            return r;
        }
    }
    return &FlowGridRenderLayerParams_default;
}

// Fills four parallel lists with one entry per simulate layer, so index k means the same layer in
// each of them and in simulateLayers. The operators are later given simulateLayers.size as the
// count for these lists, which holds only while every layer pushes exactly one entry.
void buildOffscreenLists(Grid* g, const FlowGridParamsDesc* paramsDesc)
{
    const ParamArray records = findParamArray(paramsDesc, &FlowGridOffscreenLayerParams_FlowReflectDataType,
                                              FlowGridOffscreenLayerParams_elementSize,
                                              "FlowGridOffscreenLayerParams");
    g->offscreenLayerParams.clear();
    g->colormapParams.clear();
    g->shadowParams.clear();
    g->debugVolumeParams.clear();
    for (FlowUint64 k = 0u; k < g->simulateLayers.size; k++)
    {
        const FlowGridSimulateLayerParams* e = g->simulateLayers[k];
        // Without a recorded source level the layer's own level is the lower bound too, so only a
        // record at exactly that level can match.
        const int source = k < g->simulateLayerSourceLevels.size ? g->simulateLayerSourceLevels[k] : e->level;
        const FlowGridOffscreenLayerParams* r = offscreenRecordFor(records, e->layer, e->level, source);
        g->offscreenLayerParams.pushBack(r);
        g->colormapParams.pushBack(&r->colormap);
        g->shadowParams.pushBack(&r->shadow);
        g->debugVolumeParams.pushBack(&r->debugVolume);
    }
}

// Keys of the sparse layers whose z the shadow wrote as transmittance.
void noteShadowedLayers(Grid* g, const FlowSparseParams& layout)
{
    g->shadowedLayerKeys.clear();
    // Layout layers and shadow records are paired by position, so this relies on the sparse layers
    // standing in the order of the simulate layers. The second bound stops at the shorter list.
    for (FlowUint i = 0u; i < layout.layerCount && i < g->shadowParams.size; i++)
    {
        const auto* p = static_cast<const FlowShadowParams*>(g->shadowParams[i]);
        // A layer in raw mode is left out, so it is later drawn with the unshadowed variant of its
        // settings.
        if (p != nullptr && p->enabled && !p->enableRawMode)
        {
            g->shadowedLayerKeys.pushBack(layout.layers[i].layerAndLevel);
        }
    }
}

// A plain scan, run once per sparse layer when a frame is drawn. An empty list answers false,
// which is how a frame without shadow work turns the shadow terms off for all layers.
bool isShadowed(const Grid* g, int key)
{
    for (int k : g->shadowedLayerKeys)
    {
        if (k == key)
        {
            return true;
        }
    }
    return false;
}

// getRenderData, and whether the density handed out is the shadowed one.
bool renderData(FlowContext* context, Grid* g, FlowGridRenderData* out)
{
    *out = FlowGridRenderData{};
    out->sparseBuffer = g->sparseInterface.getSparseBuffer(context, g->sparse);
    FlowFormat format = eFlowFormat_unknown;
    FlowTextureTransient* shadow = FlowTextureVariable_get(context, &g->densityShadow, &format);
    out->velocityTexture = FlowTextureVariable_get(context, &g->velocity, &format);
    out->colormap = FlowTextureVariable_get(context, &g->colormap, &format);
    FlowTextureTransient* interpolated = FlowTextureVariable_get(context, &g->densityInterpolated, &format);
    // The plain density is looked up only when there is no interpolated one.
    FlowTextureTransient* density =
        interpolated == nullptr ? FlowTextureVariable_get(context, &g->density, &format) : nullptr;
    // Order of preference: what the offscreen pass stored, then the interpolated density, then the
    // simulated one. This is why offscreen has to clear densityShadow when it changed nothing.
    out->densityTexture = shadow != nullptr ? shadow : interpolated != nullptr ? interpolated : density;
    g->sparseInterface.getParams(g->sparse, &out->sparseParams);
    // Only an 8-bit density is aliased. Reading it through the sRGB view makes the hardware decode
    // the values to linear.
    if (out->densityTexture != nullptr && g->density.desc.format == eFlowFormat_rgba8unorm &&
        g->contextInterface.isFeatureSupported(context, kFeatureLowPrecisionAlias))
    {
        // A backend without the alias returns null: drawing then reads the texture itself.
        FlowTextureTransient* alias =
            g->contextInterface.aliasTextureTransient(context, out->densityTexture, eFlowFormat_rgba8unorm_srgb);
        if (alias != nullptr)
        {
            out->densityTexture = alias;
        }
    }
    // The stored record is copied first and its six buffers are then replaced by the transients of
    // this context. In the other order the copy would overwrite them.
    out->nanoVdb = g->renderDataNanoVdb;
    out->nanoVdb.temperatureNanoVdb = FlowBufferVariable_get(context, &g->temperatureNanoVdb);
    out->nanoVdb.fuelNanoVdb = FlowBufferVariable_get(context, &g->fuelNanoVdb);
    out->nanoVdb.burnNanoVdb = FlowBufferVariable_get(context, &g->burnNanoVdb);
    out->nanoVdb.smokeNanoVdb = FlowBufferVariable_get(context, &g->smokeNanoVdb);
    out->nanoVdb.velocityNanoVdb = FlowBufferVariable_get(context, &g->velocityNanoVdb);
    out->nanoVdb.divergenceNanoVdb = FlowBufferVariable_get(context, &g->divergenceNanoVdb);
    // Tests the shadow variable and not the final texture, which may be an alias by now.
    return shadow != nullptr && out->densityTexture != nullptr;
}

// A layer the shadow did not light keeps transmittance 1: its z is the burn channel, which
// would otherwise darken the smoke (to black where nothing burns).
FlowRayMarchParams unshadowed(const FlowRayMarchParams& p)
{
    // Works on a copy, so the caller's render record keeps its shadow settings for later frames.
    FlowRayMarchParams r = p;
    r.shadowFactor = 0.f;
    // A negative ambient multiplier is left alone. Otherwise the ambient term takes over the
    // colour and multiplier of the volume.
    if (r.cloud.ambientMultiplier >= 0.f)
    {
        r.cloud.ambientColor = r.cloud.volumeBaseColor;
        r.cloud.ambientMultiplier = r.cloud.volumeColorMultiplier;
    }
    return r;
}

// Goes by the layers of the sparse layout, not by the caller's records: a layer without a record
// is drawn with the defaults, and a record without a layer has no effect. The ray-march settings
// are copied because they may be altered per layer.
void buildRenderLists(Grid* g, const FlowGridParamsDesc* paramsDesc, const FlowSparseParams& layout, bool shadowed)
{
    const ParamArray records = findParamArray(paramsDesc, &FlowGridRenderLayerParams_FlowReflectDataType,
                                              FlowGridRenderLayerParams_elementSize, "FlowGridRenderLayerParams");
    g->renderLayerParams.clear();
    g->rayMarchParams.clear();
    g->rayMarchParamsLocal.clear();
    g->rayMarchParamsLocal.reserve(layout.layerCount);
    for (FlowUint i = 0u; i < layout.layerCount; i++)
    {
        const int key = layout.layers[i].layerAndLevel;
        const FlowGridRenderLayerParams* r = renderRecordFor(records, key);
        g->renderLayerParams.pushBack(r);
        // Both conditions are needed. A stored density may come from the debug pass alone, and
        // even after a shadow pass some layers may have had it disabled.
        g->rayMarchParamsLocal.pushBack(shadowed && isShadowed(g, key) ? r->rayMarch : unshadowed(r->rayMarch));
    }
    // Pointers only after the list stopped growing.
    for (FlowUint64 i = 0u; i < g->rayMarchParamsLocal.size; i++)
    {
        g->rayMarchParams.pushBack(&g->rayMarchParamsLocal[i]);
    }
}

// Views a list of untyped pointers as the typed array an operator expects. Nothing checks the
// type, so T has to be the type whose addresses were pushed into that list.
template <class T>
const T* const* typedList(const FlowArray<const void*>& list)
{
    return reinterpret_cast<const T* const*>(list.data);
}
} // namespace

// Runs colour map, debug volume, shadow and debug volume again, handing the density from one to
// the next. The output records of the debug and shadow passes are filled with their inputs
// beforehand, so a pass that writes nothing hands its input on and the chain still works.
void offscreen(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc)
{
    Grid* g = cast(grid);
    buildOffscreenLists(g, paramsDesc);

    FlowBufferTransient* table = g->sparseInterface.getSparseBuffer(context, g->sparse);
    FlowFormat densityFormat = eFlowFormat_unknown;
    FlowTextureTransient* densityIn = FlowTextureVariable_get(context, &g->densityInterpolated, &densityFormat);
    // Same preference as in renderData, so the shadow is computed on the density that would be
    // drawn without it.
    if (densityIn == nullptr)
    {
        densityIn = FlowTextureVariable_get(context, &g->density, &densityFormat);
    }
    FlowFormat coarseFormat = eFlowFormat_unknown;
    FlowTextureTransient* coarse = FlowTextureVariable_get(context, &g->coarseDensity, &coarseFormat);
    FlowFormat velocityFormat = eFlowFormat_unknown;
    FlowTextureTransient* velocityTexture = FlowTextureVariable_get(context, &g->velocity, &velocityFormat);
    FlowSparseParams layout{};
    g->sparseInterface.getParams(g->sparse, &layout);
    const FlowUint velocityLevel = FlowGrid_getVelocityLevelIdx();
    const FlowSparseTexture velocity = sparseTexture(velocityTexture, table, layout, velocityLevel, velocityFormat);
    const FlowSparseTexture density = sparseTexture(densityIn, table, layout, 0u, densityFormat);
    const FlowSparseTexture coarseDensity = sparseTexture(coarse, table, layout, velocityLevel, coarseFormat);
    const FlowContextInterface* ci = &g->contextInterface;
    const FlowUint64 n = g->simulateLayers.size;

    // Comes first because the shadow pass reads the resulting colour map.
    FlowRayMarchUpdateColormapPinsIn colormapIn{ci, context, typedList<FlowRayMarchColormapParams>(g->colormapParams), n};
    FlowRayMarchUpdateColormapPinsOut colormapOut{};
    executeOp(g, eOp_RayMarchUpdateColormap, &FlowRayMarchUpdateColormapPinsIn_FlowReflectDataType, &colormapIn,
              &FlowRayMarchUpdateColormapPinsOut_FlowReflectDataType, &colormapOut);

    const FlowDebugVolumeParams* const* debugParams = typedList<FlowDebugVolumeParams>(g->debugVolumeParams);
    // The last value tells the two debug passes apart: 1 before the shadow, 0 after it.
    FlowDebugVolumePinsIn preIn{ci, context, debugParams, n, velocity, density, coarseDensity, 1u};
    FlowDebugVolumePinsOut pre{density, coarseDensity};
    executeOp(g, eOp_DebugVolume, &FlowDebugVolumePinsIn_FlowReflectDataType, &preIn,
              &FlowDebugVolumePinsOut_FlowReflectDataType, &pre);

    FlowShadowPinsIn shadowIn{ci, context, typedList<FlowShadowParams>(g->shadowParams), n, colormapOut.colormap,
                              pre.densityShadow, pre.coarseDensityShadow};
    FlowShadowPinsOut shadowOut{pre.densityShadow};
    executeOp(g, eOp_Shadow, &FlowShadowPinsIn_FlowReflectDataType, &shadowIn, &FlowShadowPinsOut_FlowReflectDataType,
              &shadowOut);
    // A changed texture is the sign that the shadow pass produced something. If the texture is the
    // same, old keys must go, or layers would be drawn as shadowed on a density that holds no
    // transmittance.
    if (shadowOut.densityShadow.textureTransient != pre.densityShadow.textureTransient)
    {
        noteShadowedLayers(g, layout);
    }
    else
    {
        g->shadowedLayerKeys.clear();
    }

    // Takes the shadow's density but the coarse density of the first debug pass, since the shadow
    // hands back no coarse one.
    FlowDebugVolumePinsIn postIn{ci, context, debugParams, n, velocity, shadowOut.densityShadow,
                                 pre.coarseDensityShadow, 0u};
    FlowDebugVolumePinsOut post{shadowOut.densityShadow, pre.coarseDensityShadow};
    executeOp(g, eOp_DebugVolume, &FlowDebugVolumePinsIn_FlowReflectDataType, &postIn,
              &FlowDebugVolumePinsOut_FlowReflectDataType, &post);

    // Compares with the density that entered the chain. With no replacement the variable is
    // emptied, otherwise an older shadowed density would still be preferred when drawing. A change
    // made by a debug pass alone is stored too, with an empty key list.
    if (post.densityShadow.textureTransient != densityIn)
    {
        FlowTextureVariable_set(context, &g->densityShadow, post.densityShadow.textureTransient,
                                FlowFormat(post.densityShadow.format));
    }
    else
    {
        FlowTextureVariable_set(context, &g->densityShadow, nullptr, eFlowFormat_unknown);
    }
    FlowTextureVariable_set(context, &g->colormap, colormapOut.colormap, eFlowFormat_rgba16float);
}

void getRenderData(FlowContext* context, FlowGrid* grid, FlowGridRenderData* out)
{
    // The shadow answer is dropped; a caller that draws by itself gets just the textures and the
    // layout.
    renderData(context, cast(grid), out);
}

// Reads the state left by offscreen and does not run it. The layer lists are rebuilt on each call,
// so render settings may change between two calls without a new offscreen pass.
void render(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc, const FlowFloat4x4* view,
            const FlowFloat4x4* projection, const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
            FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
            FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat, FlowTextureTransient* sceneColorIn,
            FlowTextureTransient** pSceneColorOut)
{
    Grid* g = cast(grid);
    FlowGridRenderData data{};
    const bool shadowed = renderData(context, g, &data);
    // Needs the layout and the shadow answer, so it has to follow renderData.
    buildRenderLists(g, paramsDesc, data.sparseParams, shadowed);

    // Lives on the stack and is passed by address, as are the input and output records; they are
    // good for this call only.
    const FlowRayMarchTargetTexture target = {view,         projection,       projectionJittered, width,
                                              height,       sceneDepthWidth,  sceneDepthHeight,   sceneDepthIn,
                                              sceneColorFormat, sceneColorIn, pSceneColorOut};
    const FlowUint velocityLevel = FlowGrid_getVelocityLevelIdx();
    FlowRayMarchPinsIn in{&g->contextInterface,
                          context,
                          typedList<FlowRayMarchParams>(g->rayMarchParams),
                          g->rayMarchParams.size,
                          sparseTexture(data.velocityTexture, data.sparseBuffer, data.sparseParams, velocityLevel,
                                        eFlowFormat_rgba16float),
                          sparseTexture(data.densityTexture, data.sparseBuffer, data.sparseParams, 0u,
                                        eFlowFormat_rgba16float),
                          data.colormap,
                          &target,
                          compositeColorScale};
    FlowRayMarchPinsOut out{};
    // If the ray march does not run, the background is handed back as the result, so the caller
    // still has an image to go on with.
    if (!executeOp(g, eOp_RayMarch, &FlowRayMarchPinsIn_FlowReflectDataType, &in, &FlowRayMarchPinsOut_FlowReflectDataType,
                   &out) &&
        pSceneColorOut != nullptr)
    {
        *pSceneColorOut = sceneColorIn;
    }
}

// Copies through an operator to a texture of the given size and format. The output record starts
// zeroed, so the caller receives null unless the operator fills it in; the source is not passed
// back in its place, as render does with its background.
void copyTexture(FlowContext* context, FlowGrid* grid, FlowUint width, FlowUint height, FlowFormat format,
                 FlowTextureTransient* texture, FlowTextureTransient** pTextureOut)
{
    Grid* g = cast(grid);
    FlowRayMarchCopyTexturePinsIn in{&g->contextInterface, context, texture, width, height, FlowUint(format)};
    FlowRayMarchCopyTexturePinsOut out{};
    executeOp(g, eOp_RayMarchCopyTexture, &FlowRayMarchCopyTexturePinsIn_FlowReflectDataType, &in,
              &FlowRayMarchCopyTexturePinsOut_FlowReflectDataType, &out);
    if (pTextureOut != nullptr)
    {
        *pTextureOut = out.texture;
    }
}
} // namespace FlowGridSimple
