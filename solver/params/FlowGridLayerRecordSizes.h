// Element sizes of the layer and emitter records that the parameter store knows by name, and
// the checks their owners put next to their definitions.
//
// The store recognises a batch by element size and type name and reads only the int fields
// `layer`, `level` and `levelCount` through the batch's reflection record. A record whose size
// drifts from the constant here is no longer recognised, and the store then silently stops
// expanding multi-level simulate layers; the grid therefore includes this header below each
// record definition and asserts it:
//
//     FLOW_GRID_ASSERT_RECORD_SIZE(FlowGridSimulateLayerParams);
//     FLOW_GRID_ASSERT_LAYER_FIELDS(FlowGridSimulateLayerParams);
//     FLOW_GRID_ASSERT_LEVEL_COUNT_FIELD(FlowGridSimulateLayerParams);
#pragma once

#include "solver/runtime/FlowTypes.h"

#include <type_traits>

inline constexpr FlowUint64 FlowGridSimulateLayerParams_elementSize = 400u;
inline constexpr FlowUint64 FlowGridOffscreenLayerParams_elementSize = 248u;
inline constexpr FlowUint64 FlowGridRenderLayerParams_elementSize = 168u;
inline constexpr FlowUint64 FlowGridIsosurfaceLayerParams_elementSize = 216u;
inline constexpr FlowUint64 FlowGridEmitterSphereParams_elementSize = 272u;
inline constexpr FlowUint64 FlowGridEmitterBoxParams_elementSize = 288u;
inline constexpr FlowUint64 FlowGridEmitterPointParams_elementSize = 696u;
inline constexpr FlowUint64 FlowGridEmitterMeshParams_elementSize = 728u;
inline constexpr FlowUint64 FlowGridEmitterTextureParams_elementSize = 616u;
inline constexpr FlowUint64 FlowGridEmitterNanoVdbParams_elementSize = 896u;

// The record's size is the one the store matches on.
#define FLOW_GRID_ASSERT_RECORD_SIZE(Type)                                                                         \
    static_assert(sizeof(Type) == Type##_elementSize,                                                             \
                  #Type " changed size: update " #Type "_elementSize and the store's expectations together")

// The fields the store reads through reflection are plain ints.
#define FLOW_GRID_ASSERT_LAYER_FIELDS(Type)                                                                        \
    static_assert(std::is_same_v<decltype(Type::layer), int> && std::is_same_v<decltype(Type::level), int>,       \
                  #Type ": the store reads `layer` and `level` as int")

#define FLOW_GRID_ASSERT_LEVEL_COUNT_FIELD(Type)                                                                   \
    static_assert(std::is_same_v<decltype(Type::levelCount), int>, #Type ": the store reads `levelCount` as int")
