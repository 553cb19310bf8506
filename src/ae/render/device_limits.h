// What the renderer asks of a device: raised buffer limits, the binding and workgroup counts the
// solver's kernels use, the adapter's whole 2D texture size, and float32-filterable, each lowered
// to what the adapter offers.
#pragma once

#include <string>
#include <vector>

#include "platform/webgpu/webgpu.h"

namespace smoke {

inline constexpr uint64_t kDefaultMaxBufferSize = 268435456ull;  // 256 MiB
inline constexpr uint64_t kWantedMaxBufferSize = 6442450944ull;  // 6 GiB

struct DeviceLimitPlan {
  WGPULimits required;             // every limit undefined except the ones asked for
  bool float32Filterable = false;  // request the feature
  bool keepBufferDefault = false;  // the adapter offers at most 256 MiB buffers
  std::vector<std::string> shortfalls;  // "<limit> <wanted> -> <offered>" or "<feature> (not offered)"
};

// A WGPULimits with every field "undefined" (all bits set: the implementation's default).
WGPULimits undefinedLimits();

DeviceLimitPlan planDeviceLimits(const WGPULimits& adapter, bool adapterHasFloat32Filterable);

// The adapter to use from the listed ones: the first discrete GPU, else the first adapter
// (0 for an empty list).
size_t chooseAdapterIndex(const std::vector<WGPUAdapterType>& types);

}  // namespace smoke
