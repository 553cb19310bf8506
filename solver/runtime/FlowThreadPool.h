// A fixed set of worker threads that runs a batch of indexed CPU tasks and returns when all of
// them are done. Reached through FlowGetThreadPoolInterface(); one execute at a time per pool.
#pragma once

#include "solver/runtime/FlowReflect.h"
#include "solver/runtime/FlowTypes.h"

struct FlowThreadPool;

// One task: its index, the index of the thread running it (0 on the caller), that thread's
// scratch block, and the user data given to execute. The compute context's executeTasks slot
// takes tasks of the same shape.
typedef void (*FlowThreadPoolTask_t)(FlowUint taskIndex, FlowUint threadIndex, void* scratch, void* userdata);

struct FlowThreadPoolInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    // Hardware thread count reported by the standard library, clamped to 1..32.
    FlowUint (*getDefaultThreadCount)();

    // threadCount 0 means the default count; scratchBytes 0 means 1 MiB per scratch block.
    FlowThreadPool* (*create)(FlowUint threadCount, FlowUint64 scratchBytes);

    // Stops and joins the workers and frees all memory.
    void (*destroy)(FlowThreadPool* pool);

    FlowUint (*getThreadCount)(FlowThreadPool* pool);

    // Runs task once for each index below taskCount and returns when all have run. With
    // taskCount below taskGranularity the tasks run on the caller, in order, with thread index 0
    // and the pool's shared scratch block; otherwise workers claim max(taskGranularity, 1)
    // indices at a time.
    void (*execute)(FlowThreadPool* pool, FlowUint taskCount, FlowUint taskGranularity, FlowThreadPoolTask_t task,
                    void* userdata);
};

FLOW_REFLECT_DECLARE(FlowThreadPoolInterface);

FlowThreadPoolInterface* FlowGetThreadPoolInterface();
