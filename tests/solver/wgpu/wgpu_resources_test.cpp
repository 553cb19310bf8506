// Buffers, textures and samplers of the WebGPU context: sizes, the format table, mapping,
// the texture log, and the combinations WebGPU would refuse.
#include "tests/support/output_capture.h"
#include "tests/support/solver/flow_gpu_fixture.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/wgpu/FlowWgpuContext.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Creates buffers, textures and samplers through the context interface and compares what WebGPU
// reports about them, or what the GPU reads from them, with the expected result. Sizes and formats
// are checked on the native handles, while mapping and sampling are checked by moving known
// numbers through the GPU and reading them back. Refusals are checked by a null result and, in
// most of these cases, by the exact error text, caught with an output capture opened just before
// the call. Resources made with a create call are destroyed by the test itself, and settings that
// outlive a context are put back before the test ends.
std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Buffer sizes: the allocation rounding of createBuffer and the power-of-two versions of an
// upload buffer, which start at 256 bytes.
TEST_F(FlowGpuTest, BufferAndUploadSizes)
{
    // Plain buffers round up to a multiple of 4 bytes with 4 as the minimum, so 0 gives 4 and 5
    // gives 8. Upload buffers take the next power of two from 256 up, so 257 gives 512 and 200000
    // gives 262144.
    struct Case
    {
        bool upload;
        FlowUint64 request;
        FlowUint64 expected;
    } cases[] = {
        {false, 0u, 4u},          {false, 1u, 4u},          {false, 4u, 4u},         {false, 5u, 8u},
        {true, 1u, 256u},         {true, 176u, 256u},       {true, 257u, 512u},      {true, 65537u, 131072u},
        {true, 200000u, 262144u},
    };
    for (const Case& c : cases)
    {
        if (!c.upload)
        {
            FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, c.request};
            FlowBuffer* b = ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
            ASSERT_TRUE(b);
            EXPECT_EQ(wgpuBufferGetSize(FlowContextWgpu_getBufferHandle(b)), c.expected) << c.request;
            ci->destroyBuffer(ctx, b);
            continue;
        }
        // A fresh upload buffer for each case keeps its first version, index 0, the one that this
        // request sized. Reusing one would let a larger earlier version serve a smaller request.
        FlowUploadBuffer ub;
        FlowUploadBuffer_init(&ub, ci, eFlowBufferUsage_structuredBuffer, 0u, 4u);
        void* p = FlowUploadBuffer_map(ctx, &ub, c.request);
        ASSERT_TRUE(p);
        FlowBufferTransient* t = FlowUploadBuffer_unmap(ctx, &ub);
        EXPECT_EQ(ub.bufferSizes[0], c.expected) << c.request;
        // The size noted in the upload buffer and the size of the real WebGPU buffer are checked
        // separately, since either could be wrong alone.
        EXPECT_EQ(wgpuBufferGetSize(FlowContextWgpu_getTransientBufferHandle(t)), c.expected) << c.request;
        FlowUploadBuffer_destroyBuffers(ctx, &ub);
    }
}

