// CPU cost of a dispatch with its own small constants record, for 10, 100 and 300 dispatches a
// frame: through the WebGPU context (map, write, unmap of a 176-byte record, then the pass),
// through the recording context over it, and, as the reference, straight through webgpu.h (a
// queue write of the record, a bind group and a compute pass). The GPU's own work is waited
// for outside the timed region.
#include "bench/bench_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "solver/runtime/FlowContextOpt.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{

// Three benchmarks run the same frame, in which each dispatch reads its own record and writes one
// word of a shared output buffer, so their times differ by the path taken to WebGPU. recordFor
// builds the record for all of them; rawFrame encodes the reference, while contextFrame drives
// whichever FlowContextInterface it is given, the backend's own or the recording one over it. Each
// benchmark runs warm-up work before its loop, then times one frame per iteration and pauses the
// timer while it waits for the device.
const char* kRecordKernel = R"(// BenchRecordCS stores one word of its record
struct Record { slot: vec4<u32>, words: array<vec4<u32>, 10> };
@group(0) @binding(0) var<uniform> record: Record;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(1)
fn main() {
  outData[record.slot.x] = record.words[9].w;
}
)";

// The size follows the kernel's struct: one vec4 for slot and ten for words, 11 * 16 = 176. The
// two must be changed together.
constexpr FlowUint kRecordBytes = 176u;
// Sizes the record list and the output buffer, so no benchmark argument may exceed it: slot 300
// would lie past the last of both.
constexpr FlowUint kMaxDispatches = 300u;

// Copied to the GPU as raw bytes, so the order must match the uniform block: words[0] to words[3]
// are slot, the other 40 are the array.
struct Record
{
    FlowUint words[kRecordBytes / 4u];
};

// The kernel stores words[9].w, which is word 4 + 9 * 4 + 3 = 43 here. For slot 2 in frame 1 that
// is 1000 + 2 + 43 = 1045, so the value tells which dispatch and frame wrote it.
Record recordFor(FlowUint slot, FlowUint frame)
{
    Record r{};
    r.words[0] = slot;
    for (FlowUint i = 4u; i < kRecordBytes / 4u; i++)
    {
        r.words[i] = frame * 1000u + slot + i;
    }
    return r;
}

// ---- the reference: webgpu.h alone ----

struct RawSetup
{
    WGPUComputePipeline pipeline = nullptr;
    WGPUBindGroupLayout layout = nullptr;
    // One buffer per dispatch of a frame: the queue writes all land before the submitted commands
    // run, so dispatches sharing a buffer would all read the last record written.
    std::vector<WGPUBuffer> records;
    WGPUBuffer out = nullptr;

    RawSetup()
    {
        const velmoran::gpu::ComputeDevice& d = benchDevice();
        std::string error;
        pipeline = velmoran::gpu::createComputePipeline(d, kRecordKernel, "BenchRecordCS", error);
        // Asked of the pipeline so that the bind groups match the kernel's bindings. The call
        // returns a reference of its own, which the destructor releases.
        layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0u);
        for (FlowUint i = 0u; i < kMaxDispatches; i++)
        {
            records.push_back(velmoran::gpu::createBuffer(d, 256u, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                                          nullptr, "bench record"));
        }
        out = velmoran::gpu::createBuffer(d, 4u * kMaxDispatches, WGPUBufferUsage_Storage, nullptr, "bench out");
    }
    ~RawSetup()
    {
        for (WGPUBuffer b : records)
        {
            wgpuBufferRelease(b);
        }
        wgpuBufferRelease(out);
        wgpuBindGroupLayoutRelease(layout);
        wgpuComputePipelineRelease(pipeline);
    }
};

