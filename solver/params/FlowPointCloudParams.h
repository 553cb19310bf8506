// A point-cloud record: the simulate layers, render layers, point emitters and NanoVDB emitters
// it names by luid, and the values the point-cloud parameter layer pushes into them.
#pragma once

#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

struct FlowPointCloudParams
{
    FlowUint64 luid;
    const FlowUint64* childLuids;
    FlowUint64 childLuidsCount;
    FlowUint64 childLuidsVersion;
    FlowBool32 attributeCopyEnabled;
    FlowBool32 enabled;
    FlowBool32 autoCellSize;
    int levelCount;
    float cellSize;
    FlowBool32 enableLowPrecision;
    FlowBool32 updateWhilePaused;
    FlowBool32 fadeEnabled;
    float fadeRate;
    FlowBool32 enableSmallBlocks;
    float rayMarchAttenuation;
    float rayMarchColorScale;
    FlowBool32 enableStreaming; // the four streaming fields are copied as one block
    FlowBool32 streamOnce;
    FlowBool32 streamClearAtStart;
    FlowUint streamingBatchSize;
    FlowBool32 colorIsSrgb;
    FlowBool32 followVisibility;
    float widthScale;
    float coupleRate;
};

inline constexpr FlowPointCloudParams FlowPointCloudParams_default = {
    0u, nullptr, 0u, 0u, 1u, 1u, 1u, 1, 0.015625f, 1u, 1u, 0u, 1.f, 0u, 10.f, 10.f, 1u, 1u, 1u, 4194304u,
    1u, 1u, 1.f, 100000000.f};

FLOW_REFLECT_DECLARE(FlowPointCloudParams);

// A layer of overrides between committed snapshots and the grid (GridParamsLayer.cpp).
FlowGridParamsLayer* FlowGridParamsLayer_createStandard();
void FlowGridParamsLayer_destroy(FlowGridParamsLayer* layer);
FlowGridParamsDescSnapshot FlowGridParamsLayer_apply(FlowGridParamsLayer* layer,
                                                     const FlowGridParamsDescSnapshot* snapshot,
                                                     FlowUint64 stagingVersion, FlowUint64 minActiveVersion);
