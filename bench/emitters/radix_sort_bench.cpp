// GPU radix sort throughput (keys per second) for 2^16, 2^20 and 2^22 random 32-bit keys with
// values, against a plain copy of the same bytes (keys and values) on the same device. Each
// sort starts from fresh random keys, copied in outside the timed region; one sort before the
// timed ones compiles the kernels (seconds on a fresh shader cache), so that only sorting is timed.
#include "bench/bench_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "solver/emitters/FlowRadixSort.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{
// Runs a fixed-seed set of key and value pairs through a GPU sort and through a plain buffer copy,
// so the two rates can be compared size by size. The fixture fills its source buffer once, and
// both benchmarks then read from it without changing it. Work is recorded on the fixture's context
// and completed by finish(), which has to come before a timer stops or a buffer in use is
// destroyed.
struct SortBench
{
    const FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowContext* ctx = FlowContextWgpu_create(benchDevice().device, benchDevice().queue);
    FlowBuffer* source = nullptr; // random keys, then values
    FlowBuffer* target = nullptr;
    FlowUint count;

    explicit SortBench(FlowUint n) : count(n)
    {
        // Eight bytes per pair: for n = 65536 the buffer holds 524288 bytes, with keys in the
        // first half and values from byte 262144.
        FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u,
                            FlowUint64(n) * 8u};
        source = ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
        target = ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
        FlowBufferDesc uploadDesc{eFlowBufferUsage_bufferCopySrc, 0u, 4u, desc.sizeInBytes};
        FlowBuffer* upload = ci->createBuffer(ctx, eFlowMemoryType_upload, &uploadDesc);
        auto* words = static_cast<FlowUint*>(ci->mapBuffer(ctx, upload));
        // The constant seed gives every run of a given size the same keys.
        std::mt19937 rng(42u);
        for (FlowUint i = 0u; i < n; i++)
        {
            words[i] = FlowUint(rng());
            words[n + i] = i;
        }
        ci->unmapBuffer(ctx, upload);
        copy(upload, 0u, source, 0u, desc.sizeInBytes);
        finish();
        // The upload buffer can go only now, since finish() has waited for the copy that reads it.
        ci->destroyBuffer(ctx, upload);
    }

    ~SortBench()
    {
        ci->destroyBuffer(ctx, source);
        ci->destroyBuffer(ctx, target);
        FlowContextWgpu_destroy(ctx);
    }

    void copy(FlowBuffer* src, FlowUint64 srcOffset, FlowBuffer* dst, FlowUint64 dstOffset, FlowUint64 bytes)
    {
        copyTransient(ci->registerBufferAsTransient(ctx, src), srcOffset, ci->registerBufferAsTransient(ctx, dst),
                      dstOffset, bytes);
    }

    // Takes transients so that one registration of a buffer can serve several copies, as feed()
    // does with the source.
    void copyTransient(FlowBufferTransient* src, FlowUint64 srcOffset, FlowBufferTransient* dst, FlowUint64 dstOffset,
                       FlowUint64 bytes)
    {
        FlowPassCopyBufferParams p{srcOffset, dstOffset, bytes, src, dst, "bench copy"};
        ci->addPassCopyBuffer(ctx, &p);
    }

    // The wait is on the device ctx was created with, so it covers this context's work.
    void finish()
    {
        FlowContextWgpu_beginFrame(ctx);
        waitForDevice();
    }
};

void Ref_BufferCopy(benchmark::State& state)
{
    SortBench b(FlowUint(state.range(0)));
    const FlowUint64 bytes = FlowUint64(b.count) * 8u;
    for (auto _ : state)
    {
        b.copy(b.source, 0u, b.target, 0u, bytes);
        b.finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

void BM_RadixSort(benchmark::State& state)
{
    SortBench b(FlowUint(state.range(0)));
    FlowRadixSortInterface* sortIf = FlowGetRadixSortInterface();
    FlowRadixSort* sort = sortIf->create(b.ci, b.ctx);
    sortIf->reserve(b.ctx, sort, b.count);
    const FlowUint64 bytes = FlowUint64(b.count) * 4u;
    // Copies the random keys and values into the sort's inputs.
    auto feed = [&] {
        FlowBufferTransient* keys = nullptr;
        FlowBufferTransient* values = nullptr;
        // Asked for again on every feed, because finish() starts a new frame between feeds.
        sortIf->getInputBuffers(b.ctx, sort, &keys, &values);
        FlowBufferTransient* src = b.ci->registerBufferAsTransient(b.ctx, b.source);
        b.copyTransient(src, 0u, keys, 0u, bytes);
        // The values start right after the keys, so the keys' byte size is also their source
        // offset.
        b.copyTransient(src, bytes, values, 0u, bytes);
        b.finish();
    };
    feed();
    sortIf->sort(b.ctx, sort, b.count, 32u);
    b.finish();
    for (auto _ : state)
    {
        state.PauseTiming();
        // feed() ends with its own wait, so none of its copying runs on into the timed sort.
        feed();
        state.ResumeTiming();
        sortIf->sort(b.ctx, sort, b.count, 32u);
        b.finish();
    }
    sortIf->destroy(b.ctx, sort);
    // One item is a key with its value, as in the copy benchmark, which makes the item rates
    // comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Must match the reference's registered name, including the suffix UseRealTime adds, for
    // example Ref_BufferCopy/65536/real_time.
    state.SetLabel("ref=Ref_BufferCopy/" + std::to_string(state.range(0)) + "/real_time");
}
} // namespace

// Wall time is reported because the work runs on the device, where this thread's CPU time would
// miss it.
BENCHMARK(Ref_BufferCopy)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadixSort)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
