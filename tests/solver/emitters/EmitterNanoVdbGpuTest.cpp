// The NanoVDB allocate and emit operators on the software device, against hand-built grids: the
// sampled values at voxel centres are compared with what the grid stores there.
#include "EmitterGpuFixture.h"
#include "NanoVdbTestGrid.h"

#include "solver/emitters/FlowEmitterNanoVdbPins.h"

#include <cstdarg>
#include <string>

namespace {

std::vector<std::string> gLogLines;

void captureLog(FlowLogLevel, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    gLogLines.emplace_back(line);
}

FlowLogPrint_t captureLogPrint(FlowContext*)
{
    return captureLog;
}

} // namespace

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
        recorder.getLogPrint = captureLogPrint;
        gLogLines.clear();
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
        textures.push_back(weightTexture);
        weight = value;
        weight.textureTransient = wgpu->registerTextureAsTransient(ctx, weightTexture);
        weight.format = eFlowFormat_r32float;
    }

    // A density record emitting the grid as smoke at a rate that replaces the value in one call.
    static FlowEmitterNanoVdbParams smokeRecord(const NanoVdbTestGrid& g, float smokeScale = 1.f)
    {
        FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
        r.luid = 7u;
        r.nanoVdbSmokes = g.words.data();
        r.nanoVdbSmokesCount = g.words.size();
        r.nanoVdbSmokesVersion = 1u;
        r.smokeScale = smokeScale;
        setNanoVdbCoupleRates(&r, 1.0e6f, false);
        return r;
    }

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

    // Allocation, then one density (or velocity) pass with the allocation's feedback.
    void emit(const std::vector<FlowEmitterNanoVdbParams>& records, bool velocity = false)
    {
        const FlowEmitterNanoVdbAllocatePinsOut a = allocate(records);
        FlowEmitterNanoVdbPinsIn in{};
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
    }

    // Voxel weights per world voxel in [-8, 8).
    std::vector<float> readWeights()
    {
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[0];
        const FlowUint3 dim = level.dim;
        const FlowUint rowPitch = (dim.x * 4u + 255u) & ~255u;
        FlowBufferDesc desc{0u, 0u, 0u, FlowUint64(rowPitch) * dim.y * dim.z};
        FlowBuffer* rb = wgpu->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyTextureToBufferParams copy{};
        copy.bufferRowPitch = rowPitch;
        copy.bufferDepthPitch = dim.y;
        copy.textureExtent = dim;
        copy.src = weight.textureTransient;
        copy.dst = wgpu->registerBufferAsTransient(ctx, rb);
        copy.debugLabel = "read back weights";
        wgpu->addPassCopyTextureToBuffer(ctx, &copy);
        const auto* mapped = static_cast<const unsigned char*>(wgpu->mapBuffer(ctx, rb));
        std::vector<float> out(kSide * kSide * kSide, -1.f);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        for (FlowUint64 i = 0; mapped != nullptr && i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = 0; z < 8; z++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        const FlowUint3 t = texelOf(allocations[i], level, {x, y, z});
                        float w;
                        std::memcpy(&w, mapped + std::size_t(rowPitch) * (t.y + dim.y * std::size_t(t.z)) + 4u * t.x,
                                    4u);
                        out[(loc.x * 8 + x + 8) + kSide * ((loc.y * 8 + y + 8) + kSide * (loc.z * 8 + z + 8))] = w;
                    }
        }
        if (mapped != nullptr)
        {
            wgpu->unmapBuffer(ctx, rb);
        }
        wgpu->destroyBuffer(ctx, rb);
        return out;
    }

    // A new frame with zero fields; transients are per frame, so the weights are registered anew.
    void nextFrame()
    {
        newFrame();
        weight = value;
        weight.textureTransient = wgpu->registerTextureAsTransient(ctx, weightTexture);
        weight.format = eFlowFormat_r32float;
    }

    static float weightAt(const std::vector<float>& w, int x, int y, int z)
    {
        return w[(x + 8) + kSide * ((y + 8) + kSide * (z + 8))];
    }

    FlowTexture* weightTexture = nullptr;
    FlowSparseTexture weight{};
    std::vector<const FlowEmitterNanoVdbParams*> list;
};

// Grid index = world - 0.5: the box is [0.5, 8.5]^3, so the voxels at x, y or z = 0 sit on its
// face; every other positive voxel is strictly inside and samples leaf slot (x, y, z).
TEST_F(EmitterNanoVdbGpuTest, OneLeafFloatGridAllocatesItsLeafAndEmitsScaledSmokeInsideTheBox)
{
    NanoVdbTestGridDesc d;
    d.translation[0] = d.translation[1] = d.translation[2] = 0.5f;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    const FlowEmitterNanoVdbParams r = smokeRecord(g, 3.f);

    const FlowEmitterNanoVdbAllocatePinsOut a = allocate({r});
    ASSERT_EQ(a.locationCount, 8u) << "the leaf's world box [0.5, 8.5] touches blocks 0 and 1 per axis";
    for (FlowUint64 i = 0; i < a.locationCount; i++)
    {
        EXPECT_TRUE(a.locations[i].x >= 0 && a.locations[i].x <= 1 && a.locations[i].w == 0);
    }
    ASSERT_NE(a.feedback, nullptr);
    EXPECT_EQ(a.feedback->instanceCount, 1u);
    EXPECT_EQ(a.feedback->anyNonStreaming, 1u);

    emit({r});
    Cells cells = readCells();
    const std::vector<float> w = readWeights();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  const bool inside = x > 0 && y > 0 && z > 0;
                  return inside ? 3.f * d.value(x, y, z) : 0.f;
              }, 0.f), 0);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0)
            << "channels without a grid keep their values";
    }
    EXPECT_EQ(weightAt(w, 3, 4, 5), 1.f);
    EXPECT_EQ(weightAt(w, 7, 7, 7), 1.f);
    EXPECT_EQ(weightAt(w, 0, 4, 5), 0.f) << "a voxel on the box face keeps its weight";
    EXPECT_EQ(weightAt(w, -1, -1, -1), 0.f);
    EXPECT_TRUE(gLogLines.empty());
}

