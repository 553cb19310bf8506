// The default thread pool: workers that claim task indices in runs of the granularity, a
// scratch area per thread, and the reflected interface table that hands it out.
#include "solver/runtime/FlowThreadPool.h"

#include "solver/runtime/FlowArray.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace FlowThreadPoolDefault
{
// Runs batches of indexed tasks on parked worker threads while the caller blocks. create starts
// the workers and waits until all have parked; execute publishes a batch under the mutex, bumps
// generation and wakes them, and they claim runs of indices from the atomic nextTask. pending
// counts the workers still out, and the last one back signals doneCondition, on which both create
// and execute wait. Batches smaller than the granularity stay on the calling thread. destroy sets
// pending to -1 to end the worker loops, so it must not overlap an execute.
constexpr FlowUint64 kDefaultScratchBytes = 1048576u;
constexpr FlowUint kMaxDefaultThreads = 32u;

struct Thread
{
    std::thread thread;
    unsigned char* scratch = nullptr;
};

// The mutex guards pending, generation and the batch fields; workers copy the batch under it, then
// run tasks without it.
struct ThreadPool
{
    FlowArray<Thread> threads;
    int pending = 0; // threads that have not reported back; -1 tells them to exit
    std::mutex mutex;
    std::condition_variable startCondition;
    std::condition_variable doneCondition;
    FlowThreadPoolTask_t task = nullptr;
    void* userdata = nullptr;
    FlowUint64 scratchBytes = 0u;
    unsigned char* sharedScratch = nullptr;
    // 64 bits wide although task indices have 32: each worker adds batchSize once more after the
    // tasks run out, and a 32-bit sum could wrap to a low index and run tasks twice.
    std::atomic<FlowUint64> nextTask{0u};
    FlowUint taskCount = 0u;
    FlowUint batchSize = 1u;
    // Bumped once per parallel execute: a worker runs a batch only when it sees a new value, so
    // a spurious wake-up cannot make it report a batch it never ran.
    FlowUint64 generation = 0u;
};

ThreadPool* cast(FlowThreadPool* pool)
{
    return reinterpret_cast<ThreadPool*>(pool);
}

void runClaimedTasks(ThreadPool* pool, FlowUint threadIndex, FlowThreadPoolTask_t task, void* userdata,
                     FlowUint taskCount, FlowUint batchSize)
{
    unsigned char* scratch = pool->threads[threadIndex].scratch;
    for (;;)
    {
        // With 10 tasks and a batch size of 4, claims begin at 0, 4 and 8; the last is cut to
        // indices 8 and 9, and a claim at 12 ends the loop.
        FlowUint64 begin = pool->nextTask.fetch_add(batchSize);
        if (begin >= taskCount)
        {
            return;
        }
        FlowUint64 end = std::min<FlowUint64>(begin + batchSize, taskCount);
        for (FlowUint64 i = begin; i < end; i++)
        {
            task(FlowUint(i), threadIndex, scratch, userdata);
        }
    }
}

void workerLoop(ThreadPool* pool, FlowUint threadIndex)
{
    FlowUint64 seenGeneration = 0u;
    for (;;)
    {
        FlowThreadPoolTask_t task;
        void* userdata;
        FlowUint taskCount;
        FlowUint batchSize;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            // Report the previous batch (or, the first time, that this thread is parked).
            if (pool->pending > 0 && --pool->pending == 0)
            {
                pool->doneCondition.notify_one();
            }
            pool->startCondition.wait(lock, [&] { return pool->pending < 0 || pool->generation != seenGeneration; });
            if (pool->pending < 0)
            {
                return;
            }
            seenGeneration = pool->generation;
            task = pool->task;
            userdata = pool->userdata;
            taskCount = pool->taskCount;
            batchSize = pool->batchSize;
        }
        if (task != nullptr)
        {
            runClaimedTasks(pool, threadIndex, task, userdata, taskCount, batchSize);
        }
    }
}

FlowUint getDefaultThreadCount()
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
    unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp<FlowUint>(FlowUint(hardware), 1u, kMaxDefaultThreads);
}

