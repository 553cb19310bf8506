// Persistent textures and samplers of the WebGPU backend: the format table, the storage-format
// substitution, creation with its diagnostics log, views and samplers.
#include "solver/wgpu/FlowWgpuContext.h"

#include <cstdio>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace FlowWgpu
{
namespace
{

// Turns solver texture and sampler descriptions into WebGPU objects and owns them until the
// matching destroy call. A texture request goes through the format table, then for storage use
// through the substitution and the storage check; the result fills a descriptor that drives the
// log line, the creation and the whole-texture view. Handles are built only after WebGPU has
// returned its objects, so a failed creation returns null and leaves no half-made handle. The log
// is process-wide state behind one mutex, shared by texture creation and the folder setter, while
// the default sampler is cached in each context.
struct FormatPair
{
    FlowUint flowFormat;
    WGPUTextureFormat wgpuFormat;
};

// The 36 FlowFormat codes that have a WebGPU format.
constexpr FormatPair kFormats[] = {
    {eFlowFormat_rgba32float, WGPUTextureFormat_RGBA32Float},
    {eFlowFormat_rgba32uint, WGPUTextureFormat_RGBA32Uint},
    {eFlowFormat_rgba32sint, WGPUTextureFormat_RGBA32Sint},
    {eFlowFormat_rgba16float, WGPUTextureFormat_RGBA16Float},
    {eFlowFormat_rgba16uint, WGPUTextureFormat_RGBA16Uint},
    {eFlowFormat_rgba16sint, WGPUTextureFormat_RGBA16Sint},
    {eFlowFormat_rg32float, WGPUTextureFormat_RG32Float},
    {eFlowFormat_rg32uint, WGPUTextureFormat_RG32Uint},
    {eFlowFormat_rg32sint, WGPUTextureFormat_RG32Sint},
    {eFlowFormat_rgb10a2unorm, WGPUTextureFormat_RGB10A2Unorm},
    {eFlowFormat_rgb10a2uint, WGPUTextureFormat_RGB10A2Uint},
    {eFlowFormat_rg11b10ufloat, WGPUTextureFormat_RG11B10Ufloat},
    {eFlowFormat_rgba8unorm, WGPUTextureFormat_RGBA8Unorm},
    {eFlowFormat_rgba8unorm_srgb, WGPUTextureFormat_RGBA8UnormSrgb},
    {eFlowFormat_rgba8uint, WGPUTextureFormat_RGBA8Uint},
    {eFlowFormat_rgba8snorm, WGPUTextureFormat_RGBA8Snorm},
    {eFlowFormat_rgba8sint, WGPUTextureFormat_RGBA8Sint},
    {eFlowFormat_rg16float, WGPUTextureFormat_RG16Float},
    {eFlowFormat_rg16uint, WGPUTextureFormat_RG16Uint},
    {eFlowFormat_rg16sint, WGPUTextureFormat_RG16Sint},
    {eFlowFormat_r32float, WGPUTextureFormat_R32Float},
    {eFlowFormat_r32uint, WGPUTextureFormat_R32Uint},
    {eFlowFormat_r32sint, WGPUTextureFormat_R32Sint},
    {eFlowFormat_rg8unorm, WGPUTextureFormat_RG8Unorm},
    {eFlowFormat_rg8uint, WGPUTextureFormat_RG8Uint},
    {eFlowFormat_rg8snorm, WGPUTextureFormat_RG8Snorm},
    {eFlowFormat_rg8sint, WGPUTextureFormat_RG8Sint},
    {eFlowFormat_r16float, WGPUTextureFormat_R16Float},
    {eFlowFormat_r16uint, WGPUTextureFormat_R16Uint},
    {eFlowFormat_r16sint, WGPUTextureFormat_R16Sint},
    {eFlowFormat_r8unorm, WGPUTextureFormat_R8Unorm},
    {eFlowFormat_r8uint, WGPUTextureFormat_R8Uint},
    {eFlowFormat_r8snorm, WGPUTextureFormat_R8Snorm},
    {eFlowFormat_r8sint, WGPUTextureFormat_R8Sint},
    {eFlowFormat_bgra8unorm, WGPUTextureFormat_BGRA8Unorm},
    {eFlowFormat_bgra8unorm_srgb, WGPUTextureFormat_BGRA8UnormSrgb},
};
// Checks only the number of rows, so it must change together with the table. It doesn't notice a
// code listed twice; the lookup would then return the first match.
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == 36u);

// The texture-creation log (FLOW_LOG_TEX): one file in the host's log folder, opened once for
// the process without following a planted link, and never in a shared temporary folder.
struct TextureLog
{
    // Guards the three fields below. It is held through each write as well, so the folder setter
    // cannot close the file under a line being printed.
    std::mutex mutex;
    std::string folder;
    std::FILE* file = nullptr;
    // Set by a failed open so that later creations neither retry nor repeat the error. Only a
    // change of folder clears it.
    bool openFailed = false;
};

// A function-local static is constructed on first use, and the language makes that construction
// thread-safe, so the folder setter and texture creation may come in either order.
TextureLog& textureLog()
{
    static TextureLog log;
    return log;
}

// Opens the file on the first logged creation rather than when the folder is set. The caller must
// hold the log's mutex, since this reads and writes its fields without locking.
std::FILE* openTextureLog(TextureLog& log)
{
    // Returns the open file, or null after a failure or without a folder. An empty folder doesn't
    // set openFailed, so logging can still start once a folder arrives.
    if (log.file != nullptr || log.openFailed || log.folder.empty())
    {
        return log.file;
    }
    std::string path = log.folder + "/flow-tex.log";
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. O_APPEND keeps
    // earlier content and puts each write at the end, and mode 0600 limits a newly created file to
    // its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    log.file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (log.file == nullptr)
    {
        // fdopen takes over the descriptor only when it succeeds. If it fails, the descriptor
        // still belongs to this function and would leak without the close.
        if (fd >= 0)
        {
            ::close(fd);
        }
        log.openFailed = true; // reported once, then the log stays off
        std::fprintf(stderr, "[flow/error] FLOW_LOG_TEX: cannot open %s\n", path.c_str());
    }
    return log.file;
}

// Records the request before the device sees it, so a creation that is then refused still has its
// line. rawFormat is the format before substitution and d.format the one asked of the device; the
// two differ when a storage texture was widened.
void appendTextureLog(const WGPUTextureDescriptor& d, FlowUint rawFormat, bool storage, FlowUint flowFormat)
{
    TextureLog& log = textureLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::FILE* file = openTextureLog(log);
    if (file == nullptr)
    {
        return;
    }
    std::fprintf(file, "[flow/tex] create %ux%ux%u rawFmt=%d -> fmt=%d usage=0x%x storage=%d dim=%d flowFmt=%d\n",
                 d.size.width, d.size.height, d.size.depthOrArrayLayers, int(rawFormat), int(d.format),
                 unsigned(d.usage), storage ? 1 : 0, int(d.dimension), int(flowFormat));
    // Pushes the line out of the stdio buffer at once, so it isn't lost if the process dies in the
    // creation that follows.
    std::fflush(file);
}

// Fills the descriptor from the solver's description and raises zero sizes and a zero mip count to
// 1, because WebGPU rejects zero extents. A 2D request of 64x0x0 with 0 mips becomes 64x1x1 with 1
// mip.
WGPUTextureDescriptor textureDescriptor(const FlowTextureDesc& desc, WGPUTextureFormat format)
{
    WGPUTextureDescriptor d{};
    d.label = wgpuStr("flow texture");
    // Both copy usages are set whatever the caller asked for, since WebGPU fixes a texture's usage
    // at creation. The binding usages are added only on request.
    d.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    if (desc.usageFlags & eFlowTextureUsage_texture)
    {
        d.usage |= WGPUTextureUsage_TextureBinding;
    }
    if (desc.usageFlags & eFlowTextureUsage_rwTexture)
    {
        d.usage |= WGPUTextureUsage_StorageBinding;
    }
    d.format = format;
    d.size.width = desc.width > 0u ? desc.width : 1u;
    // A 1D texture must have height 1 and one layer in WebGPU, so the description's height and
    // depth are ignored here. A type that is neither 1D nor 3D becomes 2D, with depth taken as the
    // layer count.
    if (desc.textureType == eFlowTextureType_1d)
    {
        d.dimension = WGPUTextureDimension_1D;
        d.size.height = 1u;
        d.size.depthOrArrayLayers = 1u;
    }
    else
    {
        d.dimension = desc.textureType == eFlowTextureType_3d ? WGPUTextureDimension_3D : WGPUTextureDimension_2D;
        d.size.height = desc.height > 0u ? desc.height : 1u;
        d.size.depthOrArrayLayers = desc.depth > 0u ? desc.depth : 1u;
    }
    d.mipLevelCount = desc.mipLevels > 0u ? desc.mipLevels : 1u;
    d.sampleCount = 1u;
    return d;
}

// Makes the view over all mips and layers. It takes the descriptor used for creation, so format,
// dimension and counts are the clamped and substituted ones. The caller keeps ownership of the
// texture, also on failure.
WGPUTextureView createView(Context* ctx, WGPUTexture texture, const WGPUTextureDescriptor& d)
{
    WGPUTextureViewDescriptor v{};
    v.label = wgpuStr("flow texture view");
    v.format = d.format;
    v.baseMipLevel = 0u;
    v.mipLevelCount = d.mipLevelCount;
    v.baseArrayLayer = 0u;
    // Stays 1 for 1D and 3D views: the depth slices of a 3D texture are not array layers. The 2D
    // branch replaces it, so depth 6 gives a 2DArray view of 6 layers and depth 1 a plain 2D view.
    v.arrayLayerCount = 1u;
    v.aspect = WGPUTextureAspect_All;
    if (d.dimension == WGPUTextureDimension_1D)
    {
        v.dimension = WGPUTextureViewDimension_1D;
    }
    else if (d.dimension == WGPUTextureDimension_3D)
    {
        v.dimension = WGPUTextureViewDimension_3D;
    }
    else
    {
        // A whole-texture view over several layers must be an array view.
        v.arrayLayerCount = d.size.depthOrArrayLayers;
        v.dimension = d.size.depthOrArrayLayers > 1u ? WGPUTextureViewDimension_2DArray : WGPUTextureViewDimension_2D;
    }
    char message[1024] = {};
    pushErrorScope(ctx);
    WGPUTextureView view = wgpuTextureCreateView(texture, &v);
    bool valid = popErrorScope(ctx, message, sizeof(message));
    // WebGPU reports a validation failure through the error scope and may still return a non-null
    // error object. Both results are therefore checked, and a refused view has to be released.
    if (view == nullptr)
    {
        std::fprintf(stderr, "[flow/error] wgpuTextureCreateView returned null\n");
        return nullptr;
    }
    if (!valid)
    {
        std::fprintf(stderr, "[flow/error] createTexture: the device refused the texture view: %s\n", message);
        wgpuTextureViewRelease(view);
        return nullptr;
    }
    return view;
}

// Codes other than wrap and mirror, unknown ones included, fall back to clamping at the edge.
WGPUAddressMode addressMode(FlowUint code)
{
    if (code == eFlowSamplerAddressMode_wrap)
    {
        return WGPUAddressMode_Repeat;
    }
    if (code == eFlowSamplerAddressMode_mirror)
    {
        return WGPUAddressMode_MirrorRepeat;
    }
    return WGPUAddressMode_ClampToEdge;
}

} // namespace

