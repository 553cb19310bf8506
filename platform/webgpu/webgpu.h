// The project's own declarations of the WebGPU C interface (the compute subset the solver and the
// renderer call), written against the ABI of the library installed by scripts/setup. Every struct
// carries static_asserts on its size and field offsets so an ABI drift fails the build, not a run.
// Zero-initialise every descriptor ({}), then set the fields you need.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Four bytes wide, unlike C++ bool; using bool in a record would shift the fields after it.
typedef uint32_t WGPUBool;
// Flag fields take 8 bytes and align to 8, although the bits defined below would fit in 32.
typedef uint64_t WGPUFlags;

// Each handle is a pointer to its own struct type that is never defined here, so the compiler
// rejects a buffer passed as a texture and nobody can look inside.
#define WGPU_HANDLE(name) typedef struct name##Impl* name
WGPU_HANDLE(WGPUInstance);
WGPU_HANDLE(WGPUAdapter);
WGPU_HANDLE(WGPUDevice);
WGPU_HANDLE(WGPUQueue);
WGPU_HANDLE(WGPUBuffer);
WGPU_HANDLE(WGPUTexture);
WGPU_HANDLE(WGPUTextureView);
WGPU_HANDLE(WGPUSampler);
WGPU_HANDLE(WGPUShaderModule);
WGPU_HANDLE(WGPUBindGroupLayout);
WGPU_HANDLE(WGPUBindGroup);
WGPU_HANDLE(WGPUPipelineLayout);
WGPU_HANDLE(WGPUComputePipeline);
WGPU_HANDLE(WGPUCommandEncoder);
WGPU_HANDLE(WGPUComputePassEncoder);
WGPU_HANDLE(WGPUCommandBuffer);
WGPU_HANDLE(WGPUQuerySet);
WGPU_HANDLE(WGPUSurface);
#undef WGPU_HANDLE

// A length marker, not a size: it makes the library search for the terminating NUL, so the text
// must have one.
#define WGPU_STRLEN SIZE_MAX
// Means "from the offset to the end" for 64-bit sizes such as a binding's; the map calls take
// size_t and have their own marker below.
#define WGPU_WHOLE_SIZE UINT64_MAX
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
// Marks a limit as not asked for. Zero is an ordinary value and does not mean the same.
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
// For bytesPerRow and rowsPerImage when the copy is small enough not to need a stride, such as a
// single row or a single image.
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX
// In a view it stands for the remaining mip levels. A zeroed view descriptor holds 0 instead,
// which is an empty range, so set this marker or a real count; the same goes for array layers.
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
// Applies to copies between buffers and textures recorded in an encoder. A row of 100 RGBA32Float
// texels is 1600 bytes and must be spaced 1792 apart (7 * 256).
#define WGPU_COPY_BYTES_PER_ROW_ALIGNMENT 256u

// ---- enumerations (32-bit) ----
typedef enum WGPUSType : uint32_t {
  // The tag tells the library which record a chain header belongs to; a wrong one makes it read
  // the memory as another type.
  WGPUSType_ShaderSourceWGSL = 0x00000002,
  WGPUSType_TextureBindingViewDimensionDescriptor = 0x00020001,
  // The library's own extension: toggles by name, chained to an instance, adapter or device
  // descriptor (WGPUTogglesDescriptor).
  WGPUSType_TogglesDescriptor = 0x0005000A,
} WGPUSType;

// No member is 0, so a zero-initialised callback record has no valid mode until one is set.
typedef enum WGPUCallbackMode : uint32_t {
  // The callback runs inside wgpuInstanceWaitAny on its future and nowhere else; processing events
  // does not deliver it.
  WGPUCallbackMode_WaitAnyOnly = 1,
  // Runs inside wgpuInstanceProcessEvents or wgpuInstanceWaitAny, so on a thread that the program
  // chose.
  WGPUCallbackMode_AllowProcessEvents = 2,
  // May run at a moment and on a thread the library picks, so data reached through the userdata
  // pointers needs its own synchronisation.
  WGPUCallbackMode_AllowSpontaneous = 3,
} WGPUCallbackMode;

// Error is nonzero too, so compare with WGPUStatus_Success instead of testing the value as a
// boolean.
typedef enum WGPUStatus : uint32_t { WGPUStatus_Success = 1, WGPUStatus_Error = 2 } WGPUStatus;

// TimedOut means that none of the futures completed in time; the operations themselves go on and
// can be waited for again.
typedef enum WGPUWaitStatus : uint32_t {
  WGPUWaitStatus_Success = 1,
  WGPUWaitStatus_TimedOut = 2,
  WGPUWaitStatus_Error = 3,
} WGPUWaitStatus;

// The adapter handle is usable after Success alone; Unavailable means that no adapter fits the
// options.
typedef enum WGPURequestAdapterStatus : uint32_t {
  WGPURequestAdapterStatus_Success = 1,
  WGPURequestAdapterStatus_CallbackCancelled = 2,
  WGPURequestAdapterStatus_Unavailable = 3,
  WGPURequestAdapterStatus_Error = 4,
} WGPURequestAdapterStatus;

typedef enum WGPURequestDeviceStatus : uint32_t {
  WGPURequestDeviceStatus_Success = 1,
  WGPURequestDeviceStatus_CallbackCancelled = 2,
  WGPURequestDeviceStatus_Error = 3,
} WGPURequestDeviceStatus;