// Encodes one compute pass per dispatch into a single command buffer and submits it once. groups
// is the caller's scratch list: it comes in empty, holds the frame's bind groups until after the
// submit, and is cleared with its capacity kept, so that its growth stays out of the timing.
void rawFrame(const RawSetup& s, FlowUint dispatches, FlowUint frame, std::vector<WGPUBindGroup>& groups)
{
    const velmoran::gpu::ComputeDevice& d = benchDevice();
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(d.device, nullptr);
    for (FlowUint i = 0u; i < dispatches; i++)
    {
        Record r = recordFor(i, frame);
        // The queue copies the bytes before the call returns, so r may go out of scope at the end
        // of this round.
        wgpuQueueWriteBuffer(d.queue, s.records[i], 0u, &r, sizeof(r));
        WGPUBindGroupEntry entries[2] = {};
        entries[0].binding = 0u;
        entries[0].buffer = s.records[i];
        entries[0].size = 256u;
        entries[1].binding = 1u;
        entries[1].buffer = s.out;
        entries[1].size = 4u * kMaxDispatches;
        WGPUBindGroupDescriptor desc{};
        desc.layout = s.layout;
        desc.entryCount = 2u;
        desc.entries = entries;
        WGPUBindGroup group = wgpuDeviceCreateBindGroup(d.device, &desc);
        WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(pass, s.pipeline);
        wgpuComputePassEncoderSetBindGroup(pass, 0u, group, 0u, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass, 1u, 1u, 1u);
        wgpuComputePassEncoderEnd(pass);
        wgpuComputePassEncoderRelease(pass);
        groups.push_back(group);
    }
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(d.queue, 1u, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    // Submitted work keeps the objects it uses alive, so these references can go without waiting
    // for the GPU.
    for (WGPUBindGroup g : groups)
    {
        wgpuBindGroupRelease(g);
    }
    groups.clear();
}

void Ref_RawDispatch(benchmark::State& state)
{
    // Static, so that the pipeline and the 300 record buffers are built once and shared by each
    // argument and each repeated call of this function.
    static RawSetup setup;
    const FlowUint dispatches = FlowUint(state.range(0));
    std::vector<WGPUBindGroup> groups;
    groups.reserve(kMaxDispatches);
    FlowUint frame = 0u;
    rawFrame(setup, dispatches, frame++, groups); // the pipeline's first dispatch compiles it
    waitForDevice();
    for (auto _ : state)
    {
        rawFrame(setup, dispatches, frame++, groups);
        state.PauseTiming();
        waitForDevice();
        state.ResumeTiming();
    }
    state.counters["dispatches"] = double(dispatches);
}

// ---- through a context interface ----

struct ContextFrame
{
    // Borrowed handles: the benchmark that fills the struct creates and destroys what they point
    // to, and all of them must come from the same interface and context.
    const FlowContextInterface* ci;
    FlowContext* ctx;
    FlowComputePipeline* pipeline;
    FlowBuffer* out;
    FlowUploadBuffer* records;
};

// Issues one frame's passes but does not end the frame: the caller follows with flush, if it
// records, and then with beginFrame.
void contextFrame(const ContextFrame& f, FlowUint dispatches, FlowUint frame)
{
    FlowBufferTransient* out = f.ci->registerBufferAsTransient(f.ctx, f.out);
    // Types and bindings are the same for each dispatch, so they are filled once. The resources
    // array below keeps the same order, record first and output second.
    FlowDescriptorWrite writes[2] = {};
    writes[0].type = eFlowDescriptorType_constantBuffer;
    writes[0].binding = 0u;
    writes[1].type = eFlowDescriptorType_rwStructuredBuffer;
    writes[1].binding = 1u;
    for (FlowUint i = 0u; i < dispatches; i++)
    {
        Record r = recordFor(i, frame);
        void* mapped = FlowUploadBuffer_map(f.ctx, f.records, kRecordBytes);
        std::memcpy(mapped, &r, sizeof(r));
        // unmap hands back the transient buffer that holds this record, so the handle is taken
        // anew for each dispatch.
        FlowBufferTransient* record = FlowUploadBuffer_unmap(f.ctx, f.records);
        FlowDescriptorResource resources[2] = {{record, nullptr, nullptr}, {out, nullptr, nullptr}};
        FlowPassComputeParams pass{f.pipeline, {1u, 1u, 1u}, 2u, writes, resources, "BenchRecordCS"};
        f.ci->addPassCompute(f.ctx, &pass);
    }
}

// Ties a context over the shared device and queue to a scope. The benchmarks declare it first, so
// it is destroyed after everything made through it.
struct Backend
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowContext* ctx = FlowContextWgpu_create(benchDevice().device, benchDevice().queue);
    ~Backend() { FlowContextWgpu_destroy(ctx); }
};