// Linear search of the table. Undefined is the answer for a code without a row, and callers must
// test for it before using the result as a format.
FlowUint textureFormatOf(FlowUint flowFormat)
{
    for (const FormatPair& pair : kFormats)
    {
        if (pair.flowFormat == flowFormat)
        {
            return pair.wgpuFormat;
        }
    }
    return WGPUTextureFormat_Undefined;
}

// Widens 8-bit and 16-bit channels to 32-bit float with the same channel count, so RGBA16Float at
// 8 bytes per texel becomes RGBA32Float at 16. Other formats pass through unchanged, including the
// packed, sRGB and BGRA ones that canBeStorage then rejects.
FlowUint storageSubstitute(FlowUint format)
{
    switch (format)
    {
    case WGPUTextureFormat_R8Unorm:
    case WGPUTextureFormat_R8Snorm:
    case WGPUTextureFormat_R8Uint:
    case WGPUTextureFormat_R8Sint:
    case WGPUTextureFormat_R16Uint:
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_R16Float:
        return WGPUTextureFormat_R32Float;
    case WGPUTextureFormat_RG8Unorm:
    case WGPUTextureFormat_RG8Snorm:
    case WGPUTextureFormat_RG8Uint:
    case WGPUTextureFormat_RG8Sint:
    case WGPUTextureFormat_RG16Uint:
    case WGPUTextureFormat_RG16Sint:
    case WGPUTextureFormat_RG16Float:
        return WGPUTextureFormat_RG32Float;
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8Snorm:
    case WGPUTextureFormat_RGBA8Uint:
    case WGPUTextureFormat_RGBA8Sint:
    case WGPUTextureFormat_RGBA16Uint:
    case WGPUTextureFormat_RGBA16Sint:
    case WGPUTextureFormat_RGBA16Float:
        return WGPUTextureFormat_RGBA32Float;
    default:
        return format;
    }
}

