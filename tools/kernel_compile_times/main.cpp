// Times the software device's compile of each kernel named on the command line (WGSL file names
// or paths; files without a compute entry point "main" are skipped) and prints one line per
// kernel, slowest first. The software driver compiles a kernel at its first dispatch, so each
// kernel is created and dispatched once over stand-in resources made from its own binding
// declarations. Run it with a fresh shader cache (MESA_SHADER_CACHE_DIR=$(mktemp -d)) to see
// what a machine with a cold cache pays the first time a test runs each kernel:
//   MESA_SHADER_CACHE_DIR=$(mktemp -d) LP_NUM_THREADS=2 build/tools/velmoran_kernel_compile_times \
//       solver/shaders/*/*CS.wgsl src/ae/shaders/custom_raymarch.wgsl
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"

namespace FlowShaders
{
std::string_view shaderSource(std::string_view fileName);
}
namespace VelmoranShaders
{
std::string_view shaderSource(std::string_view fileName);
}

namespace
{
using velmoran::gpu::ComputeDevice;

struct Timing
{
    std::string name;
    double seconds = 0.0;
    std::string error;
};

std::string baseName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1u));
}

// The effect's kernels follow the solver's prelude, as the renderer compiles them.
std::string kernelText(const std::string& name)
{
    std::string_view text = FlowShaders::shaderSource(name);
    if (!text.empty())
    {
        return std::string(text);
    }
    text = VelmoranShaders::shaderSource(name);
    if (text.empty())
    {
        return {};
    }
    return std::string(FlowShaders::shaderSource("FlowShader.wgsl")) + "\n" + std::string(text);
}

WGPUTextureFormat storageFormat(const std::string& name)
{
    static const std::pair<const char*, WGPUTextureFormat> kFormats[] = {
        {"rgba32float", WGPUTextureFormat_RGBA32Float}, {"rgba16float", WGPUTextureFormat_RGBA16Float},
        {"r32float", WGPUTextureFormat_R32Float},       {"rg32float", WGPUTextureFormat_RG32Float},
        {"r32uint", WGPUTextureFormat_R32Uint},         {"r32sint", WGPUTextureFormat_R32Sint},
        {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm},   {"rgba32uint", WGPUTextureFormat_RGBA32Uint},
        {"rg32uint", WGPUTextureFormat_RG32Uint},
    };
    for (const auto& [text, format] : kFormats)
    {
        if (name == text)
        {
            return format;
        }
    }
    return WGPUTextureFormat_Undefined;
}

// Resources of one kernel's group-0 bindings; released with the kernel.
struct StandIns
{
    std::vector<WGPUBindGroupEntry> entries;
    std::vector<WGPUBuffer> buffers;
    std::vector<WGPUTexture> textures;
    std::vector<WGPUTextureView> views;
    std::vector<WGPUSampler> samplers;

    ~StandIns()
    {
        for (WGPUTextureView v : views)
            wgpuTextureViewRelease(v);
        for (WGPUTexture t : textures)
            wgpuTextureRelease(t);
        for (WGPUBuffer b : buffers)
            wgpuBufferRelease(b);
        for (WGPUSampler s : samplers)
            wgpuSamplerRelease(s);
    }
};

WGPUTextureView standInTexture(const ComputeDevice& d, StandIns& s, const std::string& type)
{
    const bool storage = type.rfind("texture_storage_", 0) == 0;
    WGPUTextureDescriptor desc{};
    desc.size = {4u, 4u, 1u};
    desc.mipLevelCount = 1u;
    desc.sampleCount = 1u;
    desc.dimension = WGPUTextureDimension_2D;
    if (type.find("_3d") != std::string::npos)
    {
        desc.dimension = WGPUTextureDimension_3D;
        desc.size.depthOrArrayLayers = 4u;
    }
    else if (type.find("_1d") != std::string::npos)
    {
        desc.dimension = WGPUTextureDimension_1D;
        desc.size.height = 1u;
    }
    if (storage)
    {
        const std::size_t open = type.find('<');
        desc.format = storageFormat(type.substr(open + 1u, type.find(',') - open - 1u));
        desc.usage = WGPUTextureUsage_StorageBinding;
    }
    else
    {
        desc.format = type.find("<u32>") != std::string::npos   ? WGPUTextureFormat_R32Uint
                      : type.find("<i32>") != std::string::npos ? WGPUTextureFormat_R32Sint
                                                                : WGPUTextureFormat_RGBA16Float;
        desc.usage = WGPUTextureUsage_TextureBinding;
    }
    WGPUTexture t = wgpuDeviceCreateTexture(d.device, &desc);
    s.textures.push_back(t);
    s.views.push_back(wgpuTextureCreateView(t, nullptr));
    return s.views.back();
}

