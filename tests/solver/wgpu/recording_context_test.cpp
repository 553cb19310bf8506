// The recording context over the WebGPU context: replayed frames give the same results as
// direct calls, transients share backend memory only when their uses do not overlap, and
// exports, imports, acquires and the delayed destruction behave across flushes.
#include "tests/support/solver/flow_gpu_fixture.h"

#include <atomic>

#include "solver/runtime/FlowContextOpt.h"
#include "solver/runtime/FlowContextOptInternal.h"
#include "tests/support/output_capture.h"

namespace
{

namespace Opt = FlowContextOptDefault;

// One workgroup of 64 invocations covers all kCount elements, which is why pass() can dispatch
// 1x1x1. An input of 5 gives 11.
const char* kScaleKernel = R"(// ScaleCS doubles and adds one
@group(0) @binding(0) var<storage, read> inData: array<u32>;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = inData[gid.x] * 2u + 1u;
}
)";

// The three pad words bring the uniform to 16 bytes, the size of the four-word arrays the tests
// upload for it.
const char* kAddKernel = R"(// AddCS adds two arrays and a constant
struct Params { bias: u32, pad0: u32, pad1: u32, pad2: u32 };
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> a: array<u32>;
@group(0) @binding(2) var<storage, read> b: array<u32>;
@group(0) @binding(3) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = a[gid.x] + b[gid.x] + params.bias;
}
)";

// Invocation 13 writes texel (5, 1): 13 % 8 and 13 / 8. LoadTexCS uses the same mapping, so each
// value returns to the index it came from.
const char* kStoreTexKernel = R"(// StoreTexCS writes an 8x8 texture
@group(0) @binding(0) var<storage, read> inData: array<u32>;
@group(0) @binding(1) var outTex: texture_storage_2d<r32uint, write>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  textureStore(outTex, vec2<i32>(i32(gid.x % 8u), i32(gid.x / 8u)), vec4<u32>(inData[gid.x], 0u, 0u, 0u));
}
)";

const char* kLoadTexKernel = R"(// LoadTexCS reads the texture back times ten
@group(0) @binding(0) var inTex: texture_2d<u32>;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = textureLoad(inTex, vec2<i32>(i32(gid.x % 8u), i32(gid.x / 8u)), 0).x * 10u;
}
)";

// A vector assigned to a u32 is a type error, so the module fails to compile. The text of the
// first line turns up as the shader's name in the error message that the test looks for.
const char* kBrokenRecordedKernel = R"(// BrokenRecordedCS does not compile
@compute @workgroup_size(1)
fn main() {
  let x: u32 = vec3<f32>(1.0);
}
)";

// This is tied to the kernels' workgroup size and to the 8x8 texture; changing it alone would
// leave elements unwritten or index past the texture.
constexpr FlowUint kCount = 64u;

// A buffer of this description can be written by one pass, read by the next and copied out. Tests
// count backend buffers by this exact description, so outputs that must stay out of the count use
// different usage flags.
FlowBufferDesc storageDesc()
{
    return FlowBufferDesc{eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer |
                              eFlowBufferUsage_bufferCopySrc,
                          0u, 4u, kCount * 4u};
}