// Meant for a format that has already been through storageSubstitute. It lists only the formats to
// refuse, so a narrow one such as R8Unorm would also get true here.
bool canBeStorage(FlowUint format)
{
    // Core WebGPU without optional features: packed, sRGB and blue-first formats cannot be
    // bound as storage textures.
    switch (format)
    {
    case WGPUTextureFormat_RGB10A2Unorm:
    case WGPUTextureFormat_RGB10A2Uint:
    case WGPUTextureFormat_RG11B10Ufloat:
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb:
        return false;
    default:
        return true;
    }
}

FlowUint texelBytes(FlowUint format)
{
    switch (format)
    {
    case WGPUTextureFormat_R8Unorm:
    case WGPUTextureFormat_R8Snorm:
    case WGPUTextureFormat_R8Uint:
    case WGPUTextureFormat_R8Sint:
        return 1u;
    case WGPUTextureFormat_R16Uint:
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_R16Float:
    case WGPUTextureFormat_RG8Unorm:
    case WGPUTextureFormat_RG8Snorm:
    case WGPUTextureFormat_RG8Uint:
    case WGPUTextureFormat_RG8Sint:
        return 2u;
    case WGPUTextureFormat_R32Float:
    case WGPUTextureFormat_R32Uint:
    case WGPUTextureFormat_R32Sint:
    case WGPUTextureFormat_RG16Uint:
    case WGPUTextureFormat_RG16Sint:
    case WGPUTextureFormat_RG16Float:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_RGBA8Snorm:
    case WGPUTextureFormat_RGBA8Uint:
    case WGPUTextureFormat_RGBA8Sint:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb:
    case WGPUTextureFormat_RGB10A2Uint:
    case WGPUTextureFormat_RGB10A2Unorm:
    case WGPUTextureFormat_RG11B10Ufloat:
    case WGPUTextureFormat_RGB9E5Ufloat:
        return 4u;
    case WGPUTextureFormat_RG32Float:
    case WGPUTextureFormat_RG32Uint:
    case WGPUTextureFormat_RG32Sint:
    case WGPUTextureFormat_RGBA16Uint:
    case WGPUTextureFormat_RGBA16Sint:
    case WGPUTextureFormat_RGBA16Float:
        return 8u;
    // Of the formats in kFormats, only the three RGBA32 ones reach this. A format added to the
    // table with another size needs its own case, or its byte count will be wrong.
    default:
        return 16u;
    }
}

