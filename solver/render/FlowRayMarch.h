// The ray march's GPU records and the CPU functions that fill them, shared with the
// self-shadow and the isosurface pass; and the camera's corner rays.
#pragma once

#include "solver/render/FlowRenderParams.h"
#include "solver/sparse/FlowSparse.h"

#include <cstddef>

namespace FlowMath
{
// Corner rays of a camera: 00 top-left, 10 top-right, 01 bottom-left, 11 bottom-right.
struct FrustumRays
{
    FlowFloat4 rayOrigin00, rayOrigin10, rayOrigin01, rayOrigin11;
    FlowFloat4 rayDir00, rayDir10, rayDir01, rayDir11;
    float nearZ;
    FlowUint isReverseZ;
};

void computeFrustumRays(FrustumRays* rays, const FlowFloat4x4& viewInv, const FlowFloat4x4& projectionInv);
} // namespace FlowMath

struct FlowRayMarchShaderParams
{
    FlowSparseLevelParams levelParamsVelocity;
    FlowSparseLevelParams levelParamsDensity;
    float projection[16];
    float view[16];
    float projectionJitteredInv[16];
    float viewInv[16];
    FlowFloat4 rayDir00, rayDir10, rayDir01, rayDir11;
    FlowFloat4 rayOrigin00, rayOrigin10, rayOrigin01, rayOrigin11;
    float width, height, widthInv, heightInv;
    float depthWidth, depthHeight, depthWidthInv, depthHeightInv;
    FlowUint numLayers;
    float maxWorldDistance;
    FlowUint isReverseZ;
    float compositeColorScale;
};
static_assert(sizeof(FlowRayMarchShaderParams) == 752);
static_assert(offsetof(FlowRayMarchShaderParams, projection) == 320);
static_assert(offsetof(FlowRayMarchShaderParams, rayDir00) == 576);
static_assert(offsetof(FlowRayMarchShaderParams, width) == 704);
static_assert(offsetof(FlowRayMarchShaderParams, numLayers) == 736);

struct FlowRayMarchCloudLayerShaderParams
{
    float densityMultiplier;
    FlowUint enableCloudMode;
    float pad1, pad2;
    FlowFloat3 ambientColor;
    float ambientMultiplier;
    FlowFloat3 volumeBaseColor;
    float volumeColorMultiplier;
    FlowFloat3 sunDirection;
    float shadowStepMultiplier;
    FlowFloat3 attenuationMultiplier;
    int numShadowSteps;
};
static_assert(sizeof(FlowRayMarchCloudLayerShaderParams) == 80);

struct FlowRayMarchLayerShaderParams
{
    FlowFloat3 blockSizeWorld;
    float minBlockSizeWorld;
    FlowFloat3 blockSizeWorldInv;
    float maxBlockSizeWorld;
    FlowFloat3 cellSize;
    float stepSize;
    FlowFloat3 cellSizeInv;
    float stepSizeInv;
    FlowInt4 locationMin;
    FlowInt4 locationMax;
    FlowFloat3 worldMin;
    FlowUint enableBlockWireframe;
    FlowFloat3 worldMax;
    FlowUint enableRawMode;
    FlowFloat3 velocityCellSizeInv;
    float deltaTime;
    int layerAndLevel;
    float layerAndLevelColormapV;
    float alphaScale;
    float colorScale;
    float shadowFactor;
    FlowUint rawModeIsosurface;
    FlowUint rawModeNormalize;
    float pad3;
    float colormapXOffset;
    float colormapXScale;
    float pad4, pad5;
    FlowRayMarchCloudLayerShaderParams cloud;
};
static_assert(sizeof(FlowRayMarchLayerShaderParams) == 272);
static_assert(offsetof(FlowRayMarchLayerShaderParams, layerAndLevel) == 144);
static_assert(offsetof(FlowRayMarchLayerShaderParams, colormapXOffset) == 176);
static_assert(offsetof(FlowRayMarchLayerShaderParams, cloud) == 192);

// Smallest step length in cells: below it a ray would take unbounded samples per block.
inline constexpr float kFlowRayMarchMinStepSizeScale = 0.05f;
// Stands in for an infinite distance (the kernels use the same value).
inline constexpr float kFlowRayMarchFar = 1.0e30f;

void FlowRayMarchShaderParams_populate(FlowRayMarchShaderParams* dst, FlowUint velocityLevelIdx,
                                       FlowUint densityLevelIdx, const FlowSparseParams* sparseParams,
                                       const FlowFloat4x4* view, const FlowFloat4x4* projection,
                                       const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
                                       FlowUint depthWidth, FlowUint depthHeight, float compositeColorScale);

void FlowRayMarchLayerShaderParams_populate(FlowRayMarchLayerShaderParams* dst, FlowUint velocityLevelIdx,
                                            FlowUint densityLevelIdx, FlowUint layerParamIdx,
                                            const FlowSparseParams* sparseParams, const FlowRayMarchParams* params);

// The colour-map x offset and scale for the range [xMin, xMax]; an empty range becomes a steep
// but finite step at xMin.
void FlowRayMarchColormapRange(float xMin, float xMax, float* offset, float* scale);
