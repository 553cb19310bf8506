// Adapter listing, device polling and the device check program.
#include <cstdio>
#include <set>

#include "tests/support/gpu_fixture.h"

namespace {

// Checks the adapters the WebGPU implementation lists, the features and limits of the test device,
// how polling completes work and delivers callbacks, and the separate device check program. The
// adapter test works on an instance of its own, while the GpuTest cases use the fixture's device.
// The program is run as a child process and judged by its status and printed text, once normally
// and once with the Vulkan driver hidden from it.
TEST(WebGpuAdapters, EveryAdapterIsListedOnceAndReadable) {
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  ASSERT_TRUE(instance);
  // With a null array the call only returns the count; the second call fills an array of that size
  // and must report the same number.
  size_t count = wgpuExtInstanceEnumerateAdapters(instance, nullptr);
  ASSERT_GT(count, 0u) << "no adapter: is the Vulkan driver installed?";
  std::vector<WGPUAdapter> adapters(count);
  ASSERT_EQ(wgpuExtInstanceEnumerateAdapters(instance, adapters.data()), count);
  std::set<std::string> seen;
  bool vulkan = false;
  for (WGPUAdapter a : adapters) {
    WGPUAdapterInfo info{};
    ASSERT_EQ(wgpuAdapterGetInfo(a, &info), WGPUStatus_Success);
    // The backend is part of the key because one device may be listed once for each backend. The
    // key is a string of its own, so it stays valid after the info members are freed below.
    std::string key = velmoran::gpu::textOf(info.device) + "/" + std::to_string(info.backendType);
    EXPECT_TRUE(seen.insert(key).second) << "listed twice: " << key;
    vulkan = vulkan || info.backendType == WGPUBackendType_Vulkan;
    wgpuAdapterInfoFreeMembers(info);
    WGPUSupportedFeatures features{};
    wgpuAdapterGetFeatures(a, &features);
    bool listed = false;
    for (size_t i = 0; i < features.featureCount; ++i)
      listed = listed || features.features[i] == WGPUFeatureName_Float32Filterable;
    // The feature list and the direct query must agree, whether or not the adapter has the
    // feature.
    EXPECT_EQ(listed, bool(wgpuAdapterHasFeature(a, WGPUFeatureName_Float32Filterable)));
    wgpuSupportedFeaturesFreeMembers(features);
    wgpuAdapterRelease(a);
  }
  EXPECT_TRUE(vulkan);
  wgpuInstanceRelease(instance);
}

TEST_F(GpuTest, DeviceHasWhatTheSolverNeeds) {
  EXPECT_TRUE(wgpuDeviceHasFeature(dev().device, WGPUFeatureName_Float32Filterable));
  EXPECT_GE(dev().limits.maxComputeInvocationsPerWorkgroup, 256u);
  EXPECT_GE(dev().limits.maxStorageBuffersPerShaderStage, 8u);
  EXPECT_GE(dev().limits.maxTextureDimension3D, 256u);
  EXPECT_NE(dev().adapterName.find("[Vulkan]"), std::string::npos) << dev().adapterName;
}

TEST_F(GpuTest, PollingDrainsSubmittedWorkAndMappings) {
  WGPUBuffer b = velmoran::gpu::createBuffer(dev(), 1 << 20, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                             nullptr, "poll target");
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
  wgpuCommandEncoderClearBuffer(enc, b, 0, 1 << 20);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(dev().queue, 1, &cmd);
  // Lives on the stack and is written through userdata1 by the callback, so the mapping has to be
  // completed before the test returns; the waiting poll sees to that.
  struct State {
    bool done = false;
    WGPUMapAsyncStatus status{};
  } state;
  WGPUBufferMapCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_AllowProcessEvents;
  cb.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* ud, void*) {
    static_cast<State*>(ud)->done = true;
    static_cast<State*>(ud)->status = s;
  };
  cb.userdata1 = &state;
  wgpuBufferMapAsync(b, WGPUMapMode_Read, 0, 1 << 20, cb);
  // A single waiting poll must finish the clear, complete the mapping and run its callback, which
  // is why done is checked straight afterwards.
  EXPECT_TRUE(wgpuExtDevicePoll(dev().device, 1));
  EXPECT_TRUE(state.done);
  EXPECT_EQ(state.status, WGPUMapAsyncStatus_Success);
  EXPECT_EQ(wgpuBufferGetMapState(b), WGPUBufferMapState_Mapped);
  wgpuBufferUnmap(b);
  // With nothing in flight a non-waiting poll soon reports an empty queue.
  bool empty = false;
  for (int i = 0; i < 1000 && !empty; ++i) empty = wgpuExtDevicePoll(dev().device, 0);
  EXPECT_TRUE(empty);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
  wgpuBufferRelease(b);
}

// Each invocation steps a long chain of dependent multiply-adds, so that the read-back's waiting
// poll looks thousands of times before the kernel is done.
const char* kLongKernel = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) g: vec3<u32>) {
  var h = g.x;
  for (var i = 0u; i < 16000000u; i++) {
    h = h * 747796405u + 2891336453u;
  }
  out[g.x] = h;
}
)";

TEST_F(GpuTest, ALongWaitEndsWithTheWorkDoneAndItsMappingDelivered) {
  // Has to be a multiple of the kernel's workgroup size of 64; 256 makes 4 workgroups.
  constexpr uint32_t kInvocations = 256;
  WGPUBuffer out = velmoran::gpu::createBuffer(dev(), kInvocations * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                                               nullptr, "long work");
  WGPUComputePipeline p = pipeline(kLongKernel);
  ASSERT_TRUE(p);
  dispatch(p, {{0, out, kInvocations * 4}}, kInvocations / 64);
  const std::vector<uint32_t> got = read<uint32_t>(out, kInvocations);
  ASSERT_EQ(got.size(), kInvocations);
  // Only four invocations are recomputed, since each takes 16 million steps on the CPU. They
  // include the first and the last, and 97 lies in the second workgroup. Unsigned arithmetic wraps
  // modulo 2^32 on both sides, so the results are equal bit for bit.
  for (uint32_t g : {0u, 1u, 97u, kInvocations - 1}) {
    uint32_t h = g;
    for (uint32_t i = 0; i < 16000000u; ++i) h = h * 747796405u + 2891336453u;
    EXPECT_EQ(got[g], h) << "invocation " << g;
  }
  wgpuComputePipelineRelease(p);
  wgpuBufferRelease(out);
}

// Returns standard output and error merged into one text. If popen fails, status is left as it
// was, so callers start it at -1. Otherwise it is the wait status from pclose and not the plain
// exit code: an exit code of 1 typically shows as 256, and 0 means a normal exit with code 0.
std::string runCapture(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST(DeviceCheck, PrintsTheAdapterAndPasses) {
  int status = -1;
  std::string out = runCapture(VELMORAN_DEVICE_CHECK, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Adapter: "), std::string::npos) << out;
  EXPECT_NE(out.find("Compute check passed"), std::string::npos) << out;
}

TEST(DeviceCheck, NamesTheMissingDriverAndFails) {
  int status = -1;
  // Assignments in front of a shell command apply to that command alone, so this process keeps its
  // driver. Both variables are set because Vulkan loaders differ in which of the two they read.
  std::string out = runCapture(std::string("VK_ICD_FILENAMES=/nonexistent.json VK_DRIVER_FILES=/nonexistent.json ") +
                                   VELMORAN_DEVICE_CHECK,
                               status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("Vulkan driver"), std::string::npos) << out;
}

}  // namespace
