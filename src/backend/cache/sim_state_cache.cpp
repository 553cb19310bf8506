// The snapshot store: its budget from the environment or the machine's memory, lookups by
// frame and hash, stores thinned to the budget where snapshots lie closest, and byte counts.
#include "src/backend/cache/sim_state_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/diagnostics/logger.h"

namespace kq {

namespace {

using velmoran::kMiB;
constexpr uint64_t kMinBudget = 1610612736;   // 1.5 GiB
constexpr uint64_t kMaxBudget = 68719476736;  // 64 GiB
// Every anchor costs its bookkeeping on top of the snapshot's bytes.
constexpr uint64_t kAnchorOverhead = 8;

// Shared by all cache instances and atomic, because the last reference to a snapshot may be
// dropped outside any cache's lock.
std::atomic<uint64_t> g_liveBytes{0};
std::atomic<uint64_t> g_liveCount{0};

// The live total is raised and lowered by this measure at different times, so a snapshot's
// reported size must stay the same while it is held.
uint64_t snapshotBytes(const FlowSimSnapshotCPU* snap) {
  return FlowGrid_simSnapshotCPUByteSize(snap) + kAnchorOverhead;
}

uint64_t anchorBytes(const SimStateCache::Anchor& a) {
  return a.snap && a.snap->snap ? snapshotBytes(a.snap->snap) : kAnchorOverhead;
}

// Leading decimal digits, saturating instead of wrapping.
uint64_t leadingNumber(const char* text) {
  // Text that does not start with a digit gives 0, and "12abc" gives 12.
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<uint64_t>(*p - '0');
    // The limit is rearranged so that the test itself cannot overflow. After 1844674407370955161 a
    // digit 5 still fits exactly, while a 6 saturates.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

uint64_t sysPhysicalRamBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // Tested while still signed: sysconf reports failure as -1, which the cast would turn into a
  // huge size.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t snapBudgetFrom(const char* budgetMiB, uint64_t physicalRamBytes) {
  if (budgetMiB && *budgetMiB) {
    const uint64_t mib = leadingNumber(budgetMiB);
    // An explicit budget is not clamped to the bounds below, so "0" really means zero bytes; only
    // the conversion to bytes saturates.
    return mib > std::numeric_limits<uint64_t>::max() / kMiB ? std::numeric_limits<uint64_t>::max() : mib * kMiB;
  }
  if (physicalRamBytes == 0) return kMinBudget;
  // 16 GiB of memory gives 3.2 GiB; 4 GiB would give 0.8 and is raised to 1.5.
  return std::clamp(physicalRamBytes / 5, kMinBudget, kMaxBudget);
}

CachedSimStateSnapshot::CachedSimStateSnapshot(FlowSimSnapshotCPU* owned) : snap(owned) {
  // A null snapshot is not counted, matching the early return in freeSnap.
  if (!snap) return;
  g_liveBytes.fetch_add(snapshotBytes(snap));
  g_liveCount.fetch_add(1);
}

CachedSimStateSnapshot::~CachedSimStateSnapshot() { freeSnap(); }

void CachedSimStateSnapshot::freeSnap() {
  if (!snap) return;
  VELMORAN_LOG(trace) << "~CachedSimStateSnapshot freeSnap snap=" << static_cast<const void*>(snap);
  // The size has to be read before the snapshot is destroyed.
  g_liveBytes.fetch_sub(snapshotBytes(snap));
  g_liveCount.fetch_sub(1);
  FlowGrid_destroySimSnapshotCPU(snap);
  // Clearing the pointer makes a second call, including the destructor's, do nothing.
  snap = nullptr;
}

SimStateCache& SimStateCache::GetInstance() {
  static SimStateCache instance;
  return instance;
}

uint64_t SimStateCache::snapBudgetBytes() {
  // Evaluated on first use; changing the environment variable later has no effect.
  static const uint64_t budget = snapBudgetFrom(std::getenv("VELMORAN_SNAP_BUDGET_MB"), sysPhysicalRamBytes());
  return budget;
}

uint64_t SimStateCache::liveBytes() { return g_liveBytes.load(); }
uint64_t SimStateCache::liveCount() { return g_liveCount.load(); }

std::shared_ptr<CachedSimStateSnapshot> SimStateCache::lookup(const PF_InData*, int32_t frame, uint64_t simHash) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = anchors_.find(frame);
  // A snapshot of the frame under another hash is a miss, but it stays until store replaces it.
  if (it == anchors_.end() || it->second.simHash != simHash) return {};
  // The returned reference keeps the snapshot alive after the lock is released, even if the anchor
  // is evicted meanwhile.
  return it->second.snap;
}

// Predicts whether a snapshot is worth making, without changing the cache.
bool SimStateCache::wouldRetain(int32_t frame, uint64_t simHash, uint64_t expectedBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto same = anchors_.find(frame);
  if (same != anchors_.end() && same->second.simHash == simHash) return false;  // already cached
  if (budgetBytes() >= expectedBytes + totalBytes_ || anchors_.size() < 2) return true;
  // Over budget, the new frame must fall in a gap wider than the tightest one. With anchors 0, 10
  // and 40, frame 25 lies in a gap of 30 against 10 and is kept; frame 5 lies in a gap of 10 and
  // is not.
  int64_t smallestGap = std::numeric_limits<int64_t>::max();
  for (auto it = std::next(anchors_.begin()); it != anchors_.end(); ++it)
    smallestGap = std::min(smallestGap, int64_t{it->first} - std::prev(it)->first);
  const auto above = anchors_.lower_bound(frame);
  // Outside the cached range the new frame extends it.
  if (above == anchors_.end() || above == anchors_.begin()) return true;
  return smallestGap < int64_t{above->first} - std::prev(above)->first;
}

void SimStateCache::store(const PF_InData*, int32_t frame, uint64_t simHash, FlowSimSnapshotCPU* snapshot) {
  if (!snapshot) {
    VELMORAN_LOG(warn) << "[SS-CACHE] store f=" << frame << " skip (snap=NULL)";
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto old = anchors_.find(frame); old != anchors_.end()) {
    if (old->second.simHash == simHash) {
      // Ownership has already passed to the cache, so the duplicate is freed here.
      FlowGrid_destroySimSnapshotCPU(snapshot);  // the same state is already held
      return;
    }
    // Subtracted before the erase, which destroys the anchor being measured.
    totalBytes_ -= anchorBytes(old->second);
    anchors_.erase(old);
  }
  auto wrapped = std::make_shared<CachedSimStateSnapshot>(snapshot);
  // Measured before thinning, which may drop this very anchor and free the snapshot. For the same
  // reason a caller must not use its pointer after store.
  const uint64_t bytes = snapshotBytes(snapshot);
  anchors_.emplace(frame, Anchor{simHash, std::move(wrapped)});
  totalBytes_ += bytes;
  const uint64_t before = totalBytes_;
  const std::size_t thinned = evictToBudgetLocked();
  VELMORAN_LOG(info) << "[SS-CACHE] anchor f=" << frame << " simH=" << std::hex << simHash << std::dec
                     << " size=" << bytes / kMiB << "MB set=" << anchors_.size() << " anchors/" << totalBytes_ / kMiB
                     << "MB (was " << before / kMiB << "MB, thinned " << thinned << ")";
}

std::size_t SimStateCache::evictToBudgetLocked() {
  const uint64_t budget = budgetBytes();
  std::size_t removed = 0;
  // The first and last anchors are never removed, so two large snapshots can stay above the
  // budget.
  while (totalBytes_ > budget && anchors_.size() > 2) {
    // The interior anchor whose neighbours are closest: the densest stretch loses one.
    auto victim = anchors_.end();
    int64_t victimSpan = std::numeric_limits<int64_t>::max();
    // Spans are recomputed after each removal, as dropping an anchor widens those of its
    // neighbours. For frames 0, 10, 12 and 40 the spans are 12 for frame 10 and 30 for frame 12,
    // so 10 goes. More than two anchors guarantee a victim.
    for (auto it = std::next(anchors_.begin()); std::next(it) != anchors_.end(); ++it) {
      const int64_t span = int64_t{std::next(it)->first} - std::prev(it)->first;
      // The strict comparison settles ties in favour of removing the earliest frame.
      if (span < victimSpan) {
        victimSpan = span;
        victim = it;
      }
    }
    totalBytes_ -= anchorBytes(victim->second);
    anchors_.erase(victim);
    ++removed;
  }
  return removed;
}

void SimStateCache::releaseAnchors() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t count = anchors_.size();
  // Drops only the cache's references: a snapshot a render still holds lives on and remains in
  // liveBytes, though totalBytes falls to zero.
  anchors_.clear();
  totalBytes_ = 0;
  if (count != 0) VELMORAN_LOG(info) << "[SS-CACHE] released " << count << " anchors (purge)";
}

uint64_t SimStateCache::totalBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalBytes_;
}

std::vector<int32_t> SimStateCache::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> out;
  // Map order makes the list ascending.
  for (const auto& [frame, anchor] : anchors_) out.push_back(frame);
  return out;
}

}  // namespace kq
