// The work queue over one process-long thread pool, running a batch of indexed iterations.
#include "src/ae/render/dispatch_queue.h"

#include <mutex>

#include "solver/runtime/FlowThreadPool.h"

namespace smoke {
namespace {

struct Batch {
  void* context;
  DispatchWork work;
  size_t first;
};

void runOne(FlowUint taskIndex, FlowUint, void*, void* userdata) {
  auto* batch = static_cast<Batch*>(userdata);
  batch->work(batch->context, batch->first + size_t(taskIndex));
}

// Lives until the process ends; its scratch blocks are not used, so they stay small.
FlowThreadPool* globalPool() {
  static FlowThreadPool* pool = FlowGetThreadPoolInterface()->create(0u, 4096u);
  return pool;
}

}  // namespace

void dispatchApply(size_t iterations, void* context, DispatchWork work) {
  if (work == nullptr || iterations == 0) return;
  if (iterations == 1) {
    work(context, 0);
    return;
  }
  // The pool runs one batch at a time; render threads that dispatch together take turns.
  static std::mutex turn;
  std::lock_guard<std::mutex> lock(turn);
  FlowThreadPoolInterface* pools = FlowGetThreadPoolInterface();
  constexpr size_t kMaxBatch = 0x7FFFFFFFu;  // the pool counts tasks in 32 bits
  for (size_t first = 0; first < iterations; first += kMaxBatch) {
    Batch batch{context, work, first};
    const size_t count = iterations - first < kMaxBatch ? iterations - first : kMaxBatch;
    pools->execute(globalPool(), FlowUint(count), 1u, runOne, &batch);
  }
}

}  // namespace smoke
