// One compute device per test process, plus small helpers to run a kernel over buffers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webgpu/webgpu_device.h"
#include "platform/webgpu/webgpu_ext.h"
#include "tests/support/after_all_tests.h"

// Lends the tests of a process one shared WebGPU compute device, with helpers that compile a
// kernel, bind resources, submit a dispatch and read a buffer back. The device sits in a
// function-local static, is made by suite set-up and is destroyed by a function registered to run
// after all tests. Uncaptured errors are emptied before a test and turned into failures after it,
// so an error is charged to the test that caused it.
class GpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!dev().device) {
      std::string error;
      // The reason is kept for SetUp, which fails the test with it when there is no device.
      if (!velmoran::gpu::createComputeDevice(dev(), error)) deviceError() = error;
      testsupport::runAfterAllTests(endDevice);
    }
  }
  // The device goes before the process ends, with every kernel it still runs or compiles.
  static void endDevice() { velmoran::gpu::destroyComputeDevice(dev()); }
  void SetUp() override {
    ASSERT_TRUE(dev().device) << "WebGPU device unavailable: " << deviceError();
    // Errors left over from earlier work are thrown away here.
    velmoran::gpu::takeUncapturedErrors();
  }
  void TearDown() override {
    auto errors = velmoran::gpu::takeUncapturedErrors();
    for (const auto& e : errors) ADD_FAILURE() << "unexpected WebGPU error: " << e;
  }
  static velmoran::gpu::ComputeDevice& dev() {
    static velmoran::gpu::ComputeDevice d;
    return d;
  }
  static std::string& deviceError() {
    static std::string e;
    return e;
  }

  WGPUComputePipeline pipeline(const std::string& wgsl) {
    std::string error;
    // A failed compilation is recorded without stopping the test, so the caller still receives the
    // handle.
    WGPUComputePipeline p = velmoran::gpu::createComputePipeline(dev(), wgsl, "test kernel", error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // An entry names a buffer with its size, a texture view or a sampler; what is not given stays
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
      e.size = b.buffer ? b.size : 0;
      e.textureView = b.view;
      e.sampler = b.sampler;
      entries.push_back(e);
    }
    WGPUBindGroupDescriptor bg{};
    // The layout comes from the pipeline itself, so the bindings must match those the shader uses.
    // The call returns a reference, which is released at the end.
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
    // Submitted work keeps what it needs, so these references can go without waiting for the
    // kernel.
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
    // For 64 values of uint32_t this asks for 256 bytes. A failed read is recorded and the vector
    // is returned all the same.
    EXPECT_TRUE(velmoran::gpu::readBuffer(dev(), buffer, 0, count * sizeof(T), out.data(), error)) << error;
    return out;
  }
};
