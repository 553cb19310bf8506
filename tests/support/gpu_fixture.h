// The test program's compute device, plus small helpers to run a kernel over buffers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gpu_device_fixture.h"

// Runs one compute kernel at a time on the program's shared device: a test builds a pipeline from
// WGSL, lists its resources as bindings, dispatches, and reads a buffer back as typed values.
// Failures to build or read are reported with EXPECT, so the test goes on and may hold a null
// pipeline or incomplete data.
class GpuTest : public testsupport::GpuDeviceTest {
 protected:
  WGPUComputePipeline pipeline(const std::string& wgsl) {
    std::string error;
    WGPUComputePipeline p = velmoran::gpu::createComputePipeline(dev(), wgsl, "test kernel", error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // A binding names either a buffer with its size, a texture view or a sampler; the others stay
  // null.
  struct Binding {
    uint32_t binding;
    WGPUBuffer buffer = nullptr;
    uint64_t size = 0;
    WGPUTextureView view = nullptr;
    WGPUSampler sampler = nullptr;
  };

  // One pass, one bind group (group 0), one dispatch; submitted at once.
  void dispatch(WGPUComputePipeline p, const std::vector<Binding>& bindings, uint32_t x, uint32_t y = 1,
                uint32_t z = 1) {
    std::vector<WGPUBindGroupEntry> entries;
    for (const auto& b : bindings) {
      WGPUBindGroupEntry e{};
      e.binding = b.binding;
      e.buffer = b.buffer;
      // The size counts only for a buffer, so a view or sampler entry gets 0 even if the caller
      // set one.
      e.size = b.buffer ? b.size : 0;
      e.textureView = b.view;
      e.sampler = b.sampler;
      entries.push_back(e);
    }
    WGPUBindGroupDescriptor bg{};
    // The layout is the pipeline's own for group 0, so the bindings must match what the kernel
    // declares there. The getter returns a new reference, released at the end.
    bg.layout = wgpuComputePipelineGetBindGroupLayout(p, 0);
    bg.entryCount = entries.size();
    bg.entries = entries.data();
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(dev().device, &bg);
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(enc, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, p);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass, x, y, z);
    wgpuComputePassEncoderEnd(pass);
    WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
    wgpuQueueSubmit(dev().queue, 1, &cmd);
    // Releasing straight after the submit is fine: WebGPU keeps what submitted work uses alive
    // until it has finished.
    wgpuCommandBufferRelease(cmd);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderRelease(enc);
    wgpuBindGroupRelease(group);
    wgpuBindGroupLayoutRelease(bg.layout);
  }

  template <class T>
  std::vector<T> read(WGPUBuffer buffer, size_t count) {
    std::vector<T> out(count);
    std::string error;
    EXPECT_TRUE(velmoran::gpu::readBuffer(dev(), buffer, 0, count * sizeof(T), out.data(), error)) << error;
    return out;
  }
};
