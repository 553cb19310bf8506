// The handle table behind both handle routes, the basic suite and the suite handler.
#include <gtest/gtest.h>

#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/host.h"

namespace {

// Uses EXPECT, as ASSERT cannot be used in a function that returns a value. If the suite is not
// acquired the result is null and the calling test fails at its first use.
const PF_HandleSuite2* handleSuite(aehost::Host& host) {
  const void* s = nullptr;
  EXPECT_EQ(host.basicSuite()->AcquireSuite("PF Handle Suite", 2, &s), kSPNoError);
  return static_cast<const PF_HandleSuite2*>(s);
}

TEST(HandleTable, BothRoutesShareOneTable) {
  aehost::Host host;
  const PF_HandleSuite2* suite = handleSuite(host);
  PF_UtilCallbacks* utils = host.utils();

  PF_Handle h = suite->host_new_handle(16);
  ASSERT_NE(h, nullptr);
  // The handle came from the suite and is measured through the callbacks, which works only if both
  // look in the same table.
  EXPECT_EQ(utils->host_get_handle_size(h), 16u);
  auto* p = static_cast<uint8_t*>(utils->host_lock_handle(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0) << "new handles are zero-filled";
  p[3] = 42;
  utils->host_unlock_handle(h);
  EXPECT_EQ(host.handles().bytes(h)[3], 42);
  utils->host_dispose_handle(h);
  EXPECT_FALSE(host.handles().alive(h));
  EXPECT_EQ(suite->host_lock_handle(h), nullptr) << "a disposed handle cannot be locked";
  // The one misuse is the lock after disposal; asking alive() about a dead handle does not count.
  EXPECT_EQ(host.handles().stats().misuse, 1);
}

// Growing from 3 to 5 bytes keeps 1, 2, 3 and fills the rest with zeros.
TEST(HandleTable, ResizeKeepsBytesAndRefusesLockedHandles) {
  aehost::Host host;
  aehost::HandleTable& t = host.handles();
  PF_Handle h = t.createWith({1, 2, 3});
  ASSERT_EQ(t.resize(5, &h), PF_Err_NONE);
  EXPECT_EQ(t.bytes(h), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
  ASSERT_NE(t.lock(h), nullptr);
  EXPECT_NE(t.resize(8, &h), PF_Err_NONE);
  t.unlock(h);
  t.unlock(h);  // one unlock too many
  // One misuse is the resize while locked, the other the second unlock.
  EXPECT_EQ(t.stats().misuse, 2);
  EXPECT_EQ(t.create(0), nullptr);
}

TEST(HandleTable, InjectedFailures) {
  aehost::Host host;
  aehost::HandleTable& t = host.handles();
  // Counts creations from this call on and fails just the second: `b` is null while `c`, the
  // third, succeeds.
  t.createFaults().failAt(2);
  PF_Handle a = t.create(4);
  PF_Handle b = t.create(4);
  PF_Handle c = t.create(4);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  t.failLocksOf(a);
  EXPECT_EQ(t.lock(a), nullptr);
  EXPECT_NE(t.lock(c), nullptr);
  EXPECT_EQ(t.lockCount(c), 1);
  // `a` and `c` are alive. The failed creation added nothing, and refusing to lock `a` did not
  // dispose it.
  EXPECT_EQ(t.liveCount(), 2u);
}

TEST(SuiteHandler, AcquiresOnceAndReleasesOnScopeExit) {
  aehost::Host host;
  {
    AEGP_SuiteHandler suites(host.basicSuite());
    const PF_HandleSuite2* first = suites.HandleSuite2();
    EXPECT_EQ(first, suites.HandleSuite2());
    EXPECT_NE(suites.ColorParamSuite1(), nullptr);
    // Three calls but two acquisitions: the second HandleSuite2() is answered from what the
    // handler already holds. The inner scope ends the handler's life while the host is still there
    // to count the releases.
    EXPECT_EQ(host.suites().acquires(), 2);
    EXPECT_EQ(host.suites().releases(), 0);
  }
  EXPECT_EQ(host.suites().releases(), 2);
}

TEST(SuiteHandler, MissingSuiteThrowsHostError516) {
  aehost::Host host;
  host.suites().remove("PF ColorParamSuite", 1);
  AEGP_SuiteHandler suites(host.basicSuite());
  try {
    suites.ColorParamSuite1();
    FAIL() << "no exception";
  } catch (const AEGP_MissingSuiteError& e) {
    EXPECT_EQ(e.err(), 516);
    EXPECT_NE(std::string(e.what()).find("PF ColorParamSuite"), std::string::npos);
  }
  // This suite was not removed, so the failure here comes from the injected fault alone. A fresh
  // handler is used, so the suite has to be acquired.
  host.suites().acquireFaults().failAt(1);
  AEGP_SuiteHandler other(host.basicSuite());
  EXPECT_THROW(other.HandleSuite2(), AEGP_MissingSuiteError);
}

TEST(HostLifetime, OneHostAtATime) {
  aehost::Host host;
  EXPECT_EQ(aehost::Host::current(), &host);
  // `host` is still alive on this line, which is what makes the second constructor throw.
  EXPECT_THROW(aehost::Host second, std::logic_error);
}

TEST(TimeBase, FrameRates) {
  // The pair is time scale and frame step, and their quotient is the rate: 2400 / 100 = 24, and
  // 29970 / 1000 = 29.97.
  EXPECT_EQ(aehost::timeBaseForFrameRate(24), (std::pair<uint32_t, int32_t>{2400, 100}));
  EXPECT_EQ(aehost::timeBaseForFrameRate(29.97), (std::pair<uint32_t, int32_t>{29970, 1000}));
  EXPECT_THROW(aehost::timeBaseForFrameRate(0), std::invalid_argument);
}

}  // namespace
