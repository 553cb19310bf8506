// Adapter enumeration and a device poll that can wait until the work submitted so far is done,
// built on the library's asynchronous requests.
#include "platform/webgpu/webgpu_ext.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct AdapterRequest {
  std::atomic<bool> done{false};
  WGPUAdapter adapter = nullptr;
};

void onAdapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* userdata1, void*) {
  auto* request = static_cast<AdapterRequest*>(userdata1);
  request->adapter = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
  request->done.store(true);
}

// Adapter requests complete on the instance's event processing; this one spins until it does.
WGPUAdapter requestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions& options) {
  AdapterRequest request;
  WGPURequestAdapterCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = onAdapter;
  info.userdata1 = &request;
  wgpuInstanceRequestAdapter(instance, &options, info);
  for (int spins = 0; !request.done.load() && spins < 100000; ++spins) {
    wgpuInstanceProcessEvents(instance);
    if (!request.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return request.adapter;
}

std::string viewText(WGPUStringView v) {
  if (!v.data) return {};
  return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

std::string adapterKey(WGPUAdapter adapter) {
  WGPUAdapterInfo info{};
  if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) return {};
  std::string key = std::to_string(info.backendType) + ":" + std::to_string(info.adapterType) + ":" +
                    std::to_string(info.vendorID) + ":" + std::to_string(info.deviceID) + ":" +
                    viewText(info.device);
  wgpuAdapterInfoFreeMembers(info);
  return key;
}

std::vector<WGPUAdapter> listAdapters(WGPUInstance instance) {
  const WGPUBackendType backends[] = {WGPUBackendType_Metal,  WGPUBackendType_Vulkan, WGPUBackendType_D3D12,
                                      WGPUBackendType_D3D11,  WGPUBackendType_OpenGL, WGPUBackendType_OpenGLES};
  const WGPUPowerPreference powers[] = {WGPUPowerPreference_HighPerformance, WGPUPowerPreference_LowPower};
  std::vector<WGPUAdapter> found;
  std::vector<std::string> keys;
  for (WGPUBackendType backend : backends) {
    for (WGPUPowerPreference power : powers) {
      WGPURequestAdapterOptions options{};
      options.backendType = backend;
      options.powerPreference = power;
      WGPUAdapter adapter = requestAdapter(instance, options);
      if (!adapter) continue;
      std::string key = adapterKey(adapter);
      bool seen = false;
      for (const auto& k : keys) seen = seen || k == key;
      if (seen) {
        wgpuAdapterRelease(adapter);
        continue;
      }
      keys.push_back(key);
      found.push_back(adapter);
    }
  }
  return found;
}

// Work-done marker shared by the poller and the library's callback: whichever of the two lets go
// last frees it, so a non-waiting poll can return while the callback is still to come.
struct WorkDone {
  std::atomic<int> state{0};  // 0 pending, 1 done, 2 abandoned by the poller
};

void onWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
  auto* marker = static_cast<WorkDone*>(userdata1);
  if (marker->state.exchange(1) == 2) delete marker;
}

}  // namespace

extern "C" size_t wgpuExtInstanceEnumerateAdapters(WGPUInstance instance, WGPUAdapter* adapters) {
  if (!instance) return 0;
  std::vector<WGPUAdapter> found = listAdapters(instance);
  if (adapters) {
    std::memcpy(adapters, found.data(), found.size() * sizeof(WGPUAdapter));
  } else {
    for (WGPUAdapter a : found) wgpuAdapterRelease(a);
  }
  return found.size();
}

extern "C" WGPUBool wgpuExtDevicePoll(WGPUDevice device, WGPUBool wait) {
  if (!device) return 1;
  WGPUAdapter adapter = wgpuDeviceGetAdapter(device);
  WGPUInstance instance = adapter ? wgpuAdapterGetInstance(adapter) : nullptr;
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  // A work-done marker behind everything submitted so far tells when the queue has drained; mapping
  // callbacks of that work are delivered by the same event processing.
  auto* marker = new WorkDone();
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = onWorkDone;
  info.userdata1 = marker;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  auto pump = [&] {
    wgpuDeviceTick(device);
    if (instance) wgpuInstanceProcessEvents(instance);
  };
  pump();
  while (wait && marker->state.load() == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    pump();
  }
  bool empty = true;
  if (marker->state.exchange(2) == 1) {
    delete marker;
  } else {
    empty = false;  // the callback frees the marker when it runs
  }
  if (queue) wgpuQueueRelease(queue);
  if (instance) wgpuInstanceRelease(instance);
  if (adapter) wgpuAdapterRelease(adapter);
  return empty ? 1 : 0;
}
