// Two operations the plug-in needs beyond the WebGPU C interface, built over the library's own calls.
#pragma once

#include "platform/webgpu/webgpu.h"

extern "C" {

// Lists every adapter the instance can give. Call with adapters = null for the count, then with an
// array of that many entries to fill it; the caller owns (releases) the adapters it receives.
// Adapters are requested per backend and power preference and de-duplicated.
size_t wgpuExtInstanceEnumerateAdapters(WGPUInstance instance, WGPUAdapter* adapters);

// Processes the device's pending work and callbacks. With wait set, blocks until the work submitted
// so far has finished and pending buffer mappings have resolved. Returns true when the queue is empty.
WGPUBool wgpuExtDevicePoll(WGPUDevice device, WGPUBool wait);

}  // extern "C"
