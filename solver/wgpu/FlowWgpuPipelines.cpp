// Compute pipelines of the WebGPU backend: WGSL text, pipeline label, shader module and
// pipeline creation. A failed compilation or pipeline validation yields null, never a
// valid-looking object that would poison the frame it is used in.
#include "solver/shaders/FlowShaders.h"
#include "solver/wgpu/FlowWgpuAsync.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace FlowWgpu
{
namespace
{

struct CompileRequest : AsyncState
{
    WGPUCompilationInfoRequestStatus status = WGPUCompilationInfoRequestStatus_CallbackCancelled;
    bool hasError = false;
    // The error lines, formatted at callback time (the messages die with the callback).
    char lines[4096] = {};
    std::size_t used = 0u;
};

void appendMessage(CompileRequest* request, const WGPUCompilationMessage& m)
{
    std::size_t capacity = sizeof(request->lines) - request->used;
    if (capacity <= 1u)
    {
        return;
    }
    std::size_t length = 0u;
    if (m.message.data != nullptr)
    {
        length = m.message.length == WGPU_STRLEN ? std::strlen(m.message.data) : m.message.length;
    }
    char text[1024];
    std::size_t n = length < sizeof(text) - 1u ? length : sizeof(text) - 1u;
    for (std::size_t i = 0u; i < n; i++)
    {
        char c = m.message.data[i];
        text[i] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    text[n] = '\0';
    int written = std::snprintf(request->lines + request->used, capacity, "%llu:%llu: %s\n",
                                (unsigned long long)m.lineNum, (unsigned long long)m.linePos, text);
    if (written > 0)
    {
        request->used += std::size_t(written) < capacity ? std::size_t(written) : capacity - 1u;
    }
}

void onCompilationInfo(WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* info, void* userdata1,
                       void*)
{
    auto* request = static_cast<CompileRequest*>(userdata1);
    request->status = status;
    for (std::size_t i = 0u; info != nullptr && i < info->messageCount; i++)
    {
        if (info->messages[i].type == WGPUCompilationMessageType_Error)
        {
            request->hasError = true;
            appendMessage(request, info->messages[i]);
        }
    }
    asyncResolve(request);
}

// Writes each compiler error as its own "[flow/error] " line.
void printCompileErrors(const char* label, const char* lines)
{
    const char* line = lines;
    while (*line != '\0')
    {
        const char* end = std::strchr(line, '\n');
        std::size_t length = end != nullptr ? std::size_t(end - line) : std::strlen(line);
        std::fprintf(stderr, "[flow/error] createComputePipeline: %s:%.*s\n", label, int(length), line);
        line += length + (end != nullptr ? 1u : 0u);
    }
}

// True when the module compiled without errors; logs the errors otherwise (when `report`).
bool moduleCompiled(Context* ctx, WGPUShaderModule module, const char* label, bool report)
{
    auto* request = new CompileRequest();
    WGPUCompilationInfoCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = onCompilationInfo;
    info.userdata1 = request;
    wgpuShaderModuleGetCompilationInfo(module, info);
    for (int spins = 0; !request->resolved() && spins < 200000; spins++)
    {
        pumpEvents(ctx);
        if (!request->resolved() && spins > 16)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    if (!asyncFinishWait(request))
    {
        if (report)
        {
            std::fprintf(stderr, "[flow/error] createComputePipeline: no compilation result for \"%s\"\n", label);
        }
        return false;
    }
    bool ok = !request->hasError;
    if (!ok && report)
    {
        printCompileErrors(label, request->lines);
    }
    delete request;
    return ok;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

WGPUShaderModule createModule(Context* ctx, const char* code, std::size_t length, const char* label, bool report)
{
    WGPUShaderSourceWGSL source{};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = WGPUStringView{code, length};
    WGPUShaderModuleDescriptor desc{};
    desc.nextInChain = &source.chain;
    desc.label = wgpuStr(label);
    char message[1024] = {};
    pushErrorScope(ctx);
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(ctx->device, &desc);
    bool valid = popErrorScope(ctx, message, sizeof(message));
    if (module == nullptr)
    {
        if (report)
        {
            std::fprintf(stderr, "[flow/error] wgpuDeviceCreateShaderModule returned null\n");
        }
        return nullptr;
    }
    // The compiler's own messages name the lines; the scope message alone is the fallback.
    bool compiled = moduleCompiled(ctx, module, label, report);
    if ((!compiled || !valid) && !report)
    {
        wgpuShaderModuleRelease(module);
        return nullptr;
    }
    if (!compiled || !valid)
    {
        if (compiled)
        {
            std::fprintf(stderr, "[flow/error] createComputePipeline: shader \"%s\" rejected: %s\n", label, message);
        }
        std::fprintf(stderr, "[flow/error] wgpuDeviceCreateShaderModule failed for \"%s\"\n", label);
        wgpuShaderModuleRelease(module);
        return nullptr;
    }
    return module;
}

WGPUComputePipeline createPipeline(Context* ctx, WGPUShaderModule module, const char* label)
{
    WGPUComputePipelineDescriptor desc{};
    desc.label = wgpuStr("flow compute pipeline");
    desc.layout = nullptr; // derived from the shader
    desc.compute.module = module;
    desc.compute.entryPoint = wgpuStr("main");
    char message[1024] = {};
    pushErrorScope(ctx);
    WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(ctx->device, &desc);
    bool valid = popErrorScope(ctx, message, sizeof(message));
    if (pipeline == nullptr)
    {
        std::fprintf(stderr, "[flow/error] wgpuDeviceCreateComputePipeline returned null\n");
        return nullptr;
    }
    if (!valid)
    {
        std::fprintf(stderr, "[flow/error] createComputePipeline: pipeline \"%s\" rejected: %s\n", label, message);
        std::fprintf(stderr, "[flow/error] wgpuDeviceCreateComputePipeline failed for \"%s\"\n", label);
        wgpuComputePipelineRelease(pipeline);
        return nullptr;
    }
    return pipeline;
}

} // namespace

void pipelineLabel(const char* text, FlowUint64 windowBytes, char* label, std::size_t labelCapacity)
{
    std::size_t window = std::size_t(windowBytes < 2000u ? windowBytes : 2000u);
    std::size_t i = 0u;
    while (i < window && text[i] != '\0' && isBlank(text[i]))
    {
        i++;
    }
    bool comment = i + 1u < window && text[i] == '/' && text[i + 1u] == '/';
    if (comment)
    {
        i += 2u;
        while (i < window && (text[i] == ' ' || text[i] == '\t'))
        {
            i++;
        }
    }
    std::size_t end = i;
    while (end < window && text[end] != '\0' && text[end] != '\n' && (!comment || text[end] != '\r'))
    {
        end++;
    }
    std::size_t length = end - i;
    if (length > kMaxLabelLength)
    {
        length = kMaxLabelLength;
    }
    if (length >= labelCapacity)
    {
        length = labelCapacity - 1u;
    }
    std::memcpy(label, text + i, length);
    label[length] = '\0';
}

// The cache holds a reference of its own, so a pipeline outlives the grid that made it and the
// next grid of the context reuses it.
struct PipelineCache
{
    std::unordered_map<std::string, ComputePipeline*> bySource;
};

namespace
{
void releasePipeline(ComputePipeline* p)
{
    if (p->pipeline != nullptr)
    {
        wgpuComputePipelineRelease(p->pipeline);
    }
    wgpuShaderModuleRelease(p->module);
    std::free(p->label);
    delete p;
}
} // namespace

// A pipeline compiling on the library's workers ahead of its first request.
struct PipelinePrefetch : AsyncState
{
    WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_CallbackCancelled;
    WGPUComputePipeline pipeline = nullptr;
};

namespace
{
void onPrefetched(WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline, WGPUStringView, void* userdata1,
                  void*)
{
    auto* request = static_cast<PipelinePrefetch*>(userdata1);
    request->status = status;
    request->pipeline = pipeline;
    if (request->state.exchange(1) == 2)
    {
        if (pipeline != nullptr)
        {
            wgpuComputePipelineRelease(pipeline); // nobody waits for it any more
        }
        delete request;
    }
}

// Waits for a compile ahead, up to ten minutes. True when the pipeline is ready; false when it
// failed or never came (a late result is released by its callback).
bool settlePrefetch(Context* ctx, ComputePipeline* p)
{
    PipelinePrefetch* request = p->prefetch;
    p->prefetch = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!request->resolved() && std::chrono::steady_clock::now() < deadline)
    {
        pumpEvents(ctx);
        if (!request->resolved())
        {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    if (!asyncFinishWait(request))
    {
        return false;
    }
    bool ok = request->status == WGPUCreatePipelineAsyncStatus_Success && request->pipeline != nullptr;
    if (ok)
    {
        p->pipeline = request->pipeline;
    }
    else if (request->pipeline != nullptr)
    {
        wgpuComputePipelineRelease(request->pipeline);
    }
    delete request;
    return ok;
}

// Drops the finished compiles from the list (their records stay with the cache) and counts the rest.
std::size_t stillRunning(std::vector<PipelinePrefetch*>& running)
{
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [](const PipelinePrefetch* r) { return r->resolved(); }),
                  running.end());
    return running.size();
}

// A kernel file of the solver: its name ends in "CS.wgsl" and its text has an entry point.
bool isKernel(std::string_view name, std::string_view text)
{
    constexpr std::string_view suffix = "CS.wgsl";
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
           text.find("fn main") != std::string_view::npos;
}
} // namespace

// Text that does not compile is skipped silently: its request compiles and reports it.
PipelinePrefetch* prefetchPipeline(Context* ctx, std::string_view text)
{
    if (ctx->pipelines == nullptr)
    {
        ctx->pipelines = new PipelineCache();
    }
    std::string source(text);
    if (ctx->pipelines->bySource.count(source) != 0u)
    {
        return nullptr;
    }
    char* label = static_cast<char*>(std::malloc(kMaxLabelLength + 1u));
    if (label == nullptr)
    {
        return nullptr;
    }
    pipelineLabel(text.data(), text.size() + 1u, label, kMaxLabelLength + 1u);
    WGPUShaderModule module = createModule(ctx, text.data(), text.size(), label, false);
    if (module == nullptr)
    {
        std::free(label);
        return nullptr;
    }
    auto* request = new PipelinePrefetch();
    WGPUComputePipelineDescriptor desc{};
    desc.label = wgpuStr("flow compute pipeline");
    desc.layout = nullptr;
    desc.compute.module = module;
    desc.compute.entryPoint = wgpuStr("main");
    WGPUCreateComputePipelineAsyncCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = onPrefetched;
    info.userdata1 = request;
    wgpuDeviceCreateComputePipelineAsync(ctx->device, &desc, info);
    ComputePipeline* p = new ComputePipeline();
    p->serial = nextSerial();
    p->module = module;
    p->pipeline = nullptr;
    p->label = label;
    p->references = 1u; // the cache's, until a request takes it
    p->prefetch = request;
    ctx->pipelines->bySource.emplace(std::move(source), p);
    return request;
}

void destroyPipelineCache(Context* ctx)
{
    if (ctx->pipelines == nullptr)
    {
        return;
    }
    for (auto& [source, pipeline] : ctx->pipelines->bySource)
    {
        if (pipeline->prefetch != nullptr)
        {
            settlePrefetch(ctx, pipeline); // its callback must not outlive the record
        }
        if (--pipeline->references == 0u)
        {
            releasePipeline(pipeline);
        }
    }
    delete ctx->pipelines;
    ctx->pipelines = nullptr;
}

FlowComputePipeline* createComputePipeline(FlowContext* context, const FlowComputePipelineDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    if (desc->bytecode == nullptr || desc->bytecodeSizeInBytes == 0u)
    {
        std::fprintf(stderr, "[flow/error] createComputePipeline: empty bytecode (expected WGSL source)\n");
        return nullptr;
    }
    Context* ctx = cast(context);
    const char* bytes = static_cast<const char*>(desc->bytecode);
    std::size_t size = std::size_t(desc->bytecodeSizeInBytes);

    // Text whose size counts the terminating zero is used in place; other text is copied so
    // that it ends in one.
    char* owned = nullptr;
    const char* code = bytes;
    std::size_t length = size - 1u;
    if (bytes[size - 1u] != '\0')
    {
        owned = static_cast<char*>(std::malloc(size + 1u));
        if (owned == nullptr)
        {
            return nullptr;
        }
        std::memcpy(owned, bytes, size);
        owned[size] = '\0';
        code = owned;
        length = size;
    }

    if (ctx->pipelines == nullptr)
    {
        ctx->pipelines = new PipelineCache();
    }
    std::string source(code, length);
    auto cached = ctx->pipelines->bySource.find(source);
    if (cached != ctx->pipelines->bySource.end())
    {
        ComputePipeline* hit = cached->second;
        if (hit->prefetch == nullptr || settlePrefetch(ctx, hit))
        {
            std::free(owned);
            hit->references++;
            return handle<FlowComputePipeline>(hit);
        }
        // The compile ahead failed: this request compiles again and reports as a first one does.
        ctx->pipelines->bySource.erase(cached);
        releasePipeline(hit);
    }

    char* label = static_cast<char*>(std::malloc(kMaxLabelLength + 1u));
    if (label == nullptr)
    {
        std::free(owned);
        return nullptr;
    }
    pipelineLabel(code, desc->bytecodeSizeInBytes, label, kMaxLabelLength + 1u);

    WGPUShaderModule module = createModule(ctx, code, length, label, true);
    std::free(owned);
    if (module == nullptr)
    {
        std::free(label);
        return nullptr;
    }
    WGPUComputePipeline pipeline = createPipeline(ctx, module, label);
    if (pipeline == nullptr)
    {
        wgpuShaderModuleRelease(module);
        std::free(label);
        return nullptr;
    }
    ComputePipeline* p = new ComputePipeline();
    p->serial = nextSerial();
    p->module = module;
    p->pipeline = pipeline;
    p->label = label;
    p->references = 2u; // the caller's and the cache's
    ctx->pipelines->bySource.emplace(std::move(source), p);
    return handle<FlowComputePipeline>(p);
}

void destroyComputePipeline(FlowContext*, FlowComputePipeline* pipeline)
{
    if (pipeline == nullptr)
    {
        return;
    }
    ComputePipeline* p = cast(pipeline);
    if (--p->references > 0u)
    {
        return;
    }
    releasePipeline(p);
}

} // namespace FlowWgpu

extern "C" void FlowContextWgpu_prefetchSolverPipelines(FlowContext* context)
{
    if (context == nullptr)
    {
        return;
    }
    FlowWgpu::Context* ctx = FlowWgpu::cast(context);
    // No more compiles at once than the machine has threads: each one runs on a thread of its
    // own and holds its compiler's memory until it ends.
    const std::size_t limit = std::max<std::size_t>(2u, std::thread::hardware_concurrency());
    std::vector<FlowWgpu::PipelinePrefetch*> running;
    std::string_view name;
    for (std::size_t i = 0u; !(name = FlowShaders::shaderNameAt(i)).empty(); i++)
    {
        std::string_view text = FlowShaders::shaderSource(name);
        if (!FlowWgpu::isKernel(name, text))
        {
            continue;
        }
        while (FlowWgpu::stillRunning(running) >= limit)
        {
            FlowWgpu::pumpEvents(ctx);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (FlowWgpu::PipelinePrefetch* started = FlowWgpu::prefetchPipeline(ctx, text))
        {
            running.push_back(started);
        }
    }
}