FlowThreadPool* create(FlowUint threadCount, FlowUint64 scratchBytes)
{
    if (threadCount == 0u)
    {
        threadCount = getDefaultThreadCount();
    }
    if (scratchBytes == 0u)
    {
        scratchBytes = kDefaultScratchBytes;
    }
    ThreadPool* pool = new ThreadPool();
    pool->scratchBytes = scratchBytes;
    pool->sharedScratch = new unsigned char[scratchBytes]();
    // The array is sized once, before any thread starts, so its records never move.
    pool->threads.reserve(threadCount);
    pool->threads.size = threadCount;

    // Holding the mutex across the loop keeps new workers from reporting until all are started;
    // the wait below releases it. Once it returns, every worker has reported and pending is 0 for
    // the first execute.
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->pending = int(threadCount);
    for (FlowUint i = 0u; i < threadCount; i++)
    {
        pool->threads[i].scratch = new unsigned char[scratchBytes]();
        pool->threads[i].thread = std::thread(workerLoop, pool, i);
    }
    pool->doneCondition.wait(lock, [&] { return pool->pending == 0; });
    return reinterpret_cast<FlowThreadPool*>(pool);
}

void destroy(FlowThreadPool* handle)
{
    ThreadPool* pool = cast(handle);
    if (pool == nullptr)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->nextTask = 0u;
        pool->taskCount = 0u;
        pool->pending = -1;
        pool->startCondition.notify_all();
    }
    // The lock is released first because a woken worker must retake the mutex to see -1 and leave.
    // Joining has to precede delete pool: destroying a std::thread that is still joinable
    // terminates the process.
    for (Thread& thread : pool->threads)
    {
        thread.thread.join();
        delete[] thread.scratch;
        thread.scratch = nullptr;
    }
    delete[] pool->sharedScratch;
    delete pool;
}

FlowUint getThreadCount(FlowThreadPool* handle)
{
    ThreadPool* pool = cast(handle);
    return pool ? FlowUint(pool->threads.size) : 0u;
}

void execute(FlowThreadPool* handle, FlowUint taskCount, FlowUint taskGranularity, FlowThreadPoolTask_t task,
             void* userdata)
{
    ThreadPool* pool = cast(handle);
    if (pool == nullptr || task == nullptr)
    {
        return;
    }
    // With a granularity of 4, three tasks run here and four go to the workers as one run. A
    // granularity of 0 never takes this path, so even an empty batch wakes the workers, which then
    // find nothing to claim.
    if (taskCount < taskGranularity)
    {
        for (FlowUint i = 0u; i < taskCount; i++)
        {
            task(i, 0u, pool->sharedScratch, userdata);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    // No worker can still be claiming from the previous batch, since that execute waited for every
    // worker to report, even those that got no task. The counter can therefore restart at 0.
    pool->nextTask = 0u;
    pool->taskCount = taskCount;
    pool->batchSize = std::max<FlowUint>(taskGranularity, 1u);
    pool->task = task;
    pool->userdata = userdata;
    pool->pending = int(pool->threads.size);
    pool->generation++;
    pool->startCondition.notify_all();
    pool->doneCondition.wait(lock, [&] { return pool->pending == 0; });
}
} // namespace FlowThreadPoolDefault

#define FLOW_REFLECT_TYPE FlowThreadPoolInterface
FLOW_REFLECT_BEGIN(FlowThreadPoolInterface)
FLOW_REFLECT_FUNCTION_POINTER(getDefaultThreadCount, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getThreadCount, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(execute, 0u, nullptr)
FLOW_REFLECT_END(FlowThreadPoolInterface, nullptr)
#undef FLOW_REFLECT_TYPE

FlowThreadPoolInterface* FlowGetThreadPoolInterface()
{
    // One static table serves all callers and each call stores the same pointers, so callers must
    // not free the result.
    static FlowThreadPoolInterface iface = {};
    iface.interfaceReflectDataType = &FlowThreadPoolInterface_FlowReflectDataType;
    iface.getDefaultThreadCount = FlowThreadPoolDefault::getDefaultThreadCount;
    iface.create = FlowThreadPoolDefault::create;
    iface.destroy = FlowThreadPoolDefault::destroy;
    iface.getThreadCount = FlowThreadPoolDefault::getThreadCount;
    iface.execute = FlowThreadPoolDefault::execute;
    return &iface;
}
