// The self-shadow's layer record and the function that fills it.
#pragma once

#include "solver/render/FlowRayMarch.h"

// Extends the ray march's layer record with light and stepping values, keeping that record whole
// at offset 0 so its layout holds for both passes.
struct FlowSelfShadowLayerShaderParams
{
    FlowRayMarchLayerShaderParams base;
    float minIntensity;
    FlowUint numSteps;
    FlowUint isPointLight;
    float stepOffset;
    FlowFloat3 lightDirection;
    FlowUint enabled;
    FlowFloat3 lightPosition;
    float pad3;
};
// The base takes 272 bytes and three 16-byte rows follow; pad3 completes the last.
static_assert(sizeof(FlowSelfShadowLayerShaderParams) == 320);

void FlowSelfShadowLayerShaderParams_populate(FlowSelfShadowLayerShaderParams* dst, FlowUint levelIdx,
                                              FlowUint otherLevelIdx, FlowUint layerParamIdx,
                                              const FlowSparseParams* sparseParams, const FlowShadowParams* params);
