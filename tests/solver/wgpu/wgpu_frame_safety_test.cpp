// What keeps a frame whole and its results honest: texture copies checked before recording, a
// dropped frame reported to the readbacks it was to fill, the required device feature, and
// upload versions that transfer only the bytes their map handed out.
#include "tests/support/output_capture.h"
#include "tests/support/solver/flow_gpu_fixture.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

const char* kSafetyFillKernel = R"(// FillCS writes the index plus seven
@group(0) @binding(0) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = gid.x + 7u;
}
)";

// Copies a 176-byte uniform record (eleven vec4 words) into the output at the record's slot.
const char* kRecordKernel = R"(// RecordCS copies a 176-byte record
struct Record { slot: vec4<u32>, words: array<vec4<u32>, 10> };
@group(0) @binding(0) var<uniform> record: Record;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(1)
fn main() {
  let base = record.slot.x * 40u;
  for (var i = 0u; i < 10u; i++) {
    for (var c = 0u; c < 4u; c++) {
      outData[base + 4u * i + c] = record.words[i][c];
    }
  }
}
)";

constexpr FlowUint kRowPitch = 256u;

class FlowFrameSafetyTest : public FlowGpuTest
{
protected:
    FlowTextureTransient* texture(FlowUint type, FlowUint format, FlowUint w, FlowUint h, FlowUint d)
    {
        FlowTextureDesc desc{type, eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture, format, w, h, d, 1u, {}};
        return ci->getTextureTransient(ctx, &desc);
    }
    FlowBufferTransient* deviceBuffer(FlowUint64 size)
    {
        FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, size};
        return ci->getBufferTransient(ctx, &desc);
    }
};

