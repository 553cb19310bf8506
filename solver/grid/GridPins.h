// The grid's own views of the pins of the operators it runs. Each operator publishes its own
// pins records; the grid fills these views and converts them by field name into the operator's
// layout (GridOps.cpp), so the two sides agree on names, not on field order.
#pragma once

#include "solver/ops/FlowAdvectionParams.h"
#include "solver/ops/FlowPressureParams.h"
#include "solver/ops/FlowSummaryParams.h"
#include "solver/ops/FlowVorticityParams.h"
#include "solver/params/FlowAssetParams.h"
#include "solver/runtime/FlowContext.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/sparse/FlowSparseNanoVdbExport.h"

// An opaque 8-byte value an allocation operator hands out and its emit (or summary) operator
// reads; the grid passes it on unopened.
struct FlowGridOpFeedback
{
    void* data;
};

// Field names are the contract with the operator. Renaming one here without renaming it in the
// operator's record breaks the match, while reordering fields does not.
struct FlowGridPinsAdvectionDensityIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    // An array of paramCount pointers to constant records. The pointer and its count must be set
    // together, here and in the other records.
    const FlowAdvectionCombustionParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
    // Input only: the output record returns density and voxelWeight, but has no field for this
    // one.
    FlowSparseTexture densityTemp;
};

struct FlowGridPinsAdvectionDensityOut
{
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
};

// Takes density as well as velocity, and carries densityCoarse both in and out, so the caller must
// go on with the returned texture.
struct FlowGridPinsAdvectionVelocityIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowAdvectionCombustionParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture velocityTemp;
    FlowSparseTexture density;
    FlowSparseTexture densityCoarse;
};

// These three names repeat input names. The results replace those inputs for the steps that
// follow.
struct FlowGridPinsAdvectionVelocityOut
{
    FlowSparseTexture velocity;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture densityCoarse;
};

// The coarse density is called coarseDensity here but densityCoarse in the velocity advection and
// summary records. Because matching goes by name, the two spellings cannot be swapped.
struct FlowGridPinsVorticityIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowVorticityParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture coarseDensity;
};

// Has no deltaTime, unlike the advection and vorticity inputs.
struct FlowGridPinsPressureIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowPressureParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
};

// Output of vorticity and pressure.
struct FlowGridPinsVelocityOut
{
    FlowSparseTexture velocity;
};

struct FlowGridPinsSummaryIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    // The value from the feedback field of FlowGridPinsAllocateOut, linking this run to its
    // allocation step.
    FlowGridOpFeedback feedback;
    FlowSparseTexture velocity;
    FlowSparseTexture densityCoarse;
    const FlowSummaryAllocateParams* const* params;
    FlowUint64 paramCount;
};

// The summary operator hands no result back through its pins. The single member lets the record be
// declared and reflected like the others.
struct FlowGridPinsSummaryOut
{
    FlowUint unused;
};

// Uses the same parameter type as FlowGridPinsSummaryIn, so one parameter list can serve both the
// allocation and the summary.
struct FlowGridPinsSummaryAllocateIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseSimParams sparseSimParams;
    const FlowSummaryAllocateParams* const* params;
    FlowUint64 paramCount;
};

// Output of every allocation operator (summary and emitters).
struct FlowGridPinsAllocateOut
{
    FlowGridOpFeedback feedback;
    // An array of locationCount entries, read together with that count.
    const FlowInt4* locations;
    FlowUint64 locationCount;
};

// Inputs of the six emitter allocation operators; each takes the fields it declares.
struct FlowGridPinsEmitterAllocateIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseParams sparseParams;
    FlowSparseSimParams sparseSimParams;
    float deltaTime;
    // Untyped because the six operators take different parameter records. The pointers must match
    // the operator being run, as the compiler cannot check it.
    void* const* params;
    FlowUint64 paramCount;
    // A plain array of layer numbers, not an array of pointers like the parameter lists around it.
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
    void* const* pointsParams;
    FlowUint64 pointsParamCount;
    FlowUint3 baseBlockDimBits;
    void* const* volumeParams;
    FlowUint64 volumeParamCount;
    void* const* nanoVdbAssetParams;
    FlowUint64 nanoVdbAssetParamCount;
};

