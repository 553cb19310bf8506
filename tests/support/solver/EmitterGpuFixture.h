// A sparse grid of 2 x 2 x 2 blocks of 8^3 voxels (voxel size 1, world [-8, 8)^3) on the
// software device, an rgba32float field over it, the box and sphere emit operators run through
// their tables, and the field read back per voxel.
#pragma once

#include "tests/support/solver/EmitterCpuReference.h"
#include "tests/support/solver/SparseGpuFixture.h"

#include <functional>
#include <vector>

#include "solver/emitters/FlowEmitterPins.h"

// Runs the box and sphere emit operators against a small GPU field and hands the result back as
// voxels indexed by world position. SetUp creates the sparse grid and a first frame; newFrame
// replaces table, field and value together, and the emit helpers and readCells work on whatever
// value currently holds, so a read-back shows the emits made since the last newFrame. Operators
// are created on first use, kept in ops and destroyed in TearDown while the context still exists.
// mismatches then compares the cells with a CPU expectation.
class EmitterGpuTest : public SparseGpuTest
{
protected:
    // Three bits per axis give 1 << 3 = 8 cells per block side, so two blocks per axis make the 16
    // voxels of kSide.
    static constexpr FlowUint3 kBits = {3u, 3u, 3u};
    static constexpr int kSide = 16; // voxels per axis, from -8

    void SetUp() override
    {
        SparseGpuTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the state has to
        // be checked here before the context is used.
        if (HasFatalFailure())
        {
            return;
        }
        // The limit of 64 locations leaves room beyond the eight blocks of the default frame.
        createSparse(64u);
        newFrame();
    }

    void TearDown() override
    {
        // Operators go first: their destroy call takes ctx, which the base TearDown destroys.
        for (auto& [table, op] : ops)
        {
            // Only the context pins are filled in, and the same box pin struct is passed through
            // the generic type to each table, whichever operator it belongs to.
            FlowEmitterBoxPinsIn in{};
            in.contextInterface = &recorder;
            in.context = ctx;
            FlowEmitterBoxPinsOut out{};
            table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                           reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        }
        // The emitter settings live on the context, so these calls also have to precede the base
        // TearDown.
        FlowContextWgpu_setEmitterBoxShapes(ctx, 0u, nullptr);
        FlowContextWgpu_setEmitterNoiseMaskParams(ctx, nullptr);
        FlowContextWgpu_setEmitterVelocityShapeParams(ctx, nullptr);
        FlowContextWgpu_setEmitterNoiseMaskSlots(ctx, nullptr, 0u);
        SparseGpuTest::TearDown();
    }

    // A new frame over the eight blocks (or the given ones), with a fresh zero field.
    void newFrame(std::vector<FlowInt4> locations = {})
    {
        // An empty list selects block coordinates -1 and 0 on each axis: block -1 covers voxels -8
        // to -1 and block 0 covers 0 to 7.
        if (locations.empty())
        {
            for (int z = -1; z <= 0; z++)
                for (int y = -1; y <= 0; y++)
                    for (int x = -1; x <= 0; x++)
                        locations.push_back({x, y, z, 0});
        }
        // A block 8 world units wide with 8 cells per axis gives voxel size 1. This has to run
        // before params() is read below, because the frame's update settles the level's
        // dimensions.
        table = frame(sparse, {layer(0, 8.f)}, locations, kBits);
        FlowTextureDesc desc{};
        // createField also adds the texture to textures, so the fields of earlier frames stay
        // alive until TearDown.
        field = createField(params(sparse).levels[0], &desc);
        value = valueTexture(field);
    }

    // Wraps a texture as the value pin the operators take. It reads the member table and the
    // grid's current parameters, so call it after frame() has set them for this frame.
    FlowSparseTexture valueTexture(FlowTexture* texture)
    {
        FlowSparseTexture v{};
        v.textureTransient = wgpu->registerTextureAsTransient(ctx, texture);
        v.sparseBuffer = table;
        v.sparseParams = params(sparse);
        v.levelIdx = 0u;
        v.format = eFlowFormat_rgba32float;
        return v;
    }

    // Returns the one operator kept for an interface, creating it on the first request. Tables are
    // matched by pointer, and the parameter hides the member table, which is a GPU buffer.
    FlowOp* opFor(FlowOpInterface* table)
    {
        for (auto& [t, op] : ops)
        {
            if (t == table)
            {
                return op;
            }
        }
        FlowEmitterBoxPinsIn in{};
        in.contextInterface = &recorder;
        in.context = ctx;
        FlowEmitterBoxPinsOut out{};
        FlowOp* op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        ops.push_back({table, op});
        return op;
    }

