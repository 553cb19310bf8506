// The grid over a recording context: every call forwards to the inner grid under the recording
// context, moves the transients that cross the boundary and ends with a flush, so that seen from
// the caller each call is complete on the backend when it returns.
#include "solver/grid/GridInternal.h"
#include "solver/grid/GridRender.h"

namespace FlowGridOpt
{
// State behind the FlowGrid handle that callers of this table hold. It pairs one recording context
// with one inner grid that records into it, and both live exactly as long as this object.
struct Grid
{
    // Copied by field name in createGrid before any other member is filled, because creating,
    // flushing and destroying the recording context all go through it.
    FlowContextOptInterface contextOptInterface;
    // Owned here. It is destroyed last, after the inner grid is gone and its final work has been
    // flushed.
    FlowContextOpt* contextOpt;
    // The inner createGrid receives the address of this member, so the Grid stays at one heap
    // address for its whole life and must not be copied or moved.
    FlowContextInterface contextInterface;
    // The recording context handed out by contextOpt, not the context the caller passed in. It is
    // not destroyed separately here.
    FlowContext* context;
    FlowGridInterface gridInterface;
    // Null only while createGrid is running. A Grid whose inner creation failed is deleted and
    // never reaches the caller.
    FlowGrid* grid;
};

namespace
{
// The cast is unchecked, so the handle must come from this file's createGrid. A grid made through
// FlowGetGridInterfaceNoOpt has another layout and would be misread. Null passes through as null.
Grid* cast(FlowGrid* grid)
{
    return reinterpret_cast<Grid*>(grid);
}

// Sends what has been recorded so far to the backend. The wrappers call it as their last step,
// after the inner call and after the requested exports, so new work must be added above it.
void flush(Grid* g)
{
    g->contextOptInterface.flush(g->contextOpt);
}

// Builds in dependency order: the interface table, the recording context, that context's own
// interface, then the inner grid. Each failure undoes just what was built before it and returns
// null.
FlowGrid* createGrid(FlowContextInterface* contextInterface, FlowContext* context, FlowOpList* opList,
                     FlowExtOpList* extOpList, const FlowGridDesc* desc)
{
    Grid* g = new Grid{};
    FlowContextOptInterface* optInterface = FlowGetContextOptInterface();
    // Copying by field name rather than as a block lets the two tables differ in field order.
    FlowReflectCopyByName(&g->contextOptInterface, &FlowContextOptInterface_FlowReflectDataType, optInterface,
                          optInterface->interfaceReflectDataType);
    // The caller's context is used here and then stays bound to the grid. That is why the later
    // calls leave their FlowContext argument unnamed and work with the stored one.
    g->contextOpt = g->contextOptInterface.create(contextInterface, context);
    if (g->contextOpt == nullptr)
    {
        delete g;
        return nullptr;
    }
    FlowContextInterface* optContextInterface = nullptr;
    g->contextOptInterface.getContext(g->contextOpt, &optContextInterface, &g->context);
    // The source pointer starts as null and is tested before its reflect type is read, so a
    // getContext that sets nothing does not cause a null dereference here.
    FlowReflectCopyByName(&g->contextInterface, &FlowContextInterface_FlowReflectDataType, optContextInterface,
                          optContextInterface != nullptr ? optContextInterface->interfaceReflectDataType : nullptr);
    // This must be the NoOpt table. FlowGetGridInterface would lead back to this createGrid and
    // recurse without end.
    FlowGridInterface* inner = FlowGetGridInterfaceNoOpt();
    FlowReflectCopyByName(&g->gridInterface, &FlowGridInterface_FlowReflectDataType, inner,
                          inner->interfaceReflectDataType);
    g->grid = g->gridInterface.createGrid(&g->contextInterface, g->context, opList, extOpList, desc);
    // Runs before the result is tested, so work recorded during creation is sent even when the
    // inner grid fails and the recording context is about to be destroyed.
    flush(g);
    if (g->grid == nullptr)
    {
        // No inner grid exists on this path, so the recording context and the Grid itself are all
        // there is to release.
        g->contextOptInterface.destroy(g->contextOpt);
        delete g;
        return nullptr;
    }
    return reinterpret_cast<FlowGrid*>(g);
}

// Null is accepted and does nothing. Otherwise the handle is dead on return, since the Grid is
// freed here.
void destroyGrid(FlowContext*, FlowGrid* grid)
{
    Grid* g = cast(grid);
    if (g == nullptr)
    {
        return;
    }
    // The inner grid goes first because its destruction still uses the recording context. The
    // flush then sends what that recorded, and only after it can the context go. Swapping these
    // steps would lose work or use a destroyed context.
    g->gridInterface.destroyGrid(g->context, g->grid);
    flush(g);
    g->contextOptInterface.destroy(g->contextOpt);
    delete g;
}

// The recording context is kept across a reset. Only the inner grid sees the new description, and
// the grid must not be null.
void resetGrid(FlowContext*, FlowGrid* grid, const FlowGridDesc* desc)
{
    Grid* g = cast(grid);
    g->gridInterface.resetGrid(g->context, g->grid, desc);
    flush(g);
}

void simulate(FlowContext*, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc, FlowUint globalForceClear)
{
    Grid* g = cast(grid);
    // Work the caller recorded through the accessors reaches the backend first.
    flush(g);
    // The slot is called without a null test, unlike the optional ones such as offscreen, so the
    // inner table has to supply simulate.
    g->gridInterface.simulate(g->context, g->grid, paramsDesc, globalForceClear);
    flush(g);
}

void offscreen(FlowContext*, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc)
{
    Grid* g = cast(grid);
    // Optional slot: when it is null the call shrinks to a flush, which still sends work recorded
    // earlier.
    if (g->gridInterface.offscreen != nullptr)
    {
        g->gridInterface.offscreen(g->context, g->grid, paramsDesc);
    }
    flush(g);
}

// The transient belongs to the recording context and means nothing to the caller's backend
// context. The export gives the matching backend transient through out, so out has to point at the
// caller's storage.
void exportBuffer(Grid* g, FlowBufferTransient* transient, FlowBufferTransient** out)
{
    g->contextOptInterface.exportBufferTransient(g->contextOpt, transient, out);
}

void exportTexture(Grid* g, FlowTextureTransient* transient, FlowTextureTransient** out)
{
    g->contextOptInterface.exportTextureTransient(g->contextOpt, transient, out);
}

// The inner grid fills a local record with recording transients. Plain values are then copied
// across, while each transient goes through an export. A new transient field in the render data
// needs its own export here, or the caller would not receive it.
void getRenderData(FlowContext*, FlowGrid* grid, FlowGridRenderData* renderData)
{
    Grid* g = cast(grid);
    // Zero-initialised, so a null getRenderData slot gives the caller empty parameters and null
    // transients as export sources instead of stale data.
    FlowGridRenderData local{};
    if (g->gridInterface.getRenderData != nullptr)
    {
        g->gridInterface.getRenderData(g->context, g->grid, &local);
    }
    // A null destination skips the copying and exporting, but the inner call has already run and
    // the flush below still happens.
    if (renderData != nullptr)
    {
        renderData->sparseParams = local.sparseParams;
        exportBuffer(g, local.sparseBuffer, &renderData->sparseBuffer);
        exportTexture(g, local.densityTexture, &renderData->densityTexture);
        exportTexture(g, local.velocityTexture, &renderData->velocityTexture);
        exportTexture(g, local.colormap, &renderData->colormap);
        // Pointers to members let one loop handle the six NanoVDB buffers, reading a field from
        // the local record and writing the same field of the caller's record.
        FlowBufferTransient* FlowGridRenderDataNanoVdb::*fields[6] = {
            &FlowGridRenderDataNanoVdb::temperatureNanoVdb, &FlowGridRenderDataNanoVdb::fuelNanoVdb,
            &FlowGridRenderDataNanoVdb::burnNanoVdb,        &FlowGridRenderDataNanoVdb::smokeNanoVdb,
            &FlowGridRenderDataNanoVdb::velocityNanoVdb,    &FlowGridRenderDataNanoVdb::divergenceNanoVdb};
        for (auto field : fields)
        {
            // Cleared first so that the field does not keep a pointer from an earlier call if the
            // export writes nothing.
            renderData->nanoVdb.*field = nullptr;
            exportBuffer(g, local.nanoVdb.*field, &(renderData->nanoVdb.*field));
        }
        // Readbacks are CPU arrays rather than transients, so the pointer and its count are passed
        // on as they are. The array still belongs to the inner grid.
        renderData->nanoVdb.readbacks = local.nanoVdb.readbacks;
        renderData->nanoVdb.readbackCount = local.nanoVdb.readbackCount;
    }
    flush(g);
}

// Runs an inner render call with imported inputs and exports its output into pOut (when given).
template <class Call>
void renderThrough(Grid* g, FlowTextureTransient* sceneDepthIn, FlowTextureTransient* sceneColorIn,
                   FlowTextureTransient** pOut, Call call)
{
    // The caller's textures are backend transients. They have to be imported before the inner
    // grid, which only works with the recording context, can use them.
    FlowTextureTransient* depth = g->contextOptInterface.importBackendTextureTransient(g->contextOpt, sceneDepthIn);
    FlowTextureTransient* color = g->contextOptInterface.importBackendTextureTransient(g->contextOpt, sceneColorIn);
    // Stays null when the inner slot is missing and the callback does nothing. That null is then
    // what gets exported.
    FlowTextureTransient* out = nullptr;
    // The callback runs once, before this function returns, so the callers' lambdas can capture
    // their arguments by reference.
    call(depth, color, &out);
    // The export writes through the address; a caller that gave none gets nothing written.
    if (pOut != nullptr)
    {
        exportTexture(g, out, pOut);
    }
    flush(g);
}

// Only the two input textures and the output cross the boundary. The matrices, sizes and format
// are forwarded unchanged, and the imported depth and color take the places of sceneDepthIn and
// sceneColorIn.
void render(FlowContext*, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc, const FlowFloat4x4* view,
            const FlowFloat4x4* projection, const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
            FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
            FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat, FlowTextureTransient* sceneColorIn,
            FlowTextureTransient** pSceneColorOut)
{
    Grid* g = cast(grid);
    renderThrough(g, sceneDepthIn, sceneColorIn, pSceneColorOut,
                  [&](FlowTextureTransient* depth, FlowTextureTransient* color, FlowTextureTransient** out) {
                      if (g->gridInterface.render != nullptr)
                      {
                          g->gridInterface.render(g->context, g->grid, paramsDesc, view, projection,
                                                  projectionJittered, width, height, sceneDepthWidth,
                                                  sceneDepthHeight, compositeColorScale, depth, sceneColorFormat,
                                                  color, out);
                      }
                  });
}

void updateIsosurface(FlowContext*, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc)
{
    Grid* g = cast(grid);
    if (g->gridInterface.updateIsosurface != nullptr)
    {
        g->gridInterface.updateIsosurface(g->context, g->grid, paramsDesc);
    }
    flush(g);
}

// Same pattern as getRenderData: a zeroed local record is filled by the inner grid, parameters are
// copied, and the one buffer and one texture are exported into the caller's record.
void getIsosurfaceData(FlowContext*, FlowGrid* grid, FlowGridIsosurfaceData* isosurfaceData)
{
    Grid* g = cast(grid);
    FlowGridIsosurfaceData local{};
    if (g->gridInterface.getIsosurfaceData != nullptr)
    {
        g->gridInterface.getIsosurfaceData(g->context, g->grid, &local);
    }
    if (isosurfaceData != nullptr)
    {
        isosurfaceData->sparseParams = local.sparseParams;
        exportBuffer(g, local.sparseBuffer, &isosurfaceData->sparseBuffer);
        exportTexture(g, local.densityTexture, &isosurfaceData->densityTexture);
    }
    flush(g);
}

// Differs from render only in the inner slot it calls. Importing, exporting and flushing are
// shared through renderThrough.
void renderIsosurface(FlowContext*, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc, const FlowFloat4x4* view,
                      const FlowFloat4x4* projection, const FlowFloat4x4* projectionJittered, FlowUint width,
                      FlowUint height, FlowUint sceneDepthWidth, FlowUint sceneDepthHeight,
                      float compositeColorScale, FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat,
                      FlowTextureTransient* sceneColorIn, FlowTextureTransient** pSceneColorOut)
{
    Grid* g = cast(grid);
    renderThrough(g, sceneDepthIn, sceneColorIn, pSceneColorOut,
                  [&](FlowTextureTransient* depth, FlowTextureTransient* color, FlowTextureTransient** out) {
                      if (g->gridInterface.renderIsosurface != nullptr)
                      {
                          g->gridInterface.renderIsosurface(g->context, g->grid, paramsDesc, view, projection,
                                                            projectionJittered, width, height, sceneDepthWidth,
                                                            sceneDepthHeight, compositeColorScale, depth,
                                                            sceneColorFormat, color, out);
                      }
                  });
}

void copyTexture(FlowContext*, FlowGrid* grid, FlowUint width, FlowUint height, FlowFormat format,
                 FlowTextureTransient* texture, FlowTextureTransient** pTextureOut)
{
    Grid* g = cast(grid);
    // There is no depth input, so null takes its place and the callback leaves that parameter
    // unnamed. The texture travels in the color position.
    renderThrough(g, nullptr, texture, pTextureOut,
                  [&](FlowTextureTransient*, FlowTextureTransient* imported, FlowTextureTransient** out) {
                      if (g->gridInterface.copyTexture != nullptr)
                      {
                          g->gridInterface.copyTexture(g->context, g->grid, width, height, format, imported, out);
                      }
                  });
}

// A plain query on the inner grid: it takes no context, moves no transient and does not flush. The
// slot must be present.
FlowUint getActiveBlockCount(FlowGrid* grid)
{
    Grid* g = cast(grid);
    return g->gridInterface.getActiveBlockCount(g->grid);
}

FlowUint getActiveBlockCountIsosurface(FlowGrid* grid)
{
    Grid* g = cast(grid);
    return g->gridInterface.getActiveBlockCountIsosurface(g->grid);
}

// Handled by the recording context itself. The inner grid's setResourceMinLifetime is not called.
void setResourceMinLifetime(FlowContext*, FlowGrid* grid, FlowUint64 minLifetime)
{
    Grid* g = cast(grid);
    g->contextOptInterface.setResourceMinLifetime(g->contextOpt, minLifetime);
}
} // namespace
} // namespace FlowGridOpt

