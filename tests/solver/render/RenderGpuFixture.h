// A sparse grid of one layer on the software device with a density field written by a test
// kernel, and the drawing operators created through their tables.
#pragma once

#include "tests/support/solver/DrawingTestKit.h"
#include "tests/support/solver/SparseGpuFixture.h"

#include <functional>
#include <vector>

#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"

class RenderGpuTest : public SparseGpuTest
{
protected:
    void SetUp() override
    {
        SparseGpuTest::SetUp();
        kit.init(wgpu, ctx);
    }

    void TearDown() override
    {
        for (auto& d : destroyers)
        {
            d();
        }
        destroyers.clear();
        kit.release();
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

    FlowTextureTransient* texture2D(FlowUint width, FlowUint height, const std::vector<float>& rgba)
    {
        return kit.texture2D(width, height, rgba);
    }
    std::vector<float> read2D(FlowTextureTransient* texture, FlowUint width, FlowUint height)
    {
        return kit.read2D(texture, width, height);
    }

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

    rendertest::DrawingKit kit;
    FlowOp* colormapOp = nullptr;
    float blockSize = 0.f;
    std::vector<FlowInt4> blockList;
    FlowBufferTransient* table = nullptr;
    FlowSparseParams layout{};
    std::vector<std::function<void()>> destroyers;
};