// Every FlowFormat code, sampled and as storage: the WebGPU format actually created (checked
// on the texture itself) and the refusals.
TEST_F(FlowGpuTest, TextureFormatTable)
{
    // These codes are refused for both usages, with the same message. The codes in the second list
    // work as sampled textures and are refused only as storage, so the loop has to test this list
    // first.
    const FlowUint noEquivalent[] = {0u, 4u, 5u, 6u, 8u, 10u, 24u, 26u, 36u, 38u, 46u};
    const FlowUint notStorage[] = {15u, 16u, 17u, 19u, 44u, 45u};
    auto listed = [](const FlowUint* list, std::size_t n, FlowUint code) {
        for (std::size_t i = 0u; i < n; i++)
        {
            if (list[i] == code)
            {
                return true;
            }
        }
        return false;
    };
    for (FlowUint code = 0u; code <= 46u; code++)
    {
        for (FlowUint usage : {FlowUint(eFlowTextureUsage_texture), FlowUint(eFlowTextureUsage_rwTexture)})
        {
            SCOPED_TRACE("FlowFormat " + std::to_string(code) + " usage " + std::to_string(usage));
            // The width changes with the code, so the width and byte size checks below compare
            // against a different number for each format.
            const FlowUint width = 100u + code;
            FlowTextureDesc desc{eFlowTextureType_2d, usage, code, width, 2u, 1u, 1u, {}};
            // A new capture for each attempt ties the error text to one format and usage, and lets
            // a successful creation be checked for silence.
            testsupport::OutputCapture capture;
            FlowTexture* t = ci->createTexture(ctx, &desc);
            std::string err = capture.take();
            bool storage = usage == eFlowTextureUsage_rwTexture;
            if (listed(noEquivalent, std::size(noEquivalent), code))
            {
                EXPECT_EQ(t, nullptr);
                EXPECT_EQ(err, "[flow/error] createTexture: FlowFormat " + std::to_string(code) +
                                   " has no WebGPU equivalent\n");
                continue;
            }
            if (storage && listed(notStorage, std::size(notStorage), code))
            {
                EXPECT_EQ(t, nullptr);
                EXPECT_EQ(err, "[flow/error] createTexture: FlowFormat " + std::to_string(code) +
                                   " cannot be a storage texture\n");
                continue;
            }
            ASSERT_TRUE(t) << err;
            EXPECT_EQ(err, "");
            // The expected format comes from the context's own lookup functions, so this part
            // proves that the texture was created with what they return. The substitutions
            // themselves are pinned by the fixed values after the loop.
            FlowUint raw = FlowWgpu::textureFormatOf(code);
            FlowUint expected = storage ? FlowWgpu::storageSubstitute(raw) : raw;
            WGPUTexture handle = FlowContextWgpu_getTextureHandle(t);
            EXPECT_EQ(FlowUint(wgpuTextureGetFormat(handle)), expected);
            EXPECT_EQ(wgpuTextureGetDimension(handle), WGPUTextureDimension_2D);
            EXPECT_EQ(wgpuTextureGetWidth(handle), width);
            EXPECT_EQ(wgpuTextureGetHeight(handle), 2u);
            EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(handle), 1u);
            EXPECT_EQ(wgpuTextureGetMipLevelCount(handle), 1u);
            EXPECT_EQ(bool(wgpuTextureGetUsage(handle) & WGPUTextureUsage_StorageBinding), storage);
            // The byte size follows the format really created, not the one requested. Code 7 is
            // rgba16float and 107 wide here: sampled it takes 2 x 107 x 8 = 1712 bytes, but as
            // storage it becomes RGBA32Float and takes 3424.
            EXPECT_EQ(FlowWgpu::cast(t)->byteSize, 2u * width * FlowWgpu::texelBytes(expected));
            ci->destroyTexture(ctx, t);
        }
    }
    // Storage substitutions by channel count, the two-channel family included.
    EXPECT_EQ(FlowWgpu::storageSubstitute(WGPUTextureFormat_RGBA16Float), FlowUint(WGPUTextureFormat_RGBA32Float));
    EXPECT_EQ(FlowWgpu::storageSubstitute(WGPUTextureFormat_RG8Unorm), FlowUint(WGPUTextureFormat_RG32Float));
    // A signed integer format also ends up as a float format here, so the number of channels
    // decides and not the kind of number stored.
    EXPECT_EQ(FlowWgpu::storageSubstitute(WGPUTextureFormat_RG16Sint), FlowUint(WGPUTextureFormat_RG32Float));
    EXPECT_EQ(FlowWgpu::storageSubstitute(WGPUTextureFormat_R16Float), FlowUint(WGPUTextureFormat_R32Float));

}