// Aborted reports a map cut short, for instance by unmapping or destroying the buffer while the
// request was pending.
typedef enum WGPUMapAsyncStatus : uint32_t {
  WGPUMapAsyncStatus_Success = 1,
  WGPUMapAsyncStatus_CallbackCancelled = 2,
  WGPUMapAsyncStatus_Error = 3,
  WGPUMapAsyncStatus_Aborted = 4,
} WGPUMapAsyncStatus;

typedef enum WGPUQueueWorkDoneStatus : uint32_t {
  WGPUQueueWorkDoneStatus_Success = 1,
  WGPUQueueWorkDoneStatus_CallbackCancelled = 2,
  WGPUQueueWorkDoneStatus_Error = 3,
} WGPUQueueWorkDoneStatus;

// Success says that the pop itself worked. Whether the scope caught an error is told by the
// separate WGPUErrorType argument, which is NoError for a clean scope.
typedef enum WGPUPopErrorScopeStatus : uint32_t {
  WGPUPopErrorScopeStatus_Success = 1,
  WGPUPopErrorScopeStatus_CallbackCancelled = 2,
  WGPUPopErrorScopeStatus_Error = 3,
} WGPUPopErrorScopeStatus;

typedef enum WGPUCompilationInfoRequestStatus : uint32_t {
  WGPUCompilationInfoRequestStatus_Success = 1,
  WGPUCompilationInfoRequestStatus_CallbackCancelled = 2,
} WGPUCompilationInfoRequestStatus;

// Warnings and infos arrive in the same list as errors, so a message does not by itself mean that
// compilation failed.
typedef enum WGPUCompilationMessageType : uint32_t {
  WGPUCompilationMessageType_Error = 1,
  WGPUCompilationMessageType_Warning = 2,
  WGPUCompilationMessageType_Info = 3,
} WGPUCompilationMessageType;

typedef enum WGPUErrorType : uint32_t {
  WGPUErrorType_NoError = 1,
  WGPUErrorType_Validation = 2,
  WGPUErrorType_OutOfMemory = 3,
  WGPUErrorType_Internal = 4,
  WGPUErrorType_Unknown = 5,
} WGPUErrorType;

// A scope catches one kind of error; to catch two kinds around the same calls, push two scopes and
// pop both.
typedef enum WGPUErrorFilter : uint32_t {
  WGPUErrorFilter_Validation = 1,
  WGPUErrorFilter_OutOfMemory = 2,
  WGPUErrorFilter_Internal = 3,
} WGPUErrorFilter;

// Destroyed also follows a deliberate wgpuDeviceDestroy, so a lost-device callback should tell it
// apart from a real loss.
typedef enum WGPUDeviceLostReason : uint32_t {
  WGPUDeviceLostReason_Unknown = 1,
  WGPUDeviceLostReason_Destroyed = 2,
  WGPUDeviceLostReason_CallbackCancelled = 3,
  WGPUDeviceLostReason_FailedCreation = 4,
} WGPUDeviceLostReason;

// Undefined leaves the choice of backend to the library.
typedef enum WGPUBackendType : uint32_t {
  WGPUBackendType_Undefined = 0,
  WGPUBackendType_Null = 1,
  WGPUBackendType_WebGPU = 2,
  WGPUBackendType_D3D11 = 3,
  WGPUBackendType_D3D12 = 4,
  WGPUBackendType_Metal = 5,
  WGPUBackendType_Vulkan = 6,
  WGPUBackendType_OpenGL = 7,
  WGPUBackendType_OpenGLES = 8,
} WGPUBackendType;

typedef enum WGPUAdapterType : uint32_t {
  WGPUAdapterType_DiscreteGPU = 1,
  WGPUAdapterType_IntegratedGPU = 2,
  WGPUAdapterType_CPU = 3,
  WGPUAdapterType_Unknown = 4,
} WGPUAdapterType;

typedef enum WGPUFeatureLevel : uint32_t {
  WGPUFeatureLevel_Undefined = 0,
  WGPUFeatureLevel_Compatibility = 1,
  WGPUFeatureLevel_Core = 2,
} WGPUFeatureLevel;

typedef enum WGPUPowerPreference : uint32_t {
  WGPUPowerPreference_Undefined = 0,
  WGPUPowerPreference_LowPower = 1,
  WGPUPowerPreference_HighPerformance = 2,
} WGPUPowerPreference;

// The gaps are numbers of features not listed here. The values are part of the ABI, so add a
// feature with the library's own number, not the next free one.
typedef enum WGPUFeatureName : uint32_t {
  WGPUFeatureName_TimestampQuery = 3,
  WGPUFeatureName_ShaderF16 = 10,
  WGPUFeatureName_Float32Filterable = 13,
  WGPUFeatureName_Subgroups = 17,
  WGPUFeatureName_CoreFeaturesAndLimits = 18,
} WGPUFeatureName;

