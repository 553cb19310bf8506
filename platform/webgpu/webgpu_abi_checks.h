// Size and offset checks of the WebGPU records against the installed library's ABI (x86-64 / arm64).
#pragma once
#include <cstddef>

// Both macros expand to static_assert, so a mismatch stops the build and nothing is left at run
// time. Only cstddef is included here, so the WGPU record types must be declared before this
// header is read. #T puts the record's name in the message, for example "WGPULimits size".
#define WGPU_CHECK_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size")
// An offset check catches what a size check cannot: two fields of equal width that trade places
// leave sizeof unchanged but make each side read the other's value.
#define WGPU_CHECK_OFF(T, f, n) static_assert(offsetof(T, f) == (n), #T "." #f " offset")

// A pointer plus a size_t length, 8 + 8 bytes. The figures assume 64-bit pointers, so a 32-bit
// build fails here first.
WGPU_CHECK_SIZE(WGPUStringView, 16);
// The next pointer takes 8 bytes and sType 4; the last 4 are padding that keeps the record a
// multiple of 8.
WGPU_CHECK_SIZE(WGPUChainedStruct, 16);
WGPU_CHECK_OFF(WGPUChainedStruct, sType, 8);
WGPU_CHECK_SIZE(WGPUTogglesDescriptor, 48);
WGPU_CHECK_OFF(WGPUTogglesDescriptor, enabledToggles, 24);
WGPU_CHECK_OFF(WGPUTogglesDescriptor, disabledToggles, 40);
WGPU_CHECK_SIZE(WGPUFutureWaitInfo, 16);
WGPU_CHECK_SIZE(WGPUInstanceCapabilities, 24);
WGPU_CHECK_OFF(WGPUInstanceCapabilities, timedWaitAnyMaxCount, 16);
// The capabilities are embedded by value: 8 for the chain pointer + 24 = 32, so growth in
// WGPUInstanceCapabilities breaks this check too.
WGPU_CHECK_SIZE(WGPUInstanceDescriptor, 32);
WGPU_CHECK_OFF(WGPUInstanceDescriptor, capabilities, 8);
WGPU_CHECK_SIZE(WGPURequestAdapterOptions, 32);
WGPU_CHECK_OFF(WGPURequestAdapterOptions, featureLevel, 8);
WGPU_CHECK_OFF(WGPURequestAdapterOptions, forceFallbackAdapter, 16);
WGPU_CHECK_OFF(WGPURequestAdapterOptions, backendType, 20);
WGPU_CHECK_OFF(WGPURequestAdapterOptions, compatibleSurface, 24);

// Mostly a long run of 32-bit limits, where a reordering would go unnoticed by the size check; the
// offsets below pin points along the run.
WGPU_CHECK_SIZE(WGPULimits, 152);
WGPU_CHECK_OFF(WGPULimits, maxTextureDimension3D, 16);
WGPU_CHECK_OFF(WGPULimits, maxBindGroups, 24);
WGPU_CHECK_OFF(WGPULimits, maxStorageBuffersPerShaderStage, 52);
WGPU_CHECK_OFF(WGPULimits, maxStorageTexturesPerShaderStage, 56);
WGPU_CHECK_OFF(WGPULimits, maxUniformBufferBindingSize, 64);
WGPU_CHECK_OFF(WGPULimits, maxStorageBufferBindingSize, 72);
WGPU_CHECK_OFF(WGPULimits, minUniformBufferOffsetAlignment, 80);
WGPU_CHECK_OFF(WGPULimits, maxVertexBuffers, 88);
// maxVertexBuffers ends at 92, but this 64-bit field needs 8-byte alignment, so 4 bytes of padding
// put it at 96.
WGPU_CHECK_OFF(WGPULimits, maxBufferSize, 96);
WGPU_CHECK_OFF(WGPULimits, maxComputeWorkgroupStorageSize, 124);
WGPU_CHECK_OFF(WGPULimits, maxComputeInvocationsPerWorkgroup, 128);
WGPU_CHECK_OFF(WGPULimits, maxComputeWorkgroupSizeX, 132);
WGPU_CHECK_OFF(WGPULimits, maxComputeWorkgroupsPerDimension, 144);
// Last field: 148 + 4 = 152, the full size, with no tail padding.
WGPU_CHECK_OFF(WGPULimits, maxImmediateSize, 148);

