// Compute pipelines and passes of the WebGPU context: labels, failures that must not poison a
// frame, binding rules and recording order.
#include "tests/support/output_capture.h"
#include "tests/support/solver/flow_gpu_fixture.h"
#include "platform/webgpu/webgpu_ext.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/shaders/FlowShaders.h"
#include "solver/wgpu/FlowWgpuContext.h"
#include "tests/support/scoped_environment.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace
{

// One workgroup of 64 invocations handles 64 values, so a 1x1x1 grid over 256-byte buffers squares
// every element. Binding 0 is read-only and binding 1 is read-write; the descriptor writes that go
// with this kernel must name the same kinds at the same numbers.
const char* kSquareKernel = R"(// SquareCS squares each value
@group(0) @binding(0) var<storage, read> inData: array<u32>;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = inData[gid.x] * inData[gid.x];
}
)";

// Adding a scalar to a vec2<f32> gives a vector, which cannot be stored in a u32 element. The
// error is in the text itself, so creation already stops at the shader module.
const char* kBrokenKernel = R"(// BrokenCS has a type error
@group(0) @binding(0) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = 1.5 + vec2<f32>(1.0, 2.0);
}
)";

// The types are right, so the shader module is made. The workgroup size of 2048 is what fails, and
// it is checked against the device's limits at the later step, pipeline creation.
const char* kTooWideKernel = R"(// TooWideCS asks for more invocations than a workgroup may have
@group(0) @binding(0) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(2048)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = 1u;
}
)";

// With nothing to bind, a pass can use this kernel with zero descriptor writes and null write and
// resource arrays.
const char* kNoBindingsKernel = R"(// EmptyCS has no bindings
@compute @workgroup_size(1)
fn main() {
}
)";

// It reads words 0 and 3 of the record, the first and last of its 16 bytes, so the sum in
// outData[0] is right only if the whole vec4 arrives.
const char* kUniformKernel = R"(// UniformCS copies a uniform record
struct Params { a: vec4<u32> };
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(1)
fn main() {
  outData[0] = params.a.x + params.a.w;
}
)";

// The first binding gets elements 0 to 63 and the second gets 64 to 127, so the element ranges
// would not overlap even in a single buffer. The second buffer must hold 128 values, or 512 bytes.
const char* kTwoWritersKernel = R"(// TwoWritersCS writes two halves through two read-write bindings
@group(0) @binding(0) var<storage, read_write> low: array<u32>;
@group(0) @binding(1) var<storage, read_write> high: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  low[gid.x] = gid.x + 1u;
  high[64u + gid.x] = 2u * gid.x;
}
)";

// Copies the label into a std::string so that tests compare text and not pointers. A null pipeline
// gives "(null)" instead of a crash.
std::string labelOf(FlowComputePipeline* p)
{
    return p != nullptr ? std::string(FlowWgpu::cast(p)->label) : std::string("(null)");
}

TEST_F(FlowGpuTest, PipelineLabelsComeFromTheFirstLine)
{
    const std::string body = "\n@compute @workgroup_size(1)\nfn main() {\n}\n";
    const std::string longTitle(300u, 'x');
    // The expected labels set the rule: leading blank lines, indentation, comment slashes and a
    // trailing carriage return are dropped, and what is left of the first line is the label. A
    // first line that is code is taken as it stands. The 300-character title is cut to 159
    // characters.
    struct Case
    {
        std::string text;
        // Tells whether the size passed in counts the terminating zero. Both ways of counting must
        // give the same label and a working pipeline.
        bool countZero;
        std::string label;
    } cases[] = {
        {"// SquareCS in place" + body, true, "SquareCS in place"},
        {"// SquareCS in place" + body, false, "SquareCS in place"},
        {"\n\n//   Title alone" + body, true, "Title alone"},
        {"\t// Tabbed\r\nfn helper() {}" + body, true, "Tabbed"},
        {"fn helper() {}" + body, true, "fn helper() {}"},
        {"// " + longTitle + body, true, longTitle.substr(0u, 159u)},
    };
    for (const Case& c : cases)
    {
        FlowComputePipelineDesc desc{};
        desc.bytecode = c.text.c_str();
        // For a text of n characters this passes n + 1 or n. The pointer is the same in both
        // cases, so the size is the one thing that differs between the first two rows.
        desc.bytecodeSizeInBytes = c.text.size() + (c.countZero ? 1u : 0u);
        FlowComputePipeline* p = ci->createComputePipeline(ctx, &desc);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(labelOf(p), c.label);
        EXPECT_NE(FlowContextWgpu_getComputePipelineHandle(p), nullptr);
        ci->destroyComputePipeline(ctx, p);
    }
    // A value-initialized description has a null source and size zero. Creation must return null
    // and write exactly one error line.
    FlowComputePipelineDesc empty{};
    testsupport::OutputCapture capture;
    EXPECT_EQ(ci->createComputePipeline(ctx, &empty), nullptr);
    EXPECT_EQ(capture.take(), "[flow/error] createComputePipeline: empty bytecode (expected WGSL source)\n");
}

