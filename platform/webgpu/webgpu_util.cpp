// Buffers made with their data, a blocking read-back through a staging buffer, and compute
// pipelines from WGSL text, for the device check and the GPU tests.
#include <atomic>
#include <cstring>

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"

namespace velmoran::gpu {
namespace {

// Heap-held so a map that resolves after the waiter gave up never writes into a dead frame.
struct MapState {
  std::atomic<bool> done{false};
  // Starts as an error, so success can only come from the callback.
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  std::string message;
};

void onMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* ud, void*) {
  auto* s = static_cast<MapState*>(ud);
  s->status = status;
  s->message = textOf(message);
  // Stored last, because readBuffer reads status and message, and in the end frees the state, once
  // done is set.
  s->done.store(true);
}

}  // namespace

WGPUBuffer createBuffer(const ComputeDevice& d, uint64_t size, WGPUBufferUsage usage, const void* data,
                        const char* label) {
  WGPUBufferDescriptor desc{};
  desc.label = wgpuStr(label);
  // Uploading through the queue needs CopyDst, so it is added when there is data and the caller
  // need not ask for it.
  desc.usage = usage | (data ? WGPUBufferUsage_CopyDst : 0);
  desc.size = size;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(d.device, &desc);
  // WebGPU requires the size of a queue write to be a multiple of 4.
  if (buffer && data) wgpuQueueWriteBuffer(d.queue, buffer, 0, data, size);
  return buffer;
}

// WebGPU lets MapRead be combined only with CopyDst, so a storage buffer cannot be mapped for
// reading directly and its bytes go through a staging copy. Offset and size must be multiples of
// 4. On failure out is left untouched.
bool readBuffer(const ComputeDevice& d, WGPUBuffer source, uint64_t offset, uint64_t size, void* out,
                std::string& error) {
  WGPUBuffer staging = createBuffer(d, size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, nullptr,
                                    "velmoran readback staging");
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(d.device, nullptr);
  wgpuCommandEncoderCopyBufferToBuffer(enc, source, offset, staging, 0, size);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(d.queue, 1, &cmd);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);

  auto* state = new MapState();
  WGPUBufferMapCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = onMapped;
  cb.userdata1 = state;
  wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, size_t(size), cb);
  wgpuExtDevicePoll(d.device, 1);
  // The poll above waits for the queue, and the map callback may still come later, so up to 1000
  // further polls follow before the read counts as timed out.
  for (int i = 0; i < 1000 && !state->done.load(); ++i) wgpuExtDevicePoll(d.device, 1);
  bool ok = state->done.load() && state->status == WGPUMapAsyncStatus_Success;
  if (ok) {
    // The copy must come before the unmap, which ends the validity of the mapped pointer.
    std::memcpy(out, wgpuBufferGetConstMappedRange(staging, 0, size_t(size)), size_t(size));
    wgpuBufferUnmap(staging);
  } else {
    error = state->done.load() ? "buffer map failed: " + state->message : "buffer map timed out";
  }
  // Destroying the buffer resolves a pending map (as aborted) before the state is freed.
  wgpuBufferDestroy(staging);
  wgpuBufferRelease(staging);
  while (!state->done.load()) wgpuExtDevicePoll(d.device, 0);
  delete state;
  return ok;
}

WGPUComputePipeline createComputePipeline(const ComputeDevice& d, const std::string& wgsl, const char* label,
                                          std::string& error) {
  // Compiler messages go straight into error, so a failed compile returns with them in place.
  WGPUShaderModule module = createShaderModule(d.device, wgsl, label, error);
  if (!module) return nullptr;
  WGPUComputePipelineDescriptor desc{};
  desc.label = wgpuStr(label);
  desc.compute.module = module;
  desc.compute.entryPoint = wgpuStr("main");
  WGPUComputePipeline pipeline = nullptr;
  // Overwrites error, so warnings from a successful compile do not remain there and an empty
  // string means the pipeline passed validation.
  error = captureValidationError(d.device, [&] { pipeline = wgpuDeviceCreateComputePipeline(d.device, &desc); });
  wgpuShaderModuleRelease(module);
  // WebGPU can return a non-null but invalid pipeline object, so the scope's message decides; the
  // object is released and the caller gets null.
  if (!error.empty() && pipeline) {
    wgpuComputePipelineRelease(pipeline);
    pipeline = nullptr;
  }
  return pipeline;
}

}  // namespace velmoran::gpu
