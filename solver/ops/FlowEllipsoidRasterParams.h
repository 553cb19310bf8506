// Parameters of the ellipsoid raster of particles into the isosurface grid. Its operators are
// stubs in this system: the record is carried and copied, never read.
#pragma once

#include "solver/runtime/FlowReflect.h"

struct FlowEllipsoidRasterParams
{
    float scale;
    float density;
    FlowBool32 sdfMode;
    const FlowFloat4* positions;
    FlowUint64 positionCount;
    const FlowFloat3* positionFloat3s;
    FlowUint64 positionFloat3Count;
    const FlowFloat4* anisotropyE1s;
    FlowUint64 anisotropyE1Count;
    const FlowFloat4* anisotropyE2s;
    FlowUint64 anisotropyE2Count;
    const FlowFloat4* anisotropyE3s;
    FlowUint64 anisotropyE3Count;
    FlowUint smoothIterations;
    float allocationScale;
    float allocationOffset;
};

inline constexpr FlowEllipsoidRasterParams FlowEllipsoidRasterParams_default = {
    1.f, 1.f, 1u, nullptr, 0u, nullptr, 0u, nullptr, 0u, nullptr, 0u, nullptr, 0u, 3u, 1.f, 0.f};

FLOW_REFLECT_DECLARE(FlowEllipsoidRasterParams);
