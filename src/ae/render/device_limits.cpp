// The limits the renderer asks of an adapter, never more than it has, and the adapter choice
// that prefers a discrete GPU.
#include "src/ae/render/device_limits.h"

#include <algorithm>
#include <cstring>

namespace smoke {
namespace {

struct WantedLimit {
  const char* name;
  uint32_t WGPULimits::*field;
  uint32_t wanted;
};

// The solver's kernels are written for these; an adapter with less gets what it has.
constexpr WantedLimit kWanted[] = {
    {"maxStorageBuffersPerShaderStage", &WGPULimits::maxStorageBuffersPerShaderStage, 16},
    {"maxStorageTexturesPerShaderStage", &WGPULimits::maxStorageTexturesPerShaderStage, 16},
    {"maxComputeInvocationsPerWorkgroup", &WGPULimits::maxComputeInvocationsPerWorkgroup, 1024},
    {"maxComputeWorkgroupSizeX", &WGPULimits::maxComputeWorkgroupSizeX, 1024},
};

}  // namespace

WGPULimits undefinedLimits() {
  WGPULimits limits;
  std::memset(&limits, 0xFF, sizeof limits);
  limits.nextInChain = nullptr;
  return limits;
}

DeviceLimitPlan planDeviceLimits(const WGPULimits& adapter, bool adapterHasFloat32Filterable) {
  DeviceLimitPlan plan;
  plan.required = undefinedLimits();
  if (adapter.maxBufferSize <= kDefaultMaxBufferSize) {
    plan.keepBufferDefault = true;
  } else {
    plan.required.maxBufferSize = std::min(adapter.maxBufferSize, kWantedMaxBufferSize);
    plan.required.maxStorageBufferBindingSize = adapter.maxStorageBufferBindingSize;
  }
  for (const WantedLimit& w : kWanted) {
    const uint32_t offered = adapter.*w.field;
    plan.required.*w.field = std::min(w.wanted, offered);
    if (offered < w.wanted)
      plan.shortfalls.push_back(std::string(w.name) + " " + std::to_string(w.wanted) + " -> " + std::to_string(offered));
  }
  // Outputs past the WebGPU default of 8192 px need the adapter's own texture size: ask for all of it.
  plan.required.maxTextureDimension2D = adapter.maxTextureDimension2D;
  plan.float32Filterable = adapterHasFloat32Filterable;
  if (!adapterHasFloat32Filterable) plan.shortfalls.push_back("float32-filterable (not offered)");
  return plan;
}

size_t chooseAdapterIndex(const std::vector<WGPUAdapterType>& types) {
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i] == WGPUAdapterType_DiscreteGPU) return i;
  return 0;
}

}  // namespace smoke