// The texture-creation log: written only with FLOW_LOG_TEX, into the folder the host names,
// through a file that is opened without following a planted link.
TEST_F(FlowGpuTest, TextureLogNeedsItsSwitchAndAFolderAndRefusesALink)
{
    const testsupport::ScratchFolder scratch("flow-tex-test");
    const std::string folder = scratch.string();
    const std::string path = folder + "/flow-tex.log";
    FlowTextureDesc storage{eFlowTextureType_2d, eFlowTextureUsage_rwTexture, eFlowFormat_rgba16float, 107u, 2u, 1u,
                            1u, {}};
    FlowTextureDesc sampled = storage;
    sampled.usageFlags = eFlowTextureUsage_texture;
    // Widths 107 and 109 tell the two textures apart in the log.
    sampled.width = 109u;
    auto createBoth = [&](FlowContext* context) {
        for (const FlowTextureDesc& d : {storage, sampled})
        {
            FlowTexture* t = ci->createTexture(context, &d);
            // A failed assertion inside the lambda leaves only the lambda, and the test itself
            // carries on.
            ASSERT_TRUE(t);
            ci->destroyTexture(context, t);
        }
    };

    FlowContextWgpu_setLogFolder(folder.c_str());
    createBoth(ctx); // switch off: not even storage textures are logged
    // readFile gives an empty string for a file that does not exist, so this holds whether the log
    // is missing or empty.
    EXPECT_EQ(readFile(path.c_str()), "");

    FlowContext* logging = nullptr;
    {
        ScopedEnvironment env;
        env.set("FLOW_LOG_TEX", "1");
        // The switch is set only while this context is created. The environment is restored at the
        // end of the block, yet the context goes on logging, so it must have read the switch at
        // creation.
        logging = FlowContextWgpu_create(dev().device, dev().queue);
    }
    createBoth(logging);
    // The storage texture is created as format 35 instead of 34, the sampled one keeps 34. Usage
    // 0xb is storage binding (8) with both copy bits (2 and 1), and 0x7 is texture binding (4)
    // with the same two.
    EXPECT_EQ(readFile(path.c_str()),
              "[flow/tex] create 107x2x1 rawFmt=34 -> fmt=35 usage=0xb storage=1 dim=2 flowFmt=7\n"
              "[flow/tex] create 109x2x1 rawFmt=34 -> fmt=34 usage=0x7 storage=0 dim=2 flowFmt=7\n");

    // A link planted where the log goes is not followed: the target stays untouched.
    const std::string linkFolder = folder + "/linked";
    const std::string target = folder + "/target";
    ASSERT_EQ(mkdir(linkFolder.c_str(), 0700), 0);
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), (linkFolder + "/flow-tex.log").c_str()), 0);
    // The folder is set apart from any context, so the logging context made earlier picks up the
    // new one for its next texture.
    FlowContextWgpu_setLogFolder(linkFolder.c_str());
    testsupport::OutputCapture capture;
    createBoth(logging);
    std::string err = capture.take();
    EXPECT_EQ(readFile(target.c_str()), "keep");
    // Two textures are created but the error is expected once, so a log that cannot be opened is
    // reported a single time. Creating the textures still succeeds, as createBoth asserts.
    EXPECT_EQ(err, "[flow/error] FLOW_LOG_TEX: cannot open " + linkFolder + "/flow-tex.log\n");

    // The folder setting outlives the contexts, so it is cleared before the scratch folder goes
    // away.
    FlowContextWgpu_setLogFolder(nullptr);
    FlowContextWgpu_destroy(logging);
}

TEST_F(FlowGpuTest, OneDimensionalTexturesIgnoreHeightAndDepth)
{
    // Height and depth are 8 on purpose: WebGPU accepts a 1D texture only with both equal to 1, so
    // passing them through would make the creation fail.
    FlowTextureDesc desc{eFlowTextureType_1d, eFlowTextureUsage_texture, eFlowFormat_r32float, 16u, 8u, 8u, 0u, {}};
    FlowTexture* t = ci->createTexture(ctx, &desc);
    ASSERT_TRUE(t);
    WGPUTexture handle = FlowContextWgpu_getTextureHandle(t);
    EXPECT_EQ(wgpuTextureGetDimension(handle), WGPUTextureDimension_1D);
    EXPECT_EQ(wgpuTextureGetHeight(handle), 1u);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(handle), 1u);
    ci->destroyTexture(ctx, t);
}

