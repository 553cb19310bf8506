// Bringing up the renderer: the adapter chosen and described, the device opened with the
// planned limits, the engine made, the staging pool, and the order of teardown.
#include "src/ae/render/renderer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"
#include "solver/runtime/ByteUnits.h"
#include "solver/runtime/EnvSwitch.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/render/device_limits.h"
#include "src/ae/render/error_log.h"
#include "src/helpers/scope_guard.h"

namespace {

using logger::lvl;
using logger::stream_logger;
using velmoran::gpu::textOf;
using velmoran::kMiB;

std::atomic<uint64_t> gUncapturedTotal{0};

void onUncapturedError(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void*, void*) {
  smoke::reportUncapturedError(gUncapturedTotal, unsigned(type), textOf(message));
}

void onDeviceLost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata1, void*) {
  static_cast<std::atomic<bool>*>(userdata1)->store(true);
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
  stream_logger(lvl::err) << "wgpu device lost (" << unsigned(reason) << "): " << textOf(message);
}

const char* backendName(WGPUBackendType type) {
  switch (type) {
    case WGPUBackendType_Null: return "Null";
    case WGPUBackendType_WebGPU: return "WebGPU";
    case WGPUBackendType_D3D11: return "D3D11";
    case WGPUBackendType_D3D12: return "D3D12";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_OpenGL: return "OpenGL";
    case WGPUBackendType_OpenGLES: return "OpenGL ES";
    default: return "Unknown";
  }
}

struct AdapterText {
  std::string name;  // device name + " [" + backend + "]"
  WGPUAdapterType type = WGPUAdapterType_Unknown;
};

AdapterText describe(WGPUAdapter adapter) {
  AdapterText out;
  WGPUAdapterInfo info{};
  if (adapter == nullptr || wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
    out.name = "? [Unknown]";
    return out;
  }
  out.name = textOf(info.device) + " [" + backendName(info.backendType) + "]";
  out.type = info.adapterType;
  wgpuAdapterInfoFreeMembers(info);
  return out;
}