// The values run from 1 to 37 without a gap and follow the library's order; a format inserted in
// between would renumber those after it. Texel size follows from the name: RGBA16Float is 4 * 16
// bits, or 8 bytes.
typedef enum WGPUTextureFormat : uint32_t {
  WGPUTextureFormat_Undefined = 0,
  WGPUTextureFormat_R8Unorm = 1,
  WGPUTextureFormat_R8Snorm = 2,
  WGPUTextureFormat_R8Uint = 3,
  WGPUTextureFormat_R8Sint = 4,
  WGPUTextureFormat_R16Uint = 5,
  WGPUTextureFormat_R16Sint = 6,
  WGPUTextureFormat_R16Float = 7,
  WGPUTextureFormat_RG8Unorm = 8,
  WGPUTextureFormat_RG8Snorm = 9,
  WGPUTextureFormat_RG8Uint = 10,
  WGPUTextureFormat_RG8Sint = 11,
  WGPUTextureFormat_R32Float = 12,
  WGPUTextureFormat_R32Uint = 13,
  WGPUTextureFormat_R32Sint = 14,
  WGPUTextureFormat_RG16Uint = 15,
  WGPUTextureFormat_RG16Sint = 16,
  WGPUTextureFormat_RG16Float = 17,
  WGPUTextureFormat_RGBA8Unorm = 18,
  WGPUTextureFormat_RGBA8UnormSrgb = 19,
  WGPUTextureFormat_RGBA8Snorm = 20,
  WGPUTextureFormat_RGBA8Uint = 21,
  WGPUTextureFormat_RGBA8Sint = 22,
  WGPUTextureFormat_BGRA8Unorm = 23,
  WGPUTextureFormat_BGRA8UnormSrgb = 24,
  WGPUTextureFormat_RGB10A2Uint = 25,
  WGPUTextureFormat_RGB10A2Unorm = 26,
  WGPUTextureFormat_RG11B10Ufloat = 27,
  WGPUTextureFormat_RGB9E5Ufloat = 28,
  WGPUTextureFormat_RG32Float = 29,
  WGPUTextureFormat_RG32Uint = 30,
  WGPUTextureFormat_RG32Sint = 31,
  WGPUTextureFormat_RGBA16Uint = 32,
  WGPUTextureFormat_RGBA16Sint = 33,
  WGPUTextureFormat_RGBA16Float = 34,
  WGPUTextureFormat_RGBA32Float = 35,
  WGPUTextureFormat_RGBA32Uint = 36,
  WGPUTextureFormat_RGBA32Sint = 37,
} WGPUTextureFormat;

typedef enum WGPUTextureDimension : uint32_t {
  WGPUTextureDimension_Undefined = 0,
  WGPUTextureDimension_1D = 1,
  WGPUTextureDimension_2D = 2,
  WGPUTextureDimension_3D = 3,
} WGPUTextureDimension;

// Not interchangeable with WGPUTextureDimension: 3D is 6 here and 3 there, while 1D and 2D happen
// to agree.
typedef enum WGPUTextureViewDimension : uint32_t {
  WGPUTextureViewDimension_Undefined = 0,
  WGPUTextureViewDimension_1D = 1,
  WGPUTextureViewDimension_2D = 2,
  WGPUTextureViewDimension_2DArray = 3,
  WGPUTextureViewDimension_Cube = 4,
  WGPUTextureViewDimension_CubeArray = 5,
  WGPUTextureViewDimension_3D = 6,
} WGPUTextureViewDimension;

typedef enum WGPUTextureAspect : uint32_t {
  WGPUTextureAspect_Undefined = 0,
  WGPUTextureAspect_All = 1,
} WGPUTextureAspect;

typedef enum WGPUAddressMode : uint32_t {
  WGPUAddressMode_Undefined = 0,
  WGPUAddressMode_ClampToEdge = 1,
  WGPUAddressMode_Repeat = 2,
  WGPUAddressMode_MirrorRepeat = 3,
} WGPUAddressMode;

typedef enum WGPUFilterMode : uint32_t {
  WGPUFilterMode_Undefined = 0,
  WGPUFilterMode_Nearest = 1,
  WGPUFilterMode_Linear = 2,
} WGPUFilterMode;

typedef enum WGPUMipmapFilterMode : uint32_t {
  WGPUMipmapFilterMode_Undefined = 0,
  WGPUMipmapFilterMode_Nearest = 1,
  WGPUMipmapFilterMode_Linear = 2,
} WGPUMipmapFilterMode;

// The one value needed without comparison sampling; the type still has to exist, as the sampler
// descriptor has a field of it.
typedef enum WGPUCompareFunction : uint32_t { WGPUCompareFunction_Undefined = 0 } WGPUCompareFunction;

// Zero means that the entry is not a buffer, which lets a zeroed layout entry switch on just the
// kind it describes. Undefined is a different value and asks for the default type.
typedef enum WGPUBufferBindingType : uint32_t {
  WGPUBufferBindingType_BindingNotUsed = 0,
  WGPUBufferBindingType_Undefined = 1,
  WGPUBufferBindingType_Uniform = 2,
  WGPUBufferBindingType_Storage = 3,
  WGPUBufferBindingType_ReadOnlyStorage = 4,
} WGPUBufferBindingType;

typedef enum WGPUSamplerBindingType : uint32_t {
  WGPUSamplerBindingType_BindingNotUsed = 0,
  WGPUSamplerBindingType_Undefined = 1,
  WGPUSamplerBindingType_Filtering = 2,
  WGPUSamplerBindingType_NonFiltering = 3,
  WGPUSamplerBindingType_Comparison = 4,
} WGPUSamplerBindingType;