// Puts a recording context on top of the base fixture's ci and ctx. Work given to rci and rctx is
// only recorded; oi->flush replays it on the backend, so results, errors and backend memory are
// checked after a flush.
class FlowOptTest : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because create() needs its ci and ctx.
        FlowGpuTest::SetUp();
        oi = FlowGetContextOptInterface();
        opt = oi->create(ci, ctx);
        ASSERT_TRUE(opt);
        oi->getContext(opt, &rci, &rctx);
    }

    void TearDown() override
    {
        // Pipelines and buffers go back through the recording context that made them, so this has
        // to happen before it is destroyed. The base teardown comes last because the recording
        // context works on top of ctx.
        for (FlowComputePipeline* p : pipelines)
        {
            rci->destroyComputePipeline(rctx, p);
        }
        for (FlowBuffer* b : buffers)
        {
            rci->destroyBuffer(rctx, b);
        }
        oi->destroy(opt);
        FlowGpuTest::TearDown();
    }

    // Opens the internal state, so that tests can count backend buffers, textures and samplers
    // that the public interface does not show.
    Opt::ContextOpt* state() { return Opt::cast(opt); }

    // One simulation step as the engine drives it: replay, then close the backend frame.
    void frame()
    {
        // The flush moves on the recording context's own frame count and beginFrame that of the
        // backend. Tests that must stay within one backend frame call oi->flush alone.
        oi->flush(opt);
        FlowContextWgpu_beginFrame(ctx);
    }

    FlowComputePipeline* pipeline(const FlowContextInterface* iface, FlowContext* context, const char* wgsl)
    {
        FlowComputePipelineDesc desc = wgslDesc(wgsl);
        FlowComputePipeline* p = iface->createComputePipeline(context, &desc);
        // Only recorded pipelines are destroyed in TearDown. A pipeline made directly on ci must
        // be destroyed by the test itself.
        if (iface == rci)
        {
            pipelines.push_back(p);
        }
        return p;
    }

    // Creates an upload buffer, fills it and returns a transient for the current frame. The buffer
    // itself goes into `owned`, which must be the list that is destroyed through the same
    // interface: `buffers` for rci, ownedBuffers for ci.
    static FlowBufferTransient* upload(const FlowContextInterface* iface, FlowContext* context, FlowUint usage,
                                       const void* bytes, std::size_t size, std::vector<FlowBuffer*>& owned)
    {
        FlowBufferDesc desc{usage, 0u, 4u, size};
        FlowBuffer* b = iface->createBuffer(context, eFlowMemoryType_upload, &desc);
        void* p = iface->mapBuffer(context, b);
        EXPECT_TRUE(p != nullptr);
        // EXPECT does not stop the test, so a failed map is recorded and the copy skipped.
        if (p != nullptr)
        {
            std::memcpy(p, bytes, size);
        }
        iface->unmapBuffer(context, b);
        owned.push_back(b);
        return iface->registerBufferAsTransient(context, b);
    }

    // Read-back through the recording context: the copy must be replayed before the map.
    std::vector<FlowUint> optRead(FlowBufferTransient* src, std::size_t count)
    {
        FlowBufferDesc desc{0u, 0u, 0u, count * 4u};
        FlowBuffer* rb = rci->createBuffer(rctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyBufferParams copy{0u, 0u, count * 4u, src, rci->registerBufferAsTransient(rctx, rb), "read"};
        rci->addPassCopyBuffer(rctx, &copy);
        // This flush replays everything recorded so far, not just the copy, and ends the frame.
        // Transients obtained before a call to optRead must be fetched or registered again
        // afterwards.
        oi->flush(opt);
        std::vector<FlowUint> out(count);
        const void* p = rci->mapBuffer(rctx, rb);
        EXPECT_TRUE(p != nullptr);
        if (p != nullptr)
        {
            std::memcpy(out.data(), p, count * 4u);
        }
        rci->unmapBuffer(rctx, rb);
        rci->destroyBuffer(rctx, rb);
        return out;
    }

    // Each pair holds a descriptor type and its resource, and the position in the list becomes the
    // binding number, so the order must follow the kernel's @binding numbers. In the numeric calls
    // below, 1 goes with a uniform, 2 with a read-only storage buffer, 4 with a sampled texture, 6
    // with a writable storage buffer and 8 with a storage texture.
    static void pass(const FlowContextInterface* iface, FlowContext* context, FlowComputePipeline* p,
                     std::initializer_list<std::pair<FlowUint, FlowDescriptorResource>> bindings, const char* label)
    {
        std::vector<FlowDescriptorWrite> writes;
        std::vector<FlowDescriptorResource> resources;
        FlowUint binding = 0u;
        for (const auto& b : bindings)
        {
            writes.push_back(write(b.first, binding++));
            resources.push_back(b.second);
        }
        // The params and both vectors are gone when this returns, while the replay comes later, so
        // a recorded pass must not point back at them.
        FlowPassComputeParams params{p, {1u, 1u, 1u}, FlowUint(writes.size()), writes.data(), resources.data(), label};
        iface->addPassCompute(context, &params);
    }

    static FlowDescriptorResource buf(FlowBufferTransient* t) { return {t, nullptr, nullptr}; }

    // A transient written by ScaleCS from `in`, with an acquire of it enqueued.
    FlowBufferAcquire* scaledAndAcquired(const std::vector<FlowUint>& in)
    {
        // `in` must hold at least kCount values, because the upload copies kCount * 4 bytes from
        // it.
        FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
        FlowBufferDesc d = storageDesc();
        FlowBufferTransient* input =
            upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
        FlowBufferTransient* t = rci->getBufferTransient(rctx, &d);
        pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(t)}}, "ScaleCS");
        return rci->enqueueAcquireBuffer(rctx, t);
    }
    static FlowDescriptorResource tex(FlowTextureTransient* t) { return {nullptr, t, nullptr}; }

    // Counts the backend buffers that hold real memory and match the description in all four
    // fields. Tests use it to see whether transients shared memory and whether idle memory was
    // freed.
    FlowUint backendBuffersLike(const FlowBufferDesc& desc)
    {
        FlowUint count = 0u;
        for (Opt::BufferBackend* b : state()->bufferBackends)
        {
            bool same = b->desc.usageFlags == desc.usageFlags && b->desc.format == desc.format &&
                        b->desc.structureStride == desc.structureStride && b->desc.sizeInBytes == desc.sizeInBytes;
            // An entry in the table may have no buffer, and such an entry does not count as
            // memory.
            count += b->buffer != nullptr && same ? 1u : 0u;
        }
        return count;
    }

    FlowContextOptInterface* oi = nullptr;
    FlowContextOpt* opt = nullptr;
    // This interface and its context come from `opt` and are usable only until TearDown destroys
    // it.
    FlowContextInterface* rci = nullptr;
    FlowContext* rctx = nullptr;
    std::vector<FlowComputePipeline*> pipelines;
    // Tests take buffers.back() as the latest upload when they register it again in a new frame,
    // so pushing another buffer after the upload changes what they read.
    std::vector<FlowBuffer*> buffers;
};