// Requests complete on the instance's event processing; both spin until theirs has.
template <class Result>
void spin(WGPUInstance instance, const Result& r) {
  for (int i = 0; !r.done.load() && i < 200000; ++i) {
    wgpuInstanceProcessEvents(instance);
    if (!r.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

struct AdapterResult {
  std::atomic<bool> done{false};
  WGPUAdapter adapter = nullptr;
};

WGPUAdapter requestDefaultAdapter(WGPUInstance instance) {
  AdapterResult result;
  WGPURequestAdapterCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView message, void* ud, void*) {
    auto* r = static_cast<AdapterResult*>(ud);
    if (status == WGPURequestAdapterStatus_Success) r->adapter = a;
    else std::printf("Could not get WebGPU adapter: %s\n", textOf(message).c_str());
    r->done.store(true);
  };
  cb.userdata1 = &result;
  WGPURequestAdapterOptions options{};
  wgpuInstanceRequestAdapter(instance, &options, cb);
  spin(instance, result);
  return result.adapter;
}

struct DeviceResult {
  std::atomic<bool> done{false};
  WGPUDevice device = nullptr;
};

WGPUDevice requestDevice(WGPUInstance instance, WGPUAdapter adapter, const WGPUDeviceDescriptor& desc) {
  DeviceResult result;
  WGPURequestDeviceCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView message, void* ud, void*) {
    auto* r = static_cast<DeviceResult*>(ud);
    if (status == WGPURequestDeviceStatus_Success) r->device = d;
    else std::printf("Could not get WebGPU device: %s\n", textOf(message).c_str());
    r->done.store(true);
  };
  cb.userdata1 = &result;
  wgpuAdapterRequestDevice(adapter, &desc, cb);
  spin(instance, result);
  return result.device;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

uint64_t Renderer::uncapturedErrorCount() { return gUncapturedTotal.load(); }

Renderer::Renderer() {
  // A step that fails gives back what the steps before it took. Once a device was asked for, its
  // loss may still be reported after the throw, so its flag is then left behind.
  bool deviceAsked = false;
  smoke::ScopeGuard undo([&] {
    for (WGPUAdapter a : adapters)
      if (a != nullptr) wgpuAdapterRelease(a);
    adapters.clear();
    adapter = nullptr;
    if (instance != nullptr) wgpuInstanceRelease(instance);
    instance = nullptr;
    if (!deviceAsked) delete lostFlag_;
  });
  WGPUInstanceDescriptor instanceDesc{};
  instance = wgpuCreateInstance(&instanceDesc);
  if (instance == nullptr) throw std::runtime_error("wgpu: could not create instance");
  chooseAdapter();
  deviceAsked = true;
  openDevice();
  undo.dismiss();
  createEngine();
}

void Renderer::chooseAdapter() {
  const size_t count = wgpuExtInstanceEnumerateAdapters(instance, nullptr);
  if (count == 0) throw std::runtime_error("wgpu: no adapters");
  adapters.resize(count);
  adapters.resize(wgpuExtInstanceEnumerateAdapters(instance, adapters.data()));

  // A discrete GPU when there is one (the first listed), else the first adapter.
  std::vector<WGPUAdapterType> types;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const AdapterText text = describe(adapters[i]);
    stream_logger(lvl::info) << "Adapter #" << i << ": " << text.name;
    types.push_back(text.type);
  }
  if (!adapters.empty()) adapter = adapters[smoke::chooseAdapterIndex(types)];
  if (adapter == nullptr) {
    adapter = requestDefaultAdapter(instance);
    if (adapter != nullptr) adapters.push_back(adapter);
  }
  if (adapter == nullptr) throw std::runtime_error("wgpu: could not acquire adapter");
  adapterName = describe(adapter).name;
  stream_logger(lvl::info) << "Using adapter: " << adapterName;
}

void Renderer::openDevice() {
  // Limits: raised buffer sizes and the solver's counts, lowered to what the adapter offers.
  WGPULimits offered{};
  const bool haveLimits = wgpuAdapterGetLimits(adapter, &offered) == WGPUStatus_Success;
  offered.nextInChain = nullptr;
  smoke::DeviceLimitPlan plan =
      haveLimits ? smoke::planDeviceLimits(offered, wgpuAdapterHasFeature(adapter, WGPUFeatureName_Float32Filterable))
                 : smoke::DeviceLimitPlan{smoke::undefinedLimits(), false, true, {"adapter limits (unreadable)"}};
  if (plan.keepBufferDefault) {
    stream_logger(lvl::warn) << "wgpuAdapterGetLimits gave maxBufferSize=" << offered.maxBufferSize / kMiB
                             << "MiB — keeping 256 MiB default";
  } else {
    stream_logger(lvl::info) << "Requesting device maxBufferSize=" << plan.required.maxBufferSize / kMiB
                             << "MiB maxStorageBinding=" << plan.required.maxStorageBufferBindingSize / kMiB
                             << "MiB (adapter reports max " << offered.maxBufferSize / kMiB
                             << "MiB; was WebGPU 256 MiB default)";
  }
  clampedLimits = joined(plan.shortfalls);
  // The software device offers less than the solver asks for as a matter of course; the
  // solver works within what it gets, so this is a note, not a warning.
  if (!clampedLimits.empty())
    stream_logger(lvl::info) << "Device request lowered to what the adapter offers: " << clampedLimits;

  const WGPUFeatureName features[] = {WGPUFeatureName_Float32Filterable};
  WGPUDeviceDescriptor desc{};
  desc.label = wgpuStr("Velmoran device");
  desc.requiredFeatureCount = plan.float32Filterable ? 1 : 0;
  desc.requiredFeatures = plan.float32Filterable ? features : nullptr;
  desc.requiredLimits = &plan.required;
  // A lost device must end read-back waits instead of leaving them to spin.
  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  desc.deviceLostCallbackInfo.callback = onDeviceLost;
  desc.deviceLostCallbackInfo.userdata1 = lostFlag_;
  desc.uncapturedErrorCallbackInfo.callback = onUncapturedError;
  // The solver initialises every resource it reads: the device skips the library's own zeroing
  // (see FlowContextWgpu_deviceToggles). FLOW_FILL_NEW_RESOURCES makes new resources nonzero to
  // show a read of unwritten memory.
  desc.nextInChain = FlowContextWgpu_deviceToggles(velmoran::envSwitchOn("FLOW_FILL_NEW_RESOURCES") ? 1u : 0u);
  device = requestDevice(instance, adapter, desc);
  if (device == nullptr) throw std::runtime_error("wgpu: could not acquire device");

  queue = wgpuDeviceGetQueue(device);
  WGPULimits granted{};
  wgpuDeviceGetLimits(device, &granted);
  stream_logger(lvl::info) << "Device granted maxBufferSize="
                           << (granted.maxBufferSize == 0 ? 256 : granted.maxBufferSize / kMiB) << "MiB";
  if (granted.maxTextureDimension2D != 0) maxTextureSize = granted.maxTextureDimension2D;
  stream_logger(lvl::info) << "Device granted maxTextureDimension2D=" << maxTextureSize;
  // No device reports its memory here; the snapshot pool's fixed default is the normal case.
  stream_logger(lvl::info) << "VRAM probe returned 0 - snapshot pool cap stays at the 256 MiB default";
}

void Renderer::createEngine() {
  hooks_ = smoke::engineHooks();
  const smoke::EngineHooks& hooks = hooks_;
  if (hooks.create == nullptr) {
    // Global set-up registers the engine before it makes the renderer: without one, every render
    // comes out as the warning plate, so this is an error and not a remark.
    stream_logger(lvl::err) << "Renderer initialized (FlowEngine disabled — no engine registered)";
    return;
  }
  try {
    flowEngine = std::unique_ptr<smoke::FlowEngine, smoke::FlowEngineDeleter>(hooks.create(device, queue),
                                                                              smoke::FlowEngineDeleter{hooks.destroy});
    if (flowEngine == nullptr) throw std::runtime_error("engine creation returned nothing");
    stream_logger(lvl::info) << "Renderer initialized (FlowEngine ready)";
  } catch (const std::exception& e) {
    flowEngine.reset();
    stream_logger(lvl::err) << "FlowEngine init failed: " << e.what() << "\n--- backtrace ---"
                            << capture_backtrace(2, 24);
    stream_logger(lvl::info) << "Renderer initialized (FlowEngine disabled — see error above)";
  } catch (...) {
    flowEngine.reset();
    stream_logger(lvl::err) << "FlowEngine init failed: unknown exception" << "\n--- backtrace ---"
                            << capture_backtrace(2, 24);
    stream_logger(lvl::info) << "Renderer initialized (FlowEngine disabled — unknown exception)";
  }
}

Renderer::~Renderer() {
  VELMORAN_LOG(debug) << "Renderer dtor";
  {
    std::lock_guard<std::mutex> lock(stagingMutex);
    for (StagingBuffer& s : stagingPool) wgpuBufferRelease(s.buffer);
    stagingPool.clear();
  }
  flowEngine.reset();
  adapter = nullptr;
  for (WGPUAdapter a : adapters) wgpuAdapterRelease(a);
  adapters.clear();
  if (queue != nullptr) wgpuQueueRelease(queue);
  if (device != nullptr) {
    // The driver compiles a kernel at its first dispatch, on its own threads: that work ends
    // before the device does, so none of it runs on while the process ends.
    wgpuExtDevicePoll(device, 1);
    // Destroying first delivers the lost callback (reason "destroyed") while its flag still lives.
    wgpuDeviceDestroy(device);
    wgpuDeviceRelease(device);
  }
  delete lostFlag_;
  if (instance != nullptr) {
    wgpuInstanceProcessEvents(instance);
    wgpuInstanceRelease(instance);
  }
}

Renderer::StagingBuffer Renderer::acquireStagingBuffer(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(stagingMutex);
  size_t best = stagingPool.size();
  for (size_t i = 0; i < stagingPool.size(); ++i) {
    if (stagingPool[i].size >= bytes && (best == stagingPool.size() || stagingPool[i].size < stagingPool[best].size))
      best = i;
  }
  if (best < stagingPool.size()) {
    StagingBuffer reused = stagingPool[best];
    stagingPool.erase(stagingPool.begin() + std::ptrdiff_t(best));
    VELMORAN_LOG(trace) << "[STAGE] acquireStagingBuffer REUSE need=" << bytes / kMiB << "MB got=" << reused.size / kMiB
                        << "MB (pool now " << stagingPool.size() << " free)";
    return reused;
  }
  WGPUBufferDescriptor desc{};
  desc.label = wgpuStr("velmoran persistent staging");
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = bytes;
  StagingBuffer fresh{device != nullptr ? wgpuDeviceCreateBuffer(device, &desc) : nullptr, bytes};
  VELMORAN_LOG(trace) << "[STAGE] acquireStagingBuffer FRESH size=" << bytes / kMiB << "MB (pool was "
                      << stagingPool.size() << " free, none fit)";
  if (fresh.buffer == nullptr) fresh.size = 0;
  return fresh;
}

void Renderer::releaseStagingBuffer(StagingBuffer&& staging) {
  if (staging.buffer == nullptr) return;
  StagingBuffer b = staging;
  staging = StagingBuffer{};
  std::lock_guard<std::mutex> lock(stagingMutex);
  if (stagingPool.size() < 4) {
    stagingPool.push_back(b);
    VELMORAN_LOG(trace) << "[STAGE] releaseStagingBuffer size=" << b.size / kMiB << "MB (pool now "
                        << stagingPool.size() << " free)";
    return;
  }
  wgpuBufferRelease(b.buffer);
  VELMORAN_LOG(trace) << "[STAGE] releaseStagingBuffer DROP size=" << b.size / kMiB << "MB (pool at cap " << 4 << ")";
}

uint64_t Renderer::stagingPoolBytes() const {
  std::lock_guard<std::mutex> lock(stagingMutex);
  uint64_t total = 0;
  for (const StagingBuffer& s : stagingPool) total += s.size;
  return total;
}