// 32-bit float textures count as UnfilterableFloat unless the device was created with
// Float32Filterable.
typedef enum WGPUTextureSampleType : uint32_t {
  WGPUTextureSampleType_BindingNotUsed = 0,
  WGPUTextureSampleType_Undefined = 1,
  WGPUTextureSampleType_Float = 2,
  WGPUTextureSampleType_UnfilterableFloat = 3,
  WGPUTextureSampleType_Depth = 4,
  WGPUTextureSampleType_Sint = 5,
  WGPUTextureSampleType_Uint = 6,
} WGPUTextureSampleType;

typedef enum WGPUStorageTextureAccess : uint32_t {
  WGPUStorageTextureAccess_BindingNotUsed = 0,
  WGPUStorageTextureAccess_Undefined = 1,
  WGPUStorageTextureAccess_WriteOnly = 2,
  WGPUStorageTextureAccess_ReadOnly = 3,
  WGPUStorageTextureAccess_ReadWrite = 4,
} WGPUStorageTextureAccess;

// A buffer must be Unmapped when work that uses it is submitted; Pending counts as not yet
// available to the GPU as well.
typedef enum WGPUBufferMapState : uint32_t {
  WGPUBufferMapState_Unmapped = 1,
  WGPUBufferMapState_Pending = 2,
  WGPUBufferMapState_Mapped = 3,
} WGPUBufferMapState;

// ---- flags (64-bit) ----
typedef WGPUFlags WGPUBufferUsage;
// Constants of the flag type rather than enumerators, so that they combine with | and stay 64-bit:
// Storage | CopySrc is 0x80 | 0x04 = 0x84.
static constexpr WGPUBufferUsage WGPUBufferUsage_None = 0;
// In WebGPU's base rules MapRead combines with CopyDst alone, so results in a storage buffer are
// first copied to a second buffer that can be mapped.
static constexpr WGPUBufferUsage WGPUBufferUsage_MapRead = 1u << 0;
// The counterpart for uploads: it combines with CopySrc alone.
static constexpr WGPUBufferUsage WGPUBufferUsage_MapWrite = 1u << 1;
static constexpr WGPUBufferUsage WGPUBufferUsage_CopySrc = 1u << 2;
static constexpr WGPUBufferUsage WGPUBufferUsage_CopyDst = 1u << 3;
static constexpr WGPUBufferUsage WGPUBufferUsage_Index = 1u << 4;
static constexpr WGPUBufferUsage WGPUBufferUsage_Vertex = 1u << 5;
static constexpr WGPUBufferUsage WGPUBufferUsage_Uniform = 1u << 6;
static constexpr WGPUBufferUsage WGPUBufferUsage_Storage = 1u << 7;
static constexpr WGPUBufferUsage WGPUBufferUsage_Indirect = 1u << 8;

// The same bits mean other things than for buffers: CopySrc is bit 0 here and bit 2 there. Both
// types are plain 64-bit integers, so the compiler does not notice a mix-up.
typedef WGPUFlags WGPUTextureUsage;
static constexpr WGPUTextureUsage WGPUTextureUsage_None = 0;
static constexpr WGPUTextureUsage WGPUTextureUsage_CopySrc = 1u << 0;
static constexpr WGPUTextureUsage WGPUTextureUsage_CopyDst = 1u << 1;
static constexpr WGPUTextureUsage WGPUTextureUsage_TextureBinding = 1u << 2;
static constexpr WGPUTextureUsage WGPUTextureUsage_StorageBinding = 1u << 3;
static constexpr WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 1u << 4;

typedef WGPUFlags WGPUShaderStage;
static constexpr WGPUShaderStage WGPUShaderStage_None = 0;
// Bit 2, after the two render stages that are not declared here. Visibility left at 0 hides a
// binding from the compute shader.
static constexpr WGPUShaderStage WGPUShaderStage_Compute = 1u << 2;

typedef WGPUFlags WGPUMapMode;
static constexpr WGPUMapMode WGPUMapMode_None = 0;
static constexpr WGPUMapMode WGPUMapMode_Read = 1u << 0;
static constexpr WGPUMapMode WGPUMapMode_Write = 1u << 1;

// ---- basic records ----
typedef struct WGPUStringView {
  // Borrowed, not owned: the text has to outlive the call it is passed to. Text received from the
  // library should be read by its length, not up to a NUL.
  const char* data;
  size_t length;  // WGPU_STRLEN: NUL-terminated
} WGPUStringView;

typedef struct WGPUChainedStruct {
  // Links to a further extension record, or null at the end of the chain.
  const struct WGPUChainedStruct* next;
  WGPUSType sType;
} WGPUChainedStruct;

// Behaviours of the library switched on or off by name for the object whose descriptor carries
// it. Names the library does not know are ignored.
typedef struct WGPUTogglesDescriptor {
  // Must stay the first member: descriptors point to this header, and the library gets from it
  // back to the whole record.
  WGPUChainedStruct chain;  // sType = WGPUSType_TogglesDescriptor
  size_t enabledToggleCount;
  // An array of plain C strings, each NUL-terminated, unlike the counted views used elsewhere in
  // this interface.
  const char* const* enabledToggles;
  size_t disabledToggleCount;
  const char* const* disabledToggles;
} WGPUTogglesDescriptor;

typedef struct WGPUFuture {
  uint64_t id;
} WGPUFuture;

typedef struct WGPUFutureWaitInfo {
  // Filled in by the caller before the wait; wgpuInstanceWaitAny writes completed below, one
  // record per future.
  WGPUFuture future;
  WGPUBool completed;
} WGPUFutureWaitInfo;