std::vector<FlowUint> inputValues()
{
    std::vector<FlowUint> in(kCount);
    for (FlowUint i = 0u; i < kCount; i++)
    {
        // The product wraps at 32 bits and the shift keeps its top 12, so values stay within 0 to
        // 4095: 0, 2531, 966 and so on. They are scattered enough to expose mixed-up indices and
        // too small to overflow in the kernels.
        in[i] = (i * 2654435761u) >> 20;
    }
    return in;
}

// The own frame count goes from 2 to 3 through the flush alone; the beginFrame in between does not
// move it.
TEST_F(FlowOptTest, CountersAndTableStartAsSpecified)
{
    EXPECT_EQ(rci->getCurrentFrame(rctx), 2u);
    EXPECT_EQ(rci->getLastFrameCompleted(rctx), 1u);
    FlowContextWgpu_beginFrame(ctx);
    EXPECT_EQ(rci->getCurrentGlobalFrame(rctx), 1u);
    EXPECT_EQ(rci->getLogPrint(rctx), ci->getLogPrint(ctx));
    EXPECT_EQ(rci->isFeatureSupported(rctx, 1u), 1u);
    FlowContextInterface* raw = nullptr;
    FlowContext* rawContext = nullptr;
    FlowContextOpt_getRawBackend(opt, &raw, &rawContext);
    EXPECT_EQ(rawContext, ctx);
    // The raw interface must be the backend's, so its pass function is the same pointer as in ci
    // and not the recording one.
    EXPECT_EQ(raw->addPassCompute, ci->addPassCompute);
    oi->flush(opt);
    EXPECT_EQ(rci->getCurrentFrame(rctx), 3u);
}

// Without a backend executeTasks the recording context runs tasks on its own thread pool.
TEST_F(FlowOptTest, TasksRunOnAThreadPoolWhenTheBackendHasNone)
{
    // The table is copied so that clearing one entry leaves the fixture's ci intact. The copy
    // outlives `other`, which is destroyed at the end of the test.
    FlowContextInterface noTasks = *ci;
    noTasks.executeTasks = nullptr;
    FlowContextOpt* other = oi->create(&noTasks, ctx);
    FlowContextInterface* otherIface = nullptr;
    FlowContext* otherContext = nullptr;
    oi->getContext(other, &otherIface, &otherContext);
    // Tasks may run on several threads, so the counters are atomic. One counter per task shows
    // that each ran exactly once, where a total could hide a skipped task behind a repeated one.
    std::vector<std::atomic<int>> hits(100);
    otherIface->executeTasks(
        otherContext, 100u, 4u,
        [](FlowUint task, FlowUint, void*, void* user) {
            (*static_cast<std::vector<std::atomic<int>>*>(user))[task]++;
        },
        &hits);
    for (const auto& h : hits)
    {
        ASSERT_EQ(h.load(), 1);
    }
    EXPECT_NE(Opt::cast(other)->threadPool, nullptr);
    // A plain int will do only as long as the backend runs these tasks one after another; with
    // several threads it would have to be atomic as above.
    int count = 0;
    rci->executeTasks(
        rctx, 3u, 1u, [](FlowUint, FlowUint, void*, void* user) { ++*static_cast<int*>(user); }, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(state()->threadPool, nullptr); // the WebGPU backend runs the tasks itself
    oi->destroy(other);
}

// The same kernel with the same inputs, once through the WebGPU context and once recorded.
TEST_F(FlowOptTest, RecordedKernelMatchesTheDirectOne)
{
    std::vector<FlowUint> in = inputValues();
    FlowUint params[4] = {5u, 0u, 0u, 0u};
    FlowBufferDesc d = storageDesc();

    FlowComputePipeline* direct = pipeline(ci, ctx, kAddKernel);
    ASSERT_TRUE(direct);
    FlowBufferTransient* dOut = ci->getBufferTransient(ctx, &d);
    // The same transient is bound as both `a` and `b`, so the kernel computes 2 * in + 5. The
    // recorded run does the same, which also covers one resource bound twice in a pass.
    FlowBufferTransient* dIn = upload(ci, ctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, ownedBuffers);
    pass(ci, ctx, direct,
         {{eFlowDescriptorType_constantBuffer,
           buf(upload(ci, ctx, eFlowBufferUsage_constantBuffer, params, 16u, ownedBuffers))},
          {eFlowDescriptorType_structuredBuffer, buf(dIn)},
          {eFlowDescriptorType_structuredBuffer, buf(dIn)},
          {eFlowDescriptorType_rwStructuredBuffer, buf(dOut)}},
         "AddCS");
    std::vector<FlowUint> directOut = readBack<FlowUint>(ci, ctx, dOut, kCount);
    // pipeline() did not keep this one for TearDown, because it was made on ci.
    ci->destroyComputePipeline(ctx, direct);

    FlowComputePipeline* recorded = pipeline(rci, rctx, kAddKernel);
    FlowBufferTransient* rIn = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    FlowBufferTransient* rOut = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, recorded,
         {{eFlowDescriptorType_constantBuffer,
           buf(upload(rci, rctx, eFlowBufferUsage_constantBuffer, params, 16u, buffers))},
          {eFlowDescriptorType_structuredBuffer, buf(rIn)},
          {eFlowDescriptorType_structuredBuffer, buf(rIn)},
          {eFlowDescriptorType_rwStructuredBuffer, buf(rOut)}},
         "AddCS");
    std::vector<FlowUint> recordedOut = optRead(rOut, kCount);

    EXPECT_EQ(recordedOut, directOut);
    for (FlowUint i = 0u; i < kCount; i++)
    {
        // The CPU formula is checked as well, since two equal runs could both be wrong. An input
        // of 2531 gives 5067.
        ASSERT_EQ(recordedOut[i], 2u * in[i] + 5u);
    }
    destroyOwned();
}