TEST_F(FlowGpuTest, FailedShadersAndPipelinesAreNullAndLaterFramesStillRun)
{
    // The two rows fail at different stages, the shader module and the compute pipeline, and the
    // expected line names the WebGPU call that failed together with the label from the kernel's
    // first line.
    struct Case
    {
        const char* wgsl;
        const char* expectedLine;
    } cases[] = {
        {kBrokenKernel, "[flow/error] wgpuDeviceCreateShaderModule failed for \"BrokenCS has a type error\"\n"},
        {kTooWideKernel, "[flow/error] wgpuDeviceCreateComputePipeline failed for \"TooWideCS asks for more "
                         "invocations than a workgroup may have\"\n"},
    };
    for (const Case& c : cases)
    {
        FlowComputePipelineDesc bad = wgslDesc(c.wgsl);
        testsupport::OutputCapture capture;
        FlowComputePipeline* p = ci->createComputePipeline(ctx, &bad);
        std::string err = capture.take();
        EXPECT_EQ(p, nullptr);
        // The expected line is searched for instead of compared with the whole output, so further
        // error lines, such as the details of the failure, may stand around it.
        EXPECT_NE(err.find(c.expectedLine), std::string::npos) << err;
        for (std::size_t at = 0u; at < err.size(); at = err.find('\n', at) + 1u)
        {
            EXPECT_EQ(err.compare(at, 13u, "[flow/error] "), 0) << err; // every line is an error line
        }
        // A pass that names the failed pipeline records nothing.
        FlowPassComputeParams pass{p, {1u, 1u, 1u}, 0u, nullptr, nullptr, "BrokenCS"};
        // A second capture starts here so that the text of the failed creation is not mixed with
        // the one line expected from the pass.
        testsupport::OutputCapture passCapture;
        ci->addPassCompute(ctx, &pass);
        EXPECT_EQ(passCapture.take(), "[flow/error] addPassCompute: null pipeline\n");
        // The frame encoder is made when something is first recorded, so a null encoder shows that
        // the refused pass left no trace in the frame.
        EXPECT_EQ(FlowWgpu::cast(ctx)->frameEncoder, nullptr);
    }

    // The next frame, with a valid pipeline, runs and gives the right result.
    FlowContextWgpu_beginFrame(ctx);
    FlowComputePipelineDesc good = wgslDesc(kSquareKernel);
    FlowComputePipeline* square = ci->createComputePipeline(ctx, &good);
    ASSERT_TRUE(square);
    std::vector<FlowUint> input(64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        input[i] = i + 1u;
    }
    // 64 values of 4 bytes make 256 bytes, exactly what one workgroup writes. The copy-source
    // usage is needed because the result is copied out of the buffer afterwards.
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
    FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_structuredBuffer, 0u),
                                     write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    // Entries pair with the writes by index: res[0] goes to writes[0] at binding 0 and res[1] to
    // writes[1] at binding 1. Each entry fills the slot that fits its descriptor type and leaves
    // the others null.
    FlowDescriptorResource res[2] = {
        {uploadTransient(eFlowBufferUsage_structuredBuffer, input.data(), 256u), nullptr, nullptr},
        {out, nullptr, nullptr}};
    FlowPassComputeParams pass{square, {1u, 1u, 1u}, 2u, writes, res, "SquareCS"};
    ci->addPassCompute(ctx, &pass);
    auto values = readBack<FlowUint>(ci, ctx, out, 64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        // Input i + 1 gives results from 1 up to 64 * 64 = 4096. No expected value is zero, so a
        // buffer left at zero by a dropped pass fails on the first element.
        ASSERT_EQ(values[i], (i + 1u) * (i + 1u));
    }
    ci->destroyComputePipeline(ctx, square);
    destroyOwned();
}