typedef struct WGPUInstanceCapabilities {
  WGPUChainedStruct* nextInChain;
  // Must be set when the instance is created if wgpuInstanceWaitAny is to be called with a timeout
  // above 0; otherwise it can merely poll.
  WGPUBool timedWaitAnyEnable;
  size_t timedWaitAnyMaxCount;
} WGPUInstanceCapabilities;

typedef struct WGPUInstanceDescriptor {
  const WGPUChainedStruct* nextInChain;
  // Held by value, so a change to the size of WGPUInstanceCapabilities changes this record too.
  WGPUInstanceCapabilities capabilities;
} WGPUInstanceDescriptor;

typedef struct WGPURequestAdapterOptions {
  const WGPUChainedStruct* nextInChain;
  WGPUFeatureLevel featureLevel;
  WGPUPowerPreference powerPreference;
  // Nonzero asks for a fallback adapter, usually one that runs in software.
  WGPUBool forceFallbackAdapter;
  WGPUBackendType backendType;
  // May stay null for compute work, which presents nothing.
  WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;

typedef struct WGPULimits {
  WGPUChainedStruct* nextInChain;
  // The order of the fields is the library's memory layout, not a grouping for readers; moving one
  // makes the library read and write the wrong limits.
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  // With 8-byte pointers this lands at offset 64: the chain pointer takes 8 bytes and the fourteen
  // 32-bit limits before it take 56, so no padding is needed.
  uint64_t maxUniformBufferBindingSize;
  uint64_t maxStorageBufferBindingSize;
  // The two alignments work the other way round from the maximums: a smaller number is the
  // stronger capability. Binding offsets must be multiples of them.
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  uint32_t maxVertexBuffers;
  // The 32-bit field before it ends at offset 92, so 4 bytes of padding put this one at 96 (with
  // 8-byte pointers).
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  // In bytes, for the workgroup variables of one entry point together.
  uint32_t maxComputeWorkgroupStorageSize;
  // Bounds the product of the three workgroup sizes, on top of the limit on each: 8 x 8 x 4
  // already makes 256.
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  // Counts workgroups, not invocations, for each dispatch argument separately; a long
  // one-dimensional job may have to be spread over y or split up.
  uint32_t maxComputeWorkgroupsPerDimension;
  uint32_t maxImmediateSize;
} WGPULimits;

typedef struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain;
  // The strings belong to the library until wgpuAdapterInfoFreeMembers is called; copy what is
  // needed before that.
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  WGPUBackendType backendType;
  WGPUAdapterType adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
} WGPUAdapterInfo;

typedef struct WGPUSupportedFeatures {
  size_t featureCount;
  // Allocated by the library and given back with wgpuSupportedFeaturesFreeMembers.
  const WGPUFeatureName* features;
} WGPUSupportedFeatures;

// ---- callbacks (callback-info records are passed by value) ----
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                           WGPUStringView message, void* userdata1, void* userdata2);
// On success the receiver owns the device handle and releases it; on failure there is no device
// and message holds the reason.
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device,
                                          WGPUStringView message, void* userdata1, void* userdata2);
// The mapped range may be asked for once this has reported Success, not as soon as
// wgpuBufferMapAsync returns.
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                                      void* userdata2);
// This library passes a message to the work-done callback, unlike older forms of the interface.
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1,
                                          void* userdata2);
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                          WGPUStringView message, void* userdata1, void* userdata2);
// Declared ahead because the callback type below takes a pointer to it; the definition follows
// among the shader records.
struct WGPUCompilationInfo;
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status,
                                            const struct WGPUCompilationInfo* compilationInfo, void* userdata1,
                                            void* userdata2);
// Takes a pointer to the device handle, not the handle itself, so it has to be dereferenced.
typedef void (*WGPUDeviceLostCallback)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                       WGPUStringView message, void* userdata1, void* userdata2);
// Receives errors that no error scope of a matching kind was open to catch, so it can be called
// many times during a device's life.
typedef void (*WGPUUncapturedErrorCallback)(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message,
                                            void* userdata1, void* userdata2);

typedef enum WGPUCreatePipelineAsyncStatus : uint32_t {
  WGPUCreatePipelineAsyncStatus_Success = 1,
  WGPUCreatePipelineAsyncStatus_CallbackCancelled = 2,
  WGPUCreatePipelineAsyncStatus_ValidationError = 3,
  WGPUCreatePipelineAsyncStatus_InternalError = 4,
} WGPUCreatePipelineAsyncStatus;
// On success the pipeline belongs to the receiver, like one returned by the synchronous call.
typedef void (*WGPUCreateComputePipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status,
                                                       WGPUComputePipeline pipeline, WGPUStringView message,
                                                       void* userdata1, void* userdata2);

// Defines one record per callback type, all with the same fields. The two userdata pointers are
// handed back untouched, so what they point to must live until the callback has run.
#define WGPU_CALLBACK_INFO(Name, Callback)   \
  typedef struct Name {                      \
    const WGPUChainedStruct* nextInChain;    \
    WGPUCallbackMode mode;                   \
    Callback callback;                       \
    void* userdata1;                         \
    void* userdata2;                         \
  } Name