// Four dependent passes over buffers and a texture, recorded in one frame and replayed.
TEST_F(FlowOptTest, DependentPassesGiveTheCpuResult)
{
    std::vector<FlowUint> in = inputValues();
    FlowUint params[4] = {3u, 0u, 0u, 0u};
    FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
    FlowComputePipeline* add = pipeline(rci, rctx, kAddKernel);
    FlowComputePipeline* store = pipeline(rci, rctx, kStoreTexKernel);
    FlowComputePipeline* load = pipeline(rci, rctx, kLoadTexKernel);
    FlowBufferDesc d = storageDesc();
    FlowTextureDesc td{eFlowTextureType_2d, eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture,
                       eFlowFormat_r32uint, 8u, 8u, 1u, 1u, {}};

    FlowBufferTransient* input = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    FlowBufferTransient* constants = upload(rci, rctx, eFlowBufferUsage_constantBuffer, params, 16u, buffers);
    FlowBufferTransient* scaled = rci->getBufferTransient(rctx, &d);
    FlowBufferTransient* summed = rci->getBufferTransient(rctx, &d);
    FlowTextureTransient* image = rci->getTextureTransient(rctx, &td);
    FlowBufferTransient* result = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(scaled)}}, "ScaleCS");
    // AddCS reads `scaled` while writing `summed`, so these two overlap and need separate buffers.
    // The last use of `summed` is in StoreTexCS, which leaves both free by the time LoadTexCS
    // writes `result`.
    pass(rci, rctx, add, {{1u, buf(constants)}, {2u, buf(scaled)}, {2u, buf(input)}, {6u, buf(summed)}}, "AddCS");
    pass(rci, rctx, store, {{2u, buf(summed)}, {8u, tex(image)}}, "StoreTexCS");
    pass(rci, rctx, load, {{4u, tex(image)}, {6u, buf(result)}}, "LoadTexCS");

    // Backend messages appear during the replay, so the capture has to be in place before optRead
    // flushes. Empty output means that all four passes were accepted.
    testsupport::OutputCapture capture;
    std::vector<FlowUint> out = optRead(result, kCount);
    EXPECT_EQ(capture.take(), "");
    for (FlowUint i = 0u; i < kCount; i++)
    {
        // An input of 2531 becomes 5063, then 5063 + 2531 + 3 = 7597, and 75970 after the texture
        // round trip.
        ASSERT_EQ(out[i], ((in[i] * 2u + 1u) + in[i] + 3u) * 10u) << i;
    }
    // `result` is bound after `scaled` and `summed` are done with: it takes one of their buffers.
    EXPECT_EQ(backendBuffersLike(d), 2u);
}