WGPU_CHECK_SIZE(WGPUAdapterInfo, 96);
// Chain pointer plus two string views come first: 8 + 16 + 16 = 40.
WGPU_CHECK_OFF(WGPUAdapterInfo, device, 40);
WGPU_CHECK_OFF(WGPUAdapterInfo, backendType, 72);
WGPU_CHECK_OFF(WGPUAdapterInfo, adapterType, 76);
WGPU_CHECK_OFF(WGPUAdapterInfo, subgroupMaxSize, 92);
WGPU_CHECK_SIZE(WGPUSupportedFeatures, 16);

WGPU_CHECK_SIZE(WGPURequestAdapterCallbackInfo, 40);
WGPU_CHECK_OFF(WGPURequestAdapterCallbackInfo, mode, 8);
WGPU_CHECK_OFF(WGPURequestAdapterCallbackInfo, callback, 16);
WGPU_CHECK_OFF(WGPURequestAdapterCallbackInfo, userdata2, 32);
WGPU_CHECK_SIZE(WGPUBufferMapCallbackInfo, 40);
// Eight bytes smaller than the other callback records because it has no mode field, so callback
// sits at 8 instead of 16.
WGPU_CHECK_SIZE(WGPUUncapturedErrorCallbackInfo, 32);
WGPU_CHECK_OFF(WGPUUncapturedErrorCallbackInfo, callback, 8);

WGPU_CHECK_SIZE(WGPUQueueDescriptor, 24);
// Three records are nested by value, so their sizes fix the layout: queue 48 + 24 = 72,
// device-lost 72 + 40 = 112, uncaptured-error 112 + 32 = 144.
WGPU_CHECK_SIZE(WGPUDeviceDescriptor, 144);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, requiredFeatureCount, 24);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, requiredFeatures, 32);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, requiredLimits, 40);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, defaultQueue, 48);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, deviceLostCallbackInfo, 72);
WGPU_CHECK_OFF(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo, 112);

WGPU_CHECK_SIZE(WGPUBufferDescriptor, 48);
WGPU_CHECK_OFF(WGPUBufferDescriptor, usage, 24);
WGPU_CHECK_OFF(WGPUBufferDescriptor, size, 32);
WGPU_CHECK_OFF(WGPUBufferDescriptor, mappedAtCreation, 40);
WGPU_CHECK_SIZE(WGPUExtent3D, 12);
WGPU_CHECK_SIZE(WGPUOrigin3D, 12);
WGPU_CHECK_SIZE(WGPUTextureDescriptor, 80);
WGPU_CHECK_OFF(WGPUTextureDescriptor, dimension, 32);
// The extent holds 32-bit values and needs only 4-byte alignment, so it follows dimension
// directly; 36 + 12 = 48 gives format.
WGPU_CHECK_OFF(WGPUTextureDescriptor, size, 36);
WGPU_CHECK_OFF(WGPUTextureDescriptor, format, 48);
WGPU_CHECK_OFF(WGPUTextureDescriptor, mipLevelCount, 52);
WGPU_CHECK_OFF(WGPUTextureDescriptor, sampleCount, 56);
WGPU_CHECK_OFF(WGPUTextureDescriptor, viewFormatCount, 64);
WGPU_CHECK_OFF(WGPUTextureDescriptor, viewFormats, 72);
WGPU_CHECK_SIZE(WGPUTextureViewDescriptor, 64);
WGPU_CHECK_OFF(WGPUTextureViewDescriptor, format, 24);
WGPU_CHECK_OFF(WGPUTextureViewDescriptor, aspect, 48);
WGPU_CHECK_OFF(WGPUTextureViewDescriptor, usage, 56);
WGPU_CHECK_SIZE(WGPUSamplerDescriptor, 64);
WGPU_CHECK_OFF(WGPUSamplerDescriptor, addressModeU, 24);
WGPU_CHECK_OFF(WGPUSamplerDescriptor, magFilter, 36);
WGPU_CHECK_OFF(WGPUSamplerDescriptor, lodMinClamp, 48);
WGPU_CHECK_OFF(WGPUSamplerDescriptor, compare, 56);
// A 16-bit field: it ends at 62 and 2 bytes of padding round the record up to 64.
WGPU_CHECK_OFF(WGPUSamplerDescriptor, maxAnisotropy, 60);

