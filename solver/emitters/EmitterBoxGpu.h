// GPU records of the box kernel, byte for byte its WGSL structs (internal to solver/emitters).
#pragma once

#include "solver/sparse/FlowSparse.h"

#include <cstddef>

namespace FlowEmitters
{
// Two plain records pass the box emitter's inputs to its kernel: one holds values shared by a
// call, the other one instance's transforms, targets and shape. Both are copied as raw bytes, so
// member order and padding are part of the contract with the WGSL side.
struct EmitterBoxCS_Params
{
    FlowUint blockIdxOffset;
    FlowUint pad1;
    FlowUint instanceCount;
    float deltaTime; // half the call's time step
    FlowSparseLevelParams table;
};
static_assert(sizeof(EmitterBoxCS_Params) == 176);

struct EmitterBoxCS_InstanceParams
{
    FlowFloat4 targetValue;
    FlowFloat4 coupleRate;
    // Three floats plus the int after them fill 16 bytes, which puts the first matrix at offset
    // 48.
    FlowFloat3 vidxToWorld;
    int layerAndLevel;
    FlowFloat4x4 worldToLocal;    // column-major
    FlowFloat4x4 localToWorldOld; // column-major
    FlowFloat3 halfSize;
    FlowUint enabled;
    FlowFloat3 position;
    FlowUint clippingPlaneCountCount;
    float physicsVelocityScale;
    float physicsDeltaTimeInv;
    FlowUint multisample;
    FlowUint clippingPlaneCount;
    FlowUint clippingPlanesOffset;
    FlowUint clippingPlaneCountsOffset;
    float shapeMode;
    float pad2;
};
// 48 bytes, two 64-byte matrices, two 16-byte rows and eight 4-byte scalars make 240.
static_assert(sizeof(EmitterBoxCS_InstanceParams) == 240);
static_assert(offsetof(EmitterBoxCS_InstanceParams, worldToLocal) == 48);
static_assert(offsetof(EmitterBoxCS_InstanceParams, halfSize) == 176);
static_assert(offsetof(EmitterBoxCS_InstanceParams, physicsVelocityScale) == 208);
static_assert(offsetof(EmitterBoxCS_InstanceParams, shapeMode) == 232);
} // namespace FlowEmitters