// Passes that WebGPU would reject are refused before recording, so the other passes of the
// same frame still run.
TEST_F(FlowGpuTest, InvalidPassesAreSkippedWithoutPoisoningTheFrame)
{
    FlowComputePipelineDesc pd = wgslDesc(kSquareKernel);
    FlowComputePipeline* square = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(square);
    // All inputs are 3, so the valid pass at the end must give 9 everywhere.
    std::vector<FlowUint> input(64u, 3u);
    FlowBufferTransient* in = uploadTransient(eFlowBufferUsage_structuredBuffer, input.data(), 256u);
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
    FlowTextureDesc td{eFlowTextureType_2d, eFlowTextureUsage_texture, eFlowFormat_r32float, 4u, 4u, 1u, 1u, {}};
    FlowTextureTransient* tex = ci->getTextureTransient(ctx, &td);

    FlowDescriptorWrite good[2] = {write(eFlowDescriptorType_structuredBuffer, 0u),
                                   write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    // A texture stands at binding 0, where the kernel declares a storage buffer. The texture
    // itself exists, so the refusal must come from comparing the binding kinds with the pipeline.
    FlowDescriptorWrite wrongKind[2] = {write(eFlowDescriptorType_texture, 0u),
                                        write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    // Type 9 is one the context does not handle. The resources that go with it are valid, so the
    // type alone causes the refusal.
    FlowDescriptorWrite badType[2] = {write(9u, 0u), write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    FlowDescriptorResource goodRes[2] = {{in, nullptr, nullptr}, {out, nullptr, nullptr}};
    FlowDescriptorResource texRes[2] = {{nullptr, tex, nullptr}, {out, nullptr, nullptr}};
    FlowDescriptorResource missingTex[2] = {{in, nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    // The texture write is at index 1 but names binding 5, and its resource entry is all null. The
    // message must give the binding number 5 and not the array index.
    FlowDescriptorWrite texSecond[2] = {write(eFlowDescriptorType_structuredBuffer, 0u),
                                        write(eFlowDescriptorType_texture, 5u)};
    // The same buffer is read at binding 0 and written at binding 1. WebGPU does not allow a
    // buffer to be writable storage and read-only storage within one dispatch.
    FlowDescriptorResource aliasRes[2] = {{out, nullptr, nullptr}, {out, nullptr, nullptr}};
    // The expected text is the start of the message, so a row can stop before details such as the
    // device's own limit, which differs between machines.
    struct Case
    {
        FlowPassComputeParams pass;
        std::string expected;
    } cases[] = {
        {{square, {1u, 1u, 1u}, 2u, wrongKind, texRes, "WrongKindCS"},
         "[flow/error] addPassCompute: bindings of \"WrongKindCS\" do not match its pipeline"},
        {{square, {1u, 1u, 1u}, 2u, texSecond, missingTex, "MissingCS"},
         "[flow/error] addPassCompute: unresolved texture at binding 5\n"},
        {{square, {1u, 1u, 1u}, 2u, badType, goodRes, "BadTypeCS"},
         "[flow/error] addPassCompute: unhandled descriptor type 9\n"},
        {{square, {1u, 1u, 1u}, 2u, good, aliasRes, "AliasCS"},
         "[flow/error] addPassCompute: \"AliasCS\" writes the resource of binding"},
        {{square, {70000u, 1u, 1u}, 2u, good, goodRes, "HugeCS"},
         "[flow/error] addPassCompute: grid 70000x1x1 of \"HugeCS\" exceeds the device limit"},
    };
    // All the rows run in the same frame, one after another, with no flush or new frame between
    // them. An invalid command recorded by any of them would therefore spoil the valid pass that
    // follows the loop.
    for (const Case& c : cases)
    {
        testsupport::OutputCapture capture;
        ci->addPassCompute(ctx, &c.pass);
        std::string err = capture.take();
        // rfind with position 0 can match only at the start, so this is a "starts with" test: the
        // error must be the first thing written.
        EXPECT_EQ(err.rfind(c.expected, 0), 0u) << err;
    }
    EXPECT_EQ(FlowWgpu::cast(ctx)->frameEncoder, nullptr); // nothing was recorded

    // Same pipeline, buffers and frame as the refused passes. The result 3 * 3 = 9 shows that the
    // refusals left the context usable.
    FlowPassComputeParams pass{square, {1u, 1u, 1u}, 2u, good, goodRes, "SquareCS"};
    ci->addPassCompute(ctx, &pass);
    auto values = readBack<FlowUint>(ci, ctx, out, 64u);
    EXPECT_EQ(values[63], 9u);
    ci->destroyComputePipeline(ctx, square);
    destroyOwned();
}

// The device refuses one buffer at two read-write bindings of a dispatch ("writable storage
// buffer binding aliasing" over overlapping ranges), and passes bind whole buffers: such a pass
// is refused before recording, so it cannot poison the frame, while the same kernel over two
// buffers runs.
TEST_F(FlowGpuTest, OneBufferAtTwoReadWriteBindingsIsRefusedBeforeRecording)
{
    FlowComputePipelineDesc pd = wgslDesc(kTwoWritersKernel);
    FlowComputePipeline* pipeline = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(pipeline);
    // 512 bytes hold 128 values, enough for the kernel's highest index, 64 + 63 = 127. Both
    // buffers get this size, so the refused pass and the valid one differ only in which buffer is
    // bound second.
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 512u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
    FlowBufferTransient* second = ci->getBufferTransient(ctx, &od);
    FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_rwStructuredBuffer, 0u),
                                     write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    // The kernel's two halves would not collide in this buffer, but the check goes by resource and
    // not by the elements a shader touches, so the pass must still be refused.
    FlowDescriptorResource same[2] = {{out, nullptr, nullptr}, {out, nullptr, nullptr}};
    FlowPassComputeParams aliased{pipeline, {1u, 1u, 1u}, 2u, writes, same, "TwoWritersCS"};
    testsupport::OutputCapture capture;
    ci->addPassCompute(ctx, &aliased);
    EXPECT_EQ(capture.take(), "[flow/error] addPassCompute: \"TwoWritersCS\" writes the resource of binding 0 "
                              "while binding 1 uses it too\n");
    EXPECT_EQ(FlowWgpu::cast(ctx)->frameEncoder, nullptr);

    FlowDescriptorResource apart[2] = {{out, nullptr, nullptr}, {second, nullptr, nullptr}};
    FlowPassComputeParams pass{pipeline, {1u, 1u, 1u}, 2u, writes, apart, "TwoWritersCS"};
    ci->addPassCompute(ctx, &pass);
    auto low = readBack<FlowUint>(ci, ctx, out, 64u);
    auto high = readBack<FlowUint>(ci, ctx, second, 128u);
    // Invocation 63 writes 63 + 1 = 64 to the first buffer, and invocation 5 writes 2 * 5 = 10 at
    // index 69 of the second. Checking both shows that each binding reached its own buffer.
    EXPECT_EQ(low[63], 64u);
    EXPECT_EQ(high[64u + 5u], 10u);
    ci->destroyComputePipeline(ctx, pipeline);
}

TEST_F(FlowGpuTest, PassWithoutBindingsRecordsNoBindGroup)
{
    FlowComputePipelineDesc pd = wgslDesc(kNoBindingsKernel);
    FlowComputePipeline* empty = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(empty);
    FlowPassComputeParams pass{empty, {4u, 1u, 1u}, 0u, nullptr, nullptr, "EmptyCS"};
    testsupport::OutputCapture capture;
    ci->addPassCompute(ctx, &pass);
    EXPECT_EQ(capture.take(), "");
    // The encoder now exists while the list of pending bind groups is empty. Together these show
    // that the pass was recorded and not skipped, and that no empty bind group was made for it.
    EXPECT_NE(FlowWgpu::cast(ctx)->frameEncoder, nullptr);
    EXPECT_EQ(FlowWgpu::cast(ctx)->pendingBindGroups.size, 0u);
    // WebGPU reports many encoding errors only when the command buffer is finished or submitted,
    // so a quiet addPassCompute is not enough. The flush gets its own capture to bring such errors
    // out.
    testsupport::OutputCapture flushCapture;
    FlowContextWgpu_flush(ctx);
    EXPECT_EQ(flushCapture.take(), ""); // the frame was valid and submitted
    ci->destroyComputePipeline(ctx, empty);
}

// A uniform record in a 128 KiB upload version is bound with its record's size: the whole
// buffer would exceed the device's uniform binding limit.
TEST_F(FlowGpuTest, UniformBindingStaysWithinTheDeviceLimit)
{
    // The test proves something only if the buffer is larger than the limit. With a limit of at
    // most 65536 bytes, the 131072-byte buffer made below cannot be bound whole.
    ASSERT_LE(dev().limits.maxUniformBufferBindingSize, 65536u);
    FlowComputePipelineDesc pd = wgslDesc(kUniformKernel);
    FlowComputePipeline* pipeline = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(pipeline);
    FlowUploadBuffer ub;
    FlowUploadBuffer_init(&ub, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // 70000 bytes is itself above 65536, and the request is rounded up to a 131072-byte buffer.
    // Neither the mapped size nor the buffer size could serve as the binding size.
    auto* record = static_cast<FlowUint*>(FlowUploadBuffer_map(ctx, &ub, 70000u));
    ASSERT_TRUE(record);
    // Words 0 and 3 are a.x and a.w in the kernel's record, so the shader must write 40 + 2 = 42.
    record[0] = 40u;
    record[3] = 2u;
    FlowBufferTransient* constants = FlowUploadBuffer_unmap(ctx, &ub);
    ASSERT_EQ(ub.bufferSizes[0], 131072u);
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 16u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
    FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_constantBuffer, 0u),
                                     write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    FlowDescriptorResource res[2] = {{constants, nullptr, nullptr}, {out, nullptr, nullptr}};
    FlowPassComputeParams pass{pipeline, {1u, 1u, 1u}, 2u, writes, res, "UniformCS"};
    testsupport::OutputCapture capture;
    ci->addPassCompute(ctx, &pass);
    // No output means that the pass was not refused. The value read back next shows that it also
    // ran with the right record.
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(readBack<FlowUint>(ci, ctx, out, 1u)[0], 42u);
    FlowUploadBuffer_destroyBuffers(ctx, &ub);
    ci->destroyComputePipeline(ctx, pipeline);
}

TEST_F(FlowGpuTest, PassesAndCopiesRunInRecordingOrder)
{
    FlowComputePipelineDesc pd = wgslDesc(kSquareKernel);
    FlowComputePipeline* square = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(square);
    std::vector<FlowUint> input(64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        // Values run from 0 to 6, so the fourth powers end at 1296 and fit easily. From 2 upwards,
        // one squaring and two give different results: 2 becomes 4 after one pass and 16 after
        // two.
        input[i] = i % 7u;
    }
    FlowBufferTransient* in = uploadTransient(eFlowBufferUsage_structuredBuffer, input.data(), 256u);
    // Buffer a is written by the first pass and read by the second, so it needs both structured
    // usages. Buffer b is also the source of a copy.
    FlowBufferDesc d{eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer |
                         eFlowBufferUsage_bufferCopySrc,
                     0u, 4u, 256u};
    FlowBufferTransient* a = ci->getBufferTransient(ctx, &d);
    FlowBufferTransient* b = ci->getBufferTransient(ctx, &d);
    FlowBufferTransient* c = ci->getBufferTransient(ctx, &d);
    FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_structuredBuffer, 0u),
                                     write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    FlowDescriptorResource first[2] = {{in, nullptr, nullptr}, {a, nullptr, nullptr}};
    FlowDescriptorResource second[2] = {{a, nullptr, nullptr}, {b, nullptr, nullptr}};
    FlowPassComputeParams p1{square, {1u, 1u, 1u}, 2u, writes, first, "SquareCS"};
    FlowPassComputeParams p2{square, {1u, 1u, 1u}, 2u, writes, second, "SquareCS"};
    // The chain is in to a, a to b, then all 256 bytes of b to c. Only c is read back, so it holds
    // the fourth powers only if both passes and the copy ran in the order they were added.
    FlowPassCopyBufferParams copy{0u, 0u, 256u, b, c, "copy"};
    ci->addPassCompute(ctx, &p1);
    ci->addPassCompute(ctx, &p2);
    ci->addPassCopyBuffer(ctx, &copy);
    auto values = readBack<FlowUint>(ci, ctx, c, 64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        FlowUint v = i % 7u;
        ASSERT_EQ(values[i], v * v * v * v);
    }
    ci->destroyComputePipeline(ctx, square);
    destroyOwned();
}

TEST_F(FlowGpuTest, PassLogPrintsEachLabelOnce)
{
    // The switch is read once, when a context is created, not per dispatch.
    FlowContext* logging = nullptr;
    {
        // The inner block ends the life of env before any pass is added, so the variable is set
        // only while the context is created.
        ScopedEnvironment env;
        env.set("FLOW_LOG_PASSES", "1");
        logging = FlowContextWgpu_create(dev().device, dev().queue);
    }
    FlowComputePipelineDesc pd = wgslDesc(kNoBindingsKernel);
    FlowComputePipeline* empty = ci->createComputePipeline(logging, &pd);
    testsupport::OutputCapture capture;
    // 2000 passes go through two contexts with one label, yet a single line is expected, from the
    // logging context. A log line per dispatch would show up at once in the exact comparison.
    for (int i = 0; i < 1000; i++)
    {
        FlowPassComputeParams pass{empty, {2u, 3u, 1u}, 0u, nullptr, nullptr, "OnceOnlyCS"};
        ci->addPassCompute(logging, &pass);
        ci->addPassCompute(ctx, &pass); // a context made without the switch prints nothing
    }
    std::string err = capture.take();
    EXPECT_EQ(err, "[flow/pass] OnceOnlyCS  (grid 2x3x1)\n");
    ci->destroyComputePipeline(logging, empty);
    FlowContextWgpu_destroy(logging);
}

} // namespace

namespace
{

// A grid rebuilt makes the same pipelines again: the context compiles each text once and hands
// the compiled pipeline to every later creation, also after its first owner released it.
TEST_F(FlowGpuTest, SameShaderTextSharesOneCompiledPipeline)
{
    FlowComputePipelineDesc pd = wgslDesc(kSquareKernel);
    FlowComputePipeline* first = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(first);
    // The raw handle is noted before its owner is destroyed, so it can be compared with what later
    // creations return.
    const WGPUComputePipeline compiled = FlowContextWgpu_getComputePipelineHandle(first);
    ci->destroyComputePipeline(ctx, first);
    // No owner is left at this point, so getting the same handle again means that the context
    // itself kept the compiled pipeline. The next line adds a second live owner of it.
    FlowComputePipeline* again = ci->createComputePipeline(ctx, &pd);
    FlowComputePipeline* other = ci->createComputePipeline(ctx, &pd);
    ASSERT_TRUE(again && other);
    EXPECT_EQ(FlowContextWgpu_getComputePipelineHandle(again), compiled);
    EXPECT_EQ(FlowContextWgpu_getComputePipelineHandle(other), compiled);
    // A different text must not be served from the same entry, which guards against a lookup that
    // ignores the source.
    FlowComputePipelineDesc ud = wgslDesc(kUniformKernel);
    FlowComputePipeline* uniform = ci->createComputePipeline(ctx, &ud);
    ASSERT_TRUE(uniform);
    EXPECT_NE(FlowContextWgpu_getComputePipelineHandle(uniform), compiled);
    ci->destroyComputePipeline(ctx, uniform);

    // Released by one owner, the shared pipeline still runs for the other.
    ci->destroyComputePipeline(ctx, again);
    std::vector<FlowUint> input(64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        input[i] = i;
    }
    FlowBufferTransient* in = uploadTransient(eFlowBufferUsage_structuredBuffer, input.data(), 256u);
    FlowBufferDesc d{eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer |
                         eFlowBufferUsage_bufferCopySrc,
                     0u, 4u, 256u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &d);
    FlowDescriptorWrite writes[2] = {write(eFlowDescriptorType_structuredBuffer, 0u),
                                     write(eFlowDescriptorType_rwStructuredBuffer, 1u)};
    FlowDescriptorResource resources[2] = {{in, nullptr, nullptr}, {out, nullptr, nullptr}};
    FlowPassComputeParams pass{other, {1u, 1u, 1u}, 2u, writes, resources, "SquareCS"};
    ci->addPassCompute(ctx, &pass);
    auto values = readBack<FlowUint>(ci, ctx, out, 64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        ASSERT_EQ(values[i], i * i);
    }
    ci->destroyComputePipeline(ctx, other);
    destroyOwned();

    // A pipeline held when its context goes stays valid until its own destroy.
    FlowContext* second = FlowContextWgpu_create(dev().device, dev().queue);
    ASSERT_TRUE(second);
    FlowComputePipeline* held = ci->createComputePipeline(second, &pd);
    ASSERT_TRUE(held);
    EXPECT_NE(FlowContextWgpu_getComputePipelineHandle(held), compiled) << "each context compiles its own";
    FlowContextWgpu_destroy(second);
    EXPECT_NE(FlowContextWgpu_getComputePipelineHandle(held), nullptr);
    // The owning context is already gone, so null is passed. Destroying a pipeline must therefore
    // not depend on the context argument.
    ci->destroyComputePipeline(nullptr, held);
}

} // namespace

namespace
{
// A kernel compiled ahead is the one a later creation hands out, and a kernel that fails ahead
// fails its creation with the very lines a creation without the compile ahead gives.
TEST_F(FlowGpuTest, PipelinesCompiledAheadAreHandedOutAndTheirFailuresReportedAsWithout)
{
    // One kernel fails at the shader module and the other at the pipeline, so both kinds of
    // failure are tried with compiling ahead.
    for (const char* wgsl : {kBrokenKernel, kTooWideKernel})
    {
        FlowComputePipelineDesc bad = wgslDesc(wgsl);
        testsupport::OutputCapture plain;
        EXPECT_EQ(ci->createComputePipeline(ctx, &bad), nullptr);
        const std::string expected = plain.take();
        FlowWgpu::prefetchPipeline(FlowWgpu::cast(ctx), wgsl);
        // This capture starts after the prefetch, so the creation itself must write the full error
        // lines. Lines printed while compiling ahead would not count.
        testsupport::OutputCapture ahead;
        EXPECT_EQ(ci->createComputePipeline(ctx, &bad), nullptr);
        EXPECT_EQ(ahead.take(), expected);
    }

    FlowWgpu::prefetchPipeline(FlowWgpu::cast(ctx), kSquareKernel);
    // Serials grow as objects are made, so this one marks a point in time. A pipeline with a lower
    // serial was made before it, that is, by the prefetch and not by the creation that follows.
    const FlowUint64 serialAfterPrefetch = FlowWgpu::nextSerial();
    FlowComputePipelineDesc good = wgslDesc(kSquareKernel);
    FlowComputePipeline* square = ci->createComputePipeline(ctx, &good);
    ASSERT_NE(square, nullptr);
    EXPECT_LT(FlowWgpu::cast(square)->serial, serialAfterPrefetch);
    EXPECT_NE(FlowContextWgpu_getComputePipelineHandle(square), nullptr);
    ci->destroyComputePipeline(ctx, square);
}

// A context may go while its kernels are still compiling ahead, none of them asked for.
TEST_F(FlowGpuTest, AContextWithKernelsStillCompilingAheadIsDestroyedCleanly)
{
    // A context of its own is used, so that destroying it in the middle of its compiling does not
    // touch the fixture's context.
    FlowContext* other = FlowContextWgpu_create(dev().device, dev().queue);
    ASSERT_NE(other, nullptr);
    FlowContextWgpu_prefetchSolverPipelines(other);
    FlowContextWgpu_destroy(other);

    FlowContext* next = FlowContextWgpu_create(dev().device, dev().queue);
    FlowContextWgpu_prefetchSolverPipelines(next);
    const FlowUint64 serialAfterPrefetch = FlowWgpu::nextSerial();
    const std::string_view text = FlowShaders::shaderSource("Vorticity1CS.wgsl");
    ASSERT_FALSE(text.empty());
    FlowComputePipelineDesc desc{};
    desc.bytecode = text.data();
    // The extra byte counts the zero that ends the source text, one of the two ways of giving the
    // size that creation accepts.
    desc.bytecodeSizeInBytes = text.size() + 1u;
    FlowComputePipeline* vorticity = ci->createComputePipeline(next, &desc);
    ASSERT_NE(vorticity, nullptr);
    // As with the square kernel, a serial below the mark shows that this solver kernel came from
    // the prefetch and was not compiled again.
    EXPECT_LT(FlowWgpu::cast(vorticity)->serial, serialAfterPrefetch);
    ci->destroyComputePipeline(next, vorticity);
    FlowContextWgpu_destroy(next);
}
} // namespace

namespace
{
// It keeps its results in workgroup memory and declares no bindings, so passes need no resources.
// The cost lies in compiling and running the 32 rounds of math.
const char* kBusyKernel = R"(// BusyCS gives the driver's compiler some work
var<workgroup> tile: array<f32, 64>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  var v = f32(i);
  for (var k = 0u; k < 32u; k++) {
    v = sin(v) * cos(v + f32(k)) + sqrt(abs(v));
  }
  tile[i] = v;
  workgroupBarrier();
}
)";

// Must stay equal to the suite and name of the test below. It becomes a gtest filter in the child
// processes, and a filter that matches nothing runs no test and by default still exits with 0, so
// a missed rename would go unnoticed.
constexpr const char* kDestroyedWhileCompiling =
    "FlowGpuTest.AContextDestroyedWhileItsKernelsCompileLeavesNoWorkRunning";

// The driver compiles a kernel at its first dispatch, on a thread of its own, after the submit
// has returned. A context that goes leaves none of that work running: a process that ended on it
// would die in the driver's compiler while its libraries are torn down.
TEST_F(FlowGpuTest, AContextDestroyedWhileItsKernelsCompileLeavesNoWorkRunning)
{
    FlowContext* other = FlowContextWgpu_create(dev().device, dev().queue);
    ASSERT_NE(other, nullptr);
    FlowComputePipelineDesc desc = wgslDesc(kBusyKernel);
    FlowComputePipeline* busy = ci->createComputePipeline(other, &desc);
    ASSERT_NE(busy, nullptr);
    for (int i = 0; i < 200; i++)
    {
        FlowPassComputeParams pass{busy, {4u, 1u, 1u}, 0u, nullptr, nullptr, "BusyCS"};
        ci->addPassCompute(other, &pass);
    }
    ci->destroyComputePipeline(other, busy);
    FlowContextWgpu_destroy(other);
    // Polled straight after the destroy, with no wait in between, so the context's own teardown
    // must already have finished the work.
    EXPECT_TRUE(wgpuExtDevicePoll(dev().device, 0u)) << "the destroyed context's work still runs";
}

// Starts this program's test `name` in a child process of its own with the driver's shader
// cache off, so that its kernels compile anew and slowly; the child's pid, or -1.
pid_t startAlone(const char* name)
{
    // The child replaces itself with a fresh run of the program, so it builds its own device and
    // driver state instead of using copies of the parent's.
    pid_t pid = fork();
    if (pid == 0)
    {
        // Standard output and error go to /dev/null, so the child's test log does not mix with the
        // parent's. The parent learns the outcome from the exit status alone.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        std::string filter = std::string("--gtest_filter=") + name;
        char* argv[] = {const_cast<char*>("compiling-child"), filter.data(), nullptr};
        // /proc/self/exe is the running test program itself, wherever it was started from. execv
        // returns only on failure; _exit then ends the child without running the exit handlers
        // copied from the parent, and 127 reaches the parent as a failed status.
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    return pid;
}

// Whole processes, three at once on whatever cores this one has: each ends on a context (and a
// device) destroyed while its kernels were compiling, and each must end cleanly.
TEST(FlowWgpuProcessEnd, ProgramsWhoseKernelsStillCompiledAtTheEndExitCleanly)
{
    // All three are started before the first is waited for, so they compete for the cores and
    // their compiling is more likely to be still going when they end.
    pid_t children[3];
    for (pid_t& child : children)
    {
        child = startAlone(kDestroyedWhileCompiling);
        ASSERT_GT(child, 0);
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A clean end means a normal exit with status 0, which also requires the child's own test
        // to have passed. A crash during teardown shows up as a signal, so the message tells the
        // two kinds of failure apart.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
    }
}
} // namespace
