/*
 * Runs batches on the thread pool through its function table and checks which tasks ran, how often
 * and on which thread. A Record goes to execute as userdata, recordTask fills it from the worker
 * threads, and expectEachOnce reads it once execute has returned. The record lives on the test's
 * stack, so these tests depend on execute not returning while a task is still running. Pools made
 * by makePool are destroyed by their smart pointer; the last test works through a reordered table
 * of its own and destroys its pool by hand.
 */
#include "solver/runtime/FlowThreadPool.h"

#include "solver/runtime/FlowReflect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Holds the log of one batch. The vectors get their size in the constructor and must keep it,
// since std::atomic can be neither copied nor moved. The counters start at zero and add up, so a
// second batch on the same record would fail the check for exactly 1.
struct Record
{
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<FlowUint>> threadOf;
    std::atomic<void*> firstScratch{nullptr};
    explicit Record(FlowUint count) : runs(count), threadOf(count) {}
};

void recordTask(FlowUint taskIndex, FlowUint threadIndex, void* scratch, void* userdata)
{
    Record* record = static_cast<Record*>(userdata);
    // Adds instead of storing 1, so that a task run twice shows up as 2.
    record->runs[taskIndex].fetch_add(1);
    record->threadOf[taskIndex].store(threadIndex);
    // Has to be a fresh null on each call: the exchange succeeds only while firstScratch is null,
    // and a failed one overwrites expected with the pointer already stored.
    void* expected = nullptr;
    record->firstScratch.compare_exchange_strong(expected, scratch);
    // Scratch blocks belong to one thread at a time: write through it.
    static_cast<unsigned char*>(scratch)[0] = static_cast<unsigned char>(taskIndex);
}

struct ThreadPoolDeleter
{
    void operator()(FlowThreadPool* pool) const { FlowGetThreadPoolInterface()->destroy(pool); }
};
typedef std::unique_ptr<FlowThreadPool, ThreadPoolDeleter> PoolPtr;

PoolPtr makePool(FlowUint threads, FlowUint64 scratch = 64u)
{
    return PoolPtr(FlowGetThreadPoolInterface()->create(threads, scratch));
}

// ASSERT_EQ leaves only this helper, at the first wrong task, so a broken batch gives one message
// and the calling test carries on.
void expectEachOnce(const Record& record)
{
    for (size_t i = 0; i < record.runs.size(); i++)
    {
        ASSERT_EQ(record.runs[i].load(), 1) << "task " << i;
    }
}
} // namespace

TEST(FlowThreadPool, EveryTaskRunsExactlyOnce)
{
    FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
    struct Case
    {
        FlowUint threads;
        FlowUint tasks;
        FlowUint granularity;
    };
    // The task counts cover even and uneven splits: 64 tasks make 4 ranges of 16, while 1000 make
    // 62 full ranges and a last one of 8. The final case passes granularity 0, which must still
    // run all 7 tasks.
    const Case cases[] = {{1u, 1000u, 1u}, {1u, 64u, 16u}, {4u, 1000u, 16u}, {8u, 1001u, 1u}, {3u, 7u, 0u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.tasks << " tasks, granularity "
                                        << c.granularity);
        PoolPtr pool = makePool(c.threads);
        ASSERT_EQ(iface->getThreadCount(pool.get()), c.threads);
        // Several batches in a row: each one must wait for all of its own tasks.
        for (int batch = 0; batch < 20; batch++)
        {
            Record record(c.tasks);
            iface->execute(pool.get(), c.tasks, c.granularity, recordTask, &record);
            expectEachOnce(record);
        }
    }
}

TEST(FlowThreadPool, ClaimedRangesHaveTheGranularity)
{
    FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
    PoolPtr pool = makePool(8u);
    Record record(1000u);
    iface->execute(pool.get(), 1000u, 16u, recordTask, &record);
    expectEachOnce(record);
    // Steps over the claims by their first task: 0, 16, up to 992. The last claim holds only tasks
    // 992 to 999, hence the second bound in the inner loop.
    for (FlowUint begin = 0u; begin < 1000u; begin += 16u)
    {
        for (FlowUint i = begin; i < begin + 16u && i < 1000u; i++)
        {
            EXPECT_EQ(record.threadOf[i].load(), record.threadOf[begin].load())
                << "tasks " << begin << ".." << begin + 15u << " are one claim";
        }
    }
}

