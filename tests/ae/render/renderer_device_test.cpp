// The renderer's device on the software adapter: limits lowered to what the adapter has, the
// staging-buffer pool, the uncaptured-error log and the engine start-up.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "src/ae/render/device_limits.h"
#include "src/ae/render/error_log.h"
#include "src/ae/render/renderer.h"
#include "tests/ae/render/render_fixture.h"
#include "tests/support/after_all_tests.h"
#include "tests/support/output_capture.h"

namespace {

using rendertest::countOf;
using testsupport::OutputCapture;

// Brings up real renderers on the adapter at hand and checks their public state together with the
// log text they write, caught by an OutputCapture opened just before the step under test. Limit
// planning, adapter choice and error reporting are also driven as plain functions with made-up
// input, so they need no device. The RendererTest cases share one Renderer, so its buffer pool
// carries over between them, and the staging case counts on finding that pool empty. Engine hooks
// are global: the start-up case sets them before building a renderer and clears them at the end.
constexpr uint64_t MiB = 1048576;

TEST(RendererDevice, ComesUpOnTheSoftwareAdapterWithClampedLimitsAndOneLineNamingThem) {
  // The capture must open before the constructor runs, because the adapter, limit and engine lines
  // checked below are written during construction.
  OutputCapture capture;
  std::unique_ptr<Renderer> r = std::make_unique<Renderer>();
  const std::string log = capture.take();

  ASSERT_TRUE(r->device);
  ASSERT_TRUE(r->queue);
  EXPECT_EQ(r->adapter, r->adapters.at(0)) << "no discrete adapter here: the first one is chosen";
  EXPECT_NE(r->adapterName.find(" [Vulkan]"), std::string::npos) << r->adapterName;
  EXPECT_NE(log.find("Adapter #0: " + r->adapterName), std::string::npos) << log;
  EXPECT_NE(log.find("Using adapter: " + r->adapterName), std::string::npos) << log;

  // The adapter's own numbers, and what the device was granted.
  WGPULimits offered{};
  ASSERT_EQ(wgpuAdapterGetLimits(r->adapter, &offered), WGPUStatus_Success);
  WGPULimits granted{};
  ASSERT_EQ(wgpuDeviceGetLimits(r->device, &granted), WGPUStatus_Success);
  // The grant is the lower of the wanted count and the offer: an offer of 10 gives min(16, 10) =
  // 10, while an offer of 32 would still give 16.
  EXPECT_EQ(granted.maxStorageBuffersPerShaderStage, std::min(16u, offered.maxStorageBuffersPerShaderStage));
  EXPECT_EQ(granted.maxStorageTexturesPerShaderStage, std::min(16u, offered.maxStorageTexturesPerShaderStage));
  EXPECT_EQ(granted.maxComputeInvocationsPerWorkgroup, std::min(1024u, offered.maxComputeInvocationsPerWorkgroup));
  EXPECT_TRUE(wgpuDeviceHasFeature(r->device, WGPUFeatureName_Float32Filterable));
  EXPECT_EQ(granted.maxTextureDimension2D, offered.maxTextureDimension2D) << "the adapter's whole texture size";
  EXPECT_EQ(r->maxTextureSize, granted.maxTextureDimension2D);
  // At 256 MiB or less the plan leaves the buffer size to the default, so there is no computed
  // value to compare. Above that the cap is 6 * 1024 * MiB = 6442450944 bytes, which needs 64
  // bits; MiB being uint64_t makes the product wide enough.
  if (offered.maxBufferSize > 256 * MiB) {
    EXPECT_EQ(granted.maxBufferSize, std::min<uint64_t>(offered.maxBufferSize, 6 * 1024 * MiB));
  }

  // This adapter has 10 storage buffers and 8 storage textures: one line says so.
  EXPECT_EQ(countOf(log, "Device request lowered to what the adapter offers: "), 1u) << log;
  // The "16 -> n" texts below exist only when the offer is under 16, so the test stops here on an
  // adapter that offers more.
  ASSERT_LT(offered.maxStorageBuffersPerShaderStage, 16u) << "the software adapter";
  ASSERT_LT(offered.maxStorageTexturesPerShaderStage, 16u) << "the software adapter";
  EXPECT_NE(log.find("maxStorageBuffersPerShaderStage 16 -> " + std::to_string(offered.maxStorageBuffersPerShaderStage)),
            std::string::npos) << log;
  EXPECT_NE(log.find("maxStorageTexturesPerShaderStage 16 -> " + std::to_string(offered.maxStorageTexturesPerShaderStage)),
            std::string::npos) << log;
  EXPECT_EQ(r->clampedLimits.find("float32-filterable"), std::string::npos) << r->clampedLimits;
  EXPECT_NE(log.find("Device granted maxBufferSize="), std::string::npos);
  EXPECT_EQ(r->flowEngine, nullptr) << "no engine registered";
  // Every render of such a renderer is the warning plate: said at error level, not as a remark.
  const std::size_t disabled = log.find("Renderer initialized (FlowEngine disabled — no engine registered)");
  ASSERT_NE(disabled, std::string::npos) << log;
  // With no newline before the match rfind returns npos, and adding 1 wraps it round to 0.
  const std::size_t lineStart = log.rfind('\n', disabled) + 1;  // 0 on the first line
  // Only the text between the line start and the message is searched, so an error tag on some
  // other line cannot satisfy the check.
  EXPECT_NE(log.substr(lineStart, disabled - lineStart).find("] [err] "), std::string::npos) << log;
}

// Feeds hand-made adapter limits to planDeviceLimits, one row per situation. The 256 MiB row sits
// on the boundary: exactly that size still keeps the default, while 2048 MiB is requested in full
// and 8192 MiB is cut to 6 GiB.
TEST(DeviceLimits, PlanTable) {
  struct Case {
    const char* name;
    uint64_t maxBuffer;
    uint32_t storageBuffers, storageTextures, invocations;
    bool f32;
    uint64_t wantBuffer;  // UINT64_MAX: left to the default
    uint32_t wantStorageBuffers, wantInvocations;
    size_t shortfalls;
  } cases[] = {
      {"256 MiB adapter keeps the default", 256 * MiB, 16, 16, 1024, true, UINT64_MAX, 16, 1024, 0},
      {"8 GiB adapter asks for 6 GiB", 8192 * MiB, 16, 16, 1024, true, 6442450944ull, 16, 1024, 0},
      {"2 GiB adapter asks for all of it", 2048 * MiB, 32, 32, 1024, true, 2048 * MiB, 16, 1024, 0},
      {"software adapter", 2048 * MiB, 10, 8, 1024, true, 2048 * MiB, 10, 1024, 2},
      {"small adapter without the feature", 128 * MiB, 8, 4, 256, false, UINT64_MAX, 8, 256, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WGPULimits a{};
    a.maxBufferSize = c.maxBuffer;
    // Half the buffer size keeps the two limits distinct, so a plan that copied one into the other
    // would fail. In the 8 GiB row the binding size is 4 GiB, below the 6 GiB cap, and is expected
    // unchanged.
    a.maxStorageBufferBindingSize = c.maxBuffer / 2;
    a.maxStorageBuffersPerShaderStage = c.storageBuffers;
    a.maxStorageTexturesPerShaderStage = c.storageTextures;
    a.maxComputeInvocationsPerWorkgroup = c.invocations;
    a.maxComputeWorkgroupSizeX = c.invocations;
    a.maxTextureDimension2D = 16384;
    const smoke::DeviceLimitPlan plan = smoke::planDeviceLimits(a, c.f32);
    EXPECT_EQ(plan.required.maxTextureDimension2D, 16384u) << "the adapter's whole texture size";
    EXPECT_EQ(plan.required.maxBufferSize, c.wantBuffer);
    // The binding size follows the buffer size: when one is left undefined, so is the other.
    EXPECT_EQ(plan.required.maxStorageBufferBindingSize, c.wantBuffer == UINT64_MAX ? UINT64_MAX : c.maxBuffer / 2);
    EXPECT_EQ(plan.keepBufferDefault, c.wantBuffer == UINT64_MAX);
    EXPECT_EQ(plan.required.maxStorageBuffersPerShaderStage, c.wantStorageBuffers);
    EXPECT_EQ(plan.required.maxComputeInvocationsPerWorkgroup, c.wantInvocations);
    EXPECT_EQ(plan.required.maxSamplersPerShaderStage, UINT32_MAX) << "limits not asked for stay undefined";
    EXPECT_EQ(plan.float32Filterable, c.f32);
    EXPECT_EQ(plan.shortfalls.size(), c.shortfalls);
  }
}

TEST(DeviceLimits, DiscreteAdapterPreferredFirstListedWins) {
  using T = std::vector<WGPUAdapterType>;
  const WGPUAdapterType D = WGPUAdapterType_DiscreteGPU, I = WGPUAdapterType_IntegratedGPU, C = WGPUAdapterType_CPU;
  EXPECT_EQ(smoke::chooseAdapterIndex(T{I, D}), 1u);
  EXPECT_EQ(smoke::chooseAdapterIndex(T{D, D}), 0u);
  EXPECT_EQ(smoke::chooseAdapterIndex(T{C, I, D, D}), 2u);
  // Without a discrete adapter the list order decides; an integrated GPU is not preferred to a CPU
  // adapter listed before it.
  EXPECT_EQ(smoke::chooseAdapterIndex(T{C, I}), 0u);
  // An empty list also gives 0, which is no valid index there, so a caller has to check for
  // emptiness itself.
  EXPECT_EQ(smoke::chooseAdapterIndex(T{}), 0u);
}

class RendererTest : public ::testing::Test {
 protected:
  // An existing renderer is kept, so a repeated set-up neither builds a second device nor
  // registers the clean-up twice. Once endRenderer has emptied the pointer, the next set-up builds
  // and registers again.
  static void SetUpTestSuite() {
    if (renderer()) return;
    renderer() = std::make_unique<Renderer>();
    testsupport::runAfterAllTests(endRenderer);
  }
  // Returned by reference so that set-up can fill the one static pointer and endRenderer can empty
  // it.
  static std::unique_ptr<Renderer>& renderer() {
    static std::unique_ptr<Renderer> r;
    return r;
  }
  // The device goes before the process ends, with every kernel it still runs or compiles.
  static void endRenderer() { renderer().reset(); }
  // Dereferences without a check, so it is valid only between SetUpTestSuite and endRenderer.
  Renderer& r() { return *renderer(); }
};

TEST_F(RendererTest, StagingPoolServesBestFitKeepsOrderAndCapsAtFour) {
  logger::set_min_level(logger::lvl::trace);
  std::vector<Renderer::StagingBuffer> made;
  // All three are acquired before any is released; otherwise the 4 MiB request could be served by
  // the returned 8 MiB buffer and the pool would not hold three sizes.
  for (uint64_t size : {2 * MiB, 8 * MiB, 4 * MiB}) made.push_back(r().acquireStagingBuffer(size));
  for (auto& b : made) ASSERT_TRUE(b.buffer);
  for (auto& b : made) r().releaseStagingBuffer(std::move(b));
  EXPECT_EQ(made[0].buffer, nullptr) << "a released handle is taken from the caller";
  EXPECT_EQ(r().stagingPoolBytes(), 14 * MiB);

  OutputCapture capture;
  // The pool holds 2, 8 and 4 MiB in that order. Both 8 and 4 can serve 3 MiB, and the smallest
  // that fits must win, where a first-fit search would return 8.
  Renderer::StagingBuffer got = r().acquireStagingBuffer(3 * MiB);
  const std::string log = capture.take();
  EXPECT_EQ(got.size, 4 * MiB);
  EXPECT_EQ(wgpuBufferGetSize(got.buffer), 4 * MiB);
  EXPECT_NE(log.find("[STAGE] acquireStagingBuffer REUSE need=3MB got=4MB (pool now 2 free)"), std::string::npos)
      << log;
  ASSERT_EQ(r().stagingPool.size(), 2u);
  EXPECT_EQ(r().stagingPool[0].size, 2 * MiB);
  EXPECT_EQ(r().stagingPool[1].size, 8 * MiB);

  // Nothing fits: a fresh buffer of exactly the request.
  Renderer::StagingBuffer big = r().acquireStagingBuffer(9 * MiB);
  EXPECT_EQ(big.size, 9 * MiB);
  EXPECT_EQ(r().stagingPool.size(), 2u);

  // Two more fill the pool to four; the fifth is released at once.
  Renderer::StagingBuffer extra = r().acquireStagingBuffer(10 * MiB);
  // These two bring the pool from two buffers to four: 2, 8, 4 and 9 MiB.
  r().releaseStagingBuffer(std::move(got));
  r().releaseStagingBuffer(std::move(big));
  OutputCapture drop;
  r().releaseStagingBuffer(std::move(extra));
  EXPECT_NE(drop.take().find("[STAGE] releaseStagingBuffer DROP size=10MB (pool at cap 4)"), std::string::npos);
  EXPECT_EQ(r().stagingPool.size(), 4u);
  // The sum is 23 MiB: the 10 MiB buffer was dropped without pushing out a smaller one already
  // pooled.
  EXPECT_EQ(r().stagingPoolBytes(), (2 + 8 + 4 + 9) * MiB);

  Renderer::StagingBuffer none{};
  r().releaseStagingBuffer(std::move(none));
  EXPECT_EQ(r().stagingPool.size(), 4u) << "a null buffer is ignored";
  logger::set_min_level(logger::lvl::info);
}

TEST(ErrorLog, FirstFiveWithBacktraceSixthRepeatingThenEveryThousandth) {
  // A local counter starts the thresholds at zero, whatever errors the renderers in this process
  // have already counted.
  std::atomic<uint64_t> total{0};
  // One more entry than there are reports, so that a report's number is its index; entry 0 stays
  // unused.
  std::vector<std::string> lines(1002);
  for (int report = 1; report <= 1001; ++report) {
    OutputCapture capture;
    smoke::reportUncapturedError(total, 2, "bad binding " + std::to_string(report));
    lines[report] = capture.take();
  }
  for (int report = 1; report <= 5; ++report) {
    EXPECT_NE(lines[report].find("wgpu uncaptured error (2): bad binding " + std::to_string(report) +
                                 "\n--- backtrace ---\n  #0  "),
              std::string::npos)
        << lines[report];
  }
  EXPECT_NE(lines[6].find("wgpu uncaptured error (2): bad binding 6 [repeating — backtraces suppressed, "
                          "summarizing every 1000]"),
            std::string::npos)
      << lines[6];
  EXPECT_EQ(lines[6].find("backtrace ---"), std::string::npos);
  for (int report = 7; report <= 1000; ++report) ASSERT_TRUE(lines[report].empty()) << report;
  // The summary includes the report that triggers it: number 1000 was still silent, and number
  // 1001 prints x1001.
  EXPECT_NE(lines[1001].find("wgpu uncaptured error (2): bad binding 1001 [x1001 total]"), std::string::npos)
      << lines[1001];
  // Silent reports are counted too, which is what makes the total in the summary correct.
  EXPECT_EQ(total.load(), 1001u);
}

TEST_F(RendererTest, UncapturedDeviceErrorsReachTheLogAndTheCount) {
  // The count belongs to the class, not to one renderer, so the test compares against its value
  // beforehand instead of expecting 1.
  const uint64_t before = Renderer::uncapturedErrorCount();
  OutputCapture capture;
  // Map-read buffers cannot be storage buffers: a validation error outside any scope.
  WGPUBufferDescriptor desc{};
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Storage;
  desc.size = 256;
  WGPUBuffer bad = wgpuDeviceCreateBuffer(r().device, &desc);
  // The error may be delivered only while the device and instance are being pumped. The loop ends
  // as soon as the count moves, and the limit of 100 rounds turns a missing error into a failed
  // expectation, not a hang.
  for (int i = 0; i < 100 && Renderer::uncapturedErrorCount() == before; ++i) {
    wgpuDeviceTick(r().device);
    wgpuInstanceProcessEvents(r().instance);
  }
  const std::string log = capture.take();
  // A failed creation can still hand back an error buffer, and that handle has to be released like
  // any other.
  if (bad) wgpuBufferRelease(bad);
  EXPECT_EQ(Renderer::uncapturedErrorCount(), before + 1);
  EXPECT_NE(log.find("wgpu uncaptured error (2): "), std::string::npos) << log;
}

// Engines for the start-up cases.
smoke::FlowEngine* throwingEngine(WGPUDevice, WGPUQueue) { throw std::runtime_error("no grid for you"); }
// An int is not a std::exception and has no what() text, so this exercises the path that can only
// report an unknown exception.
smoke::FlowEngine* strangeEngine(WGPUDevice, WGPUQueue) { throw 42; }

TEST(RendererEngine, AFailingEngineLeavesTheRendererUsableWithTheEngineDisabled) {
  struct Case {
    smoke::FlowEngine* (*create)(WGPUDevice, WGPUQueue);
    const char* error;
    const char* info;
  } cases[] = {
      {throwingEngine, "FlowEngine init failed: no grid for you\n--- backtrace ---",
       "Renderer initialized (FlowEngine disabled — see error above)"},
      {strangeEngine, "FlowEngine init failed: unknown exception\n--- backtrace ---",
       "Renderer initialized (FlowEngine disabled — unknown exception)"},
  };
  for (const Case& c : cases) {
    smoke::EngineHooks hooks;
    hooks.create = c.create;
    // The hook has to be in place before the constructor runs, since the engine is created during
    // construction.
    smoke::setEngineHooks(hooks);
    OutputCapture capture;
    // Declared outside the macro so that the renderer outlives the ASSERT_NO_THROW statement and
    // can be inspected afterwards.
    std::unique_ptr<Renderer> r;
    ASSERT_NO_THROW(r = std::make_unique<Renderer>());
    const std::string log = capture.take();
    EXPECT_EQ(r->flowEngine, nullptr);
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_NE(log.find(c.info), std::string::npos) << log;
    EXPECT_TRUE(r->device);
  }
  // Without this, renderers built later in the process would still call strangeEngine, and a test
  // that expects no registered engine would fail if it ran after this one.
  smoke::setEngineHooks({});
}

}  // namespace
