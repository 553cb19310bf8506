// The NanoVDB allocate and emit operators run on the emitter fixture's 2 x 2 x 2 blocks, with a
// voxel-weight texture, records emitting a grid as smoke, and the log lines of the operators.
#pragma once

#include "tests/support/solver/EmitterGpuFixture.h"
#include "tests/support/solver/NanoVdbTestGrid.h"

#include "solver/emitters/FlowEmitterNanoVdbPins.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nanovdb_gpu_test {

// Runs the NanoVDB allocate and emit operators over the emitter fixture's grid and keeps the text
// they log. The lines are held in a global because the log callback receives no pointer to the
// test; SetUp clears them for each test. emit() first calls allocate(), which refills the shared
// record list and supplies the feedback that the emit pass takes. The weight texture lasts for the
// whole test, but its pin has to be rebuilt by nextFrame() whenever the frame changes.
inline std::vector<std::string> gLogLines;

// Formats the line as printf would and drops the level. Text beyond 511 characters is cut off, as
// vsnprintf keeps the last byte for the terminator.
inline void captureLog(FlowLogLevel, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    gLogLines.emplace_back(line);
}

// Has the signature of the interface's getLogPrint slot and returns the same callback for any
// context.
inline FlowLogPrint_t captureLogPrint(FlowContext*)
{
    return captureLog;
}

// Streaming versions handed to the emitter: its own, the finished one, the point emitter's and
// the NanoVDB one.
struct Versions
{
    FlowUint64 streaming, finished, points, nanoVdb;
};

} // namespace nanovdb_gpu_test

// Adds a one-channel weight texture beside the emitter fixture's field. Tests that move on a frame
// should call nextFrame() rather than newFrame(), which knows nothing of the weight pin.
class EmitterNanoVdbGpuTest : public EmitterGpuTest
{
protected:
    void SetUp() override
    {
        EmitterGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        // The operators receive the recorder as their context interface, so changing its slot
        // catches what they log through it and leaves the shared wgpu table as it was.
        recorder.getLogPrint = nanovdb_gpu_test::captureLogPrint;
        nanovdb_gpu_test::gLogLines.clear();
        // The texture has the dimensions of the field's level, so texelOf() maps cells to texels
        // in both.
        const FlowSparseLevelParams& level = params(sparse).levels[0];
        FlowTextureDesc desc{};
        desc.textureType = eFlowTextureType_3d;
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc.format = eFlowFormat_r32float;
        desc.width = level.dim.x;
        desc.height = level.dim.y;
        desc.depth = level.dim.z;
        desc.mipLevels = 1u;
        weightTexture = wgpu->createTexture(ctx, &desc);
        // Listing it in textures leaves its destruction to the base TearDown.
        textures.push_back(weightTexture);
        // The copy takes over the table, sparse parameters and level index; only the texture and
        // the format differ.
        weight = value;
        weight.textureTransient = wgpu->registerTextureAsTransient(ctx, weightTexture);
        weight.format = eFlowFormat_r32float;
    }

    // The record points into g.words, so the grid must outlive its use. Each record made here has
    // luid 7; set another one where a test needs distinct grids.
    static FlowEmitterNanoVdbParams smokeRecord(const NanoVdbTestGrid& g, float smokeScale = 1.f)
    {
        return nanoVdbSmokeRecord(g.words, 7u, smokeScale);
    }

    // Leaves pointers to the caller's records in list, which emit() reads again after this
    // returns, so the records must stay in place until then.
    FlowEmitterNanoVdbAllocatePinsOut allocate(const std::vector<FlowEmitterNanoVdbParams>& records)
    {
        list.clear();
        for (const auto& r : records)
        {
            list.push_back(&r);
        }
        FlowEmitterNanoVdbAllocatePinsIn in{};
        in.contextInterface = &recorder;
        in.context = ctx;
        in.sparseSimParams.sparseParams = params(sparse);
        in.params = list.data();
        in.paramCount = list.size();
        FlowEmitterNanoVdbAllocatePinsOut out{};
        FlowOpInterface* t = FlowOp_EmitterNanoVdbAllocate_getOpInterface();
        t->execute(opFor(t), reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return out;
    }

    // Allocation, then one density (or velocity) pass with the allocation's feedback and these
    // streaming versions; returns the emitter's output pins.
    FlowEmitterNanoVdbPinsOut emit(const std::vector<FlowEmitterNanoVdbParams>& records, bool velocity = false,
                                   nanovdb_gpu_test::Versions versions = {0u, 0u, 0u, 0u})
    {
        // This has to come first: it fills list, used for the pins below, and returns the feedback
        // buffer.
        const FlowEmitterNanoVdbAllocatePinsOut a = allocate(records);
        FlowEmitterNanoVdbPinsIn in{};
        in.streamingVersion = versions.streaming;
        in.streamingFinishedVersion = versions.finished;
        in.streamingPointsVersion = versions.points;
        in.streamingNanoVdbVersion = versions.nanoVdb;
        in.contextInterface = &recorder;
        in.context = ctx;
        in.deltaTime = 1.f;
        (velocity ? in.velocityParams : in.densityParams) = list.data();
        (velocity ? in.velocityParamCount : in.densityParamCount) = list.size();
        in.value = value;
        in.voxelWeight = weight;
        in.feedback = a.feedback;
        FlowEmitterNanoVdbPinsOut out{};
        FlowOpInterface* t = FlowOp_EmitterNanoVdb_getOpInterface();
        t->execute(opFor(t), reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        EXPECT_EQ(out.value.textureTransient, in.value.textureTransient);
        return out;
    }

    // Voxel weights per world voxel in [-8, 8).
    std::vector<float> readWeights()
    {
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[0];
        const std::vector<float> texels = readScalar(weight.textureTransient, level.dim);
        // Voxels without an allocated block keep -1, which tells them apart from a stored weight
        // of 0.
        std::vector<float> out(kSide * kSide * kSide, -1.f);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = 0; z < 8; z++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        const FlowUint3 t = texelOf(allocations[i], level, {x, y, z});
                        // The index matches Cells::at and weightAt: block -1, cell 3 gives -8 + 3
                        // + 8 = 3 along x.
                        out[(loc.x * 8 + x + 8) + kSide * ((loc.y * 8 + y + 8) + kSide * (loc.z * 8 + z + 8))] =
                            texels[t.x + level.dim.x * (t.y + level.dim.y * std::size_t(t.z))];
                    }
        }
        return out;
    }

    // A new frame with zero fields; transients are per frame, so the weights are registered anew.
    void nextFrame()
    {
        newFrame();
        // newFrame has just replaced value, so it is copied again to pick up the new table and
        // parameters; the weight texture behind the pin is still the one from SetUp.
        weight = value;
        weight.textureTransient = wgpu->registerTextureAsTransient(ctx, weightTexture);
        weight.format = eFlowFormat_r32float;
    }

    static float weightAt(const std::vector<float>& w, int x, int y, int z)
    {
        // Coordinates are world voxels from -8 to 7 and are not checked.
        return w[(x + 8) + kSide * ((y + 8) + kSide * (z + 8))];
    }

    FlowTexture* weightTexture = nullptr;
    FlowSparseTexture weight{};
    // Holds pointers into the records of the last allocate() call, not copies, so it is valid only
    // as long as those records are.
    std::vector<const FlowEmitterNanoVdbParams*> list;
};