// Returns a handle owned by the caller, to be given back through destroyTexture, or null after
// undoing what had been created.
FlowTexture* createTexture(FlowContext* context, const FlowTextureDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    FlowUint rawFormat = textureFormatOf(desc->format);
    if (rawFormat == WGPUTextureFormat_Undefined)
    {
        std::fprintf(stderr, "[flow/error] createTexture: FlowFormat %d has no WebGPU equivalent\n", int(desc->format));
        return nullptr;
    }
    bool storage = (desc->usageFlags & eFlowTextureUsage_rwTexture) != 0u;
    // The substitution must come before the storage check and the descriptor, so that the check,
    // the log, the texture, its view and the byte count all use the same final format.
    FlowUint format = storage ? storageSubstitute(rawFormat) : rawFormat;
    if (storage && !canBeStorage(format))
    {
        std::fprintf(stderr, "[flow/error] createTexture: FlowFormat %d cannot be a storage texture\n",
                     int(desc->format));
        return nullptr;
    }
    WGPUTextureDescriptor d = textureDescriptor(*desc, WGPUTextureFormat(format));
    if (ctx->switches.logTex)
    {
        appendTextureLog(d, rawFormat, storage, desc->format);
    }

    char message[1024] = {};
    // The scope encloses just this one call, so an error caught by it belongs to this texture.
    // Each push needs its pop on every path, which is why the pop comes before the null check.
    pushErrorScope(ctx);
    WGPUTexture texture = wgpuDeviceCreateTexture(ctx->device, &d);
    bool valid = popErrorScope(ctx, message, sizeof(message));
    if (texture == nullptr)
    {
        std::fprintf(stderr, "[flow/error] wgpuDeviceCreateTexture returned null\n");
        return nullptr;
    }
    if (!valid)
    {
        std::fprintf(stderr, "[flow/error] createTexture: the device refused FlowFormat %d as format %d: %s\n",
                     int(desc->format), int(format), message);
        wgpuTextureRelease(texture);
        return nullptr;
    }
    WGPUTextureView view = createView(ctx, texture, d);
    if (view == nullptr)
    {
        // Here the texture itself was valid and may hold device memory. Destroy gives that up
        // explicitly, and release then drops the reference.
        wgpuTextureDestroy(texture);
        wgpuTextureRelease(texture);
        return nullptr;
    }

    Texture* t = new Texture();
    t->serial = nextSerial();
    // Keeps the caller's description as given, with its original format and unclamped sizes. What
    // was really created is in wgpuFormat and wgpuDimension.
    t->desc = *desc;
    t->texture = texture;
    t->view = view;
    t->wgpuFormat = format;
    t->wgpuDimension = FlowUint(d.dimension);
    // The cast comes first so that the whole product is computed in 64 bits: 1024x1024x256 texels
    // of 16 bytes make 4294967296, which would wrap to 0 in 32 bits. Only the base mip level is
    // counted.
    t->byteSize = FlowUint64(d.size.width) * d.size.height * d.size.depthOrArrayLayers * texelBytes(format);
    return handle<FlowTexture>(t);
}

