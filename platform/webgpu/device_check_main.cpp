// Device check: finds the WebGPU adapter, prints it, and runs one compute kernel end to end.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/webgpu/webgpu_device.h"

namespace {

// Bindings 0 and 1 must match the entries in runKernel, and the workgroup size of 64 must match
// the divisor in its dispatch.
const char* kKernel = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> output: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if (i < arrayLength(&input)) { output[i] = input[i] * input[i] + 7u; }
}
)";

bool runKernel(const velmoran::gpu::ComputeDevice& d, std::string& error) {
  using namespace velmoran::gpu;
  // Keep this a multiple of 64; n / 64 drops a remainder and the last elements would stay
  // uncomputed.
  const uint32_t n = 4096;
  std::vector<uint32_t> in(n);
  // Inputs run 1, 4, 7 and so on, giving 8, 23, 56. The largest, 12286, squares to 150945796, so
  // nothing wraps in 32 bits.
  for (uint32_t i = 0; i < n; ++i) in[i] = i * 3 + 1;
  WGPUComputePipeline pipeline = createComputePipeline(d, kKernel, "device check", error);
  // No buffer exists yet, so there is nothing to release on this path.
  if (!pipeline) return false;
  WGPUBuffer inBuf = createBuffer(d, n * 4, WGPUBufferUsage_Storage, in.data(), "check in");
  // CopySrc lets readBuffer copy the result out; WebGPU does not let a storage buffer be mapped
  // for reading in its base rules.
  WGPUBuffer outBuf = createBuffer(d, n * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, nullptr, "check out");
  WGPUBindGroupEntry entries[2] = {};
  entries[0].binding = 0, entries[0].buffer = inBuf, entries[0].size = n * 4;
  entries[1].binding = 1, entries[1].buffer = outBuf, entries[1].size = n * 4;
  WGPUBindGroupDescriptor bg{};
  // The layout comes from the pipeline itself and arrives with a reference of its own, released at
  // the end.
  bg.layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
  bg.entryCount = 2;
  bg.entries = entries;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(d.device, &bg);
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(d.device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(enc, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // 4096 / 64 = 64 workgroups, one invocation per element.
  wgpuComputePassEncoderDispatchWorkgroups(pass, n / 64, 1, 1);
  // The pass must be ended before the encoder can be finished.
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(d.queue, 1, &cmd);
  std::vector<uint32_t> out(n);
  bool ok = readBuffer(d, outBuf, 0, n * 4, out.data(), error);
  // A failed read skips the comparison and keeps the error text as it is.
  for (uint32_t i = 0; ok && i < n; ++i) {
    if (out[i] != in[i] * in[i] + 7u) {
      error = "wrong result at element " + std::to_string(i);
      ok = false;
    }
  }
  // Reached on success and on failure alike, since the comparison clears ok instead of returning.
  wgpuCommandBufferRelease(cmd);
  wgpuComputePassEncoderRelease(pass);
  wgpuCommandEncoderRelease(enc);
  wgpuBindGroupRelease(group);
  wgpuBindGroupLayoutRelease(bg.layout);
  wgpuBufferRelease(inBuf);
  wgpuBufferRelease(outBuf);
  wgpuComputePipelineRelease(pipeline);
  return ok;
}

}  // namespace

int main() {
  velmoran::gpu::ComputeDevice d;
  std::string error;
  if (!velmoran::gpu::createComputeDevice(d, error)) {
    std::fprintf(stderr, "Velmoran device check FAILED: %s\n", error.c_str());
    return 1;
  }
  std::printf("Adapter: %s\n", d.adapterName.c_str());
  if (!d.driverText.empty()) std::printf("Driver: %s\n", d.driverText.c_str());
  std::printf("Limits: %u invocations/workgroup, %u storage buffers and %u storage textures per stage, "
              "%u B workgroup storage, 3D textures up to %u\n",
              d.limits.maxComputeInvocationsPerWorkgroup, d.limits.maxStorageBuffersPerShaderStage,
              d.limits.maxStorageTexturesPerShaderStage, d.limits.maxComputeWorkgroupStorageSize,
              d.limits.maxTextureDimension3D);
  // The result is held until the device has been destroyed, so both exits below leave nothing
  // open.
  bool ok = runKernel(d, error);
  velmoran::gpu::destroyComputeDevice(d);
  if (!ok) {
    std::fprintf(stderr, "Velmoran device check FAILED: compute kernel: %s\n", error.c_str());
    return 1;
  }
  std::printf("Compute check passed (4096 elements).\n");
  return 0;
}