// Upload buffers: the first map writes the mapped-at-creation range, later maps a shadow that
// is queue-written at unmap and keeps its bytes. A staging buffer with no shader usage is a
// valid copy source (map-write may not be combined with copy-destination).
TEST_F(FlowGpuTest, UploadMappingThroughCreationRangeThenShadow)
{
    FlowBufferDesc desc{0u, 0u, 4u, 64u};
    FlowBuffer* up = ci->createBuffer(ctx, eFlowMemoryType_upload, &desc);
    ASSERT_TRUE(up);
    EXPECT_FALSE(wgpuBufferGetUsage(FlowContextWgpu_getBufferHandle(up)) & WGPUBufferUsage_MapWrite);
    auto* first = static_cast<FlowUint*>(ci->mapBuffer(ctx, up));
    ASSERT_TRUE(first);
    // With no shadow yet, the pointer must be the range WebGPU mapped when the buffer was created.
    // That range exists only until the first unmap.
    EXPECT_EQ(FlowWgpu::cast(up)->shadow, nullptr);
    for (FlowUint i = 0u; i < 16u; i++)
    {
        first[i] = 100u + i;
    }
    ci->unmapBuffer(ctx, up);
    auto a = readBack<FlowUint>(ci, ctx, ci->registerBufferAsTransient(ctx, up), 16u);
    EXPECT_EQ(a[15], 115u);

    auto* second = static_cast<FlowUint*>(ci->mapBuffer(ctx, up));
    ASSERT_TRUE(second);
    EXPECT_EQ(static_cast<void*>(second), FlowWgpu::cast(up)->shadow);
    // The GPU copy holds 103 at this index, but the shadow does not start from it. A caller that
    // maps for the second time must therefore write everything it needs, because the unmap sends
    // the shadow to the buffer.
    EXPECT_EQ(second[3], 0u); // a new shadow starts zeroed
    for (FlowUint i = 0u; i < 16u; i++)
    {
        second[i] = 200u + i;
    }
    ci->unmapBuffer(ctx, up);
    auto b = readBack<FlowUint>(ci, ctx, ci->registerBufferAsTransient(ctx, up), 16u);
    EXPECT_EQ(b[0], 200u);
    EXPECT_EQ(b[15], 215u);

    auto* third = static_cast<FlowUint*>(ci->mapBuffer(ctx, up));
    // From the second map on the shadow stays the same block of memory, so a caller may change a
    // few words and keep the rest. Index 7 still holds 200 + 7.
    EXPECT_EQ(third, second);
    EXPECT_EQ(third[7], 207u);
    ci->unmapBuffer(ctx, up);
    ci->destroyBuffer(ctx, up);
}

// An upload buffer that is only a copy source is staging the CPU writes in place: after the
// creation range it is mapped for writing again, with no shadow, and keeps what it held.
TEST_F(FlowGpuTest, CopySourceUploadsAreMappedForWritingAgain)
{
    FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc, 0u, 4u, 64u};
    FlowBuffer* up = ci->createBuffer(ctx, eFlowMemoryType_upload, &desc);
    ASSERT_TRUE(up);
    // WebGPU allows map-write only together with copy-source, which is why this buffer can have it
    // and one with other uses cannot.
    EXPECT_TRUE(wgpuBufferGetUsage(FlowContextWgpu_getBufferHandle(up)) & WGPUBufferUsage_MapWrite);
    FlowBufferDesc dstDesc{eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst, 0u, 4u, 64u};
    FlowBuffer* dst = ci->createBuffer(ctx, eFlowMemoryType_device, &dstDesc);
    // Round 0 writes through the creation range, and rounds 1 and 2 through a new map of the same
    // buffer.
    for (FlowUint round = 0u; round < 3u; round++)
    {
        auto* words = static_cast<FlowUint*>(ci->mapBuffer(ctx, up));
        ASSERT_TRUE(words) << "round " << round;
        EXPECT_EQ(FlowWgpu::cast(up)->shadow, nullptr);
        if (round != 0u)
        {
            // Round 0 leaves 100 + 15 = 115 in the last word, which round 1 must find here before
            // it writes 215.
            EXPECT_EQ(words[15], 100u * round + 15u) << "the bytes of the round before";
        }
        for (FlowUint i = 0u; i < 16u; i++)
        {
            words[i] = 100u * (round + 1u) + i;
        }
        // The unmap has to come before the copy, since WebGPU refuses submitted work that uses a
        // mapped buffer.
        ci->unmapBuffer(ctx, up);
        FlowPassCopyBufferParams copy{0u, 0u, 64u, ci->registerBufferAsTransient(ctx, up),
                                      ci->registerBufferAsTransient(ctx, dst), "staging"};
        ci->addPassCopyBuffer(ctx, &copy);
        // Reading the destination rather than the upload buffer shows that the copy on the GPU saw
        // this round's bytes.
        const auto got = readBack<FlowUint>(ci, ctx, ci->registerBufferAsTransient(ctx, dst), 16u);
        EXPECT_EQ(got[0], 100u * (round + 1u));
        EXPECT_EQ(got[15], 100u * (round + 1u) + 15u);
    }
    ci->destroyBuffer(ctx, dst);
    ci->destroyBuffer(ctx, up);
}

