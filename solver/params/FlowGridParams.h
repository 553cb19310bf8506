// The grid parameter store: the hand-off point between the producer of per-step parameters (the
// simulation engine) and the grid that consumes them, plus a process-wide registry of stores by
// name. Reached through FlowGetGridParamsInterface().
//
// Per step the producer commits one FlowGridParamsDescSnapshot; a reader asks for the snapshots
// due at an absolute time (getParamsSnapshot), maps them as one FlowGridParamsDesc for the
// duration of a grid step and unmaps. A mapped desc stays valid until the next
// getParamsSnapshot, resetParams or destroyGridParams on the same store.
#pragma once

#include "solver/params/FlowGridLayerRecordSizes.h"
#include "solver/runtime/FlowReflect.h"

// One batch of instances of one record type.
struct FlowGridParamsTypeSnapshot
{
    FlowUint64 version;                  // producer's stamp; the store never reads it
    const FlowReflectDataType* dataType; // the instances' type
    void** instanceDatas;                // instanceCount pointers, one per instance record
    FlowUint64 instanceCount;
};

// The parameters of one step.
struct FlowGridParamsDescSnapshot
{
    FlowUint64 version;
    FlowGridParamsTypeSnapshot* typeSnapshots;
    FlowUint64 typeSnapshotCount;
    double absoluteSimTime; // simulation time at which the snapshot becomes due
    float deltaTime;
    FlowBool32 globalForceClear;
    void* userdata; // opaque producer bytes (copied by the store), or null
    FlowUint64 userdataSizeInBytes;
};

// What a reader maps: the snapshots of one delivery, in commit order.
struct FlowGridParamsDesc
{
    const FlowGridParamsDescSnapshot* snapshots;
    FlowUint64 snapshotCount;
};

struct FlowGridParams;         // one store
struct FlowGridParamsSnapshot; // the store's current delivery
struct FlowGridParamsNamed;    // one registry entry
struct FlowGridParamsLayer;    // a point-cloud override layer

struct FlowGridParamsInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowGridParams* (*createGridParams)();
    // Waits up to one second for readers; callers unmap every delivery before destroying.
    void (*destroyGridParams)(FlowGridParams* gridParams);
    // With both text arrays null only *pCount (10) is written.
    void (*enumerateParamTypes)(FlowGridParams* gridParams, const char** typenames, const char** displayTypenames,
                                const FlowReflectDataType** dataTypes, FlowUint64* pCount);
    // A fresh staging version per call that asks for one; the smallest version still deliverable.
    void (*getVersion)(FlowGridParams* gridParams, FlowUint64* pStagingVersion, FlowUint64* pMinActiveVersion);
    // Null commits an empty snapshot with a fresh version.
    void (*commitParams)(FlowGridParams* gridParams, const FlowGridParamsDescSnapshot* snapshot);
    // False when mappings did not end within one second; nothing is reset then.
    FlowBool32 (*resetParams)(FlowGridParams* gridParams);
    // The snapshots due at absoluteSimTime; a non-zero pullId equal to the previous one changes
    // nothing.
    FlowGridParamsSnapshot* (*getParamsSnapshot)(FlowGridParams* gridParams, double absoluteSimTime,
                                                 FlowUint64 pullId);
    // False while a reset or destroy holds the store.
    FlowBool32 (*mapParamsDesc)(FlowGridParams* gridParams, FlowGridParamsSnapshot* snapshot,
                                FlowGridParamsDesc* pParamsDesc);
    void (*unmapParamsDesc)(FlowGridParams* gridParams, FlowGridParamsSnapshot* snapshot);

    // Registry: the entry of that name (null counts as ""), with a store; reference counted.
    FlowGridParamsNamed* (*createGridParamsNamed)(const char* name);
    // Returns the remaining reference count; at 0 the store is destroyed (the entry stays).
    int (*destroyGridParamsNamed)(FlowGridParamsNamed* gridParamsNamed);
    FlowGridParams* (*mapGridParamsNamed)(FlowGridParamsNamed* gridParamsNamed);

    // Point-cloud override layer: copies of the records that point clouds name, overridden.
    FlowGridParamsLayer* (*createGridParamsLayerStandard)();
    void (*destroyGridParamsLayer)(FlowGridParamsLayer* layer);
    FlowGridParamsDescSnapshot (*applyGridParamsLayer)(FlowGridParamsLayer* layer,
                                                       const FlowGridParamsDescSnapshot* snapshot,
                                                       FlowUint64 stagingVersion, FlowUint64 minActiveVersion);
};

FLOW_REFLECT_DECLARE(FlowGridParamsInterface);

FlowGridParamsInterface* FlowGetGridParamsInterface();
