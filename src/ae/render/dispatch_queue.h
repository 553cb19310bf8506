// The process's global concurrent work queue: a persistent pool of worker threads (created on
// first use, never per frame) that runs indexed iterations and returns when all have run.
#pragma once

#include <cstddef>

namespace smoke {

using DispatchWork = void (*)(void* context, size_t index);

// Runs work(context, i) for every i below `iterations`. A single iteration runs on the calling
// thread, as the system queue does; more are spread over the pool, one batch at a time.
void dispatchApply(size_t iterations, void* context, DispatchWork work);

}  // namespace smoke
