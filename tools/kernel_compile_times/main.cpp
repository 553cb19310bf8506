// Times the software device's compile of each kernel named on the command line (WGSL file names
// or paths; files without a compute entry point are skipped) and prints one line per entry
// point, slowest first. The software driver compiles a kernel at its first dispatch, so each
// entry point is created and dispatched once over stand-in resources made from the file's own
// binding declarations. Run it with a fresh shader cache (MESA_SHADER_CACHE_DIR=$(mktemp -d)) to see
// what a machine with a cold cache pays the first time a test runs each kernel:
//   MESA_SHADER_CACHE_DIR=$(mktemp -d) LP_NUM_THREADS=2 build/tools/velmoran_kernel_compile_times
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
#include "solver/shaders/FlowShaders.h"
#include "src/ae/shaders/VelmoranShaders.h"

namespace
{
using velmoran::gpu::ComputeDevice;

// The outcome for one entry point, or for a whole file whose module could not be created; in that
// case seconds stays 0. An empty error means that it ran.
struct Timing
{
    std::string name;
    double seconds = 0.0;
    std::string error;
};

std::string baseName(std::string_view path)
{
    // "solver/shaders/a.wgsl" gives "a.wgsl"; a path without a slash is returned whole.
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1u));
}

// The effect's kernels follow the solver's prelude, as the renderer compiles them.
std::string kernelText(const std::string& name)
{
    // Sources are looked up by file name in the tables built into the program, and the path on the
    // command line is not opened. The solver's table is asked first, so it wins when both hold the
    // same name.
    std::string_view text = FlowShaders::shaderSource(name);
    if (!text.empty())
    {
        return std::string(text);
    }
    text = VelmoranShaders::shaderSource(name);
    if (text.empty())
    {
        // A name in neither table gives an empty text, which main skips because it holds no
        // "@compute".
        return {};
    }
    return std::string(FlowShaders::shaderSource("FlowShader.wgsl")) + "\n" + std::string(text);
}

// Maps a WGSL texel format name to the API's enum by exact match; a name outside the table gives
// Undefined.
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
    // Entries and layout run in parallel: makeStandIns pushes one element to each per declaration,
    // with the same binding number. The vectors below own the handles that the entries refer to,
    // so this object must outlive the dispatches that use them.
    std::vector<WGPUBindGroupEntry> entries;
    std::vector<WGPUBindGroupLayoutEntry> layout;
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

// Finds the dimension in the WGSL type name: "texture_storage_3d<r32float, write>" contains "_3d".
// Anything without "_3d" or "_1d" is taken as 2D.
WGPUTextureViewDimension viewDimension(const std::string& type)
{
    if (type.find("_3d") != std::string::npos)
        return WGPUTextureViewDimension_3D;
    if (type.find("_1d") != std::string::npos)
        return WGPUTextureViewDimension_1D;
    return WGPUTextureViewDimension_2D;
}

// Makes a small texture that fits the declared WGSL type and fills in the matching half of the
// layout entry, storage or sampled. The texture and view belong to `s`; the returned view is
// borrowed.
WGPUTextureView standInTexture(const ComputeDevice& d, StandIns& s, const std::string& type,
                               WGPUBindGroupLayoutEntry& layout)
{
    const bool storage = type.rfind("texture_storage_", 0) == 0;
    const WGPUTextureViewDimension dimension = viewDimension(type);
    WGPUTextureDescriptor desc{};
    // Four texels along each side the dimension has: 4x1x1 for 1D, 4x4x1 for 2D and 4x4x4 for 3D.
    // WebGPU requires a 1D texture to have height and depth 1.
    desc.size = {4u, dimension == WGPUTextureViewDimension_1D ? 1u : 4u,
                 dimension == WGPUTextureViewDimension_3D ? 4u : 1u};
    desc.mipLevelCount = 1u;
    desc.sampleCount = 1u;
    desc.dimension = dimension == WGPUTextureViewDimension_3D   ? WGPUTextureDimension_3D
                     : dimension == WGPUTextureViewDimension_1D ? WGPUTextureDimension_1D
                                                                : WGPUTextureDimension_2D;
    if (storage)
    {
        // For "texture_storage_2d<rgba16float, write>", '<' is at 18 and ',' at 30, so the 11
        // characters between them are the format, and " write>" is left as the access.
        const std::size_t open = type.find('<');
        const std::size_t comma = type.find(',');
        desc.format = storageFormat(type.substr(open + 1u, comma - open - 1u));
        desc.usage = WGPUTextureUsage_StorageBinding;
        const std::string access = type.substr(comma + 1u);
        // "read_write" is tested before "read", which it contains; otherwise read-write textures
        // would be declared read-only.
        layout.storageTexture.access = access.find("read_write") != std::string::npos ? WGPUStorageTextureAccess_ReadWrite
                                       : access.find("read") != std::string::npos     ? WGPUStorageTextureAccess_ReadOnly
                                                                                      : WGPUStorageTextureAccess_WriteOnly;
        layout.storageTexture.format = desc.format;
        layout.storageTexture.viewDimension = dimension;
    }
    else
    {
        const bool u = type.find("<u32>") != std::string::npos;
        const bool i = type.find("<i32>") != std::string::npos;
        // The format has to agree with the sample type in the layout. RGBA16Float is filterable
        // without an optional feature, so it also works with the filtering samplers made below.
        desc.format = u ? WGPUTextureFormat_R32Uint : i ? WGPUTextureFormat_R32Sint : WGPUTextureFormat_RGBA16Float;
        desc.usage = WGPUTextureUsage_TextureBinding;
        layout.texture.sampleType = u ? WGPUTextureSampleType_Uint : i ? WGPUTextureSampleType_Sint : WGPUTextureSampleType_Float;
        layout.texture.viewDimension = dimension;
    }
    WGPUTexture t = wgpuDeviceCreateTexture(d.device, &desc);
    s.textures.push_back(t);
    s.views.push_back(wgpuTextureCreateView(t, nullptr));
    return s.views.back();
}

