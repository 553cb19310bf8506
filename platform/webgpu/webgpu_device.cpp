// Creating and destroying the compute device: adapter choice, device request, error and loss
// callbacks, error scopes, and shader modules with their compilation messages.
#include "platform/webgpu/webgpu_device.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/webgpu/webgpu_ext.h"

namespace velmoran::gpu {
namespace {

// Brings up a Vulkan compute device in steps, from instance to adapter to device to queue, and
// takes it down again in a fixed order. A step that fails goes through fail, which hands the
// half-built ComputeDevice to destroyComputeDevice before the error text is stored. The library
// answers through callbacks, so each request passes a result struct as userdata and then pumps
// events until its done flag is set. Errors that no scope catches go into one list shared by the
// whole process and guarded by this mutex, until takeUncapturedErrors empties it. Shader modules
// are built inside a validation scope, and their compilation messages are fetched afterwards.
std::mutex gErrorMutex;
std::vector<std::string> gErrors;

// The text is copied out of the view and printed before the lock is taken, so the mutex is held
// just for the append.
void onUncapturedError(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void*, void*) {
  std::string text = textOf(message);
  std::fprintf(stderr, "[webgpu] uncaptured error (type %u): %s\n", unsigned(type), text.c_str());
  std::lock_guard<std::mutex> lock(gErrorMutex);
  gErrors.push_back(text);
}

void onDeviceLost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void*, void*) {
  // destroyComputeDevice ends a device on purpose, which reports Destroyed, so these two reasons
  // stay quiet and the remaining ones are printed.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
  std::fprintf(stderr, "[webgpu] device lost (reason %u): %s\n", unsigned(reason), textOf(message).c_str());
}

template <class Flag>
void spinUntil(WGPUInstance instance, const Flag& done) {
  // With a 50 microsecond sleep in each pass, 200000 passes give up after ten seconds at the
  // earliest. The caller has to check the result itself, because a timeout returns just like
  // success.
  for (int spins = 0; !done.load() && spins < 200000; ++spins) {
    wgpuInstanceProcessEvents(instance);
    if (!done.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

struct DeviceRequest {
  std::atomic<bool> done{false};
  WGPUDevice device = nullptr;
  std::string message;
};

void onDevice(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* ud, void*) {
  auto* request = static_cast<DeviceRequest*>(ud);
  // A failed request leaves device null, and createComputeDevice tests that instead of the status.
  request->device = status == WGPURequestDeviceStatus_Success ? device : nullptr;
  request->message = textOf(message);
  // Set last, so that whoever sees done also sees the finished device and message.
  request->done.store(true);
}

// The software Vulkan adapter is a CPU adapter; any adapter on Vulkan is acceptable, a GPU preferred.
WGPUAdapter pickAdapter(WGPUInstance instance) {
  size_t count = wgpuExtInstanceEnumerateAdapters(instance, nullptr);
  std::vector<WGPUAdapter> adapters(count);
  // This call enumerates afresh, so it may yield fewer adapters than the first; the resize then
  // drops the unfilled tail.
  count = wgpuExtInstanceEnumerateAdapters(instance, adapters.data());
  adapters.resize(count);
  WGPUAdapter chosen = nullptr;
  int bestRank = -1;
  for (WGPUAdapter a : adapters) {
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(a, &info) != WGPUStatus_Success) continue;
    int rank = -1;
    // Vulkan on a CPU ranks 1, Vulkan on other hardware 2, and another backend stays at -1, which
    // cannot beat the starting bestRank. With a CPU adapter listed first and a GPU second,
    // bestRank goes from -1 to 1 to 2 and the GPU is chosen.
    if (info.backendType == WGPUBackendType_Vulkan) rank = info.adapterType == WGPUAdapterType_CPU ? 1 : 2;
    wgpuAdapterInfoFreeMembers(info);
    // The strict comparison keeps the first of several adapters with equal rank.
    if (rank > bestRank) {
      bestRank = rank;
      chosen = a;
    }
  }
  // Enumeration gave us a reference to each adapter, so the losers are released here. If none
  // qualified, chosen is null and the whole list is released.
  for (WGPUAdapter a : adapters)
    if (a != chosen) wgpuAdapterRelease(a);
  return chosen;
}

// Taking text by value matters: a message built from out.adapterName is complete before
// destroyComputeDevice clears that field.
bool fail(ComputeDevice& out, std::string& error, std::string text) {
  destroyComputeDevice(out);
  error = std::move(text);
  return false;
}

}  // namespace

std::string textOf(WGPUStringView view) {
  // A null view gives an empty string. A length of WGPU_STRLEN marks zero-terminated text, while
  // another length is taken literally and needs no terminator.
  if (!view.data) return {};
  return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

const char* backendName(WGPUBackendType type) {
  static const char* names[] = {"Undefined", "Null", "WebGPU", "D3D11", "D3D12", "Metal", "Vulkan", "OpenGL", "OpenGL ES"};
  // The table follows the numeric order of WGPUBackendType, so 6 gives "Vulkan"; values from 9 up
  // fall outside it and give "Unknown".
  return unsigned(type) < 9 ? names[type] : "Unknown";
}

std::vector<std::string> takeUncapturedErrors() {
  std::lock_guard<std::mutex> lock(gErrorMutex);
  std::vector<std::string> out;
  // Swapping with an empty vector hands over the list and clears it under one lock, so an error
  // arriving meanwhile lands either in this batch or in the next.
  out.swap(gErrors);
  return out;
}

bool createComputeDevice(ComputeDevice& out, std::string& error, const WGPUChainedStruct* deviceChain) {
  // Handles already in out are overwritten without being released, so pass an empty or already
  // destroyed ComputeDevice.
  out = ComputeDevice{};
  WGPUInstanceDescriptor instanceDesc{};
  instanceDesc.capabilities.timedWaitAnyEnable = 1;
  instanceDesc.capabilities.timedWaitAnyMaxCount = 64;
  out.instance = wgpuCreateInstance(&instanceDesc);
  if (!out.instance) return fail(out, error, "could not create a WebGPU instance");

  out.adapter = pickAdapter(out.instance);
  if (!out.adapter)
    return fail(out, error,
                "no WebGPU adapter found: the Vulkan driver is missing (install mesa-vulkan-drivers "
                "from bookworm-backports; scripts/setup does this)");
  WGPUAdapterInfo info{};
  if (wgpuAdapterGetInfo(out.adapter, &info) == WGPUStatus_Success) {
    out.adapterName = textOf(info.device) + " [" + backendName(info.backendType) + "]";
    out.driverText = textOf(info.description);
    out.adapterType = info.adapterType;
    wgpuAdapterInfoFreeMembers(info);
  }
  // Checked before the device request so that the error names the missing feature and the adapter,
  // rather than reporting a general request failure.
  if (!wgpuAdapterHasFeature(out.adapter, WGPUFeatureName_Float32Filterable))
    return fail(out, error, "the WebGPU adapter " + out.adapterName + " lacks the float32-filterable feature");

  WGPULimits limits{};
  if (wgpuAdapterGetLimits(out.adapter, &limits) != WGPUStatus_Success)
    return fail(out, error, "could not read the adapter's limits");
  limits.nextInChain = nullptr;

  const WGPUFeatureName features[] = {WGPUFeatureName_Float32Filterable};
  WGPUDeviceDescriptor desc{};
  desc.nextInChain = deviceChain;
  desc.label = wgpuStr("velmoran compute device");
  desc.requiredFeatureCount = 1;
  desc.requiredFeatures = features;
  // Asking for the adapter's own limits matters because a WebGPU device otherwise gets the default
  // limits, even where the adapter supports more.
  desc.requiredLimits = &limits;
  // Spontaneous mode lets the loss callback run at any time and on another thread, so onDeviceLost
  // touches no shared state.
  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  desc.deviceLostCallbackInfo.callback = onDeviceLost;
  desc.uncapturedErrorCallbackInfo.callback = onUncapturedError;

  DeviceRequest request;
  WGPURequestDeviceCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = onDevice;
  cb.userdata1 = &request;
  wgpuAdapterRequestDevice(out.adapter, &desc, cb);
  spinUntil(out.instance, request.done);
  if (!request.device) return fail(out, error, "could not create the WebGPU device: " + request.message);
  out.device = request.device;
  out.queue = wgpuDeviceGetQueue(out.device);
  wgpuDeviceGetLimits(out.device, &out.limits);
  out.limits.nextInChain = nullptr;
  return true;
}

void destroyComputeDevice(ComputeDevice& d) {
  // Each handle is tested on its own, so a device that was only partly created can be taken down
  // too.
  if (d.queue) wgpuQueueRelease(d.queue);
  if (d.device) {
    // The driver compiles a kernel at its first dispatch, on its own threads: that work ends
    // before the device does.
    wgpuExtDevicePoll(d.device, 1);
    wgpuDeviceDestroy(d.device);
    wgpuDeviceRelease(d.device);
  }
  if (d.adapter) wgpuAdapterRelease(d.adapter);
  if (d.instance) {
    // Delivers callbacks that destroying the device has made ready, while the instance still
    // exists.
    wgpuInstanceProcessEvents(d.instance);
    wgpuInstanceRelease(d.instance);
  }
  // Clearing the handles makes a second call do nothing.
  d = ComputeDevice{};
}

namespace {
struct ScopeResult {
  std::atomic<bool> done{false};
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};
void onPop(WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* ud, void*) {
  auto* r = static_cast<ScopeResult*>(ud);
  r->type = type;
  r->message = textOf(message);
  r->done.store(true);
}
struct CompileResult {
  std::atomic<bool> done{false};
  bool hasError = false;
  std::string messages;
};
void onCompile(WGPUCompilationInfoRequestStatus, const WGPUCompilationInfo* info, void* ud, void*) {
  auto* r = static_cast<CompileResult*>(ud);
  // A null info skips the loop, but done is still set below, without which pumpDeviceUntil would
  // never return.
  for (size_t i = 0; info && i < info->messageCount; ++i) {
    const WGPUCompilationMessage& m = info->messages[i];
    if (m.type == WGPUCompilationMessageType_Error) r->hasError = true;
    r->messages += std::to_string(m.lineNum) + ":" + std::to_string(m.linePos) + ": " + textOf(m.message) + "\n";
  }
  r->done.store(true);
}
// Ticks the device and delivers its instance's callbacks until `done` is set.
void pumpDeviceUntil(WGPUDevice device, const std::atomic<bool>& done) {
  // Both getters hand out references of their own, which are given back after the loop.
  WGPUAdapter adapter = wgpuDeviceGetAdapter(device);
  WGPUInstance instance = adapter ? wgpuAdapterGetInstance(adapter) : nullptr;
  while (!done.load()) {
    wgpuDeviceTick(device);
    if (instance) wgpuInstanceProcessEvents(instance);
  }
  if (instance) wgpuInstanceRelease(instance);
  if (adapter) wgpuAdapterRelease(adapter);
}
}  // namespace

std::string popErrorScopeMessage(WGPUDevice device) {
  ScopeResult result;
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = onPop;
  cb.userdata1 = &result;
  wgpuDevicePopErrorScope(device, cb);
  // This wait has no time limit, so result stays alive on the stack until onPop has written to it.
  pumpDeviceUntil(device, result.done);
  if (result.type == WGPUErrorType_NoError) return {};
  // An error without text must not come back empty, since callers read an empty string as success.
  return result.message.empty() ? std::string("error type ") + std::to_string(result.type) : result.message;
}

WGPUShaderModule createShaderModule(WGPUDevice device, const std::string& wgsl, const char* label,
                                    std::string& messages) {
  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  // The view points into wgsl with an explicit length, so the source is not copied here and must
  // stay unchanged during the call.
  source.code = WGPUStringView{wgsl.data(), wgsl.size()};
  WGPUShaderModuleDescriptor desc{};
  desc.nextInChain = &source.chain;
  desc.label = wgpuStr(label);
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &desc);
  // Popped before the compilation info is requested, so the scope covers module creation alone.
  std::string scopeError = popErrorScopeMessage(device);

  CompileResult result;
  WGPUCompilationInfoCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = onCompile;
  cb.userdata1 = &result;
  wgpuShaderModuleGetCompilationInfo(module, cb);
  pumpDeviceUntil(device, result.done);
  // Compiler messages carry line positions and are preferred; the scope's text fills in when there
  // are none. Warnings also arrive here, so messages may hold text although a module is returned.
  messages = result.messages.empty() ? scopeError : result.messages;
  if (result.hasError || !scopeError.empty()) {
    wgpuShaderModuleRelease(module);
    return nullptr;
  }
  return module;
}

}  // namespace velmoran::gpu