// Returns one static table shared by all callers, who must not free it. The slots are assigned
// again on each call, always with the same functions.
FlowGridInterface* FlowGetGridInterface()
{
    static FlowGridInterface table{};
    table.interfaceReflectDataType = &FlowGridInterface_FlowReflectDataType;
    namespace O = FlowGridOpt;
    table.createGrid = O::createGrid;
    table.destroyGrid = O::destroyGrid;
    table.resetGrid = O::resetGrid;
    table.simulate = O::simulate;
    table.offscreen = O::offscreen;
    table.getRenderData = O::getRenderData;
    table.render = O::render;
    table.updateIsosurface = O::updateIsosurface;
    table.getIsosurfaceData = O::getIsosurfaceData;
    table.renderIsosurface = O::renderIsosurface;
    table.copyTexture = O::copyTexture;
    table.getActiveBlockCount = O::getActiveBlockCount;
    table.getActiveBlockCountIsosurface = O::getActiveBlockCountIsosurface;
    table.setResourceMinLifetime = O::setResourceMinLifetime;
    return &table;
}

// The drawing and isosurface slots live with the drawing operators (solver/render).
FlowGridInterface* FlowGetGridInterfaceNoOpt()
{
    static FlowGridInterface table{};
    table.interfaceReflectDataType = &FlowGridInterface_FlowReflectDataType;
    namespace S = FlowGridSimple;
    table.createGrid = S::createGrid;
    table.destroyGrid = S::destroyGrid;
    table.resetGrid = S::resetGrid;
    table.simulate = S::simulate;
    table.offscreen = S::offscreen;
    table.getRenderData = S::getRenderData;
    table.render = S::render;
    table.updateIsosurface = S::updateIsosurface;
    table.getIsosurfaceData = S::getIsosurfaceData;
    table.renderIsosurface = S::renderIsosurface;
    table.copyTexture = S::copyTexture;
    table.getActiveBlockCount = S::getActiveBlockCount;
    table.getActiveBlockCountIsosurface = S::getActiveBlockCountIsosurface;
    table.setResourceMinLifetime = S::setResourceMinLifetime;
    return &table;
}

