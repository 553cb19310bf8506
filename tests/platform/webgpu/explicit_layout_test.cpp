// The explicit-layout path, timed waits on futures and reference counting: the remaining calls
// of the interface, each used once against the library.
#include "tests/support/gpu_fixture.h"

namespace {

// Builds a compute pipeline from a hand-written bind group layout instead of one derived from the
// shader, runs a kernel over 64 integers, waits for the queue with a timeout and checks the values
// read back. The same layout object goes into both the pipeline layout and the bind group, which
// keeps the two compatible. The base class lends the device and turns uncaptured WebGPU errors
// into failures at tear-down. References are then added and dropped in pairs before the objects
// created here are released.
TEST_F(GpuTest, ExplicitLayoutPipelineAndTimedWait) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Compute;
  entry.buffer.type = WGPUBufferBindingType_Storage;
  WGPUBindGroupLayoutDescriptor bgl{};
  bgl.entryCount = 1;
  bgl.entries = &entry;
  WGPUBindGroupLayout layout = wgpuDeviceCreateBindGroupLayout(dev().device, &bgl);
  WGPUPipelineLayoutDescriptor pld{};
  pld.bindGroupLayoutCount = 1;
  pld.bindGroupLayouts = &layout;
  WGPUPipelineLayout pipelineLayout = wgpuDeviceCreatePipelineLayout(dev().device, &pld);

  std::string messages;
  WGPUShaderModule module = velmoran::gpu::createShaderModule(dev().device, R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(32)
fn main(@builtin(global_invocation_id) id: vec3<u32>) { data[id.x] = data[id.x] * 3u + id.x; }
)", "explicit", messages);
  ASSERT_TRUE(module) << messages;
  WGPUComputePipelineDescriptor cpd{};
  cpd.layout = pipelineLayout;
  cpd.compute.module = module;
  cpd.compute.entryPoint = wgpuStr("main");
  WGPUComputePipeline p = wgpuDeviceCreateComputePipeline(dev().device, &cpd);

  // 64 values of 4 bytes fill the 256 bytes of the buffer and of its binding exactly.
  std::vector<uint32_t> data(64, 5);
  WGPUBuffer buf = velmoran::gpu::createBuffer(dev(), 256, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                                               data.data(), "explicit data");
  WGPUBindGroupEntry bge{};
  bge.binding = 0;
  bge.buffer = buf;
  bge.size = 256;
  WGPUBindGroupDescriptor bgd{};
  bgd.layout = layout;
  bgd.entryCount = 1;
  bgd.entries = &bge;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(dev().device, &bgd);
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(enc, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, p);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Two groups of 32 invocations cover the indices 0 to 63, one for each element.
  wgpuComputePassEncoderDispatchWorkgroups(pass, 2, 1, 1);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(dev().queue, 1, &cmd);

  // A work-done future waited on with a timeout (the instance enables timed waits).
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo cb{};
  // In this mode the callback runs inside wgpuInstanceWaitAny, so it writes to the local flag
  // while that is still in scope.
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUQueueWorkDoneStatus s, WGPUStringView, void* ud, void*) {
    *static_cast<bool*>(ud) = s == WGPUQueueWorkDoneStatus_Success;
  };
  cb.userdata1 = &done;
  WGPUFutureWaitInfo wait{wgpuQueueOnSubmittedWorkDone(dev().queue, cb), 0};
  // The timeout is in nanoseconds: five seconds.
  EXPECT_EQ(wgpuInstanceWaitAny(dev().instance, 1, &wait, 5'000'000'000ull), WGPUWaitStatus_Success);
  EXPECT_TRUE(wait.completed);
  EXPECT_TRUE(done);

  auto out = read<uint32_t>(buf, 64);
  // The kernel computes 5 * 3 + i, so element 0 becomes 15 and element 63 becomes 78.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(out[i], 15u + i);

  // Extra references keep objects alive across one release each.
  wgpuInstanceAddRef(dev().instance);
  // The pairs must balance: instance, adapter, device and queue belong to the fixture's shared
  // device, which later tests still use.
  wgpuInstanceRelease(dev().instance);
  wgpuAdapterAddRef(dev().adapter);
  wgpuAdapterRelease(dev().adapter);
  wgpuDeviceAddRef(dev().device);
  wgpuDeviceRelease(dev().device);
  wgpuQueueAddRef(dev().queue);
  wgpuQueueRelease(dev().queue);
  wgpuBufferAddRef(buf);
  wgpuBufferRelease(buf);

  wgpuCommandBufferRelease(cmd);
  wgpuComputePassEncoderRelease(pass);
  wgpuCommandEncoderRelease(enc);
  wgpuBindGroupRelease(group);
  wgpuComputePipelineRelease(p);
  wgpuShaderModuleRelease(module);
  wgpuPipelineLayoutRelease(pipelineLayout);
  wgpuBindGroupLayoutRelease(layout);
  wgpuBufferRelease(buf);
}

}  // namespace