    // Fills in the context pins and runs the operator; the caller sets the other inputs first.
    // PinsIn and PinsOut must be the operator's own pin structs, since the casts to the generic
    // types remove any type check.
    template <class PinsIn, class PinsOut>
    void execute(FlowOpInterface* table, PinsIn& in)
    {
        in.contextInterface = &recorder;
        in.context = ctx;
        PinsOut out{};
        table->execute(opFor(table), reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                       reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        EXPECT_EQ(out.value.textureTransient, in.value.textureTransient) << "the output pin is the input value";
    }

    // Emits the boxes into the field on one pass (density, or velocity before / after pressure).
    void emitBoxes(const std::vector<FlowEmitterBoxParams>& boxes, bool velocity, bool postPressure = false,
                   float deltaTime = 1.f)
    {
        // The pins take an array of pointers, so list and the records in boxes must both stay
        // alive and unmoved until execute returns.
        std::vector<const FlowEmitterBoxParams*> list;
        for (const auto& b : boxes)
        {
            list.push_back(&b);
        }
        // Only the pair chosen by velocity is set below; the other list keeps its null pointer and
        // zero count.
        FlowEmitterBoxPinsIn in{};
        in.deltaTime = deltaTime;
        (velocity ? in.velocityParams : in.densityParams) = list.data();
        (velocity ? in.velocityParamCount : in.densityParamCount) = list.size();
        in.value = value;
        in.isPostPressure = postPressure ? 1u : 0u;
        execute<FlowEmitterBoxPinsIn, FlowEmitterBoxPinsOut>(FlowOp_EmitterBox_getOpInterface(), in);
    }

    // Works as emitBoxes does, with the time step fixed at 1 and an additional velocity texture
    // pin, which stays empty when velocityPin is null.
    void emitSpheres(const std::vector<FlowEmitterSphereParams>& spheres, bool velocity, bool postPressure = false,
                     const FlowSparseTexture* velocityPin = nullptr)
    {
        std::vector<const FlowEmitterSphereParams*> list;
        for (const auto& s : spheres)
        {
            list.push_back(&s);
        }
        FlowEmitterSpherePinsIn in{};
        in.deltaTime = 1.f;
        (velocity ? in.velocityParams : in.densityParams) = list.data();
        (velocity ? in.velocityParamCount : in.densityParamCount) = list.size();
        in.value = value;
        in.velocity = velocityPin != nullptr ? *velocityPin : FlowSparseTexture{};
        in.isPostPressure = postPressure ? 1u : 0u;
        execute<FlowEmitterSpherePinsIn, FlowEmitterSpherePinsOut>(FlowOp_EmitterSphere_getOpInterface(), in);
    }

    // The field per voxel, indexed by world voxel (x, y, z) in [-8, 8).
    struct Cells
    {
        std::vector<FlowFloat4> values = std::vector<FlowFloat4>(kSide * kSide * kSide);
        // x runs fastest: (-8, -8, -8) is index 0 and (7, 7, 7) is 15 + 16 * (15 + 16 * 15) =
        // 4095. There is no range check.
        FlowFloat4& at(int x, int y, int z) { return values[(x + 8) + kSide * ((y + 8) + kSide * (z + 8))]; }
    };

    // Reads the whole texture once, then uses each block's allocation to find where its cells are
    // stored. Voxels of blocks absent from the location list stay zero.
    Cells readCells()
    {
        const FlowSparseParams sp = params(sparse);
        const FlowSparseLevelParams& level = sp.levels[0];
        const Volume v = readTexture(value.textureTransient, level.dim);
        FlowArray<FlowUint> allocations;
        FlowSparse_accessAllocations(sparse, &allocations);
        Cells cells;
        // Locations and allocations are parallel arrays: entry i of both describes the same block.
        for (FlowUint64 i = 0; i < sp.locationCount; i++)
        {
            const FlowInt4 loc = sp.locations[i];
            for (int z = 0; z < 8; z++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        const FlowUint3 texel = texelOf(allocations[i], level, {x, y, z});
                        const float* t = v.at(texel.x, texel.y, texel.z);
                        // Cell 3 of block -1 lands on world voxel -8 + 3 = -5. Block coordinates
                        // other than -1 and 0 would index outside Cells.
                        cells.at(loc.x * 8 + x, loc.y * 8 + y, loc.z * 8 + z) = {t[0], t[1], t[2], t[3]};
                    }
        }
        return cells;
    }

    // Every texel of a one-channel float texture, x fastest.
    std::vector<float> readScalar(FlowTextureTransient* tex, FlowUint3 dim)
    {
        // WebGPU requires the row pitch of a texture copy to be a multiple of 256 bytes: 100
        // texels take 400 bytes and are padded to 512.
        const FlowUint rowPitch = (dim.x * 4u + 255u) & ~255u;
        FlowBufferDesc desc{0u, 0u, 0u, FlowUint64(rowPitch) * dim.y * dim.z};
        FlowBuffer* rb = wgpu->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyTextureToBufferParams copy{};
        copy.bufferRowPitch = rowPitch;
        // The depth pitch is given in rows per slice, not in bytes.
        copy.bufferDepthPitch = dim.y;
        copy.textureExtent = dim;
        copy.src = tex;
        copy.dst = wgpu->registerBufferAsTransient(ctx, rb);
        copy.debugLabel = "read back scalar texture";
        wgpu->addPassCopyTextureToBuffer(ctx, &copy);
        std::vector<float> out(std::size_t(dim.x) * dim.y * dim.z);
        const auto* mapped = static_cast<const unsigned char*>(wgpu->mapBuffer(ctx, rb));
        EXPECT_TRUE(mapped != nullptr);
        if (mapped != nullptr)
        {
            // Rows are copied one at a time to drop the padding, so out is tightly packed.
            for (FlowUint z = 0; z < dim.z; z++)
                for (FlowUint y = 0; y < dim.y; y++)
                    std::memcpy(&out[dim.x * (y + dim.y * std::size_t(z))],
                                mapped + FlowUint64(rowPitch) * (y + dim.y * FlowUint64(z)), dim.x * 4u);
            wgpu->unmapBuffer(ctx, rb);
        }
        wgpu->destroyBuffer(ctx, rb);
        return out;
    }

    // Calls f(x, y, z, centre) for every voxel.
    static void forEachVoxel(const std::function<void(int, int, int, FlowFloat3)>& f)
    {
        for (int z = -8; z < 8; z++)
            for (int y = -8; y < 8; y++)
                for (int x = -8; x < 8; x++)
                    f(x, y, z, {x + 0.5f, y + 0.5f, z + 0.5f});
    }

    // Voxels whose channel differs from want() by more than tol (the first few reported).
    int mismatches(Cells& cells, int channel, const std::function<float(int, int, int, FlowFloat3)>& want,
                   float tol = 1e-4f)
    {
        int bad = 0;
        forEachVoxel([&](int x, int y, int z, FlowFloat3 p) {
            const FlowFloat4 g = cells.at(x, y, z);
            // Channels 0 to 3 address x, y, z and w as consecutive floats.
            const float got = (&g.x)[channel];
            const float w = want(x, y, z, p);
            // The increment sits behind the tolerance test, so bad counts every voxel over the
            // tolerance while only the first four add a failure message.
            if (std::fabs(got - w) > tol && bad++ < 4)
            {
                ADD_FAILURE() << "voxel (" << x << ", " << y << ", " << z << "): got " << got << ", want " << w;
            }
        });
        return bad;
    }

    // table, field and value belong to the current frame and are replaced together by newFrame;
    // field is owned through textures.
    FlowBufferTransient* table = nullptr;
    FlowTexture* field = nullptr;
    FlowSparseTexture value{};
    std::vector<std::pair<FlowOpInterface*, FlowOp*>> ops;
};

// A density record emitting temperature 1 at rate 1 and nothing else.
inline FlowEmitterBoxParams temperatureBox(FlowFloat3 halfSize, float target = 1.f)
{
    FlowEmitterBoxParams b = FlowEmitterBoxParams_default;
    b.halfSize = halfSize;
    b.temperature = target;
    // By the twoSweeps reference, rate 1 over a time step of 1 gives a = 0.5 at full coverage, so
    // a target of 1 takes a zero voxel to 0.5 and then 0.75.
    b.coupleRateTemperature = 1.f;
    b.coupleRateFuel = 0.f;
    return b;
}

// The sphere counterpart of temperatureBox, with the target fixed at 1 and the fuel rate at 0.
inline FlowEmitterSphereParams temperatureSphere(FlowFloat3 centre, float radius)
{
    FlowEmitterSphereParams s = FlowEmitterSphereParams_default;
    s.position = centre;
    s.radius = radius;
    s.temperature = 1.f;
    s.coupleRateTemperature = 1.f;
    s.coupleRateFuel = 0.f;
    return s;
}
