// A sparse grid of one layer on the software device with a density field written by a test
// kernel, the drawing operators created through their tables, 2D texture helpers and PNG output.
#pragma once

#include "tests/solver/sparse/SparseGpuFixture.h"

#include <functional>
#include <string>
#include <vector>

#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"

namespace rendertest
{
// A soft ball: per voxel centre p, f = clamp(1 - |p - centre| / radius, 0, 1) and the texel is
// (temperature + f * temperatureSlope, 0, burn, f * smoke).
struct Ball
{
    FlowFloat3 centre{8.f, 8.f, 8.f};
    float radius = 6.f;
    float temperature = 0.3f;
    float temperatureSlope = 0.6f;
    float burn = 1.f;
    float smoke = 1.f;
};

FlowFloat4 ballValue(const Ball& b, FlowFloat3 p);

// Straight-alpha RGBA bytes of an RGBA float image into "<name>.png" in the test's folder.
void writePng(const std::string& name, const std::vector<float>& rgba, FlowUint width, FlowUint height);

// Row-vector camera matrices: a view that only translates (the camera looks down -z) and a
// perspective projection with depth 0 at the near plane, or 1 there when reverse.
FlowFloat4x4 translationView(FlowFloat3 eye);
FlowFloat4x4 perspective(float fovY, float aspect, float nearZ, float farZ, bool reverse);
} // namespace rendertest

class RenderGpuTest : public SparseGpuTest
{
protected:
    void TearDown() override
    {
        for (auto& d : destroyers)
        {
            d();
        }
        destroyers.clear();
        SparseGpuTest::TearDown();
    }

    // One layer of cubic blocks of `blockSize` world units and 8^3 cells over `blocks`.
    void makeGrid(const std::vector<FlowInt4>& blocks, float blockSize);

    // A field texture of level `level` holding the ball, aprons included.
    FlowTextureTransient* fillBall(const rendertest::Ball& ball, FlowUint level);

    FlowSparseTexture sparseTexture(FlowTextureTransient* texture, FlowUint level) const
    {
        return {texture, table, layout, level, eFlowFormat_rgba32float};
    }

    // A 2D rgba32float texture holding `rgba` (width * height * 4 floats).
    FlowTextureTransient* texture2D(FlowUint width, FlowUint height, const std::vector<float>& rgba);
    std::vector<float> read2D(FlowTextureTransient* texture, FlowUint width, FlowUint height);

    // Trilinear reads of a level's field at world points, through the sparse table.
    std::vector<FlowFloat4> sampleAt(FlowTextureTransient* texture, FlowUint level, const std::vector<FlowFloat3>& points);

    // An operator made from its table, destroyed at tear-down.
    template <class PinsIn, class PinsOut>
    FlowOp* createOp(FlowOpInterface* table)
    {
        PinsIn in{};
        in.contextInterface = wgpu;
        in.context = ctx;
        PinsOut out{};
        FlowOp* op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        destroyers.push_back([this, table, op] {
            PinsIn din{};
            din.contextInterface = wgpu;
            din.context = ctx;
            PinsOut dout{};
            table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&din),
                           reinterpret_cast<FlowOpGenericPinsOut*>(&dout));
        });
        return op;
    }

    template <class PinsIn, class PinsOut>
    static void run(FlowOpInterface* table, FlowOp* op, const PinsIn& in, PinsOut& out)
    {
        table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    }

    // The colour map of the given layer records.
    FlowTextureTransient* colormap(const std::vector<const FlowRayMarchColormapParams*>& params);

    // An upload buffer holding `bytes`, bindable as constants or read-only storage.
    FlowBufferTransient* uploadConstants(const void* bytes, std::size_t size);

    FlowOp* colormapOp = nullptr;
    FlowSampler* sampler = nullptr;
    float blockSize = 0.f;
    std::vector<FlowInt4> blockList;
    FlowBufferTransient* table = nullptr;
    FlowSparseParams layout{};
    std::vector<std::function<void()>> destroyers;
    FlowComputePipeline* ballPipeline = nullptr;
    FlowComputePipeline* samplePipeline = nullptr;
    std::string ballSource;
    std::string sampleSource;
};
