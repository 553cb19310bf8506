// The compute-context contract: one function table, FlowContextInterface, plus the opaque
// handles and the descriptor records passed through it. Operators, the sparse grid and the grid
// are written against this table only; the WebGPU backend and the recording context implement it.
//
// Resource model:
//   persistent  FlowBuffer / FlowTexture / FlowSampler / FlowComputePipeline, create to destroy,
//               owned by their creator;
//   transient   FlowBufferTransient / FlowTextureTransient, valid for the current frame only,
//               never freed by the caller;
//   acquire     enqueueAcquire within the frame, getAcquired later: the caller then owns a
//               persistent resource holding the transient's contents.
#pragma once

#include "solver/runtime/FlowReflect.h"
#include "solver/runtime/FlowThreadPool.h"
#include "solver/runtime/FlowTypes.h"

// Opaque handles: each implementation defines the record behind them.
struct FlowContext;
struct FlowBuffer;
struct FlowTexture;
struct FlowSampler;
struct FlowComputePipeline;
struct FlowBufferTransient;
struct FlowTextureTransient;
struct FlowBufferAcquire;
struct FlowTextureAcquire;

// A backend's cross-API memory handle. Carried as a value in parameter records; the WebGPU
// backend never fills one.
struct FlowInteropHandle
{
    FlowUint64 value;
};

enum FlowMemoryType : FlowUint
{
    eFlowMemoryType_device = 0,   // GPU only
    eFlowMemoryType_upload = 1,   // CPU writes, GPU reads
    eFlowMemoryType_readback = 2  // GPU writes, CPU reads
};

typedef FlowUint FlowContextFeature;

// FlowBufferDesc::usageFlags bits. Bits above 0x40 have no effect on the WebGPU backend, which
// makes every buffer a copy destination.
enum FlowBufferUsage : FlowUint
{
    eFlowBufferUsage_constantBuffer = 0x1,
    eFlowBufferUsage_structuredBuffer = 0x2, // read-only structured (the sparse table, for example)
    eFlowBufferUsage_buffer = 0x4,
    eFlowBufferUsage_rwStructuredBuffer = 0x8,
    eFlowBufferUsage_rwBuffer = 0x10,
    eFlowBufferUsage_indirectBuffer = 0x20,
    eFlowBufferUsage_bufferCopySrc = 0x40,
    eFlowBufferUsage_bufferCopyDst = 0x80
};

struct FlowBufferDesc
{
    FlowUint usageFlags;
    FlowUint format; // FlowFormat of the elements; any code is accepted for buffers
    FlowUint structureStride;
    FlowUint64 sizeInBytes;
};

enum FlowTextureType : FlowUint
{
    eFlowTextureType_1d = 0,
    eFlowTextureType_2d = 1,
    eFlowTextureType_3d = 2
};

enum FlowTextureUsage : FlowUint
{
    eFlowTextureUsage_texture = 0x1,  // sampled in shaders
    eFlowTextureUsage_rwTexture = 0x2 // storage (read-write) in shaders
};

struct FlowTextureDesc
{
    FlowUint textureType;
    FlowUint usageFlags;
    FlowUint format;
    FlowUint width;
    FlowUint height;    // ignored for 1D
    FlowUint depth;     // texels (3D) or layers (2D); ignored for 1D
    FlowUint mipLevels; // 0 counts as 1
    FlowFloat4 auxValue; // part of a texture's identity for the recording context only
};

enum FlowSamplerAddressMode : FlowUint
{
    eFlowSamplerAddressMode_wrap = 0,
    eFlowSamplerAddressMode_clamp = 1,
    eFlowSamplerAddressMode_mirror = 2,
    eFlowSamplerAddressMode_border = 3 // clamps to edge on WebGPU
};

enum FlowSamplerFilterMode : FlowUint
{
    eFlowSamplerFilterMode_point = 0,
    eFlowSamplerFilterMode_linear = 1
};

struct FlowSamplerDesc
{
    FlowUint addressModeU;
    FlowUint addressModeV;
    FlowUint addressModeW;
    FlowUint filterMode;
};

enum FlowDescriptorType : FlowUint
{
    eFlowDescriptorType_unknown = 0,
    eFlowDescriptorType_constantBuffer = 1,   // uniform buffer
    eFlowDescriptorType_structuredBuffer = 2, // read-only storage buffer
    eFlowDescriptorType_buffer = 3,           // storage buffer kind
    eFlowDescriptorType_texture = 4,          // sampled texture
    eFlowDescriptorType_sampler = 5,
    eFlowDescriptorType_rwStructuredBuffer = 6, // read-write storage buffer
    eFlowDescriptorType_rwBuffer = 7,           // storage buffer kind
    eFlowDescriptorType_rwTexture = 8           // read-write storage texture
};

