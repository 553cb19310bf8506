// The snapshot cache: its budget, replacement, eviction of the densest stretch, the gap rule of
// wouldRetain, lookups by hash and the shared ownership of restored snapshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "solver/grid/GridSnapshot.h"
#include "solver/runtime/ByteUnits.h"
#include "src/backend/cache/sim_state_cache.h"

namespace {

using velmoran::kMiB;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// A CPU snapshot of a given byte size with real memory behind it, freed only by the grid's call.
FlowSimSnapshotCPU* fakeSnapshot(uint64_t bytes) {
  auto* snap = new FlowSimSnapshotCPU{};
  snap->pools[0].data = std::malloc(16);
  snap->byteSize = bytes;
  return snap;
}

// A cache over a fixed budget with anchors of 1 MiB each at the given frames.
struct Filled {
  explicit Filled(uint64_t budget, std::initializer_list<int32_t> frames, uint64_t hash = 7) : cache(budget) {
    for (int32_t f : frames) cache.store(nullptr, f, hash, fakeSnapshot(kMiB));
  }
  kq::SimStateCache cache;
};

TEST(SimStateCacheBudget, EnvironmentValueElseAFifthOfMemoryClamped) {
  struct Case {
    const char* env;
    uint64_t ram, budget;
  };
  const Case cases[] = {
      {"512", 64 * kGiB, 512 * kMiB},          // the value wins over the memory rule
      {"12MB", 0, 12 * kMiB},                  // leading digits only
      {"abc", 64 * kGiB, 0},                   // no digits: nothing survives past two anchors
      {"0", 64 * kGiB, 0},
      {"99999999999999999999999", 0, UINT64_MAX},  // saturates instead of wrapping
      {nullptr, 0, 1610612736},                // unknown memory
      {"", 0, 1610612736},                     // an empty value counts as unset
      {nullptr, 4 * kGiB, 1610612736},         // a fifth is raised to 1.5 GiB
      {nullptr, 20 * kGiB, 4 * kGiB},
      {nullptr, 1024 * kGiB, 64 * kGiB},       // and cut to 64 GiB
  };
  for (const Case& c : cases)
    EXPECT_EQ(kq::snapBudgetFrom(c.env, c.ram), c.budget) << (c.env ? c.env : "(unset)") << " ram=" << c.ram;

  EXPECT_GT(kq::sysPhysicalRamBytes(), 0u);
  EXPECT_EQ(kq::SimStateCache::snapBudgetBytes(),
            kq::snapBudgetFrom(std::getenv("VELMORAN_SNAP_BUDGET_MB"), kq::sysPhysicalRamBytes()));
}

TEST(SimStateCache, SameHashKeepsTheFirstNewHashReplaces) {
  kq::SimStateCache cache(64 * kMiB);
  const uint64_t live0 = kq::SimStateCache::liveBytes(), count0 = kq::SimStateCache::liveCount();
  FlowSimSnapshotCPU* first = fakeSnapshot(kMiB);
  cache.store(nullptr, 10, 1, first);
  cache.store(nullptr, 10, 1, fakeSnapshot(2 * kMiB));  // freed at once
  EXPECT_EQ(kq::SimStateCache::liveBytes() - live0, kMiB + 8);
  EXPECT_EQ(kq::SimStateCache::liveCount() - count0, 1u);
  auto held = cache.lookup(nullptr, 10, 1);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->snap, first);
  EXPECT_FALSE(cache.lookup(nullptr, 10, 2)) << "another hash is another parameter chain";
  EXPECT_FALSE(cache.lookup(nullptr, 11, 1));

  // A new hash replaces the anchor; the render that restored the old one keeps it alive.
  cache.store(nullptr, 10, 2, fakeSnapshot(3 * kMiB));
  EXPECT_EQ(cache.totalBytes(), 3 * kMiB + 8);
  EXPECT_EQ(kq::SimStateCache::liveCount() - count0, 2u);
  EXPECT_EQ(held->snap, first);
  held.reset();
  EXPECT_EQ(kq::SimStateCache::liveCount() - count0, 1u);
  EXPECT_EQ(kq::SimStateCache::liveBytes() - live0, 3 * kMiB + 8);
  EXPECT_TRUE(cache.lookup(nullptr, 10, 2));
  EXPECT_FALSE(cache.lookup(nullptr, 10, 1));
}