// One entry per `@group(0) @binding(n) var...` declaration.
void makeStandIns(const ComputeDevice& d, const std::string& text, StandIns& s)
{
    // The captures are the binding number, the address space and the type. "@group(0) @binding(2)
    // var<storage, read_write> dst: array<u32>;" gives "2", "<storage, read_write>" and
    // "array<u32>". Textures and samplers have no address space, so their second capture is empty,
    // which is what the branches below go by.
    static const std::regex kBinding(R"(@group\(0\)\s*@binding\((\d+)\)\s*var(<[^>]*>)?\s*\w+\s*:\s*([^;]+);)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kBinding); it != std::sregex_iterator(); ++it)
    {
        WGPUBindGroupEntry e{};
        e.binding = std::stoul((*it)[1].str());
        WGPUBindGroupLayoutEntry l{};
        l.binding = e.binding;
        l.visibility = WGPUShaderStage_Compute;
        const std::string space = (*it)[2].str();
        const std::string type = (*it)[3].str();
        if (!space.empty())
        {
            const bool uniform = space.find("uniform") != std::string::npos;
            // Plain "<storage>" ends up read-only too, which is WGSL's default access for that
            // space.
            l.buffer.type = uniform                                         ? WGPUBufferBindingType_Uniform
                            : space.find("read_write") != std::string::npos ? WGPUBufferBindingType_Storage
                                                                            : WGPUBufferBindingType_ReadOnlyStorage;
            // The real sizes are not worked out from the declarations: a uniform gets 16 KiB and a
            // storage buffer 1 MiB. A binding must be at least as large as its declared type, so a
            // kernel with a larger fixed-size type needs these raised.
            e.size = uniform ? 16384u : 1u << 20;
            s.buffers.push_back(velmoran::gpu::createBuffer(
                d, e.size, uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage, nullptr, "stand-in"));
            e.buffer = s.buffers.back();
        }
        else if (type.rfind("sampler", 0) == 0)
        {
            WGPUSamplerDescriptor desc{};
            // The zeroed descriptor would leave this at 0, while WebGPU requires at least 1.
            desc.maxAnisotropy = 1u;
            desc.lodMaxClamp = 32.f;
            s.samplers.push_back(wgpuDeviceCreateSampler(d.device, &desc));
            l.sampler.type = WGPUSamplerBindingType_Filtering;
            e.sampler = s.samplers.back();
        }
        else
        {
            e.textureView = standInTexture(d, s, type, l);
        }
        // Pushed together to keep the two vectors in step.
        s.entries.push_back(e);
        s.layout.push_back(l);
    }
}

// Runs a single workgroup, enough to make the driver compile the kernel. The bind group is built
// from the same entries as `layout`, so the two must come from the same StandIns.
void dispatchOnce(const ComputeDevice& d, WGPUComputePipeline p, WGPUBindGroupLayout layout, const StandIns& s)
{
    WGPUBindGroupDescriptor bg{};
    bg.layout = layout;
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
    // Waits for the submitted work, so that the compile at first dispatch falls inside the
    // caller's measured time.
    wgpuExtDevicePoll(d.device, true);
    wgpuCommandBufferRelease(cmd);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderRelease(enc);
    wgpuBindGroupRelease(group);
}

std::vector<std::string> entryPoints(const std::string& text)
{
    // "@compute @workgroup_size(8, 8) fn blur(" gives "blur". Excluding '{' and ';' between the
    // attribute and `fn` keeps a match from running on into a later function.
    static const std::regex kEntry(R"(@compute[^{;]*?\bfn\s+(\w+))");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kEntry); it != std::sregex_iterator(); ++it)
    {
        names.push_back((*it)[1].str());
    }
    return names;
}