TEST_F(FlowOptTest, TransientsShareBackendMemoryOnlyWhenTheirUsesDoNotOverlap)
{
    std::vector<FlowUint> in = inputValues();
    FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
    FlowBufferDesc d = storageDesc();
    FlowBufferTransient* input = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    // Without the structuredBuffer flag the outputs do not match `d`, so backendBuffersLike(d)
    // counts only the transients under test.
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, kCount * 4u};

    // Apart: the first transient's last use precedes the second one's creation.
    FlowBufferTransient* first = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(first)}}, "ScaleCS");
    // Each ScaleCS result is read by a second pass, which gives the transient a last use. `first`
    // is finished here, before `second` is asked for.
    FlowBufferTransient* out1 = rci->getBufferTransient(rctx, &od);
    pass(rci, rctx, scale, {{2u, buf(first)}, {6u, buf(out1)}}, "ScaleCS");
    FlowBufferTransient* second = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(second)}}, "ScaleCS");
    FlowBufferTransient* out2 = rci->getBufferTransient(rctx, &od);
    pass(rci, rctx, scale, {{2u, buf(second)}, {6u, buf(out2)}}, "ScaleCS");
    // Never used: released by its own creation, no memory at all.
    FlowBufferDesc unused{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, 12345u * 4u};
    // No other buffer in the test has this size, so a single match would mean memory was spent on
    // the unused transient.
    rci->getBufferTransient(rctx, &unused);
    oi->flush(opt);
    EXPECT_EQ(backendBuffersLike(d), 1u);
    EXPECT_EQ(backendBuffersLike(unused), 0u);

    // Overlapping: both are written before either is read.
    input = rci->registerBufferAsTransient(rctx, buffers.back()); // transients live for one frame
    // `a` and `b` receive the same values, so a wrongly shared buffer would not show in the
    // output; the count of two is what proves them apart.
    FlowBufferTransient* a = rci->getBufferTransient(rctx, &d);
    FlowBufferTransient* b = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(a)}}, "ScaleCS");
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(b)}}, "ScaleCS");
    FlowBufferTransient* outA = rci->getBufferTransient(rctx, &od);
    FlowBufferTransient* outB = rci->getBufferTransient(rctx, &od);
    pass(rci, rctx, scale, {{2u, buf(a)}, {6u, buf(outA)}}, "ScaleCS");
    pass(rci, rctx, scale, {{2u, buf(b)}, {6u, buf(outB)}}, "ScaleCS");
    std::vector<FlowUint> valuesA = optRead(outA, kCount);
    // The buffer left from the first half is still there and counted, so two also means that one
    // of the new transients reused it.
    EXPECT_EQ(backendBuffersLike(d), 2u);
    for (FlowUint i = 0u; i < kCount; i++)
    {
        ASSERT_EQ(valuesA[i], (in[i] * 2u + 1u) * 2u + 1u);
    }
}

TEST_F(FlowOptTest, IdleBackendMemoryIsFreedAfterMinLifetimeFramesAndNotBefore)
{
    FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
    std::vector<FlowUint> in = inputValues();
    FlowBufferDesc d = storageDesc();
    FlowBufferTransient* input = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    FlowBufferTransient* t = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(t)}}, "ScaleCS");
    // Taken before the flush, this is the frame of the last use. It is 2 here, so the memory
    // should go when frame 242 is reported as completed.
    FlowUint64 released = rci->getCurrentFrame(rctx);
    frame();
    ASSERT_EQ(backendBuffersLike(d), 1u);
    FlowUint64 lastCompletedWhenFreed = 0u;
    // The limit of 300 lies above the lifetime of 240, so a buffer that is never freed ends the
    // loop and fails the check below.
    for (int i = 0; i < 300 && backendBuffersLike(d) == 1u; i++)
    {
        lastCompletedWhenFreed = rci->getLastFrameCompleted(rctx);
        frame();
        if (backendBuffersLike(d) == 0u)
        {
            lastCompletedWhenFreed = rci->getLastFrameCompleted(rctx);
        }
        else
        {
            // As long as the buffer exists, the completed frame must be short of the limit; being
            // freed late fails here.
            EXPECT_LT(rci->getLastFrameCompleted(rctx), released + 240u);
        }
    }
    EXPECT_EQ(backendBuffersLike(d), 0u);
    EXPECT_EQ(lastCompletedWhenFreed, released + 240u);

    // A shorter lifetime takes effect at once.
    oi->setResourceMinLifetime(opt, 2u);
    input = rci->registerBufferAsTransient(rctx, buffers.back());
    FlowBufferTransient* u = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(u)}}, "ScaleCS");
    // The first of these frames replays the pass, and the others leave the buffer idle for longer
    // than the new lifetime of two.
    for (int i = 0; i < 4; i++)
    {
        frame();
    }
    EXPECT_EQ(backendBuffersLike(d), 0u);
}

