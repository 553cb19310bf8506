// The global work queue: every iteration runs exactly once, a single one on the caller, and
// batches from several threads take turns.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "src/ae/render/dispatch_queue.h"

namespace {

// Runs batches through smoke::dispatchApply and checks which indices ran and on which threads.
// Each batch passes a Counts as its context, and count records the index and the current thread
// there. Counts must outlive the call and have a slot for every index.
struct Counts {
  std::vector<std::atomic<int>> hits;
  std::mutex m;
  std::set<std::thread::id> threads;
  explicit Counts(size_t n) : hits(n) {}
};

void count(void* context, size_t index) {
  auto* c = static_cast<Counts*>(context);
  c->hits[index].fetch_add(1);
  // The hit counters are atomic, but the set is not and needs the lock.
  std::lock_guard<std::mutex> lock(c->m);
  c->threads.insert(std::this_thread::get_id());
}

TEST(DispatchQueue, EveryIterationRunsOnce) {
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(1000)}) {
    Counts c(n);
    smoke::dispatchApply(n, &c, count);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(c.hits[i].load(), 1) << n << " iterations, index " << i;
  }
}

TEST(DispatchQueue, ASingleIterationRunsOnTheCallingThread) {
  Counts c(1);
  smoke::dispatchApply(1, &c, count);
  ASSERT_EQ(c.threads.size(), 1u);
  EXPECT_EQ(*c.threads.begin(), std::this_thread::get_id());
}

TEST(DispatchQueue, BatchesFromSeveralThreadsTakeTurns) {
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<Counts>> counts;
  for (int t = 0; t < kThreads; ++t) counts.push_back(std::make_unique<Counts>(500));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread reuses its own Counts for 20 rounds, so a lost or repeated iteration moves a
      // slot off 20.
      for (int round = 0; round < 20; ++round) smoke::dispatchApply(500, counts[t].get(), count);
    });
  for (auto& th : threads) th.join();
  for (const auto& c : counts)
    for (const auto& h : c->hits) ASSERT_EQ(h.load(), 20);
}

}  // namespace