// Every entry point of the file, each through a layout of all the file's bindings (an entry
// point may use fewer than the file declares).
void timeEntries(const ComputeDevice& d, const std::string& name, const std::string& text, std::vector<Timing>& out)
{
    auto start = std::chrono::steady_clock::now();
    std::string error;
    WGPUShaderModule module = velmoran::gpu::createShaderModule(d.device, text, name.c_str(), error);
    if (module == nullptr)
    {
        // The whole file gets a single row, since without a module none of its entry points can be
        // tried.
        out.push_back({name, 0.0, error.empty() ? "does not compile" : error});
        return;
    }
    // Shared by the file's entry points. It is destroyed when the function returns, after the last
    // dispatch has been waited for.
    StandIns s;
    makeStandIns(d, text, s);
    WGPUBindGroupLayoutDescriptor groupDesc{};
    groupDesc.entryCount = s.layout.size();
    groupDesc.entries = s.layout.data();
    WGPUBindGroupLayout group = wgpuDeviceCreateBindGroupLayout(d.device, &groupDesc);
    WGPUPipelineLayoutDescriptor layoutDesc{};
    layoutDesc.bindGroupLayoutCount = 1u;
    layoutDesc.bindGroupLayouts = &group;
    WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(d.device, &layoutDesc);
    for (const std::string& entry : entryPoints(text))
    {
        // In a.wgsl, the entry point "main" is listed as "a.wgsl" and "blur" as "a.wgsl:blur".
        Timing t{entry == "main" ? name : name + ":" + entry, 0.0, {}};
        // Creation and dispatch both run inside the capture, so a validation error from either
        // marks this entry point and the loop goes on to the next.
        t.error = velmoran::gpu::captureValidationError(d.device, [&] {
            WGPUComputePipelineDescriptor desc{};
            // An explicit layout may hold bindings that the shader does not use, so one bind group
            // layout serves each entry point. A layout derived from the shader would hold only the
            // bindings it uses.
            desc.layout = layout;
            desc.compute.module = module;
            desc.compute.entryPoint = wgpuStr(entry.c_str());
            WGPUComputePipeline p = wgpuDeviceCreateComputePipeline(d.device, &desc);
            if (p != nullptr)
            {
                dispatchOnce(d, p, group, s);
                wgpuComputePipelineRelease(p);
            }
        });
        const auto end = std::chrono::steady_clock::now();
        t.seconds = std::chrono::duration<double>(end - start).count();
        // Carried over so that consecutive times neither overlap nor leave a gap.
        start = end;
        out.push_back(t);
        // Progress goes to standard error in the order of running; the sorted table goes to
        // standard output at the end.
        std::fprintf(stderr, "%8.2f s  %s %s\n", t.seconds, t.name.c_str(), t.error.c_str());
    }
    wgpuPipelineLayoutRelease(layout);
    wgpuBindGroupLayoutRelease(group);
    wgpuShaderModuleRelease(module);
}
} // namespace

// Times the kernels one after another on a single device, then sorts and prints. The exit code is
// 2 for missing arguments, 1 when there is no device or a kernel failed, and 0 otherwise.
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
        // Skips shared includes and unknown names alike; neither gets a row or counts as a
        // failure.
        if (text.find("@compute") == std::string::npos)
        {
            continue;
        }
        timeEntries(device, name, text, timings);
    }
    velmoran::gpu::destroyComputeDevice(device);
    // Descending by time, so files whose module failed, at 0 seconds, come last.
    std::sort(timings.begin(), timings.end(), [](const Timing& a, const Timing& b) { return a.seconds > b.seconds; });
    int failed = 0;
    for (const Timing& t : timings)
    {
        std::printf("%8.2f s  %s%s\n", t.seconds, t.name.c_str(), t.error.empty() ? "" : "  (not run: see log)");
        // The error text itself went to standard error only for entry points that were tried; here
        // a failure is just marked and counted for the exit code.
        failed += t.error.empty() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