TEST(SimStateCache, NullSnapshotIsRefused) {
  kq::SimStateCache cache(64 * kMiB);
  cache.store(nullptr, 3, 1, nullptr);
  EXPECT_TRUE(cache.frames().empty());
  EXPECT_EQ(cache.totalBytes(), 0u);
}

TEST(SimStateCache, EvictionThinsTheDensestStretchAndKeepsTheEnds) {
  struct Case {
    uint64_t budget;
    std::initializer_list<int32_t> stored;
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {2 * kMiB, {0, 5, 10}, {0, 10}},
      {0, {0, 10}, {0, 10}},                          // two anchors stay whatever the total
      {3 * kMiB + 24, {0, 5, 10, 40}, {0, 10, 40}},   // 0..10 is narrower than 5..40
      {3 * kMiB + 24, {0, 4, 8, 12}, {0, 8, 12}},     // a tie drops the lowest frame
      {0, {0, 3, 4, 20, 21, 50}, {0, 50}},
      {3 * kMiB + 24, {40, 0, 10, 5}, {0, 10, 40}},   // store order does not matter
  };
  for (const Case& c : cases) {
    Filled f(c.budget, c.stored);
    EXPECT_EQ(f.cache.frames(), c.kept) << "budget " << c.budget;
    EXPECT_EQ(f.cache.totalBytes(), c.kept.size() * (kMiB + 8));
  }
}

TEST(SimStateCache, WouldRetainFollowsTheGapRule) {
  constexpr uint64_t kFull = 3 * (kMiB + 8);  // exactly three anchors fit
  struct Case {
    uint64_t budget;
    std::initializer_list<int32_t> stored;
    int32_t frame;
    uint64_t hash;
    bool retain;
  };
  const Case cases[] = {
      {64 * kMiB, {0, 5, 10}, 5, 7, false},  // already cached
      {64 * kMiB, {0, 5, 10}, 5, 8, true},   // another chain, within budget
      {64 * kMiB, {0, 5, 10}, 7, 7, true},   // within budget
      {kMiB, {0}, 3, 7, true},               // fewer than two anchors
      {kFull, {0, 5, 10}, 7, 7, false},   // gap 5..10 is not wider than the smallest, 5
      {kFull, {0, 5, 10}, 20, 7, true},   // beyond the range
      {kFull, {10, 15, 20}, 2, 7, true},  // before the range
      {kFull, {0, 5, 10}, 10, 9, false},  // another chain at the last frame: 5..10 is not wider
      {kFull, {0, 5, 40}, 20, 7, true},   // falls into the wide gap 5..40
      {kFull, {0, 5, 40}, 3, 7, false},
  };
  for (const Case& c : cases) {
    Filled f(c.budget, c.stored);
    EXPECT_EQ(f.cache.wouldRetain(c.frame, c.hash, kMiB), c.retain) << "frame " << c.frame << " hash " << c.hash;
  }
}

TEST(SimStateCache, ReleasingAnchorsFreesTheirSnapshots) {
  const uint64_t count0 = kq::SimStateCache::liveCount(), live0 = kq::SimStateCache::liveBytes();
  Filled f(64 * kMiB, {0, 5, 10});
  auto held = f.cache.lookup(nullptr, 5, 7);
  EXPECT_EQ(kq::SimStateCache::liveCount() - count0, 3u);
  f.cache.releaseAnchors();
  EXPECT_TRUE(f.cache.frames().empty());
  EXPECT_EQ(f.cache.totalBytes(), 0u);
  EXPECT_EQ(kq::SimStateCache::liveCount() - count0, 1u) << "a restoring render still holds frame 5";
  held.reset();
  EXPECT_EQ(kq::SimStateCache::liveCount(), count0);
  EXPECT_EQ(kq::SimStateCache::liveBytes(), live0);
  f.cache.releaseAnchors();  // empty: nothing to do
}

}  // namespace