// Gives access to the inner grid and the recording context it runs on. Either output may be null
// to skip it, and a null grid yields null results.
void FlowGridOpt_getBackend(FlowGrid* grid, FlowGrid** pGrid, FlowContext** pContext)
{
    FlowGridOpt::Grid* g = reinterpret_cast<FlowGridOpt::Grid*>(grid);
    if (pGrid != nullptr)
    {
        *pGrid = g != nullptr ? g->grid : nullptr;
    }
    if (pContext != nullptr)
    {
        *pContext = g != nullptr ? g->context : nullptr;
    }
}

// Lets code that recorded through FlowGridOpt_getBackend send its work without waiting for the
// next grid call. Null is ignored.
void FlowGridOpt_flush(FlowGrid* grid)
{
    FlowGridOpt::Grid* g = reinterpret_cast<FlowGridOpt::Grid*>(grid);
    if (g != nullptr)
    {
        g->contextOptInterface.flush(g->contextOpt);
    }
}

// The returned context stays owned by the grid and ends with destroyGrid.
FlowContextOpt* FlowGridOpt_getContextOpt(FlowGrid* grid)
{
    FlowGridOpt::Grid* g = reinterpret_cast<FlowGridOpt::Grid*>(grid);
    return g != nullptr ? g->contextOpt : nullptr;
}

// Reaches one level further down than FlowGridOpt_getBackend: it asks the recording context for
// the interface and context beneath it. The locals start as null, so a null grid writes null to
// each output that was given.
void FlowGridOpt_getRawBackend(FlowGrid* grid, FlowContextInterface** pContextInterface, FlowContext** pContext)
{
    FlowGridOpt::Grid* g = reinterpret_cast<FlowGridOpt::Grid*>(grid);
    FlowContextInterface* ci = nullptr;
    FlowContext* context = nullptr;
    if (g != nullptr)
    {
        FlowContextOpt_getRawBackend(g->contextOpt, &ci, &context);
    }
    if (pContextInterface != nullptr)
    {
        *pContextInterface = ci;
    }
    if (pContext != nullptr)
    {
        *pContext = context;
    }
}