// A map that gives up must cancel cleanly: the late callback frees its own state and the
// buffer maps again afterwards.
TEST_F(FlowGpuTest, ReadbackThatGivesUpLeavesTheBufferUsable)
{
    FlowUint data[8] = {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u};
    FlowBufferTransient* src = uploadTransient(eFlowBufferUsage_bufferCopySrc, data, sizeof(data));
    FlowBufferDesc desc{0u, 0u, 0u, sizeof(data)};
    FlowBuffer* rb = ci->createBuffer(ctx, eFlowMemoryType_readback, &desc);
    FlowPassCopyBufferParams copy{0u, 0u, sizeof(data), src, ci->registerBufferAsTransient(ctx, rb), nullptr};
    ci->addPassCopyBuffer(ctx, &copy);

    // With no polls allowed the wait gives up at once, before the map can be seen to complete.
    FlowWgpu::setReadbackPollBudget(0);
    testsupport::OutputCapture capture;
    EXPECT_EQ(ci->mapBuffer(ctx, rb), nullptr);
    std::string err = capture.take();
    // The budget is not tied to a context, so it is raised again before anything else needs to map
    // a buffer for reading.
    FlowWgpu::setReadbackPollBudget(1000);
    // The size is that of the 8 words, 32 bytes, and zero spins confirm that no poll took place.
    EXPECT_EQ(err, "[flow/readback] map failed status=0 spins=0 size=32\n");
    // A map still pending would make the next request on the same buffer fail, so giving up must
    // also cancel it.
    EXPECT_NE(wgpuBufferGetMapState(FlowContextWgpu_getBufferHandle(rb)), WGPUBufferMapState_Pending);

    const auto* mapped = static_cast<const FlowUint*>(ci->mapBuffer(ctx, rb));
    ASSERT_TRUE(mapped);
    // The copy was recorded before the failed attempt, and its data must still arrive, with no
    // need to repeat the copy.
    EXPECT_EQ(mapped[0], 1u);
    EXPECT_EQ(mapped[7], 8u);
    ci->unmapBuffer(ctx, rb);
    ci->destroyBuffer(ctx, rb);
    destroyOwned();
}

TEST_F(FlowGpuTest, DeviceBuffersCannotBeMapped)
{
    FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, 64u};
    FlowBuffer* b = ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
    // Only upload and readback memory is reachable from the CPU, so mapping gives null and the
    // buffer can still be destroyed normally.
    EXPECT_EQ(ci->mapBuffer(ctx, b), nullptr);
    ci->destroyBuffer(ctx, b);
}

// Samples a 4x1 r32float texture holding 0, 1, 2, 3 at u = 0.3 and u = 1.3.
const char* kSampleKernel = R"(// SampleCS
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var smp: sampler;
@group(0) @binding(2) var<storage, read_write> outData: array<f32>;
@compute @workgroup_size(1)
fn main() {
  outData[0] = textureSampleLevel(tex, smp, vec2<f32>(0.3, 0.5), 0.0).x;
  outData[1] = textureSampleLevel(tex, smp, vec2<f32>(1.3, 0.5), 0.0).x;
}
)";