// Eight words: descriptor type, four unused, binding number, descriptor count (1), one unused.
struct FlowBindingDesc
{
    FlowUint type;
    FlowUint reserved1;
    FlowUint reserved2;
    FlowUint reserved3;
    FlowUint reserved4;
    FlowUint binding;
    FlowUint descriptorCount;
    FlowUint reserved7;
};
static_assert(sizeof(FlowBindingDesc) == 32 && offsetof(FlowBindingDesc, binding) == 20);

struct FlowComputePipelineDesc
{
    FlowUint64 numBindingDescs;
    const FlowBindingDesc* bindingDescs; // ignored by WebGPU, kept by the recording context
    const void* bytecode;                // WGSL text on WebGPU
    FlowUint64 bytecodeSizeInBytes;      // text length plus the terminating zero
};

// Seven words: descriptor type, three carried words, binding number in group 0, two carried words.
struct FlowDescriptorWrite
{
    FlowUint type;
    FlowUint reserved1;
    FlowUint reserved2;
    FlowUint reserved3;
    FlowUint binding;
    FlowUint reserved5;
    FlowUint reserved6;
};
static_assert(sizeof(FlowDescriptorWrite) == 28 && offsetof(FlowDescriptorWrite, binding) == 16);

// Exactly the member matching the write's type is set.
struct FlowDescriptorResource
{
    FlowBufferTransient* bufferTransient;
    FlowTextureTransient* textureTransient;
    FlowSampler* sampler;
};

struct FlowPassComputeParams
{
    FlowComputePipeline* pipeline;
    FlowUint3 gridDim; // workgroup counts
    FlowUint descriptorWriteCount;
    const FlowDescriptorWrite* descriptorWrites;
    const FlowDescriptorResource* resources; // entry i serves write i
    const char* debugLabel;                  // may be null; operators pass the shader name
};

struct FlowPassCopyBufferParams
{
    FlowUint64 srcOffset;
    FlowUint64 dstOffset;
    FlowUint64 numBytes;
    FlowBufferTransient* src;
    FlowBufferTransient* dst;
    const char* debugLabel;
};

// bufferRowPitch and bufferDepthPitch reach WebGPU unchanged as bytes per row and rows per image.
struct FlowPassCopyBufferToTextureParams
{
    FlowUint64 bufferOffset;
    FlowUint bufferRowPitch;
    FlowUint bufferDepthPitch;
    FlowUint textureMipLevel;
    FlowUint3 textureOffset;
    FlowUint3 textureExtent;
    FlowBufferTransient* src;
    FlowTextureTransient* dst;
    const char* debugLabel;
};

struct FlowPassCopyTextureToBufferParams
{
    FlowUint64 bufferOffset;
    FlowUint bufferRowPitch;
    FlowUint bufferDepthPitch;
    FlowUint textureMipLevel;
    FlowUint3 textureOffset;
    FlowUint3 textureExtent;
    FlowTextureTransient* src;
    FlowBufferTransient* dst;
    const char* debugLabel;
};

struct FlowPassCopyTextureParams
{
    FlowUint srcMipLevel;
    FlowUint3 srcOffset;
    FlowUint dstMipLevel;
    FlowUint3 dstOffset;
    FlowUint3 extent;
    FlowTextureTransient* src;
    FlowTextureTransient* dst;
    const char* debugLabel;
};

// Backend configuration; the WebGPU backend clears it to zero.
struct FlowContextConfig
{
    FlowUint api;
    FlowUint reserved[3];
};

// Same shape as a thread-pool task: task index, thread index, shared scratch, user data.
typedef FlowThreadPoolTask_t FlowContextTask_t;

