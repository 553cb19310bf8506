// Start-up, the device identifier, the opt-out switches, flush and shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "installer/analytics/device_id.h"
#include "installer/analytics/posthog.h"
#include "loopback_server.h"
#include "test_support.h"
#include "tests/support/output_capture.h"

using namespace std::chrono_literals;
using analytics_test::loopbackConfig;

namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Throws on malformed JSON, a missing member or a value that is not text, and the test then fails
// with that exception.
std::string distinctIdOf(const std::string& body) { return nlohmann::json::parse(body).at("distinct_id"); }

class Lifecycle : public testing::Test {
 protected:
  // This style runs the death test's child by starting the test binary again instead of only
  // forking. A plain fork would copy just the calling thread and keep whatever the process had
  // already printed or set.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  analytics_test::AnalyticsEnvironment env;
};

TEST(DistinctId, AdapterAddressGivesTheHashOfItsTwoBitShiftedParts) {
  // Worked out here from the steps: part k is (value >> 2k) & 0xFF, parts 5..0 joined by ':'.
  const std::uint64_t value = 0x001122334455ull;
  std::string text;
  // The shift grows by 2 bits per part, not 8, so the parts overlap and only the low 18 bits
  // count. For k = 5, 0x1122334455 >> 10 ends in d1; for k = 1, a shift by 2 ends in 15; k = 0
  // gives the last byte, 55.
  for (int k = 5; k >= 0; --k) {
    // Two hex digits and the terminator; the 0xFF mask keeps the number within two digits.
    char part[3];
    std::snprintf(part, sizeof(part), "%02x", unsigned((value >> (2 * k)) & 0xFF));
    text += (text.empty() ? "" : ":") + std::string(part);
  }
  // Pins the text before it is hashed, so a slip in the loop shows up here and not as an
  // unexplained hash mismatch.
  EXPECT_EQ(text, "d1:44:11:45:15:55");
  const std::string hex = analytics_test::systemSha256(text);
  ASSERT_EQ(hex.size(), 64u);
  // Groups of 8, 4, 4, 4 and 12 digits use the first 32 of the 64; the rest of the hash is
  // dropped.
  const std::string expected = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                               hex.substr(16, 4) + "-" + hex.substr(20, 12);

  // The first byte of the address is the most significant one, which gives the same number as the
  // value above.
  const std::vector<win::NetworkAdapter> adapters = {{"eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}};
  EXPECT_EQ(PostHog::detail::distinctIdFromAddressValue(PostHog::detail::adapterAddressValue(adapters)), expected);
}

TEST(DistinctId, FirstUsableAdapterWinsAndNoneFallsBackToUnknown) {
  // This adapter and the next two are unusable for different reasons: an all-zero address, no
  // address, and eight bytes instead of six.
  const win::NetworkAdapter loopback{"lo", {0, 0, 0, 0, 0, 0}};
  const win::NetworkAdapter tunnel{"tun0", {}};
  const win::NetworkAdapter longAddress{"ib0", {1, 2, 3, 4, 5, 6, 7, 8}};
  const win::NetworkAdapter first{"eth0", {0x02, 0xfc, 0, 0, 0, 0x01}};
  const win::NetworkAdapter second{"eth1", {0x12, 0x7e, 0x4f, 0x63, 0xbf, 0x92}};
  using PostHog::detail::adapterAddressValue;
  EXPECT_EQ(adapterAddressValue({loopback, tunnel, longAddress, first, second}), 0x02fc00000001ull);
  // List order decides, not size: the smaller address won above, and here the larger one does.
  EXPECT_EQ(adapterAddressValue({second, first}), 0x127e4f63bf92ull);
  // Zero stands for "no usable adapter", and the next check shows that it maps to an empty
  // identifier.
  EXPECT_EQ(adapterAddressValue({loopback, tunnel, longAddress}), 0u);
  EXPECT_EQ(PostHog::detail::distinctIdFromAddressValue(0), "");

  using PostHog::detail::resolveDistinctId;
  // The last argument is the number that ends the fallback. A list with no usable adapter and a
  // missing list lead to the same form.
  EXPECT_EQ(resolveDistinctId("", std::vector<win::NetworkAdapter>{loopback}, 1700000000), "unknown-1700000000");
  EXPECT_EQ(resolveDistinctId("", std::nullopt, 42), "unknown-42");
  // A configured identifier wins even though a usable adapter is present.
  EXPECT_EQ(resolveDistinctId("chosen", std::vector<win::NetworkAdapter>{first}, 42), "chosen");
}

TEST_F(Lifecycle, DerivedIdentifierIsAStableUuidShape) {
  const auto adapters = win::networkAdapters();
  // Stops here when there is no list, as the next line dereferences it.
  ASSERT_TRUE(adapters.has_value());
  // Without such an address the identifier would take the "unknown-" form, which the pattern below
  // does not accept.
  if (PostHog::detail::adapterAddressValue(*adapters) == 0) GTEST_SKIP() << "no adapter with a hardware address";
  LoopbackServer server;
  for (int run = 0; run < 2; ++run) {
    auto config = loopbackConfig(server.url());
    // An empty identifier in the configuration makes the client derive one. Each run builds a new
    // client, so equal results mean the value does not depend on the client object.
    config.distinctId.clear();
    PostHog::Client client(config);
    client.capture("started");
    client.shutdown();
  }
  const auto bodies = server.eventBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(std::regex_match(distinctIdOf(bodies[0]),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << distinctIdOf(bodies[0]);
  EXPECT_EQ(distinctIdOf(bodies[0]), distinctIdOf(bodies[1]));
}

TEST_F(Lifecycle, OptOutMarkerAndDisabledConfigSendNothing) {
  // USERPROFILE has to be set by now, because a path cannot be built from a null pointer.
  const std::filesystem::path marker = std::filesystem::path(std::getenv("USERPROFILE")) / ".posthog_optout";
  LoopbackServer server;
  // The first pass has the marker with analytics enabled, the second has no marker with analytics
  // disabled, so each switch is tested without help from the other.
  for (bool viaMarker : {true, false}) {
    if (viaMarker) analytics_test::writeFile(marker, "");
    auto config = loopbackConfig(server.url());
    config.enabled = viaMarker;  // the marker alone, then the setting alone
    testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
    {
      PostHog::Client client(config);
      // Being switched off is not a start-up failure: init() still reports success, and the later
      // calls have to be harmless.
      EXPECT_TRUE(client.init());
      client.capture("installer_opened");
      client.flush(1000);
      client.shutdown();
    }
    const std::string out = stdoutCapture.take();
    // Has to go before the second pass, or the marker would switch that one off as well.
    std::filesystem::remove(marker);
    EXPECT_EQ(occurrences(out, "[PostHog] Analytics disabled via ~/.posthog_optout"), viaMarker ? 1u : 0u) << out;
    EXPECT_EQ(out.find("Queued event"), std::string::npos) << out;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The block runs in the child process, so its server and captured output exist only there, and the
// verdict comes back as the exit status. _exit() leaves at once, without running destructors or
// exit handlers.
TEST_F(Lifecycle, BuildWithoutProjectKeySendsNothingAndSaysSoOnce) {
  // A fresh process, so the once-only line has not been printed yet.
  EXPECT_EXIT(
      {
        LoopbackServer server;
        testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
        for (int run = 0; run < 2; ++run) {
          // Two clients in one process: a line printed per client would be counted twice.
          auto config = loopbackConfig(server.url());
          config.apiKey.clear();
          PostHog::Client client(config);
          client.capture("installer_opened");
          client.shutdown();
        }
        const std::string out = stdoutCapture.take();
        const bool ok = occurrences(out, "[PostHog] Analytics off: this build has no analytics project key") == 1 &&
                        server.requests().empty();
        std::fprintf(stderr, "%s", out.c_str());
        ::_exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, FlushWaitsForTheQueueAndShutdownDrainsIt) {
  LoopbackServer server;
  PostHog::Client client(loopbackConfig(server.url()));
  ASSERT_TRUE(client.init());

  testsupport::OutputCapture stderrCapture;
  client.flush(60000);  // nothing queued: returns without waiting for the limit
  EXPECT_EQ(stderrCapture.take().find("Flush timeout"), std::string::npos);

  // The first transfer hangs at the endpoint, so the other two stay queued.
  server.holdReplies();
  client.capture("one");
  client.capture("two");
  client.capture("three");
  // Makes sure the first event is in flight before the short flush starts; its reply cannot come
  // within the 200 ms.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  testsupport::OutputCapture stderrCapture2;
  client.flush(200);
  EXPECT_NE(stderrCapture2.take().find("[PostHog] Flush timeout"), std::string::npos);

  // Needed before shutdown: with the endpoint still hanging, shutdown would reach its deadline and
  // drop queued events.
  server.releaseReplies();
  client.shutdown();
  const auto bodies = server.eventBodies();
  ASSERT_EQ(bodies.size(), 3u) << "shutdown sends everything still queued";
  EXPECT_EQ(nlohmann::json::parse(bodies[0]).at("event"), "one");
  EXPECT_EQ(nlohmann::json::parse(bodies[1]).at("event"), "two");
  EXPECT_EQ(nlohmann::json::parse(bodies[2]).at("event"), "three");
}

TEST_F(Lifecycle, CaptureBeforeInitStartsTheClientAndAfterShutdownIsDropped) {
  LoopbackServer server;
  testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
  {
    PostHog::Client client(loopbackConfig(server.url()));
    // There was no init() call, yet exactly one "Initialized" line is expected below.
    client.capture("early");  // initialises first
    client.shutdown();
    client.capture("late");  // never restarts a shut-down client
    EXPECT_FALSE(client.init());
  }
  // Taken after the client's destructor has run, so a second "Shutdown complete" from there would
  // be counted too.
  const std::string out = stdoutCapture.take();
  EXPECT_EQ(occurrences(out, "[PostHog] Initialized, distinct_id: device-1..."), 1u) << out;
  EXPECT_EQ(occurrences(out, "[PostHog] Shutdown complete"), 1u) << out;
  const auto bodies = server.eventBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(bodies[0]).at("event"), "early");
}

TEST_F(Lifecycle, ShutdownAgainstAHangingEndpointDropsTheRestAtItsDeadline) {
  LoopbackServer server;
  PostHog::Client client(loopbackConfig(server.url()));
  ASSERT_TRUE(client.init());
  server.holdReplies();  // the endpoint takes every request and never answers
  for (const char* event : {"one", "two", "three", "four"}) client.capture(event);
  // Fixes the split the message below relies on: one event in flight and three queued.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  testsupport::OutputCapture stderrCapture;
  const auto start = std::chrono::steady_clock::now();
  client.shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = stderrCapture.take();
  // Comes after the time has been taken, so letting the held handler go does not count towards it.
  server.releaseReplies();
  // One overall deadline, not a time-out per event (10 s each: the held event's alone would end
  // past this bound). The bound leaves a loaded machine seconds beyond the deadline.
  EXPECT_LT(took, std::chrono::seconds(10));
  // Four events were captured, but the one already in flight is not counted as dropped, which
  // leaves 3.
  EXPECT_NE(err.find("[PostHog] Shutdown deadline passed; dropped 3 queued events"), std::string::npos) << err;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
