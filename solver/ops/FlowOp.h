// The operator contract: every GPU step the grid runs is an operator, one static, immutable
// table (FlowOpInterface) carrying its type name, the reflection records of its pins and four
// entry points. The host hands the grid two lists of operator getters (FlowOpList for the core
// operators and the sparse-grid interface, FlowExtOpList for emitters and drawing operators);
// the grid copies each table by name and accepts it only under its expected type name.
//
// Writing an operator Op (type name "FlowOp", pins FlowOpPinsIn / FlowOpPinsOut, reflected):
//
//   struct Op { FlowContextInterface contextInterface; ... };      // private state
//   Op* Op_create(const FlowOpPinsIn* in, FlowOpPinsOut* out);     // copy the interface, build
//   void Op_destroy(Op* op, const FlowOpPinsIn* in, FlowOpPinsOut* out);
//   void Op_execute(Op* op, const FlowOpPinsIn* in, FlowOpPinsOut* out);
//   FLOW_OP_IMPLEMENT(Op)
//
// FLOW_OP_IMPLEMENT defines the four generic wrappers FlowOp_Op_createGeneric ... and the static
// table with its getter FlowOp_Op_getOpInterface(). FLOW_OP_IMPLEMENT_AS(Op, "FlowName") gives
// the table another type name (test operators that stand in for real ones). Every pins-in record begins with
// contextInterface (const FlowContextInterface*) and context (FlowContext*); a parameter list in
// pins is (pointer to an array of record pointers, FlowUint64 count), one record per layer.
#pragma once

#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowReflect.h"
#include "solver/sparse/FlowSparse.h"

struct FlowOp;                // an operator instance, opaque to all but the operator
struct FlowOpGenericPinsIn;   // read by each operator as its own pins-in record
struct FlowOpGenericPinsOut;  // read by each operator as its own pins-out record
struct FlowOpExecuteGroup;    // no caller passes one
struct FlowOpGraph;

// The static execute-group descriptor of an operator: 16 zero bytes.
struct FlowOpExecuteGroupDesc
{
    FlowUint64 reserved0;
    FlowUint64 reserved1;
};

struct FlowOpInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    const char* opTypename;
    const FlowOpGraph* opGraph; // always null
    const FlowReflectDataType* pinsIn;
    const FlowReflectDataType* pinsOut;
    const FlowOpExecuteGroupDesc* executeGroupDescs; // not reflected
    FlowUint64 executeGroupDescCount;                // not reflected

    FlowOp* (*create)(const FlowOpInterface* opInterface, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out);
    void (*destroy)(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out);
    void (*execute)(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out);
    void (*executeGroup)(FlowOp* op, FlowOpExecuteGroup* group, const FlowOpGenericPinsIn* in,
                         FlowOpGenericPinsOut* out);
};

FLOW_REFLECT_DECLARE(FlowOpInterface);

typedef FlowOpInterface* (*FlowOpGetter_t)();

struct FlowOpList
{
    const FlowReflectDataType* interfaceReflectDataType;

    void* (*getOpGraphInterface)();
    void* (*getOpRuntimeInterface)();
    FlowSparseInterface* (*getSparseInterface)();
    FlowOpGetter_t pSparseNanoVdbExport;
    FlowOpGetter_t pAdvectionSimple;
    FlowOpGetter_t pAdvectionCombustionDensity;
    FlowOpGetter_t pAdvectionCombustionVelocity;
    FlowOpGetter_t pPressure;
    FlowOpGetter_t pVorticity;
    FlowOpGetter_t pSummary;
    FlowOpGetter_t pSummaryAllocate;
};

// pEmitterMesh and pEmitterMeshAllocate keep their places but are not reflected.
struct FlowExtOpList
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowOpGetter_t pEmitterSphere;
    FlowOpGetter_t pEmitterSphereAllocate;
    FlowOpGetter_t pEmitterBox;
    FlowOpGetter_t pEmitterBoxAllocate;
    FlowOpGetter_t pEmitterPoint;
    FlowOpGetter_t pEmitterPointAllocate;
    FlowOpGetter_t pEmitterMesh;
    FlowOpGetter_t pEmitterMeshAllocate;
    FlowOpGetter_t pEmitterTexture;
    FlowOpGetter_t pEmitterTextureAllocate;
    FlowOpGetter_t pEmitterNanoVdb;
    FlowOpGetter_t pEmitterNanoVdbAllocate;
    FlowOpGetter_t pEllipsoidRaster;
    FlowOpGetter_t pEllipsoidRasterAllocate;
    FlowOpGetter_t pShadow;
    FlowOpGetter_t pDebugVolume;
    FlowOpGetter_t pRayMarch;
    FlowOpGetter_t pRayMarchUpdateColormap;
    FlowOpGetter_t pRayMarchIsosurface;
    FlowOpGetter_t pRayMarchCopyTexture;
};

