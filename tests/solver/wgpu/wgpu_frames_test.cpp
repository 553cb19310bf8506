// The WebGPU context's frames, submission, interface table and log callback.
#include "tests/support/solver/flow_gpu_fixture.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{

// Checks a WebGPU context through its interface table: frame counters, submission of recorded
// passes, null arguments, task execution and log output. The GPU tests share the fixture's context
// and work in frames, where recorded passes stay pending until a frame change submits them. The
// log test takes another path: it starts the program again as a child process, whose static
// initializer prints a fixed set of lines and exits, and compares what arrives through a pipe with
// the expected text.
const char* kFillKernel = R"(// FillCS writes its index plus a constant
@group(0) @binding(0) var<storage, read_write> outData: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  outData[gid.x] = gid.x + 7u;
}
)";

TEST_F(FlowGpuTest, InterfaceTableIsStaticAndFrameSlotsShareGetters)
{
    FlowContextInterface* a = FlowGetContextInterface_wgpu();
    FlowContextInterface* b = FlowGetContextInterface_wgpu();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->interfaceReflectDataType, &FlowContextInterface_FlowReflectDataType);
    EXPECT_STREQ(a->interfaceReflectDataType->structTypename, "FlowContextInterface");
    EXPECT_EQ(a->interfaceReflectDataType->childReflectDataCount, 40u); // 39 classic slots, mapBufferBytes
    EXPECT_EQ(a->getCurrentFrame, a->getCurrentGlobalFrame);
    EXPECT_EQ(a->getLastFrameCompleted, a->getLastGlobalFrameCompleted);
    // Skips one pointer-sized word and views the rest of the table as 40 consecutive pointers, so
    // the walk relies on each slot being pointer-sized and on the count checked above.
    const void* const* slots = reinterpret_cast<const void* const*>(a) + 1;
    for (int i = 0; i < 40; i++)
    {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(a->isFeatureSupported(ctx, 1u), 1u);
    EXPECT_EQ(a->isFeatureSupported(ctx, 2u), 0u);
    FlowContextConfig config;
    // The 0xab fill makes a zero in api proof that getContextConfig wrote it.
    std::memset(&config, 0xab, sizeof(config));
    a->getContextConfig(ctx, &config);
    EXPECT_EQ(config.api, 0u);
}

TEST_F(FlowGpuTest, BeginFrameAdvancesCountersAndReportsTheClosedFrameComplete)
{
    EXPECT_EQ(ci->getCurrentFrame(ctx), 0u);
    EXPECT_EQ(ci->getLastFrameCompleted(ctx), 0u);
    FlowContextWgpu_beginFrame(ctx);
    // Completed trails current by one: closing frame 0 leaves completed at 0, so only the second
    // beginFrame, which closes frame 1, shows the counter move.
    EXPECT_EQ(ci->getLastFrameCompleted(ctx), 0u);
    EXPECT_EQ(ci->getCurrentFrame(ctx), 1u);
    FlowContextWgpu_beginFrame(ctx);
    EXPECT_EQ(ci->getLastFrameCompleted(ctx), 1u);
    EXPECT_EQ(ci->getCurrentFrame(ctx), 2u);
}

TEST_F(FlowGpuTest, BeginFrameSubmitsRecordedWorkAndFlushTwiceIsHarmless)
{
    FlowComputePipelineDesc desc = wgslDesc(kFillKernel);
    FlowComputePipeline* pipeline = ci->createComputePipeline(ctx, &desc);
    ASSERT_TRUE(pipeline);
    FlowBufferDesc bufferDesc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
    FlowBuffer* buffer = ci->createBuffer(ctx, eFlowMemoryType_device, &bufferDesc);
    FlowBufferTransient* t = ci->registerBufferAsTransient(ctx, buffer);
    FlowDescriptorWrite w = write(eFlowDescriptorType_rwStructuredBuffer, 0u);
    FlowDescriptorResource r{t, nullptr, nullptr};
    // One workgroup of 64 invocations fills the 256-byte buffer exactly: element 0 becomes 7,
    // element 63 becomes 70.
    FlowPassComputeParams pass{pipeline, {1u, 1u, 1u}, 1u, &w, &r, "FillCS"};
    ci->addPassCompute(ctx, &pass);
    EXPECT_NE(FlowWgpu::cast(ctx)->frameEncoder, nullptr);
    EXPECT_EQ(FlowWgpu::cast(ctx)->pendingBindGroups.size, 1u);

    FlowContextWgpu_beginFrame(ctx); // no explicit flush: beginFrame submits
    EXPECT_EQ(FlowWgpu::cast(ctx)->frameEncoder, nullptr);
    EXPECT_EQ(FlowWgpu::cast(ctx)->pendingBindGroups.size, 0u);
    // Nothing was recorded since beginFrame, so both flushes run without an open encoder.
    FlowContextWgpu_flush(ctx);
    FlowContextWgpu_flush(ctx);

    // The result is read from the persistent buffer through a transient registered in the new
    // frame, not through t from the closed one.
    auto out = readBack<FlowUint>(ci, ctx, ci->registerBufferAsTransient(ctx, buffer), 64u);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        ASSERT_EQ(out[i], i + 7u);
    }
    ci->destroyBuffer(ctx, buffer);
    ci->destroyComputePipeline(ctx, pipeline);
}

