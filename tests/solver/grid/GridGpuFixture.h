// A grid over the recording context on the software WebGPU device, with the backend's
// persistent-object calls counted, test operator lists and a parameter descriptor built in code.
#pragma once

#include "GridTestOps.h"
#include "tests/support/solver/flow_gpu_fixture.h"

#include <vector>

#include "solver/grid/GridFrame.h"

namespace gridtest
{
// Persistent backend objects made and released through the counted interface.
struct ObjectCounts
{
    int buffers = 0;
    int textures = 0;
    int samplers = 0;
    int pipelines = 0;
};
ObjectCounts& liveObjects();
// The backend interface with its create, acquire and destroy slots counted.
FlowContextInterface countingInterface(const FlowContextInterface* backend);

// One frame's parameters: layer records, optional readback records, one snapshot.
struct FrameDesc
{
    std::vector<FlowGridSimulateLayerParams> layers;
    std::vector<FlowGridReadbackParams> readbacks;
    int sphereEmitters = 0; // blank records of the sphere's size under "FlowGridEmitterSphereParams"
    float deltaTime = 1.f / 60.f;
    double time = 0.0;

    std::vector<void*> layerPointers;
    std::vector<void*> readbackPointers;
    std::vector<std::vector<unsigned char>> sphereRecords;
    std::vector<void*> spherePointers;
    std::vector<FlowGridParamsTypeSnapshot> types;
    FlowGridParamsDescSnapshot snapshot{};
    FlowGridParamsDesc desc{};

    const FlowGridParamsDesc* build();
};
// What a reader of a readback store sees: the last delivered snapshot, copied out.
struct Published
{
    bool mapped = false;
    FlowUint64 snapshotCount = 0u;
    FlowUint64 typeSnapshotCount = 0u;
    FlowUint64 instanceCounts[3] = {};
    bool firstIsReadbackData = false;
    FlowGridReadbackData data{};
    double absoluteSimTime = 0.0;
};
Published readPublished(const char* storeName);
} // namespace gridtest

class GridGpuTest : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        FlowGpuTest::SetUp();
        gridtest::reset();
        gridtest::liveObjects() = {};
        counted = gridtest::countingInterface(ci);
        lists = gridtest::makeLists();
    }

    FlowGrid* createGrid(FlowUint maxLocations = 64u)
    {
        FlowGridDesc desc{maxLocations, 16u};
        return FlowGetGridInterface()->createGrid(&counted, ctx, &lists.core, &lists.ext, &desc);
    }

    // One host frame, as the engine runs it: the backend frame advances, then the grid simulates.
    void simulate(FlowGrid* grid, gridtest::FrameDesc& frame, FlowUint globalForceClear = 0u)
    {
        FlowContextWgpu_beginFrame(ctx);
        FlowGetGridInterface()->simulate(ctx, grid, frame.build(), globalForceClear);
    }

    static FlowGridSimple::Grid* inner(FlowGrid* grid)
    {
        FlowGrid* innerGrid = nullptr;
        FlowGridOpt_getBackend(grid, &innerGrid, nullptr);
        return FlowGridSimple::cast(innerGrid);
    }

    static FlowGridSimulateLayerParams layer(float cellSize = 0.5f)
    {
        FlowGridSimulateLayerParams r = FlowGridSimulateLayerParams_default;
        r.densityCellSize = cellSize;
        return r;
    }

    FlowContextInterface counted{};
    gridtest::TestLists lists{};
};