FLOW_REFLECT_DECLARE(FlowOpList);
FLOW_REFLECT_DECLARE(FlowExtOpList);

// One process-wide list each; every call writes the same getters and returns the same address.
// A slot whose operator is not part of this build holds null; the grid treats it as absent.
FlowOpList* FlowGetOpList();
FlowExtOpList* FlowGetExtOpList(); // filled in solver/grid, which reaches the emitters and drawing

// The system has no operator graph, no operator runtime and no device interfaces: all null.
void* FlowGetOpGraphInterface();
void* FlowGetOpRuntimeInterface();
void* FlowGetDeviceInterface(FlowUint api);
void* FlowGetDeviceInterface_vulkan();
void* FlowGetDeviceInterface_cpu();

// Stub operators (no reflected pins; their outputs stay as the caller initialised them).
FlowOpInterface* FlowOp_EllipsoidRaster_getOpInterface();
FlowOpInterface* FlowOp_EllipsoidRasterAllocate_getOpInterface();
FlowOpInterface* FlowOp_SparseNanoVdbExport_getOpInterface();

// ---- implementing an operator (see the top of this file) ----

#define FLOW_OP_IMPLEMENT(Op) FLOW_OP_IMPLEMENT_AS(Op, "Flow" #Op)

#define FLOW_OP_IMPLEMENT_AS(Op, typeName)                                                                     \
    FlowOp* FlowOp_##Op##_createGeneric(const FlowOpInterface*, const FlowOpGenericPinsIn* in,                 \
                                        FlowOpGenericPinsOut* out)                                             \
    {                                                                                                          \
        return reinterpret_cast<FlowOp*>(                                                                      \
            Op##_create(reinterpret_cast<const Flow##Op##PinsIn*>(in), reinterpret_cast<Flow##Op##PinsOut*>(out))); \
    }                                                                                                          \
    void FlowOp_##Op##_destroyGeneric(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)    \
    {                                                                                                          \
        Op##_destroy(reinterpret_cast<Op*>(op), reinterpret_cast<const Flow##Op##PinsIn*>(in),                 \
                     reinterpret_cast<Flow##Op##PinsOut*>(out));                                               \
    }                                                                                                          \
    void FlowOp_##Op##_executeGeneric(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)    \
    {                                                                                                          \
        Op##_execute(reinterpret_cast<Op*>(op), reinterpret_cast<const Flow##Op##PinsIn*>(in),                 \
                     reinterpret_cast<Flow##Op##PinsOut*>(out));                                               \
    }                                                                                                          \
    void FlowOp_##Op##_executeGroupGeneric(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in,    \
                                           FlowOpGenericPinsOut* out)                                          \
    {                                                                                                          \
        FlowOp_##Op##_executeGeneric(op, in, out);                                                             \
    }                                                                                                          \
    namespace                                                                                                  \
    {                                                                                                          \
    const FlowOpExecuteGroupDesc Op##_executeGroupDesc{};                                                      \
    FlowOpInterface Op##_opInterface = {&FlowOpInterface_FlowReflectDataType,                                  \
                                        (typeName),                                                            \
                                        nullptr,                                                               \
                                        &Flow##Op##PinsIn_FlowReflectDataType,                                 \
                                        &Flow##Op##PinsOut_FlowReflectDataType,                                \
                                        &Op##_executeGroupDesc,                                                \
                                        1u,                                                                    \
                                        FlowOp_##Op##_createGeneric,                                           \
                                        FlowOp_##Op##_destroyGeneric,                                          \
                                        FlowOp_##Op##_executeGeneric,                                          \
                                        FlowOp_##Op##_executeGroupGeneric};                                    \
    }                                                                                                          \
    FlowOpInterface* FlowOp_##Op##_getOpInterface() { return &Op##_opInterface; }
