// The process-wide store of CPU snapshots of the simulation state: at most one per frame, each
// tagged with the simulation hash of the parameter chain that produced it, under a memory budget.
// Eviction keeps the snapshots spread over the timeline so any frame stays close to a cached one.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct FlowSimSnapshotCPU;
struct PF_InData;

namespace kq {

// Physical memory in bytes; 0 when the query fails.
uint64_t sysPhysicalRamBytes();

// The budget rule: a set, non-empty budget value in MiB (its leading digits, 0 without any) wins;
// else a fifth of the physical memory within 1.5..64 GiB; 1.5 GiB when the memory is unknown.
uint64_t snapBudgetFrom(const char* budgetMiB, uint64_t physicalRamBytes);

// One snapshot under shared ownership: the cache holds a reference per anchor, a render that
// restores it holds another; the last reference frees it through the grid.
struct CachedSimStateSnapshot {
  explicit CachedSimStateSnapshot(FlowSimSnapshotCPU* owned);
  ~CachedSimStateSnapshot();
  CachedSimStateSnapshot(const CachedSimStateSnapshot&) = delete;
  CachedSimStateSnapshot& operator=(const CachedSimStateSnapshot&) = delete;

  void freeSnap();

  FlowSimSnapshotCPU* snap = nullptr;
};

class SimStateCache {
 public:
  struct Anchor {
    uint64_t simHash = 0;
    std::shared_ptr<CachedSimStateSnapshot> snap;
  };

  static SimStateCache& GetInstance();
  // From the environment and the machine, computed once per process.
  static uint64_t snapBudgetBytes();
  // Every snapshot wrapped and not yet freed, evicted ones a render still holds included.
  static uint64_t liveBytes();
  static uint64_t liveCount();

  // The process budget.
  SimStateCache() = default;
  // A fixed budget, for a cache that must not depend on the machine.
  explicit SimStateCache(uint64_t budgetBytes) : budget_(budgetBytes) {}
  SimStateCache(const SimStateCache&) = delete;
  SimStateCache& operator=(const SimStateCache&) = delete;

  std::shared_ptr<CachedSimStateSnapshot> lookup(const PF_InData* in_data, int32_t frame, uint64_t simHash);
  bool wouldRetain(int32_t frame, uint64_t simHash, uint64_t expectedBytes);
  // Takes ownership of the snapshot; a null one is refused.
  void store(const PF_InData* in_data, int32_t frame, uint64_t simHash, FlowSimSnapshotCPU* snapshot);
  // Caller holds the lock. Returns how many anchors were dropped.
  std::size_t evictToBudgetLocked();
  void releaseAnchors();

  uint64_t budgetBytes() const { return budget_ ? *budget_ : snapBudgetBytes(); }
  uint64_t totalBytes();
  std::vector<int32_t> frames();

 private:
  std::mutex mutex_;
  std::map<int32_t, Anchor> anchors_;
  uint64_t totalBytes_ = 0;
  std::optional<uint64_t> budget_;
};

}  // namespace kq