WGPU_CALLBACK_INFO(WGPURequestAdapterCallbackInfo, WGPURequestAdapterCallback);
WGPU_CALLBACK_INFO(WGPURequestDeviceCallbackInfo, WGPURequestDeviceCallback);
WGPU_CALLBACK_INFO(WGPUBufferMapCallbackInfo, WGPUBufferMapCallback);
WGPU_CALLBACK_INFO(WGPUQueueWorkDoneCallbackInfo, WGPUQueueWorkDoneCallback);
WGPU_CALLBACK_INFO(WGPUPopErrorScopeCallbackInfo, WGPUPopErrorScopeCallback);
WGPU_CALLBACK_INFO(WGPUCompilationInfoCallbackInfo, WGPUCompilationInfoCallback);
WGPU_CALLBACK_INFO(WGPUDeviceLostCallbackInfo, WGPUDeviceLostCallback);
WGPU_CALLBACK_INFO(WGPUCreateComputePipelineAsyncCallbackInfo, WGPUCreateComputePipelineAsyncCallback);
#undef WGPU_CALLBACK_INFO

// Written out by hand because it has no mode field: this callback is not tied to a future that
// could be waited for.
typedef struct WGPUUncapturedErrorCallbackInfo {
  const WGPUChainedStruct* nextInChain;
  WGPUUncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUUncapturedErrorCallbackInfo;

// ---- device ----
typedef struct WGPUQueueDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUQueueDescriptor;

typedef struct WGPUDeviceDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // A feature the adapter has is still off in the device unless it is listed here.
  size_t requiredFeatureCount;
  const WGPUFeatureName* requiredFeatures;
  // Null gives the default limits, not the best the adapter offers. Larger buffers or workgroups
  // have to be requested, within what wgpuAdapterGetLimits reports.
  const WGPULimits* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;

// ---- resources ----
typedef struct WGPUBufferDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Fixed at creation; a use of the buffer that is missing here is a validation error later.
  WGPUBufferUsage usage;
  uint64_t size;
  // Lets the first contents be written straight into the buffer, even without MapWrite, if the
  // size is a multiple of 4. It must be unmapped before the GPU uses it.
  WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;

typedef struct WGPUExtent3D {
  uint32_t width;
  uint32_t height;
  // Depth for 3D textures, number of layers for 2D ones. A plain 2D texture needs 1, so a zeroed
  // extent is not enough.
  uint32_t depthOrArrayLayers;
} WGPUExtent3D;

typedef struct WGPUOrigin3D {
  uint32_t x;
  uint32_t y;
  uint32_t z;
} WGPUOrigin3D;

typedef struct WGPUTextureDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureUsage usage;
  WGPUTextureDimension dimension;
  WGPUExtent3D size;
  WGPUTextureFormat format;
  // Zero is not read as a default: a texture without mips needs 1 here and 1 in sampleCount.
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  size_t viewFormatCount;
  // Lists formats other than the texture's own that views may use; can stay empty when views keep
  // the format.
  const WGPUTextureFormat* viewFormats;
} WGPUTextureDescriptor;

typedef struct WGPUTextureViewDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Undefined takes over the format of the texture.
  WGPUTextureFormat format;
  WGPUTextureViewDimension dimension;
  uint32_t baseMipLevel;
  // Counted from baseMipLevel. A storage texture binding needs a view with exactly one level.
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  uint32_t arrayLayerCount;
  WGPUTextureAspect aspect;
  WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;

typedef struct WGPUSamplerDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUAddressMode addressModeU;
  WGPUAddressMode addressModeV;
  WGPUAddressMode addressModeW;
  WGPUFilterMode magFilter;
  WGPUFilterMode minFilter;
  WGPUMipmapFilterMode mipmapFilter;
  float lodMinClamp;
  // Left at 0 it pins sampling to the first mip level of the view.
  float lodMaxClamp;
  WGPUCompareFunction compare;
  // WebGPU requires at least 1, so a zeroed sampler descriptor is not valid until this is set.
  uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;

// ---- shaders ----
typedef struct WGPUShaderModuleDescriptor {
  // The source is not a field of this record: chain a WGPUShaderSourceWGSL here through the
  // address of its chain member.
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUShaderModuleDescriptor;

typedef struct WGPUShaderSourceWGSL {
  WGPUChainedStruct chain;  // sType = WGPUSType_ShaderSourceWGSL
  WGPUStringView code;
} WGPUShaderSourceWGSL;

typedef struct WGPUCompilationMessage {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView message;
  WGPUCompilationMessageType type;
  // Lines and positions count from 1, while offset counts from 0; a value of 0 here means the
  // message has no place in the source.
  uint64_t lineNum;
  uint64_t linePos;
  uint64_t offset;
  uint64_t length;
} WGPUCompilationMessage;

typedef struct WGPUCompilationInfo {
  const WGPUChainedStruct* nextInChain;
  size_t messageCount;
  // Valid during the callback; copy the texts to keep them.
  const WGPUCompilationMessage* messages;
} WGPUCompilationInfo;

// ---- binding ----
typedef struct WGPUBufferBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUBufferBindingType type;
  WGPUBool hasDynamicOffset;
  // Zero puts off the size check until a dispatch, where the bound size is compared with what the
  // shader needs.
  uint64_t minBindingSize;
} WGPUBufferBindingLayout;

typedef struct WGPUSamplerBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;

