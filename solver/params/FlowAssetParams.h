// Point-set, volume and NanoVDB asset records of the reflected vocabulary. No component of this
// system reads or writes their instances; they exist so that records naming them can be
// reflected and copied by name. Array fields carry their element count and version directly
// after the pointer, named after the field with the suffixes Count and Version.
#pragma once

#include "solver/runtime/FlowReflect.h"

inline constexpr FlowFloat4x4 FlowFloat4x4_identity = {
    {1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};

struct FlowPointsParams
{
    FlowUint64 luid;
    FlowBool32 isVisible;
    int layerOffset;
    int levelOffset;
    FlowFloat4x4 localToWorld;
    FlowFloat4x4 localToWorldVelocity;
    const FlowFloat3* points;
    FlowUint64 pointsCount;
    FlowUint64 pointsVersion;
    const FlowFloat3* colors;
    FlowUint64 colorsCount;
    FlowUint64 colorsVersion;
    const float* widths;
    FlowUint64 widthsCount;
    FlowUint64 widthsVersion;
    const FlowFloat3* extent;
    FlowUint64 extentCount;
    FlowUint64 extentVersion;
};

struct FlowVolumeParams
{
    FlowUint64 luid;
    FlowBool32 isVisible;
    int layerOffset;
    int levelOffset;
    FlowFloat4x4 localToWorld;
    FlowFloat4x4 localToWorldVelocity;
    FlowUint64 nanoVdbRedLuid;
    FlowUint64 nanoVdbGreenLuid;
    FlowUint64 nanoVdbBlueLuid;
    FlowUint64 nanoVdbAlphaLuid;
    FlowUint64 nanoVdbRgbaLuid;
    FlowUint64 nanoVdbRgba8Luid;
};

struct FlowNanoVdbAssetParams
{
    FlowUint64 luid;
    const FlowUint* nanoVdbs;
    FlowUint64 nanoVdbsCount;
    FlowUint64 nanoVdbsVersion;
    FlowUint64 nanoVdbFirstElement;
    FlowUint64 nanoVdbPendingVersion;
};

// Defaults: all zero, both matrices identity.
inline constexpr FlowPointsParams FlowPointsParams_default = {
    0u, 0u, 0, 0, FlowFloat4x4_identity, FlowFloat4x4_identity, nullptr, 0u, 0u, nullptr, 0u, 0u,
    nullptr, 0u, 0u, nullptr, 0u, 0u};

inline constexpr FlowVolumeParams FlowVolumeParams_default = {
    0u, 0u, 0, 0, FlowFloat4x4_identity, FlowFloat4x4_identity, 0u, 0u, 0u, 0u, 0u, 0u};

inline constexpr FlowNanoVdbAssetParams FlowNanoVdbAssetParams_default = {0u, nullptr, 0u, 0u, 0u, 0u};

FLOW_REFLECT_DECLARE(FlowPointsParams);
FLOW_REFLECT_DECLARE(FlowVolumeParams);
FLOW_REFLECT_DECLARE(FlowNanoVdbAssetParams);