// Every slot takes the context first. Parameter records are read during the call only; text
// reached through them (WGSL, labels) must stay valid until the recording context's next flush.
struct FlowContextInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    void (*getContextConfig)(FlowContext* context, FlowContextConfig* config);
    FlowBool32 (*isFeatureSupported)(FlowContext* context, FlowContextFeature feature);
    FlowUint64 (*getCurrentFrame)(FlowContext* context);
    FlowUint64 (*getLastFrameCompleted)(FlowContext* context);
    FlowUint64 (*getCurrentGlobalFrame)(FlowContext* context);
    FlowUint64 (*getLastGlobalFrameCompleted)(FlowContext* context);
    FlowLogPrint_t (*getLogPrint)(FlowContext* context);
    void (*executeTasks)(FlowContext* context, FlowUint taskCount, FlowUint taskGranularity, FlowContextTask_t task,
                         void* userdata);

    FlowBuffer* (*createBuffer)(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc);
    void (*destroyBuffer)(FlowContext* context, FlowBuffer* buffer);
    FlowBufferTransient* (*getBufferTransient)(FlowContext* context, const FlowBufferDesc* desc);
    FlowBufferTransient* (*registerBufferAsTransient)(FlowContext* context, FlowBuffer* buffer);
    FlowBufferTransient* (*aliasBufferTransient)(FlowContext* context, FlowBufferTransient* buffer, FlowFormat format,
                                                 FlowUint structureStride);
    FlowBufferAcquire* (*enqueueAcquireBuffer)(FlowContext* context, FlowBufferTransient* buffer);
    FlowBool32 (*getAcquiredBuffer)(FlowContext* context, FlowBufferAcquire* acquire, FlowBuffer** outBuffer);
    void* (*mapBuffer)(FlowContext* context, FlowBuffer* buffer);
    void (*unmapBuffer)(FlowContext* context, FlowBuffer* buffer);
    FlowBufferTransient* (*getBufferTransientById)(FlowContext* context, FlowUint64 transientId);
    void (*getBufferExternalHandle)(FlowContext* context, FlowBuffer* buffer, FlowInteropHandle* dstHandle);
    void (*closeBufferExternalHandle)(FlowContext* context, FlowBuffer* buffer, const FlowInteropHandle* srcHandle);
    FlowBuffer* (*createBufferFromExternalHandle)(FlowContext* context, const FlowBufferDesc* desc,
                                                  const FlowInteropHandle* interopHandle);

    FlowTexture* (*createTexture)(FlowContext* context, const FlowTextureDesc* desc);
    void (*destroyTexture)(FlowContext* context, FlowTexture* texture);
    FlowTextureTransient* (*getTextureTransient)(FlowContext* context, const FlowTextureDesc* desc);
    FlowTextureTransient* (*registerTextureAsTransient)(FlowContext* context, FlowTexture* texture);
    FlowTextureTransient* (*aliasTextureTransient)(FlowContext* context, FlowTextureTransient* texture,
                                                   FlowFormat format);
    FlowTextureAcquire* (*enqueueAcquireTexture)(FlowContext* context, FlowTextureTransient* texture);
    FlowBool32 (*getAcquiredTexture)(FlowContext* context, FlowTextureAcquire* acquire, FlowTexture** outTexture);
    FlowTextureTransient* (*getTextureTransientById)(FlowContext* context, FlowUint64 transientId);

    FlowSampler* (*createSampler)(FlowContext* context, const FlowSamplerDesc* desc);
    FlowSampler* (*getDefaultSampler)(FlowContext* context);
    void (*destroySampler)(FlowContext* context, FlowSampler* sampler);

    FlowComputePipeline* (*createComputePipeline)(FlowContext* context, const FlowComputePipelineDesc* desc);
    void (*destroyComputePipeline)(FlowContext* context, FlowComputePipeline* pipeline);

    void (*addPassCompute)(FlowContext* context, const FlowPassComputeParams* params);
    void (*addPassCopyBuffer)(FlowContext* context, const FlowPassCopyBufferParams* params);
    void (*addPassCopyBufferToTexture)(FlowContext* context, const FlowPassCopyBufferToTextureParams* params);
    void (*addPassCopyTextureToBuffer)(FlowContext* context, const FlowPassCopyTextureToBufferParams* params);
    void (*addPassCopyTexture)(FlowContext* context, const FlowPassCopyTextureParams* params);

    // Added after the 39 classic slots: mapBuffer for a writer that will fill only the first
    // numBytes bytes, so the unmap of an upload buffer transfers those bytes and no more.
    // Tables copied by name leave it null where a context lacks it; callers then use mapBuffer.
    void* (*mapBufferBytes)(FlowContext* context, FlowBuffer* buffer, FlowUint64 numBytes);
};

FLOW_REFLECT_DECLARE(FlowContextInterface);

// Number of function slots after the reflection header: the 39 classic slots and mapBufferBytes.
inline constexpr FlowUint64 kFlowContextInterfaceSlotCount = 40u;
static_assert(sizeof(FlowContextInterface) == sizeof(void*) * (1u + kFlowContextInterfaceSlotCount));