TEST(FlowThreadPool, FewerTasksThanGranularityRunOnTheCallerInOrder)
{
    FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
    PoolPtr pool = makePool(4u);
    // Uses plain vectors without a lock, which works only because the whole batch is expected on
    // the calling thread. The caller id is taken when the object is built, so it must be built on
    // the thread that calls execute.
    struct Serial
    {
        std::vector<FlowUint> order;
        std::vector<FlowUint> threads;
        std::thread::id caller = std::this_thread::get_id();
        bool onCaller = true;
    } serial;
    auto task = [](FlowUint taskIndex, FlowUint threadIndex, void*, void* userdata) {
        Serial* s = static_cast<Serial*>(userdata);
        s->order.push_back(taskIndex);
        s->threads.push_back(threadIndex);
        s->onCaller = s->onCaller && std::this_thread::get_id() == s->caller;
    };
    // Three tasks fit into a single claim of four, so there is nothing to share out.
    iface->execute(pool.get(), 3u, 4u, task, &serial);
    EXPECT_EQ(serial.order, (std::vector<FlowUint>{0u, 1u, 2u}));
    EXPECT_EQ(serial.threads, (std::vector<FlowUint>{0u, 0u, 0u}));
    EXPECT_TRUE(serial.onCaller);

    serial.order.clear();
    iface->execute(pool.get(), 0u, 1u, task, &serial);
    EXPECT_TRUE(serial.order.empty());
}

TEST(FlowThreadPool, DefaultThreadCountIsAtLeastOneAndRunsTasks)
{
    FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
    FlowUint defaults = iface->getDefaultThreadCount();
    EXPECT_GE(defaults, 1u);
    EXPECT_LE(defaults, 32u);

    // Zero threads asks for the default count. recordTask writes the first scratch byte, so this
    // also relies on a request for 0 bytes still giving the tasks a writable block.
    PoolPtr pool(iface->create(0u, 0u));
    EXPECT_EQ(iface->getThreadCount(pool.get()), defaults);
    Record record(100u);
    iface->execute(pool.get(), 100u, 1u, recordTask, &record);
    expectEachOnce(record);
}

// A caller built against another version of the table: its operations in another order, one
// of them missing.
struct CallerThreadPoolTable
{
    const FlowReflectDataType* interfaceReflectDataType;
    // The signatures must agree with those in the pool's own table, because the pointers are
    // copied across and called through these types.
    void (*execute)(FlowThreadPool* pool, FlowUint taskCount, FlowUint taskGranularity, FlowThreadPoolTask_t task,
                    void* userdata);
    FlowUint (*getThreadCount)(FlowThreadPool* pool);
    void (*destroy)(FlowThreadPool* pool);
    FlowThreadPool* (*create)(FlowUint threadCount, FlowUint64 scratchBytes);
};

// The member entries below give no struct name, so the macro has to be set before them and is
// removed afterwards.
#define FLOW_REFLECT_TYPE CallerThreadPoolTable
FLOW_REFLECT_BEGIN(CallerThreadPoolTable)
FLOW_REFLECT_FUNCTION_POINTER(execute, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getThreadCount, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_END(CallerThreadPoolTable, nullptr)
#undef FLOW_REFLECT_TYPE

TEST(FlowThreadPool, ACallersOwnTableCopiedByNameRunsABatch)
{
    FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
    // Starts zeroed, so an operation the copy does not find stays null and is caught by the checks
    // below before it is called.
    CallerThreadPoolTable table{};
    FlowReflectCopyByName(&table, &CallerThreadPoolTable_FlowReflectDataType, iface, iface->interfaceReflectDataType);
    ASSERT_NE(table.create, nullptr);
    ASSERT_NE(table.getThreadCount, nullptr);
    ASSERT_NE(table.execute, nullptr);
    ASSERT_NE(table.destroy, nullptr);
    FlowThreadPool* pool = table.create(3u, 64u);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(table.getThreadCount(pool), 3u);
    Record record(200u);
    table.execute(pool, 200u, 4u, recordTask, &record);
    table.destroy(pool);
    expectEachOnce(record);
}