WGPU_CHECK_SIZE(WGPUShaderModuleDescriptor, 24);
WGPU_CHECK_SIZE(WGPUShaderSourceWGSL, 32);
WGPU_CHECK_OFF(WGPUShaderSourceWGSL, code, 16);
WGPU_CHECK_SIZE(WGPUCompilationMessage, 64);
WGPU_CHECK_OFF(WGPUCompilationMessage, type, 24);
WGPU_CHECK_OFF(WGPUCompilationMessage, lineNum, 32);
WGPU_CHECK_SIZE(WGPUCompilationInfo, 24);

WGPU_CHECK_SIZE(WGPUBufferBindingLayout, 24);
WGPU_CHECK_SIZE(WGPUSamplerBindingLayout, 16);
WGPU_CHECK_SIZE(WGPUTextureBindingLayout, 24);
WGPU_CHECK_SIZE(WGPUStorageTextureBindingLayout, 24);
// The four binding layouts lie side by side rather than sharing storage: 32 + 24 = 56, + 16 = 72,
// + 24 = 96, + 24 = 120.
WGPU_CHECK_SIZE(WGPUBindGroupLayoutEntry, 120);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, binding, 8);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, visibility, 16);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, bindingArraySize, 24);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, buffer, 32);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, sampler, 56);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, texture, 72);
WGPU_CHECK_OFF(WGPUBindGroupLayoutEntry, storageTexture, 96);
WGPU_CHECK_SIZE(WGPUBindGroupLayoutDescriptor, 40);
// Buffer, sampler and texture view each have their own slot, so an entry carries all three handles
// whichever one is used.
WGPU_CHECK_SIZE(WGPUBindGroupEntry, 56);
WGPU_CHECK_OFF(WGPUBindGroupEntry, buffer, 16);
WGPU_CHECK_OFF(WGPUBindGroupEntry, offset, 24);
WGPU_CHECK_OFF(WGPUBindGroupEntry, size, 32);
WGPU_CHECK_OFF(WGPUBindGroupEntry, sampler, 40);
WGPU_CHECK_OFF(WGPUBindGroupEntry, textureView, 48);
WGPU_CHECK_SIZE(WGPUBindGroupDescriptor, 48);
WGPU_CHECK_OFF(WGPUBindGroupDescriptor, layout, 24);
WGPU_CHECK_OFF(WGPUBindGroupDescriptor, entries, 40);
WGPU_CHECK_SIZE(WGPUPipelineLayoutDescriptor, 48);
WGPU_CHECK_OFF(WGPUPipelineLayoutDescriptor, immediateSize, 40);

WGPU_CHECK_SIZE(WGPUConstantEntry, 32);
WGPU_CHECK_SIZE(WGPUComputeState, 48);
WGPU_CHECK_OFF(WGPUComputeState, entryPoint, 16);
WGPU_CHECK_OFF(WGPUComputeState, constantCount, 32);
// The compute state is embedded at 32, and 32 + 48 = 80.
WGPU_CHECK_SIZE(WGPUComputePipelineDescriptor, 80);
WGPU_CHECK_OFF(WGPUComputePipelineDescriptor, layout, 24);
WGPU_CHECK_OFF(WGPUComputePipelineDescriptor, compute, 32);
WGPU_CHECK_SIZE(WGPUCommandEncoderDescriptor, 24);
WGPU_CHECK_SIZE(WGPUComputePassDescriptor, 32);
WGPU_CHECK_SIZE(WGPUCommandBufferDescriptor, 24);

// No chain pointer here: a 64-bit offset and two 32-bit counts fill the 16 bytes.
WGPU_CHECK_SIZE(WGPUTexelCopyBufferLayout, 16);
WGPU_CHECK_SIZE(WGPUTexelCopyBufferInfo, 24);
WGPU_CHECK_OFF(WGPUTexelCopyBufferInfo, buffer, 16);
// This one also starts without a chain pointer: the texture handle takes 0 to 8, origin runs from
// 12 to 24, and aspect is followed by 4 bytes of padding.
WGPU_CHECK_SIZE(WGPUTexelCopyTextureInfo, 32);
WGPU_CHECK_OFF(WGPUTexelCopyTextureInfo, mipLevel, 8);
WGPU_CHECK_OFF(WGPUTexelCopyTextureInfo, origin, 12);
WGPU_CHECK_OFF(WGPUTexelCopyTextureInfo, aspect, 24);

#undef WGPU_CHECK_SIZE
#undef WGPU_CHECK_OFF
