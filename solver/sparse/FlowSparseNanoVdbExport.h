// Reflected parameter and result records of the NanoVDB export operator (a stub in this system;
// the grid still fills and publishes these records).
#pragma once

#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowReflect.h"
#include "solver/runtime/FlowTypes.h"

// Carries the settings of a NanoVDB export and its results in two forms, CPU word arrays and
// interop handles. Both result records list the same eight channels in the same order and stamp
// them with a frame number and simulation time. The records are plain aggregates whose defaults
// are filled by position.
struct FlowSparseNanoVdbExportParams
{
    FlowBool32 enabled;
    FlowBool32 statisticsEnabled;
    FlowBool32 readbackEnabled;
    FlowBool32 interopEnabled;
    FlowBool32 temperatureEnabled;
    FlowBool32 fuelEnabled;
    FlowBool32 burnEnabled;
    FlowBool32 smokeEnabled;
    FlowBool32 velocityEnabled;
    FlowBool32 divergenceEnabled;
    FlowBool32 rgbaEnabled;
    // Sits between two channel flags without a result of its own, so rgb is the ninth flag from
    // temperatureEnabled but the eighth result channel.
    FlowBool32 enableLowPrecisionRgba;
    FlowBool32 rgbEnabled;
};

// Only statistics and smoke start at 1, with enabled itself at 0. Reordering the same-typed fields
// would still compile but move these ones to other flags.
inline constexpr FlowSparseNanoVdbExportParams FlowSparseNanoVdbExportParams_default = {
    0u, 1u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u};

struct FlowSparseNanoVdbExportReadback
{
    FlowUint64 globalFrameCompleted;
    double absoluteSimTimeCompleted;
    // Raw pointers: copying the record shares the arrays, and destroying it frees nothing.
    FlowUint* temperatureNanoVdbReadback;
    FlowUint64 temperatureNanoVdbReadbackCount;
    FlowUint* fuelNanoVdbReadback;
    FlowUint64 fuelNanoVdbReadbackCount;
    FlowUint* burnNanoVdbReadback;
    FlowUint64 burnNanoVdbReadbackCount;
    FlowUint* smokeNanoVdbReadback;
    FlowUint64 smokeNanoVdbReadbackCount;
    FlowUint* velocityNanoVdbReadback;
    FlowUint64 velocityNanoVdbReadbackCount;
    FlowUint* divergenceNanoVdbReadback;
    FlowUint64 divergenceNanoVdbReadbackCount;
    FlowUint* rgbaNanoVdbReadback;
    FlowUint64 rgbaNanoVdbReadbackCount;
    FlowUint* rgbNanoVdbReadback;
    FlowUint64 rgbNanoVdbReadbackCount;
};

// The frame starts at ~0, not 0, so frame 0 stays distinct; being the largest value, it also
// passes any "completed >= frame" test.
inline constexpr FlowSparseNanoVdbExportReadback FlowSparseNanoVdbExportReadback_default = {
    ~FlowUint64(0u), 0.0, nullptr, 0u, nullptr, 0u, nullptr, 0u, nullptr, 0u,
    nullptr, 0u, nullptr, 0u, nullptr, 0u, nullptr, 0u};

struct FlowSparseNanoVdbExportInterop
{
    FlowUint64 globalFrameCompleted;
    double absoluteSimTimeCompleted;
    FlowInteropHandle temperatureInteropHandle;
    FlowInteropHandle fuelInteropHandle;
    FlowInteropHandle burnInteropHandle;
    FlowInteropHandle smokeInteropHandle;
    FlowInteropHandle velocityInteropHandle;
    FlowInteropHandle divergenceInteropHandle;
    FlowInteropHandle rgbaInteropHandle;
    FlowInteropHandle rgbInteropHandle;
};

inline constexpr FlowSparseNanoVdbExportInterop FlowSparseNanoVdbExportInterop_default = {
    ~FlowUint64(0u), 0.0, {}, {}, {}, {}, {}, {}, {}, {}};

FLOW_REFLECT_DECLARE(FlowSparseNanoVdbExportParams);
FLOW_REFLECT_DECLARE(FlowSparseNanoVdbExportReadback);
FLOW_REFLECT_DECLARE(FlowSparseNanoVdbExportInterop);