// One entry per `@group(0) @binding(n) var...` declaration.
void makeStandIns(const ComputeDevice& d, const std::string& text, StandIns& s)
{
    static const std::regex kBinding(R"(@group\(0\)\s*@binding\((\d+)\)\s*var(<[^>]*>)?\s*\w+\s*:\s*([^;]+);)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kBinding); it != std::sregex_iterator(); ++it)
    {
        WGPUBindGroupEntry e{};
        e.binding = std::stoul((*it)[1].str());
        const std::string space = (*it)[2].str();
        const std::string type = (*it)[3].str();
        if (!space.empty())
        {
            const bool uniform = space.find("uniform") != std::string::npos;
            e.size = uniform ? 16384u : 1u << 20;
            s.buffers.push_back(velmoran::gpu::createBuffer(
                d, e.size, uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage, nullptr, "stand-in"));
            e.buffer = s.buffers.back();
        }
        else if (type.rfind("sampler", 0) == 0)
        {
            WGPUSamplerDescriptor desc{};
            desc.maxAnisotropy = 1u;
            desc.lodMaxClamp = 32.f;
            s.samplers.push_back(wgpuDeviceCreateSampler(d.device, &desc));
            e.sampler = s.samplers.back();
        }
        else
        {
            e.textureView = standInTexture(d, s, type);
        }
        s.entries.push_back(e);
    }
}

void dispatchOnce(const ComputeDevice& d, WGPUComputePipeline p, const StandIns& s)
{
    WGPUBindGroupDescriptor bg{};
    bg.layout = wgpuComputePipelineGetBindGroupLayout(p, 0);
    bg.entryCount = s.entries.size();
    bg.entries = s.entries.data();
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(d.device, &bg);
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(d.device, nullptr);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(enc, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, p);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass, 1u, 1u, 1u);
    wgpuComputePassEncoderEnd(pass);
    WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
    wgpuQueueSubmit(d.queue, 1, &cmd);
    wgpuExtDevicePoll(d.device, true);
    wgpuCommandBufferRelease(cmd);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderRelease(enc);
    wgpuBindGroupRelease(group);
    wgpuBindGroupLayoutRelease(bg.layout);
}

Timing timeKernel(const ComputeDevice& d, const std::string& name, const std::string& text)
{
    Timing t{name, 0.0, {}};
    const auto start = std::chrono::steady_clock::now();
    WGPUComputePipeline p = velmoran::gpu::createComputePipeline(d, text, name.c_str(), t.error);
    if (p != nullptr)
    {
        StandIns s;
        makeStandIns(d, text, s);
        const std::string error = velmoran::gpu::captureValidationError(d.device, [&] { dispatchOnce(d, p, s); });
        t.error = error;
        wgpuComputePipelineRelease(p);
    }
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <kernel.wgsl>...\n", argv[0]);
        return 2;
    }
    ComputeDevice device;
    std::string error;
    if (!velmoran::gpu::createComputeDevice(device, error))
    {
        std::fprintf(stderr, "no device: %s\n", error.c_str());
        return 1;
    }
    std::vector<Timing> timings;
    for (int i = 1; i < argc; i++)
    {
        const std::string name = baseName(argv[i]);
        const std::string text = kernelText(name);
        if (text.find("fn main(") == std::string::npos)
        {
            continue;
        }
        timings.push_back(timeKernel(device, name, text));
        std::fprintf(stderr, "%8.2f s  %s %s\n", timings.back().seconds, name.c_str(), timings.back().error.c_str());
    }
    velmoran::gpu::destroyComputeDevice(device);
    std::sort(timings.begin(), timings.end(), [](const Timing& a, const Timing& b) { return a.seconds > b.seconds; });
    int failed = 0;
    for (const Timing& t : timings)
    {
        std::printf("%8.2f s  %s%s\n", t.seconds, t.name.c_str(), t.error.empty() ? "" : "  (not run: see log)");
        failed += t.error.empty() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