// A root box wider than the tile's upper node on the negative side: those voxels lie in no
// root tile and sample the background.
TEST_F(EmitterNanoVdbGpuTest, OutsideEveryRootTileTheSampleIsTheBackground)
{
    NanoVdbTestGridDesc d;
    d.background = 0.25f;
    d.rootBoxFromLeaf = false;
    for (int a = 0; a < 3; a++)
    {
        d.rootMin[a] = -8;
        d.rootMax[a] = 7;
    }
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    emit({smokeRecord(g, 2.f)});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  return (x >= 0 && y >= 0 && z >= 0) ? 2.f * d.value(x, y, z) : 2.f * 0.25f;
              }, 0.f), 0);
}

TEST_F(EmitterNanoVdbGpuTest, QuantisedAndColourGridsSampleWithinTheirQuantisation)
{
    NanoVdbTestGridDesc fp;
    fp.type = nvdb_layout::kTypeFp16;
    fp.value = [](int i, int j, int k) { return 0.1f * float(i) + 0.37f * float(j) - 0.05f * float(k * k); };
    const NanoVdbTestGrid g16 = buildNanoVdbTestGrid(fp);
    emit({smokeRecord(g16)});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
                  return (x >= 0 && y >= 0 && z >= 0) ? fp.value(x, y, z) : 0.f;
              }, 0.5f * g16.quantum + 1e-6f), 0);

    nextFrame();
    NanoVdbTestGridDesc rgba;
    rgba.type = nvdb_layout::kTypeRgba8;
    rgba.colour = [](int i, int j, int k) {
        return FlowUint(10 * i) | (FlowUint(20 * j) << 8) | (FlowUint(30 * k) << 16) | (FlowUint(255 - i) << 24);
    };
    const NanoVdbTestGrid g8 = buildNanoVdbTestGrid(rgba);
    FlowEmitterNanoVdbParams r = FlowEmitterNanoVdbParams_default;
    r.luid = 8u;
    r.nanoVdbRgba8s = g8.words.data();
    r.nanoVdbRgba8sCount = g8.words.size();
    r.nanoVdbRgba8sVersion = 1u;
    setNanoVdbCoupleRates(&r, 1.0e6f, false);
    emit({r});
    cells = readCells();
    const int shifts[4] = {0, 8, 16, 24};
    for (int c = 0; c < 4; c++)
    {
        EXPECT_EQ(mismatches(cells, c, [&](int x, int y, int z, FlowFloat3) {
                      return (x >= 0 && y >= 0 && z >= 0) ? float((rgba.colour(x, y, z) >> shifts[c]) & 0xFFu) / 255.f
                                                          : 0.f;
                  }, 1e-6f), 0) << "channel " << c;
    }
}

TEST_F(EmitterNanoVdbGpuTest, HalfGridSamplesZeroButStillWritesItsVoxels)
{
    NanoVdbTestGridDesc d;
    d.type = nvdb_layout::kTypeHalf;
    const NanoVdbTestGrid g = buildNanoVdbTestGrid(d);
    FlowEmitterNanoVdbParams r = smokeRecord(g);
    r.smoke = 5.f; // the record's target is replaced by the grid's (zero) sample
    emit({r});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0);
    EXPECT_EQ(weightAt(readWeights(), 2, 2, 2), 1.f);
}

TEST_F(EmitterNanoVdbGpuTest, CorruptGridsEmitNothingAndLogOneLineEach)
{
    NanoVdbTestGridDesc d;
    NanoVdbTestGrid tiles = buildNanoVdbTestGrid(d);
    tiles.put<FlowUint>(tiles.root + nvdb_layout::kRootTableSize, 0x40000000u);
    NanoVdbTestGrid child = buildNanoVdbTestGrid(d);
    const nvdb_layout::NodeLayout l = nvdb_layout::nodeLayout(nvdb_layout::kTypeFloat);
    child.put<int64_t>(child.root + l.rootHeaderSize + nvdb_layout::kTileChild, int64_t(1) << 40);
    NanoVdbTestGrid size = buildNanoVdbTestGrid(d);
    size.put<uint64_t>(nvdb_layout::kGridSize, uint64_t(size.words.size()) * 4u + 4u);

    FlowEmitterNanoVdbParams a = smokeRecord(tiles);
    FlowEmitterNanoVdbParams b = smokeRecord(child);
    b.luid = 11u;
    FlowEmitterNanoVdbParams c = smokeRecord(size);
    c.luid = 12u;
    emit({a, b, c});
    emit({a, b, c});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int, int, int, FlowFloat3) { return 0.f; }, 0.f), 0);
    EXPECT_EQ(gLogLines.size(), 3u);
    for (const std::string& line : gLogLines)
    {
        EXPECT_NE(line.find("EmitterNanoVDB: grid 5 of emitter"), std::string::npos) << line;
    }
}