TEST_F(FlowOptTest, ExportKeepsMemoryUntilTheNextFlushAndImportFindsIt)
{
    FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
    std::vector<FlowUint> in = inputValues();
    FlowBufferDesc d = storageDesc();
    FlowBufferTransient* input = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    FlowBufferTransient* produced = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(produced)}}, "ScaleCS");
    FlowBufferTransient* exported = nullptr;
    // The address of `exported` is kept until the flush writes through it, so the variable has to
    // stay alive until then.
    oi->exportBufferTransient(opt, produced, &exported);
    EXPECT_EQ(exported, nullptr); // written during the flush
    // A plain flush is used, not frame(), because the import below must happen in the same backend
    // frame as the export.
    oi->flush(opt);
    ASSERT_NE(exported, nullptr);

    // Same backend frame, before the next flush: the import is the exported virtual.
    FlowBufferTransient* imported = oi->importBackendBufferTransient(opt, exported);
    // No raw backend transient but a virtual buffer: the import was recognised as memory the
    // recording context already manages.
    EXPECT_EQ(Opt::cast(imported)->backendTransient, nullptr);
    EXPECT_NE(Opt::cast(imported)->bufferVirtual, nullptr);
    // A new transient of the same description must not take the exported memory.
    input = rci->registerBufferAsTransient(rctx, buffers.back());
    FlowBufferTransient* other = rci->getBufferTransient(rctx, &d);
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(other)}}, "ScaleCS");
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, kCount * 4u};
    FlowBufferTransient* out = rci->getBufferTransient(rctx, &od);
    pass(rci, rctx, scale, {{2u, buf(imported)}, {6u, buf(out)}}, "ScaleCS");
    std::vector<FlowUint> values = optRead(out, kCount);
    for (FlowUint i = 0u; i < kCount; i++)
    {
        ASSERT_EQ(values[i], (in[i] * 2u + 1u) * 2u + 1u);
    }
    // `other` holds the same values as the exported buffer, so only this count shows that it got
    // memory of its own.
    EXPECT_EQ(backendBuffersLike(d), 2u);

    // An unknown backend transient is used raw; null imports give null.
    EXPECT_EQ(oi->importBackendBufferTransient(opt, nullptr), nullptr);
    // Its own address serves as a non-null start value. Exporting null must overwrite it at once,
    // with no flush in between.
    FlowBufferTransient* nullOut = reinterpret_cast<FlowBufferTransient*>(&nullOut);
    oi->exportBufferTransient(opt, nullptr, &nullOut);
    EXPECT_EQ(nullOut, nullptr);
}

TEST_F(FlowOptTest, AcquiredBufferBecomesRealAtTheNextFlushWithItsContents)
{
    std::vector<FlowUint> in = inputValues();
    FlowBufferAcquire* acquire = scaledAndAcquired(in);
    // The flush in here replays the pass and the acquire; the buffer is fetched afterwards.
    frame();

    FlowBuffer* kept = nullptr;
    ASSERT_EQ(rci->getAcquiredBuffer(rctx, acquire, &kept), 1u);
    ASSERT_NE(kept, nullptr);
    // The acquired buffer now belongs to the test, so it joins the list that TearDown destroys.
    buffers.push_back(kept);
    // This is a new frame, so the buffer is registered again. Reading the scaled values shows that
    // the contents outlived the transient they came from.
    std::vector<FlowUint> values = optRead(rci->registerBufferAsTransient(rctx, kept), kCount);
    for (FlowUint i = 0u; i < kCount; i++)
    {
        ASSERT_EQ(values[i], in[i] * 2u + 1u);
    }
}

// A map of an acquired buffer before the flush that makes it real gives the buffer a stand-in
// virtual; the replayed acquire must let that stand-in go rather than keep it in use for good.
TEST_F(FlowOptTest, MapOfAnAcquiredBufferBeforeTheFlushKeepsNoMemoryInUse)
{
    std::vector<FlowUint> in = inputValues();
    FlowBufferAcquire* acquire = scaledAndAcquired(in);
    FlowBuffer* kept = nullptr;
    // The handle is already available before the flush, though the memory behind it does not exist
    // yet.
    ASSERT_EQ(rci->getAcquiredBuffer(rctx, acquire, &kept), 1u);
    EXPECT_EQ(rci->mapBuffer(rctx, kept), nullptr); // device memory cannot be mapped
    frame();

    auto inUse = [&] {
        FlowUint count = 0u;
        for (Opt::BufferBackend* b : state()->bufferBackends)
        {
            count += b->inUse ? 1u : 0u;
        }
        return count;
    };
    EXPECT_EQ(inUse(), 2u); // the upload buffer and the acquired memory
    std::vector<FlowUint> values = optRead(rci->registerBufferAsTransient(rctx, kept), kCount);
    EXPECT_EQ(values[5], in[5] * 2u + 1u);
    rci->destroyBuffer(rctx, kept);
    // A frame has to pass before the count reflects the two destroyed buffers: `kept` and the
    // read-back buffer of optRead. Only the upload buffer is then in use.
    frame();
    EXPECT_EQ(inUse(), 1u);
}