typedef struct WGPUTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUTextureSampleType sampleType;
  WGPUTextureViewDimension viewDimension;
  WGPUBool multisampled;
} WGPUTextureBindingLayout;

typedef struct WGPUStorageTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUStorageTextureAccess access;
  WGPUTextureFormat format;
  WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;

typedef struct WGPUBindGroupLayoutEntry {
  const WGPUChainedStruct* nextInChain;
  // The number in the shader's @binding; it does not have to equal the entry's position in the
  // array.
  uint32_t binding;
  WGPUShaderStage visibility;
  uint32_t bindingArraySize;
  // Set the type or access in one of the four members from here on; the others stay zeroed, which
  // reads as BindingNotUsed.
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;

typedef struct WGPUBindGroupLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
} WGPUBindGroupLayoutDescriptor;

typedef struct WGPUBindGroupEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  // An entry carries one resource: a buffer, a sampler or a texture view, matching the kind in the
  // layout.
  WGPUBuffer buffer;
  // For storage buffers a multiple of minStorageBufferOffsetAlignment: with 256, a second part of
  // 100 bytes starts at 256, not at 100.
  uint64_t offset;
  // In bytes. Give the real size or WGPU_WHOLE_SIZE, since a zeroed field asks for an empty
  // binding.
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
} WGPUBindGroupEntry;

typedef struct WGPUBindGroupDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
} WGPUBindGroupDescriptor;

typedef struct WGPUPipelineLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  // The position in this array is the shader's @group number.
  const WGPUBindGroupLayout* bindGroupLayouts;
  uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;

// ---- compute pipelines and passes ----
typedef struct WGPUConstantEntry {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView key;
  // Passed as a double whatever the type of the shader constant; the library converts it and
  // rejects values that do not fit.
  double value;
} WGPUConstantEntry;

typedef struct WGPUComputeState {
  const WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
} WGPUComputeState;

typedef struct WGPUComputePipelineDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Bind groups for a derived layout must take theirs from wgpuComputePipelineGetBindGroupLayout;
  // a layout built by hand is not compatible, even with equal entries.
  WGPUPipelineLayout layout;  // null: layout derived from the shader
  WGPUComputeState compute;
} WGPUComputePipelineDescriptor;

typedef struct WGPUCommandEncoderDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandEncoderDescriptor;

typedef struct WGPUPassTimestampWrites {
  const WGPUChainedStruct* nextInChain;
  // Needs a device created with the TimestampQuery feature.
  WGPUQuerySet querySet;
  uint32_t beginningOfPassWriteIndex;
  uint32_t endOfPassWriteIndex;
} WGPUPassTimestampWrites;

typedef struct WGPUComputePassDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  // Null records no timestamps.
  const WGPUPassTimestampWrites* timestampWrites;
} WGPUComputePassDescriptor;

typedef struct WGPUCommandBufferDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandBufferDescriptor;

// ---- copies ----
typedef struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  // The distance between the starts of rows in the buffer, padding included, not the length of the
  // copied data.
  uint32_t bytesPerRow;
  // Counted in rows, not bytes. For 3D data, slice z starts at offset + z * bytesPerRow *
  // rowsPerImage: with 256 and 64, slices lie 16384 bytes apart.
  uint32_t rowsPerImage;
} WGPUTexelCopyBufferLayout;

typedef struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
} WGPUTexelCopyBufferInfo;

typedef struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  // The z of the origin picks the slice of a 3D texture or the layer of an array.
  WGPUOrigin3D origin;
  WGPUTextureAspect aspect;
} WGPUTexelCopyTextureInfo;

// ---- functions ----
WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);
// Returns at once with a future; the adapter comes through the callback, which runs when the
// chosen mode allows it.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
// The timeout is in nanoseconds, and 0 checks without waiting. The records are updated in place,
// so look at completed to see which futures are done.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo* futures,
                                   uint64_t timeoutNS);
// Delivers finished callbacks of mode AllowProcessEvents. A loop that waits for one has to keep
// calling this, or the callback may never come.
void wgpuInstanceProcessEvents(WGPUInstance instance);
void wgpuInstanceAddRef(WGPUInstance instance);
void wgpuInstanceRelease(WGPUInstance instance);

WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
// Takes the record by value, so the caller's copy still holds the old pointers afterwards; do not
// read or free them again.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo value);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature);
void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures* features);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures value);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
// The handle returned carries a reference of its own, to be released like one that was created.
WGPUInstance wgpuAdapterGetInstance(WGPUAdapter adapter);
void wgpuAdapterAddRef(WGPUAdapter adapter);
void wgpuAdapterRelease(WGPUAdapter adapter);

// Each call returns a reference that needs its own wgpuQueueRelease.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
// These are the limits that calls on the device are checked against; they can be lower than the
// adapter's.
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
WGPUBool wgpuDeviceHasFeature(WGPUDevice device, WGPUFeatureName feature);
WGPUAdapter wgpuDeviceGetAdapter(WGPUDevice device);
// A handle coming back does not prove the descriptor was valid: creation errors go to the error
// scope or the uncaptured-error callback.
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, const WGPUShaderModuleDescriptor* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device,
                                                    const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, const WGPUBindGroupDescriptor* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device,
                                                  const WGPUPipelineLayoutDescriptor* descriptor);
// May block while the shader is compiled; the asynchronous form below avoids that wait.
WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device,
                                                    const WGPUComputePipelineDescriptor* descriptor);
