// A compute device on the first suitable adapter, for the device check and the GPU tests. The
// plug-in's own device set-up lives with its renderer; this one asks for what the solver needs:
// Vulkan, core feature level, float32-filterable and the adapter's own limits.
#pragma once

#include <string>
#include <vector>

#include "platform/webgpu/webgpu.h"

namespace velmoran::gpu {

struct ComputeDevice {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPULimits limits{};       // what the device was granted
  std::string adapterName;   // device name and backend, e.g. "llvmpipe (...) [Vulkan]"
  std::string driverText;    // the adapter's description
  WGPUAdapterType adapterType = WGPUAdapterType_Unknown;
};

// Creates instance, adapter, device and queue. On failure returns false, fills `error` with a
// message that names what is missing, and leaves `out` empty. `deviceChain`, when given, is
// chained into the device descriptor (e.g. the toggles a compute context expects).
bool createComputeDevice(ComputeDevice& out, std::string& error, const WGPUChainedStruct* deviceChain = nullptr);
void destroyComputeDevice(ComputeDevice& device);

std::string textOf(WGPUStringView view);
const char* backendName(WGPUBackendType type);

// Errors the device reported outside any error scope, oldest first; taking them clears the list.
std::vector<std::string> takeUncapturedErrors();

// Runs `body` inside a validation error scope and returns the scope's message ("" when clean).
template <class Body>
std::string captureValidationError(WGPUDevice device, Body&& body);
std::string popErrorScopeMessage(WGPUDevice device);

// Shader module from WGSL text; on compilation errors returns null and fills `messages`.
WGPUShaderModule createShaderModule(WGPUDevice device, const std::string& wgsl, const char* label,
                                    std::string& messages);

template <class Body>
std::string captureValidationError(WGPUDevice device, Body&& body) {
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  body();
  return popErrorScopeMessage(device);
}

}  // namespace velmoran::gpu

namespace velmoran::gpu {

// Copies `size` bytes of `source` (usage must include CopySrc) into `out` through a staging buffer:
// submit, map for reading, wait. Returns false (with `error`) when the map fails.
bool readBuffer(const ComputeDevice& d, WGPUBuffer source, uint64_t offset, uint64_t size, void* out,
                std::string& error);

// Storage buffer with the given usage, filled from `data` when it is not null.
WGPUBuffer createBuffer(const ComputeDevice& d, uint64_t size, WGPUBufferUsage usage, const void* data,
                        const char* label);

// Compute pipeline from WGSL (entry point "main", layout derived from the shader). Null with
// `error` filled when compilation or pipeline creation fails.
WGPUComputePipeline createComputePipeline(const ComputeDevice& d, const std::string& wgsl, const char* label,
                                          std::string& error);

}  // namespace velmoran::gpu