TEST_F(FlowOptTest, MapBeforeTheCreationIsReplayedUsesRealMemory)
{
    FlowBufferDesc d{eFlowBufferUsage_bufferCopySrc, 0u, 4u, 32u};
    FlowBuffer* up = rci->createBuffer(rctx, eFlowMemoryType_upload, &d);
    buffers.push_back(up);
    // Mapped before any flush, so the recorded creation has not been replayed. The map must bind
    // real memory right away for the writes below to have somewhere to go.
    auto* p = static_cast<FlowUint*>(rci->mapBuffer(rctx, up));
    ASSERT_TRUE(p);
    // Remembered to compare after the flush. If the replayed creation made a new virtual buffer,
    // the values written through `p` would be left behind in the old one.
    Opt::BufferVirtual* v = Opt::cast(up)->bufferVirtual;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->backend, nullptr);
    for (FlowUint i = 0u; i < 8u; i++)
    {
        // Eight words fill the 32 bytes exactly, from 900 to 907; the first and the last are
        // checked after the copy.
        p[i] = 900u + i;
    }
    rci->unmapBuffer(rctx, up);
    std::vector<FlowUint> values = optRead(rci->registerBufferAsTransient(rctx, up), 8u);
    EXPECT_EQ(Opt::cast(up)->bufferVirtual, v); // the replayed creation kept it
    EXPECT_EQ(values[0], 900u);
    EXPECT_EQ(values[7], 907u);
}

TEST_F(FlowOptTest, BrokenShaderIsReportedAtReplayAndLaterFramesRun)
{
    FlowComputePipeline* broken = pipeline(rci, rctx, kBrokenRecordedKernel);
    EXPECT_NE(broken, nullptr); // the handle exists; the backend pipeline fails at replay
    pass(rci, rctx, broken, {}, "BrokenRecordedCS");
    // Recording the pipeline and the pass reports nothing, so the capture only has to cover the
    // replay in frame().
    testsupport::OutputCapture capture;
    frame();
    std::string err = capture.take();
    EXPECT_NE(err.find("[flow/error] wgpuDeviceCreateShaderModule failed for \"BrokenRecordedCS does not compile\""),
              std::string::npos)
        << err;
    // The failed pipeline is null in the backend, so the pass that uses it is reported as well.
    EXPECT_NE(err.find("[flow/error] addPassCompute: null pipeline\n"), std::string::npos) << err;

    FlowComputePipeline* scale = pipeline(rci, rctx, kScaleKernel);
    std::vector<FlowUint> in = inputValues();
    FlowBufferTransient* input = upload(rci, rctx, eFlowBufferUsage_structuredBuffer, in.data(), kCount * 4u, buffers);
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, kCount * 4u};
    FlowBufferTransient* out = rci->getBufferTransient(rctx, &od);
    // The broken pass is recorded ahead of a good one in the same frame to show that it does not
    // stop the passes after it.
    pass(rci, rctx, broken, {}, "BrokenRecordedCS");
    pass(rci, rctx, scale, {{2u, buf(input)}, {6u, buf(out)}}, "ScaleCS");
    testsupport::OutputCapture second;
    std::vector<FlowUint> values = optRead(out, kCount);
    // The output must match exactly: one line for the broken pass and no second compile error, so
    // the replay does not try to build the shader again in later frames.
    EXPECT_EQ(second.take(), "[flow/error] addPassCompute: null pipeline\n");
    EXPECT_EQ(values[10], in[10] * 2u + 1u);
}