// Compiles on the library's worker threads; the callback runs in a later event processing.
WGPUFuture wgpuDeviceCreateComputePipelineAsync(WGPUDevice device, const WGPUComputePipelineDescriptor* descriptor,
                                                WGPUCreateComputePipelineAsyncCallbackInfo callbackInfo);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device,
                                                  const WGPUCommandEncoderDescriptor* descriptor);
// Scopes form a stack per device: each push needs one pop, and a pop takes the innermost scope.
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
// Specific to this library: lets the device make progress and deliver callbacks that are due.
void wgpuDeviceTick(WGPUDevice device);
// Ends the device at once, whoever still holds references, and triggers the lost callback with
// Destroyed. wgpuDeviceRelease merely gives up one reference.
void wgpuDeviceDestroy(WGPUDevice device);
void wgpuDeviceAddRef(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);

// The data is copied before the call returns, so the caller may reuse its memory. The write takes
// effect ahead of later submits; offset and size must be multiples of 4.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, const void* data, size_t size);
// Rows need no 256-byte spacing here, unlike copies recorded in an encoder.
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination, const void* data,
                           size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout,
                           const WGPUExtent3D* writeSize);
// A command buffer can be submitted once. Submitting does not release the caller's handle.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands);
// Covers the work submitted before this call; later submits need another one.
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueAddRef(WGPUQueue queue);
void wgpuQueueRelease(WGPUQueue queue);

// The offset must be a multiple of 8 and the size a multiple of 4. The buffer counts as mapped
// once the callback reports success.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
void* wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
// The form to use after mapping for reading; the writable one above is for buffers mapped for
// writing or at creation.
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
// Ends the validity of pointers from the mapped-range calls, so copy the data out first. It also
// aborts a map that is still pending.
void wgpuBufferUnmap(WGPUBuffer buffer);
WGPUBufferMapState wgpuBufferGetMapState(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
WGPUBufferUsage wgpuBufferGetUsage(WGPUBuffer buffer);
// Gives the memory back without waiting for the last reference; the handle itself still has to be
// released.
void wgpuBufferDestroy(WGPUBuffer buffer);
void wgpuBufferAddRef(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

// A null descriptor gives a view of the whole texture in its own format.
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor);
void wgpuTextureDestroy(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
WGPUTextureDimension wgpuTextureGetDimension(WGPUTexture texture);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
uint32_t wgpuTextureGetDepthOrArrayLayers(WGPUTexture texture);
uint32_t wgpuTextureGetMipLevelCount(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
void wgpuTextureAddRef(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewRelease(WGPUTextureView textureView);
void wgpuSamplerRelease(WGPUSampler sampler);

// The messages come through the callback, as compilation details are not part of what
// wgpuDeviceCreateShaderModule returns.
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule,
                                              WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
// Returns a new reference, which the caller releases separately from the pipeline.
WGPUBindGroupLayout wgpuComputePipelineGetBindGroupLayout(WGPUComputePipeline computePipeline, uint32_t groupIndex);
void wgpuComputePipelineRelease(WGPUComputePipeline computePipeline);

// While the pass is open the encoder accepts no other commands; copies have to wait until it has
// been ended.
WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder commandEncoder,
                                                          const WGPUComputePassDescriptor* descriptor);
// Offsets and size are multiples of 4, and source and destination are different buffers. The
// source needs CopySrc, the destination CopyDst.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source,
                                          uint64_t sourceOffset, WGPUBuffer destination,
                                          uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder commandEncoder, const WGPUTexelCopyBufferInfo* source,
                                           const WGPUTexelCopyTextureInfo* destination,
                                           const WGPUExtent3D* copySize);
// The way to read a texture back: copy it into a buffer with rows spaced by multiples of 256, then
// skip the padding when reading each row.
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder, const WGPUTexelCopyTextureInfo* source,
                                           const WGPUTexelCopyBufferInfo* destination,
                                           const WGPUExtent3D* copySize);
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder commandEncoder,
                                            const WGPUTexelCopyTextureInfo* source,
                                            const WGPUTexelCopyTextureInfo* destination,
                                            const WGPUExtent3D* copySize);
// Writes zeros; the buffer needs CopyDst.
void wgpuCommandEncoderClearBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer buffer, uint64_t offset,
                                   uint64_t size);
// Closes the encoder: nothing more can be recorded in it, though its handle still has to be
// released.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder,
                                           const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline);
// One offset for each binding of the group declared with hasDynamicOffset, in order of binding
// number; 0 and null when there are none.
void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex,
                                        WGPUBindGroup group, size_t dynamicOffsetCount,
                                        const uint32_t* dynamicOffsets);
// Counts workgroups: 4096 elements at 64 per group take 64. The pipeline and its bind groups must
// be set before.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX,
                                              uint32_t workgroupCountY, uint32_t workgroupCountZ);
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder computePassEncoder);
// Drops the handle; it does not stand in for wgpuComputePassEncoderEnd.
void wgpuComputePassEncoderRelease(WGPUComputePassEncoder computePassEncoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

}  // extern "C"

// Convenience for string views over C strings and literals.
inline WGPUStringView wgpuStr(const char* s) { return WGPUStringView{s, s ? WGPU_STRLEN : 0}; }

#include "platform/webgpu/webgpu_abi_checks.h"
