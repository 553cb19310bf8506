// Creation, reset and teardown of the simulation grid.
#include "solver/grid/GridInternal.h"

namespace FlowGridSimple
{
namespace
{
// The list getter of every slot, in slot order.
void slotGetters(const FlowOpList& core, const FlowExtOpList& ext, FlowOpGetter_t (&getters)[eOpCount])
{
    // createGrid passes an uninitialised array, so every slot below eOpCount must be assigned
    // here; a slot added to the enum without a line here would hand takeOperator an indeterminate
    // pointer. The order of the lines does not matter, since each is indexed by its slot.
    getters[eOp_SparseNanoVdbExport] = core.pSparseNanoVdbExport;
    getters[eOp_AdvectionCombustionDensity] = core.pAdvectionCombustionDensity;
    getters[eOp_AdvectionCombustionVelocity] = core.pAdvectionCombustionVelocity;
    getters[eOp_EmitterSphere] = ext.pEmitterSphere;
    getters[eOp_EmitterSphereAllocate] = ext.pEmitterSphereAllocate;
    getters[eOp_EmitterBox] = ext.pEmitterBox;
    getters[eOp_EmitterBoxAllocate] = ext.pEmitterBoxAllocate;
    getters[eOp_EmitterPoint] = ext.pEmitterPoint;
    getters[eOp_EmitterPointAllocate] = ext.pEmitterPointAllocate;
    getters[eOp_EmitterMesh] = ext.pEmitterMesh;
    getters[eOp_EmitterMeshAllocate] = ext.pEmitterMeshAllocate;
    getters[eOp_EmitterTexture] = ext.pEmitterTexture;
    getters[eOp_EmitterTextureAllocate] = ext.pEmitterTextureAllocate;
    getters[eOp_EmitterNanoVdb] = ext.pEmitterNanoVdb;
    getters[eOp_EmitterNanoVdbAllocate] = ext.pEmitterNanoVdbAllocate;
    getters[eOp_EllipsoidRaster] = ext.pEllipsoidRaster;
    getters[eOp_EllipsoidRasterAllocate] = ext.pEllipsoidRasterAllocate;
    getters[eOp_Pressure] = core.pPressure;
    getters[eOp_Vorticity] = core.pVorticity;
    getters[eOp_Summary] = core.pSummary;
    getters[eOp_SummaryAllocate] = core.pSummaryAllocate;
    getters[eOp_Shadow] = ext.pShadow;
    getters[eOp_DebugVolume] = ext.pDebugVolume;
    getters[eOp_RayMarch] = ext.pRayMarch;
    getters[eOp_RayMarchUpdateColormap] = ext.pRayMarchUpdateColormap;
    getters[eOp_RayMarchIsosurface] = ext.pRayMarchIsosurface;
    getters[eOp_RayMarchCopyTexture] = ext.pRayMarchCopyTexture;
}

// createGrid and destroyGrid both walk this list, so a texture variable added here is both bound
// to the context interface and cleared at teardown. densityIsosurface is not part of it and is
// handled separately in both places.
template <class F>
void forEachTextureVariable(Grid* grid, F f)
{
    FlowTextureVariable* variables[] = {&grid->velocity,        &grid->density,           &grid->densityInterpolated,
                                        &grid->coarseDensity,   &grid->voxelWeightFine,   &grid->voxelWeightCoarse,
                                        &grid->densityShadow,   &grid->colormap};
    for (FlowTextureVariable* v : variables)
    {
        f(v);
    }
}

// The buffer counterpart, holding the NanoVDB buffer of each of the six channels, shared by
// creation and teardown in the same way.
template <class F>
void forEachBufferVariable(Grid* grid, F f)
{
    FlowBufferVariable* variables[] = {&grid->temperatureNanoVdb, &grid->fuelNanoVdb,     &grid->burnNanoVdb,
                                       &grid->smokeNanoVdb,       &grid->velocityNanoVdb, &grid->divergenceNanoVdb};
    for (FlowBufferVariable* v : variables)
    {
        f(v);
    }
}
} // namespace

// Returns null when an interface, list or desc is missing, or when no sparse grid can be created
// through the list; context itself is not tested. The caller owns the returned handle and gives it
// back through destroyGrid.
FlowGrid* createGrid(FlowContextInterface* contextInterface, FlowContext* context, FlowOpList* opList,
                     FlowExtOpList* extOpList, const FlowGridDesc* desc)
{
    if (contextInterface == nullptr || opList == nullptr || extOpList == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    Grid* grid = new Grid();

    // Local copies of the lists, matched by name against this build's records.
    FlowOpList core{};
    FlowExtOpList ext{};
    FlowReflectCopyByName(&core, &FlowOpList_FlowReflectDataType, opList, opList->interfaceReflectDataType);
    FlowReflectCopyByName(&ext, &FlowExtOpList_FlowReflectDataType, extOpList, extOpList->interfaceReflectDataType);
    grid->desc = *desc;
    grid->createContext = context;
    // The grid keeps its own copy of the context interface. The sparse grids and all field
    // variables are given the address of this member, so the Grid must not move in memory or be
    // freed before them.
    FlowReflectCopyByName(&grid->contextInterface, &FlowContextInterface_FlowReflectDataType, contextInterface,
                          contextInterface->interfaceReflectDataType);

    // The getter may be absent or return null. Both cases pass a null source on, and the test of
    // create below decides whether creation continues.
    FlowSparseInterface* sparseInterface = core.getSparseInterface != nullptr ? core.getSparseInterface() : nullptr;
    FlowReflectCopyByName(&grid->sparseInterface, &FlowSparseInterface_FlowReflectDataType, sparseInterface,
                          sparseInterface != nullptr ? sparseInterface->interfaceReflectDataType : nullptr);
    // Tested before any sparse grid or operator is made, so deleting the record is enough to undo
    // the work so far.
    if (grid->sparseInterface.create == nullptr)
    {
        // Without a sparse grid nothing of the grid can work.
        delete grid;
        return nullptr;
    }
    // Both sparse grids come from the same interface and context but have separate block
    // capacities, so isosurface blocks do not use up the main grid's.
    grid->sparse = grid->sparseInterface.create(&grid->contextInterface, context, desc->maxLocations);
    grid->sparseIsosurface =
        grid->sparseInterface.create(&grid->contextInterface, context, desc->maxLocationsIsosurface);

    FlowOpGetter_t getters[eOpCount];
    slotGetters(core, ext, getters);
    for (FlowUint i = 0u; i < eOpCount; i++)
    {
        // Slot, getter and type name share the index i, so kGridOpTypenames must follow the same
        // slot order as the enum.
        takeOperator(grid, context, &grid->ops[i], getters[i], kGridOpTypenames[i]);
    }

    // FlowTextureVariable_set and FlowBufferVariable_set take no interface argument, so each
    // variable has to carry its own pointer before its first use.
    forEachTextureVariable(grid, [grid](FlowTextureVariable* v) { v->contextInterface = &grid->contextInterface; });
    forEachBufferVariable(grid, [grid](FlowBufferVariable* v) { v->contextInterface = &grid->contextInterface; });
    grid->densityIsosurface.contextInterface = &grid->contextInterface;
    // Callers only see the opaque type; cast() turns the handle back into a Grid in the other
    // functions.
    return reinterpret_cast<FlowGrid*>(grid);
}

// Accepts a null handle. Readback channels go first, then the field variables, the operators and
// the sparse grids, and the Grid record goes last.
void destroyGrid(FlowContext* context, FlowGrid* handle)
{
    Grid* grid = cast(handle);
    if (grid == nullptr)
    {
        return;
    }
    destroyReadbackChannels(grid);
    // Setting null with an unknown format makes the variable let go of the texture it holds.
    forEachTextureVariable(grid, [context](FlowTextureVariable* v) {
        FlowTextureVariable_set(context, v, nullptr, eFlowFormat_unknown);
    });
    forEachBufferVariable(grid, [context](FlowBufferVariable* v) { FlowBufferVariable_set(context, v, nullptr); });
    FlowTextureVariable_set(context, &grid->densityIsosurface, nullptr, eFlowFormat_unknown);
    for (FlowUint i = 0u; i < eOpCount; i++)
    {
        // Passes the same grid, context and slot as takeOperator received, so the two calls pair
        // up for every slot.
        releaseOperator(grid, context, &grid->ops[i]);
    }
    if (grid->sparse != nullptr)
    {
        // Goes through the grid's copied interface table, which is why that table must still exist
        // at this point.
        grid->sparseInterface.destroy(context, grid->sparse);
    }
    if (grid->sparseIsosurface != nullptr)
    {
        grid->sparseInterface.destroy(context, grid->sparseIsosurface);
    }
    // Must come last: the variables and sparse grids above refer to the context interface stored
    // inside this record.
    delete grid;
}

// Resets only the two sparse grids, to the capacities in desc. The operators, field variables and
// block counts are not touched here, and the handle stays valid. A null grid or desc makes the
// call do nothing.
void resetGrid(FlowContext* context, FlowGrid* handle, const FlowGridDesc* desc)
{
    Grid* grid = cast(handle);
    if (grid == nullptr || desc == nullptr)
    {
        return;
    }
    if (grid->sparse != nullptr)
    {
        grid->sparseInterface.reset(context, grid->sparse, desc->maxLocations);
    }
    if (grid->sparseIsosurface != nullptr)
    {
        grid->sparseInterface.reset(context, grid->sparseIsosurface, desc->maxLocationsIsosurface);
    }
}

// Reads a count stored in the grid, so it needs no context and does not query the backend; a null
// grid reports 0.
FlowUint getActiveBlockCount(FlowGrid* grid)
{
    return grid != nullptr ? cast(grid)->activeBlockCount : 0u;
}

// Works like getActiveBlockCount, but for the isosurface sparse grid, whose count is kept
// separately.
FlowUint getActiveBlockCountIsosurface(FlowGrid* grid)
{
    return grid != nullptr ? cast(grid)->activeBlockCountIsosurface : 0u;
}

// Has the signature that FlowGridInterface requires for this entry; a call changes nothing,
// whatever lifetime is passed.
void setResourceMinLifetime(FlowContext*, FlowGrid*, FlowUint64)
{
}
} // namespace FlowGridSimple