FlowComputePipeline* createPipeline(const FlowContextInterface* ci, FlowContext* ctx)
{
    FlowComputePipelineDesc desc{};
    desc.bytecode = kRecordKernel;
    // The kernel is passed as text, and the size counts its terminating zero.
    desc.bytecodeSizeInBytes = std::strlen(kRecordKernel) + 1u;
    return ci->createComputePipeline(ctx, &desc);
}

FlowBuffer* createOut(const FlowContextInterface* ci, FlowContext* ctx)
{
    FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, 4u * kMaxDispatches};
    return ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
}

// Builds its context, pipeline and buffers on each call, unlike the reference; that work lies
// before the loop and is not timed.
void ContextDispatch(benchmark::State& state)
{
    const FlowUint dispatches = FlowUint(state.range(0));
    Backend b;
    FlowUploadBuffer records;
    FlowUploadBuffer_init(&records, b.ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    ContextFrame f{b.ci, b.ctx, createPipeline(b.ci, b.ctx), createOut(b.ci, b.ctx), &records};
    FlowUint frame = 0u;
    for (int warm = 0; warm < 2; warm++) // versions exist and the pipeline is compiled
    {
        contextFrame(f, dispatches, frame++);
        FlowContextWgpu_beginFrame(b.ctx);
        waitForDevice();
    }
    for (auto _ : state)
    {
        contextFrame(f, dispatches, frame++);
        // Inside the timed region on purpose of the comparison: ending the frame is part of its
        // CPU cost, as the submit is in rawFrame.
        FlowContextWgpu_beginFrame(b.ctx);
        state.PauseTiming();
        waitForDevice();
        state.ResumeTiming();
    }
    // These need the live context, so they come before b leaves its scope.
    FlowUploadBuffer_destroyBuffers(b.ctx, &records);
    b.ci->destroyBuffer(b.ctx, f.out);
    b.ci->destroyComputePipeline(b.ctx, f.pipeline);
    state.counters["dispatches"] = double(dispatches);
    // Names the reference run to compare with, such as ref=Ref_RawDispatch/100 for argument 100.
    state.SetLabel("ref=Ref_RawDispatch/" + std::to_string(dispatches));
}

// Wraps the backend's context in a recorder and gives contextFrame the recorder's interface and
// context, so the same frame code runs with the recording cost added.
void RecordingDispatch(benchmark::State& state)
{
    const FlowUint dispatches = FlowUint(state.range(0));
    Backend b;
    FlowContextOptInterface* oi = FlowGetContextOptInterface();
    FlowContextOpt* opt = oi->create(b.ci, b.ctx);
    FlowContextInterface* rci = nullptr;
    FlowContext* rctx = nullptr;
    oi->getContext(opt, &rci, &rctx);
    FlowUploadBuffer records;
    FlowUploadBuffer_init(&records, rci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    ContextFrame f{rci, rctx, createPipeline(rci, rctx), createOut(rci, rctx), &records};
    FlowUint frame = 0u;
    for (int warm = 0; warm < 2; warm++)
    {
        contextFrame(f, dispatches, frame++);
        oi->flush(opt);
        FlowContextWgpu_beginFrame(b.ctx);
        waitForDevice();
    }
    for (auto _ : state)
    {
        contextFrame(f, dispatches, frame++);
        // Flushed before beginFrame, so that the recorded passes reach the backend within the
        // frame they belong to.
        oi->flush(opt);
        FlowContextWgpu_beginFrame(b.ctx);
        state.PauseTiming();
        waitForDevice();
        state.ResumeTiming();
    }
    // What was created through rctx is destroyed through it, then the recorder goes, and b
    // destroys the backend context last.
    FlowUploadBuffer_destroyBuffers(rctx, &records);
    rci->destroyBuffer(rctx, f.out);
    rci->destroyComputePipeline(rctx, f.pipeline);
    oi->destroy(opt);
    state.counters["dispatches"] = double(dispatches);
    state.SetLabel("ref=Ref_RawDispatch/" + std::to_string(dispatches));
}

// An iteration is a whole frame, so divide the reported time by the argument to get the cost of
// one dispatch.
BENCHMARK(Ref_RawDispatch)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDispatch)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordingDispatch)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