void destroyTexture(FlowContext* context, FlowTexture* texture)
{
    if (texture == nullptr)
    {
        return;
    }
    // Without a context the objects are still released, but nothing is flushed and the bytes are
    // not added to the context's total.
    if (context != nullptr)
    {
        Context* ctx = cast(context);
        // Recorded work may still use this texture, and WebGPU refuses a submit that refers to a
        // destroyed one. The flush therefore has to come before the destroy below.
        flush(ctx);
        forgetPooledTexture(ctx, texture);
        ctx->destroyedBytes += cast(texture)->byteSize;
    }
    Texture* t = cast(texture);
    wgpuTextureViewRelease(t->view);
    wgpuTextureDestroy(t->texture);
    wgpuTextureRelease(t->texture);
    delete t;
}

FlowSampler* createSampler(FlowContext* context, const FlowSamplerDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    WGPUSamplerDescriptor d{};
    d.label = wgpuStr("flow sampler");
    d.addressModeU = addressMode(desc->addressModeU);
    d.addressModeV = addressMode(desc->addressModeV);
    d.addressModeW = addressMode(desc->addressModeW);
    // One solver filter mode sets all three WebGPU filters. Any value other than linear gives
    // nearest.
    bool linear = desc->filterMode == eFlowSamplerFilterMode_linear;
    d.magFilter = linear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
    d.minFilter = d.magFilter;
    d.mipmapFilter = linear ? WGPUMipmapFilterMode_Linear : WGPUMipmapFilterMode_Nearest;
    d.lodMinClamp = 0.0f;
    d.lodMaxClamp = 32.0f;
    d.maxAnisotropy = 1u;
    WGPUSampler sampler = wgpuDeviceCreateSampler(cast(context)->device, &d);
    if (sampler == nullptr)
    {
        return nullptr;
    }
    Sampler* s = new Sampler();
    s->serial = nextSerial();
    s->sampler = sampler;
    return handle<FlowSampler>(s);
}

// Creates the linear, edge-clamped sampler on first use and returns the same handle afterwards.
// The context keeps that handle, so a caller must not pass it to destroySampler, which would leave
// the cached pointer dangling. A failed creation leaves null in the cache and the next call tries
// again.
FlowSampler* getDefaultSampler(FlowContext* context)
{
    if (context == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    if (ctx->defaultSampler == nullptr)
    {
        FlowSamplerDesc desc{eFlowSamplerAddressMode_clamp, eFlowSamplerAddressMode_clamp,
                             eFlowSamplerAddressMode_clamp, eFlowSamplerFilterMode_linear};
        ctx->defaultSampler = createSampler(context, &desc);
    }
    return ctx->defaultSampler;
}

void destroySampler(FlowContext*, FlowSampler* sampler)
{
    if (sampler == nullptr)
    {
        return;
    }
    wgpuSamplerRelease(cast(sampler)->sampler);
    delete cast(sampler);
}

} // namespace FlowWgpu

extern "C" void FlowContextWgpu_setLogFolder(const char* folder)
{
    FlowWgpu::TextureLog& log = FlowWgpu::textureLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::string next = folder != nullptr ? folder : "";
    // Setting the same folder again changes nothing: an open file stays open, and an earlier
    // failure isn't retried.
    if (next == log.folder)
    {
        return;
    }
    // The old file is closed before the folder changes, because openTextureLog returns an open
    // file without looking at the folder. The next logged creation then opens the new path; a null
    // folder, stored as an empty string, leaves the log closed.
    if (log.file != nullptr)
    {
        std::fclose(log.file);
        log.file = nullptr;
    }
    log.folder = next;
    log.openFailed = false;
}