TEST_F(FlowOptTest, TexturesResolveToTheirBackendAndTheDefaultSamplerIsNearest)
{
    // A depth of 9 means nothing for a 2D texture and is there so that the correction to 1 can be
    // seen.
    FlowTextureDesc td{eFlowTextureType_2d, eFlowTextureUsage_texture, eFlowFormat_r32float, 4u, 4u, 9u, 0u, {}};
    FlowTexture* t = rci->createTexture(rctx, &td);
    EXPECT_EQ(FlowContextOpt_accessBackendTexture(t), nullptr); // not created until replay and use
    FlowTextureTransient* tt = rci->registerTextureAsTransient(rctx, t);
    // WebGPU wants rows in such copies at a multiple of 256 bytes. Four texels need only 16 bytes,
    // but each of the four rows takes 256, hence the 1024 bytes.
    FlowBufferDesc sd{eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u * 4u};
    FlowBuffer* staging = rci->createBuffer(rctx, eFlowMemoryType_upload, &sd);
    buffers.push_back(staging);
    rci->unmapBuffer(rctx, staging);
    FlowPassCopyBufferToTextureParams up{0u, 256u, 4u, 0u, {0u, 0u, 0u}, {4u, 4u, 1u},
                                         rci->registerBufferAsTransient(rctx, staging), tt, nullptr};
    // Creating the texture is not enough for it to get a backend; this copy is the use that makes
    // the replay bind one.
    rci->addPassCopyBufferToTexture(rctx, &up);
    FlowSampler* sampler = rci->getDefaultSampler(rctx);
    EXPECT_EQ(sampler, rci->getDefaultSampler(rctx));
    oi->flush(opt);

    FlowTexture* backend = FlowContextOpt_accessBackendTexture(t);
    ASSERT_NE(backend, nullptr);
    WGPUTexture handle = FlowContextWgpu_getTextureHandle(backend);
    // Asks WebGPU for the size of the real texture, not the description that was passed in.
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(handle), 1u); // 2D depth normalised to 1
    // The default sampler was requested twice before the flush but exists once, since both calls
    // gave the same handle.
    ASSERT_EQ(state()->samplerBackends.size, 1u);
    const FlowSamplerDesc& sdesc = state()->samplerBackends[0]->desc;
    EXPECT_EQ(sdesc.addressModeU, 3u);
    EXPECT_EQ(sdesc.filterMode, 0u);
    // The fixture keeps no list of textures, so the test destroys its own.
    rci->destroyTexture(rctx, t);
}

} // namespace

namespace
{

// An idle texture that matches a texture still in use is kept as its spare beyond the minimum
// lifetime, so a layout change does not pay for a new texture; one spare per texture in use,
// and idle textures of descriptions no longer in use expire as before.
TEST_F(FlowOptTest, IdleTextureOfALiveDescriptionStaysAsItsSpare)
{
    // Two frames in place of the default 240 keep the waiting loops short.
    oi->setResourceMinLifetime(opt, 2u);
    FlowBufferDesc sd{eFlowBufferUsage_bufferCopySrc, 0u, 4u, 1024u};
    FlowBuffer* staging = rci->createBuffer(rctx, eFlowMemoryType_upload, &sd);
    buffers.push_back(staging);
    rci->unmapBuffer(rctx, staging);
    // A recorded copy into the texture counts as a use. The staging contents do not matter, as
    // only the number of backend textures is checked.
    auto use = [&](FlowTextureTransient* t) {
        FlowPassCopyBufferToTextureParams up{0u, 256u, 4u, 0u, {0u, 0u, 0u}, {4u, 4u, 1u},
                                             rci->registerBufferAsTransient(rctx, staging), t, nullptr};
        rci->addPassCopyBufferToTexture(rctx, &up);
    };
    FlowTextureDesc live{eFlowTextureType_2d, eFlowTextureUsage_texture, eFlowFormat_r32float, 4u, 4u, 1u, 1u, {}};
    FlowTextureDesc other = live;
    other.width = 8u;
    auto backendsLike = [&](const FlowTextureDesc& d) {
        FlowUint count = 0u;
        for (Opt::TextureBackend* t : state()->textureBackends)
        {
            // Comparing the width is enough, because `live` and `other` differ in nothing else and
            // the test makes no further textures.
            count += t->texture != nullptr && t->desc.width == d.width ? 1u : 0u;
        }
        return count;
    };

    FlowTexture* field = rci->createTexture(rctx, &live);
    // The field holds its backend for as long as its handle exists, so the transients of the same
    // description below cannot borrow it and need a second one.
    use(rci->registerTextureAsTransient(rctx, field)); // bound for as long as the field lives
    use(rci->getTextureTransient(rctx, &live));          // a second one of the same description
    use(rci->getTextureTransient(rctx, &live));          // reuses the second: their uses do not overlap
    use(rci->getTextureTransient(rctx, &other));
    frame();
    EXPECT_EQ(backendsLike(live), 2u);
    EXPECT_EQ(backendsLike(other), 1u);
    // Six frames without any use are well past the lifetime of two, so whatever remains is kept
    // for another reason than its age.
    for (int i = 0; i < 6; i++)
    {
        frame();
    }
    EXPECT_EQ(backendsLike(live), 2u); // the field and its spare
    // No texture of this width is in use, so nothing keeps a spare for it and it expires.
    EXPECT_EQ(backendsLike(other), 0u);

    rci->destroyTexture(rctx, field); // nothing of the description is in use any more
    for (int i = 0; i < 6; i++)
    {
        frame();
    }
    // With the field gone there is nothing left to be a spare for, so both textures of the
    // description run out their lifetime.
    EXPECT_EQ(backendsLike(live), 0u);
}

} // namespace