// Inputs of the six emit operators; each takes the fields it declares.
struct FlowGridPinsEmitterIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    // Velocity and density parameters have separate lists with separate counts, so one record
    // layout serves emit operators of both kinds.
    void* const* velocityParams;
    FlowUint64 velocityParamCount;
    void* const* densityParams;
    FlowUint64 densityParamCount;
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
    void* const* pointsParams;
    FlowUint64 pointsParamCount;
    // The texture being emitted into, returned under the same name in FlowGridPinsEmitterOut. The
    // separate velocity field is an input only.
    FlowSparseTexture value;
    FlowSparseTexture valueTemp;
    FlowSparseTexture velocity;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture coarseDensity;
    FlowBool32 isPostPressure;
    FlowGridOpFeedback feedback;
    // The four streaming versions go in here and come back under the same names in
    // FlowGridPinsEmitterOut.
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingPointsVersion;
    FlowUint64 streamingNanoVdbVersion;
};

struct FlowGridPinsEmitterOut
{
    FlowSparseTexture value;
    FlowSparseTexture voxelWeight;
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingPointsVersion;
    FlowUint64 streamingNanoVdbVersion;
};

// The NanoVDB export operator's pins (the stub has no records of its own).
struct FlowGridPinsNanoVdbExportIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowSparseInterface* sparseInterface;
    FlowSparse* sparse;
    // runExport points this at the grid's own export parameter list, which has to stay unchanged
    // while the operator runs.
    const FlowSparseNanoVdbExportParams* const* params;
    FlowUint64 paramCount;
    double absoluteSimTime;
    // The largest value any readback record asks for, or zero when there are no records, because
    // one export serves all of them. The interop count is found the same way.
    FlowUint readbackRingBufferCount;
    FlowUint interopRingBufferCount;
    FlowSparseTexture velocity;
    FlowSparseTexture density;
};

struct FlowGridPinsNanoVdbExportOut
{
    FlowBufferTransient* temperatureNanoVdb;
    FlowBufferTransient* fuelNanoVdb;
    FlowBufferTransient* burnNanoVdb;
    FlowBufferTransient* smokeNanoVdb;
    FlowBufferTransient* velocityNanoVdb;
    FlowBufferTransient* divergenceNanoVdb;
    // exportAndPublish stores the six buffers above in grid variables; rgba and rgb are not among
    // them.
    FlowBufferTransient* rgbaNanoVdb;
    FlowBufferTransient* rgbNanoVdb;
    // May be null. runExport then sets readbackCount to zero, so later loops can rely on the count
    // alone. The interops are treated alike.
    const FlowSparseNanoVdbExportReadback* readbacks;
    FlowUint64 readbackCount;
    const FlowSparseNanoVdbExportInterop* interops;
    FlowUint64 interopCount;
    double absoluteSimTimeCompleted;
};

// Each line declares the record's X_FlowReflectDataType, which executeOp needs in order to match
// fields by name. A new record needs a line here and a matching definition.
FLOW_REFLECT_DECLARE(FlowGridPinsAdvectionDensityIn);
FLOW_REFLECT_DECLARE(FlowGridPinsAdvectionDensityOut);
FLOW_REFLECT_DECLARE(FlowGridPinsAdvectionVelocityIn);
FLOW_REFLECT_DECLARE(FlowGridPinsAdvectionVelocityOut);
FLOW_REFLECT_DECLARE(FlowGridPinsVorticityIn);
FLOW_REFLECT_DECLARE(FlowGridPinsPressureIn);
FLOW_REFLECT_DECLARE(FlowGridPinsVelocityOut);
FLOW_REFLECT_DECLARE(FlowGridPinsSummaryIn);
FLOW_REFLECT_DECLARE(FlowGridPinsSummaryOut);
FLOW_REFLECT_DECLARE(FlowGridPinsSummaryAllocateIn);
FLOW_REFLECT_DECLARE(FlowGridPinsAllocateOut);
FLOW_REFLECT_DECLARE(FlowGridPinsEmitterAllocateIn);
FLOW_REFLECT_DECLARE(FlowGridPinsEmitterIn);
FLOW_REFLECT_DECLARE(FlowGridPinsEmitterOut);
FLOW_REFLECT_DECLARE(FlowGridPinsNanoVdbExportIn);
FLOW_REFLECT_DECLARE(FlowGridPinsNanoVdbExportOut);