// A frame with a fill pass and bad copies of all three texture kinds: each copy is refused with
// its own error line, the fill's result arrives, and a valid round trip through a texture with
// the same checks still passes.
TEST_F(FlowFrameSafetyTest, OutOfRangeTextureCopiesAreRefusedAndTheFrameRuns)
{
    FlowComputePipelineDesc pd = wgslDesc(kSafetyFillKernel);
    FlowComputePipeline* fill = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(fill);
    FlowBufferTransient* filled = deviceBuffer(256u);
    FlowDescriptorWrite w = write(eFlowDescriptorType_rwStructuredBuffer, 0u);
    FlowDescriptorResource r{filled, nullptr, nullptr};
    FlowPassComputeParams pass{fill, {1u, 1u, 1u}, 1u, &w, &r, "FillCS"};
    ci->addPassCompute(ctx, &pass);

    FlowTextureTransient* flat = texture(eFlowTextureType_2d, eFlowFormat_r32float, 8u, 8u, 1u);
    FlowTextureTransient* volume = texture(eFlowTextureType_3d, eFlowFormat_rgba32float, 4u, 4u, 4u);
    FlowBufferTransient* small = deviceBuffer(1024u);
    FlowBufferDesc storageOnly{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, 1024u};
    FlowBufferTransient* noCopySource = ci->getBufferTransient(ctx, &storageOnly);
    using B2T = FlowPassCopyBufferToTextureParams;
    using T2B = FlowPassCopyTextureToBufferParams;
    using T2T = FlowPassCopyTextureParams;
    const B2T toTexture[] = {
        {0u, kRowPitch, 8u, 0u, {4u, 0u, 0u}, {8u, 1u, 1u}, small, flat, nullptr},  // past the right edge
        {0u, 32u, 8u, 0u, {0u, 0u, 0u}, {8u, 2u, 1u}, small, flat, nullptr},        // unaligned row pitch
        {0u, kRowPitch, 8u, 0u, {0u, 0u, 0u}, {8u, 8u, 1u}, small, flat, nullptr},  // runs past the buffer
        {0u, kRowPitch, 8u, 1u, {0u, 0u, 0u}, {4u, 4u, 1u}, small, flat, nullptr},  // no mip 1
        {2u, kRowPitch, 8u, 0u, {0u, 0u, 0u}, {1u, 1u, 1u}, small, flat, nullptr},  // offset inside a texel
        {0u, kRowPitch, 8u, 0u, {0u, 0u, 0u}, {8u, 1u, 1u}, noCopySource, flat, nullptr}, // not a copy source
    };
    const T2B toBuffer[] = {
        {0u, kRowPitch, 8u, 0u, {0u, 0u, 0u}, {8u, 8u, 2u}, flat, small, nullptr},   // a second layer
        {0u, kRowPitch, 2u, 0u, {0u, 0u, 0u}, {4u, 4u, 4u}, volume, small, nullptr}, // depth pitch < height
        {0u, 16u, 4u, 0u, {0u, 0u, 0u}, {1u, 4u, 1u}, volume, small, nullptr},       // row pitch unaligned
    };
    const T2T between[] = {
        {0u, {0u, 0u, 0u}, 0u, {0u, 0u, 0u}, {4u, 4u, 1u}, flat, volume, nullptr},   // formats differ
        {0u, {0u, 0u, 0u}, 0u, {1u, 0u, 0u}, {4u, 4u, 4u}, volume, volume, nullptr}, // one subresource
        {0u, {0u, 0u, 0u}, 0u, {6u, 6u, 0u}, {4u, 4u, 1u}, flat, flat, nullptr},     // past the edge
    };
    auto expectRefused = [](const std::string& err, const char* slot) {
        EXPECT_EQ(err.rfind(std::string("[flow/error] ") + slot + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("the copy is skipped\n"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    };
    for (const B2T& c : toTexture)
    {
        testsupport::OutputCapture capture;
        ci->addPassCopyBufferToTexture(ctx, &c);
        expectRefused(capture.take(), "addPassCopyBufferToTexture");
    }
    for (const T2B& c : toBuffer)
    {
        testsupport::OutputCapture capture;
        ci->addPassCopyTextureToBuffer(ctx, &c);
        expectRefused(capture.take(), "addPassCopyTextureToBuffer");
    }
    for (const T2T& c : between)
    {
        testsupport::OutputCapture capture;
        ci->addPassCopyTexture(ctx, &c);
        expectRefused(capture.take(), "addPassCopyTexture");
    }

    // Valid copies: two rows into the flat texture, across to a second texture, back out.
    std::vector<float> rows(kRowPitch / 4u + 8u, 0.f);
    for (FlowUint i = 0u; i < 8u; i++)
    {
        rows[i] = 1.5f + float(i);
        rows[kRowPitch / 4u + i] = -2.f * float(i);
    }
    FlowBufferTransient* src = uploadTransient(eFlowBufferUsage_bufferCopySrc, rows.data(), rows.size() * 4u);
    FlowTextureTransient* other = texture(eFlowTextureType_2d, eFlowFormat_r32float, 8u, 8u, 1u);
    B2T in{0u, kRowPitch, 2u, 0u, {0u, 3u, 0u}, {8u, 2u, 1u}, src, flat, nullptr};
    T2T across{0u, {0u, 3u, 0u}, 0u, {0u, 6u, 0u}, {8u, 2u, 1u}, flat, other, nullptr};
    FlowBufferTransient* out = deviceBuffer(kRowPitch * 2u);
    T2B back{0u, kRowPitch, 2u, 0u, {0u, 6u, 0u}, {8u, 2u, 1u}, other, out, nullptr};
    testsupport::OutputCapture capture;
    ci->addPassCopyBufferToTexture(ctx, &in);
    ci->addPassCopyTexture(ctx, &across);
    ci->addPassCopyTextureToBuffer(ctx, &back);
    auto fillValues = readBack<FlowUint>(ci, ctx, filled, 64u);
    auto copied = readBack<float>(ci, ctx, out, kRowPitch / 2u);
    EXPECT_EQ(capture.take(), ""); // the frame was valid and submitted
    for (FlowUint i = 0u; i < 64u; i++)
    {
        ASSERT_EQ(fillValues[i], i + 7u);
    }
    for (FlowUint i = 0u; i < 8u; i++)
    {
        EXPECT_EQ(copied[i], 1.5f + float(i));
        EXPECT_EQ(copied[kRowPitch / 4u + i], -2.f * float(i));
    }
    ci->destroyComputePipeline(ctx, fill);
    destroyOwned();
}

// A command that slipped past the backend's checks poisons the frame; the readback that frame
// was to fill must then fail instead of handing out stale bytes, until a later frame fills it.
TEST_F(FlowFrameSafetyTest, ReadbackOfADroppedFrameReportsFailure)
{
    std::vector<FlowUint> words(64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        words[i] = 1000u + i;
    }
    FlowBufferTransient* src = uploadTransient(eFlowBufferUsage_bufferCopySrc, words.data(), 256u);
    FlowBufferDesc desc{0u, 0u, 0u, 256u};
    FlowBuffer* rb = ci->createBuffer(ctx, eFlowMemoryType_readback, &desc);
    FlowPassCopyBufferParams copy{0u, 0u, 256u, src, ci->registerBufferAsTransient(ctx, rb), nullptr};
    ci->addPassCopyBuffer(ctx, &copy);
    // An out-of-range copy recorded behind the backend's back.
    FlowBufferTransient* scratch = deviceBuffer(256u);
    wgpuCommandEncoderCopyBufferToBuffer(FlowWgpu::frameEncoder(FlowWgpu::cast(ctx)),
                                         FlowContextWgpu_getTransientBufferHandle(src), 0u,
                                         FlowContextWgpu_getTransientBufferHandle(scratch), 0u, 1u << 20);
    testsupport::OutputCapture capture;
    EXPECT_EQ(ci->mapBuffer(ctx, rb), nullptr);
    std::string err = capture.take();
    EXPECT_EQ(err.rfind("[flow/error] flush: frame not submitted", 0), 0u) << err;
    EXPECT_NE(err.find("[flow/readback] map failed: the frame that wrote this buffer was dropped"),
              std::string::npos)
        << err;
    EXPECT_EQ(ci->mapBuffer(ctx, rb), nullptr); // still stale without a new copy

    FlowContextWgpu_beginFrame(ctx);
    FlowBufferTransient* again = uploadTransient(eFlowBufferUsage_bufferCopySrc, words.data(), 256u);
    FlowPassCopyBufferParams retry{0u, 0u, 256u, again, ci->registerBufferAsTransient(ctx, rb), nullptr};
    ci->addPassCopyBuffer(ctx, &retry);
    const auto* mapped = static_cast<const FlowUint*>(ci->mapBuffer(ctx, rb));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped[0], 1000u);
    EXPECT_EQ(mapped[63], 1063u);
    ci->unmapBuffer(ctx, rb);
    ci->destroyBuffer(ctx, rb);
    destroyOwned();
}

struct DeviceAnswer
{
    std::atomic<bool> done{false};
    WGPUDevice device = nullptr;
};

void onDevice(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* userdata, void*)
{
    auto* answer = static_cast<DeviceAnswer*>(userdata);
    answer->device = status == WGPURequestDeviceStatus_Success ? device : nullptr;
    answer->done.store(true);
}

TEST_F(FlowFrameSafetyTest, ContextOnADeviceWithoutFloat32FilterableLogsIt)
{
    const std::string missing = "[flow/error] FlowContextWgpu_create: the device lacks the required feature "
                                "float32-filterable";
    {
        testsupport::OutputCapture capture;
        FlowContext* withFeature = FlowContextWgpu_create(dev().device, dev().queue);
        EXPECT_EQ(capture.take(), "");
        FlowContextWgpu_destroy(withFeature);
    }
    WGPUDeviceDescriptor desc{}; // no features requested
    DeviceAnswer answer;
    WGPURequestDeviceCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_AllowProcessEvents;
    cb.callback = onDevice;
    cb.userdata1 = &answer;
    wgpuAdapterRequestDevice(dev().adapter, &desc, cb);
    for (int spins = 0; !answer.done.load() && spins < 100000; spins++)
    {
        wgpuInstanceProcessEvents(dev().instance);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_TRUE(answer.device);
    ASSERT_FALSE(wgpuDeviceHasFeature(answer.device, WGPUFeatureName_Float32Filterable));
    WGPUQueue queue = wgpuDeviceGetQueue(answer.device);
    testsupport::OutputCapture capture;
    FlowContext* bare = FlowContextWgpu_create(answer.device, queue);
    std::string err = capture.take();
    EXPECT_NE(bare, nullptr); // still usable for work that does not filter 32-bit floats
    EXPECT_EQ(err.rfind(missing, 0), 0u) << err;
    FlowContextWgpu_destroy(bare);
    wgpuQueueRelease(queue);
    wgpuDeviceDestroy(answer.device);
    wgpuDeviceRelease(answer.device);
}

// Three 176-byte records a frame for four frames: every unmap hands the queue the record's 176
// bytes (or nothing, when a new version's first map wrote straight into it), never the whole
// version, and each dispatch reads the record it was given.
TEST_F(FlowFrameSafetyTest, UploadVersionsTransferOnlyTheMappedRecord)
{
    constexpr FlowUint kRecordBytes = 176u;
    constexpr FlowUint kPerFrame = 3u;
    constexpr FlowUint kFrames = 4u;
    FlowComputePipelineDesc pd = wgslDesc(kRecordKernel);
    FlowComputePipeline* pipeline = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(pipeline);
    FlowUploadBuffer ub;
    FlowUploadBuffer_init(&ub, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u,
                      4u * 40u * kPerFrame * kFrames};
    FlowBuffer* out = ci->createBuffer(ctx, eFlowMemoryType_device, &od);
    ASSERT_TRUE(out);
    FlowUint queued176 = 0u;
    for (FlowUint f = 0u; f < kFrames; f++)
    {
        for (FlowUint k = 0u; k < kPerFrame; k++)
        {
            FlowUint slot = f * kPerFrame + k;
            auto* words = static_cast<FlowUint*>(FlowUploadBuffer_map(ctx, &ub, kRecordBytes));
            ASSERT_TRUE(words);
            words[0] = slot;
            for (FlowUint i = 0u; i < 40u; i++)
            {
                words[4u + i] = slot * 1000u + i;
            }
            FlowUint64 before = FlowWgpu::queuedUploadBytes(ctx);
            FlowBufferTransient* record = FlowUploadBuffer_unmap(ctx, &ub);
            FlowUint64 sent = FlowWgpu::queuedUploadBytes(ctx) - before;
            EXPECT_TRUE(sent == 0u || sent == kRecordBytes) << sent;
            queued176 += sent == kRecordBytes ? 1u : 0u;
            FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_constantBuffer, 0u),
                                             write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
            FlowDescriptorResource res[2] = {{record, nullptr, nullptr},
                                             {ci->registerBufferAsTransient(ctx, out), nullptr, nullptr}};
            FlowPassComputeParams pass{pipeline, {1u, 1u, 1u}, 2u, writes, res, "RecordCS"};
            ci->addPassCompute(ctx, &pass);
        }
        FlowContextWgpu_beginFrame(ctx);
    }
    EXPECT_GT(queued176, 0u); // versions were reused through their shadows
    for (FlowUint64 size : ub.bufferSizes)
    {
        EXPECT_EQ(size, 256u); // a small record holds a small version
    }
    auto values = readBack<FlowUint>(ci, ctx, ci->registerBufferAsTransient(ctx, out), 40u * kPerFrame * kFrames);
    for (FlowUint slot = 0u; slot < kPerFrame * kFrames; slot++)
    {
        for (FlowUint i = 0u; i < 40u; i++)
        {
            EXPECT_EQ(values[slot * 40u + i], slot * 1000u + i) << "slot " << slot;
        }
    }
    FlowUploadBuffer_destroyBuffers(ctx, &ub);
    ci->destroyBuffer(ctx, out);
    ci->destroyComputePipeline(ctx, pipeline);
}

} // namespace