TEST_F(FlowGpuTest, SamplerAddressAndFilterCodes)
{
    FlowComputePipelineDesc pd = wgslDesc(kSampleKernel);
    FlowComputePipeline* pipeline = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(pipeline);
    FlowTextureDesc td{eFlowTextureType_2d, eFlowTextureUsage_texture, eFlowFormat_r32float, 4u, 1u, 1u, 1u, {}};
    FlowTexture* tex = ci->createTexture(ctx, &td);
    // One row of 4 floats is 16 bytes, padded with zeros to the 256 bytes that the copy below
    // declares for each row.
    float texels[64] = {0.f, 1.f, 2.f, 3.f};
    FlowBufferTransient* staging = uploadTransient(eFlowBufferUsage_bufferCopySrc, texels, sizeof(texels));
    FlowPassCopyBufferToTextureParams up{0u, 256u, 1u, 0u, {0u, 0u, 0u}, {4u, 1u, 1u},
                                         staging, ci->registerTextureAsTransient(ctx, tex), nullptr};
    ci->addPassCopyBufferToTexture(ctx, &up);

    struct Case
    {
        FlowSamplerDesc desc;
        // The value read at u = 0.3, and the next field the one at u = 1.3. On 4 texels 0.3 lies
        // at 1.2, so nearest picks texel 1. Linear measures from texel centres, 1.2 - 0.5 = 0.7,
        // and blends texels 0 and 1 to 0.7. Mirrored, 1.3 becomes 0.7, which lies at 2.8 and picks
        // texel 2.
        float inside;
        float outside;
    } cases[] = {
        {{3u, 3u, 3u, 0u}, 1.0f, 3.0f}, // code 3 clamps to edge; filter 0 is nearest
        {{0u, 0u, 0u, 0u}, 1.0f, 1.0f}, // repeat: 1.3 wraps to 0.3
        {{1u, 1u, 1u, 1u}, 0.7f, 3.0f}, // linear: 0.3 lies 0.7 of the way from texel 0 to 1
        {{2u, 2u, 2u, 0u}, 1.0f, 2.0f}, // mirrored: 1.3 reflects to 0.7
    };
    for (const Case& c : cases)
    {
        FlowSampler* sampler = ci->createSampler(ctx, &c.desc);
        ASSERT_TRUE(sampler);
        FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 16u};
        FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
        FlowDescriptorWrite writes[3] = {write(eFlowDescriptorType_texture, 0u), write(eFlowDescriptorType_sampler, 1u),
                                         write(eFlowDescriptorType_rwStructuredBuffer, 2u)};
        // Entries match the writes above by index, and each fills only the slot of its own kind:
        // buffer, texture or sampler. The binding numbers are those declared in the kernel.
        FlowDescriptorResource res[3] = {{nullptr, ci->registerTextureAsTransient(ctx, tex), nullptr},
                                         {nullptr, nullptr, sampler},
                                         {out, nullptr, nullptr}};
        FlowPassComputeParams pass{pipeline, {1u, 1u, 1u}, 3u, writes, res, "SampleCS"};
        ci->addPassCompute(ctx, &pass);
        auto values = readBack<float>(ci, ctx, out, 2u);
        // The tolerance is needed for the linear case, because GPUs compute filter weights with
        // limited precision.
        EXPECT_NEAR(values[0], c.inside, 0.01f) << c.desc.addressModeU << "/" << c.desc.filterMode;
        EXPECT_NEAR(values[1], c.outside, 0.01f) << c.desc.addressModeU << "/" << c.desc.filterMode;
        ci->destroySampler(ctx, sampler);
    }
    // The context's own default sampler is linear and clamps, and stays the same object.
    FlowSampler* d = ci->getDefaultSampler(ctx);
    // The context owns this sampler, so the test does not destroy it as it does the ones it
    // created.
    EXPECT_EQ(d, ci->getDefaultSampler(ctx));
    ci->destroyTexture(ctx, tex);
    ci->destroyComputePipeline(ctx, pipeline);
    destroyOwned();
}

} // namespace