TEST_F(FlowGpuTest, NullArgumentsGiveNullFalseOrNothing)
{
    EXPECT_EQ(FlowContextWgpu_create(nullptr, dev().queue), nullptr);
    EXPECT_EQ(FlowContextWgpu_create(dev().device, nullptr), nullptr);
    FlowContextWgpu_flush(nullptr);
    FlowContextWgpu_beginFrame(nullptr);
    FlowContextWgpu_destroy(nullptr);
    EXPECT_EQ(FlowContextWgpu_getTransientTexture(nullptr), nullptr);
    EXPECT_EQ(FlowContextWgpu_getTransientBufferSize(nullptr), 0u);
    EXPECT_EQ(FlowContextWgpu_getTransientTextureFormat(nullptr), 0u);
    EXPECT_EQ(FlowContextWgpu_getBufferHandle(nullptr), nullptr);
    EXPECT_EQ(FlowContextWgpu_getComputePipelineHandle(nullptr), nullptr);
    EXPECT_EQ(ci->createBuffer(nullptr, eFlowMemoryType_device, nullptr), nullptr);
    EXPECT_EQ(ci->createBuffer(ctx, eFlowMemoryType_device, nullptr), nullptr);
    EXPECT_EQ(ci->getBufferTransient(ctx, nullptr), nullptr);
    EXPECT_EQ(ci->registerTextureAsTransient(ctx, nullptr), nullptr);
    EXPECT_EQ(ci->enqueueAcquireBuffer(ctx, nullptr), nullptr);
    // Starts as a non-null value, its own address, so the null check below proves that the failing
    // call cleared it. It is never dereferenced.
    FlowBuffer* out = reinterpret_cast<FlowBuffer*>(&out);
    EXPECT_EQ(ci->getAcquiredBuffer(ctx, nullptr, &out), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ci->aliasBufferTransient(ctx, nullptr, eFlowFormat_r32float, 4u), nullptr);
    EXPECT_EQ(ci->getTextureTransientById(ctx, 5u), nullptr);
    ci->destroyBuffer(ctx, nullptr);
    ci->destroyTexture(ctx, nullptr);
    ci->addPassCompute(ctx, nullptr);
    ci->addPassCopyBuffer(ctx, nullptr);
}

TEST_F(FlowGpuTest, ExecuteTasksRunsEveryIndexInOrderOnTheCaller)
{
    struct Seen
    {
        std::vector<FlowUint> order;
        bool allOnThreadZero = true;
    } seen;
    // The lambda captures nothing and gets its state through the user pointer. Since seen is a
    // local filled without a lock, the tasks must all finish on this thread before the call
    // returns.
    ci->executeTasks(
        ctx, 5u, 2u,
        [](FlowUint task, FlowUint thread, void* scratch, void* user) {
            auto* s = static_cast<Seen*>(user);
            s->order.push_back(task);
            s->allOnThreadZero = s->allOnThreadZero && thread == 0u && scratch == nullptr;
        },
        &seen);
    EXPECT_EQ(seen.order, (std::vector<FlowUint>{0u, 1u, 2u, 3u, 4u}));
    EXPECT_TRUE(seen.allOnThreadZero);
}

// The verbose switch is read once per process, so each case runs in a fresh process: this
// test program started again with FLOW_TEST_LOG_CHILD set logs four lines and exits before
// any test runs.
const bool kIsLogChild = [] {
    const char* mode = std::getenv("FLOW_TEST_LOG_CHILD");
    if (mode == nullptr)
    {
        return false;
    }
    FlowLogPrint_t logPrint = FlowGetContextInterface_wgpu()->getLogPrint(nullptr);
    logPrint(eFlowLogLevel_error, "e%d", 1);
    // "change" sets the switch only after the first log call. The parent still expects i3 to be
    // absent, which shows the value was already fixed by then.
    if (mode[0] == 'c')
    {
        setenv("FLOW_VERBOSE", "1", 1);
    }
    logPrint(eFlowLogLevel_warning, "w%s", "2");
    logPrint(eFlowLogLevel_info, "i3");
    // A level of 7 takes the info prefix but is not gated: x4 appears in the quiet text too, where
    // i3 is missing.
    logPrint(FlowLogLevel(7), "x4");
    // _exit does not flush stdio, so this must come first.
    std::fflush(stderr);
    _exit(0);
}();

std::string logInChild(const char* verboseValue, bool changeAfterFirstCall)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        return "pipe failed";
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        // Descriptor 2 stays redirected across execv, so the new program's stderr lands in the
        // pipe.
        dup2(fds[1], 2);
        close(fds[0]);
        if (verboseValue != nullptr)
        {
            setenv("FLOW_VERBOSE", verboseValue, 1);
        }
        else
        {
            // Removes a value inherited from the caller's shell, which would otherwise decide the
            // unset case.
            unsetenv("FLOW_VERBOSE");
        }
        setenv("FLOW_TEST_LOG_CHILD", changeAfterFirstCall ? "change" : "plain", 1);
        char* argv[] = {const_cast<char*>("log-child"), nullptr};
        execv("/proc/self/exe", argv);
        // Reached only if execv fails; without it the forked copy would carry on as a second test
        // run.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // hang.
    close(fds[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
    {
        text.append(chunk, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child only after the pipe is drained; waiting first could deadlock on a child
    // blocked by a full pipe.
    waitpid(pid, &status, 0);
    return text;
}

TEST(FlowWgpuLog, VerboseSwitchGatesInfoLinesOnceForTheProcess)
{
    ASSERT_FALSE(kIsLogChild);
    const std::string quiet = "[flow/error] e1\n[flow/warning] w2\n[flow/info] x4\n";
    const std::string loud = "[flow/error] e1\n[flow/warning] w2\n[flow/info] i3\n[flow/info] x4\n";
    struct Case
    {
        const char* value;
        bool changeLater;
        std::string expected;
    } cases[] = {
        {nullptr, false, quiet}, {"0", false, quiet}, {"", false, quiet},
        {"yes", false, loud},    {"0", true, quiet},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(logInChild(c.value, c.changeLater), c.expected) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
