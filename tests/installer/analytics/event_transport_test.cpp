// Events as they arrive at a loopback endpoint: exact bodies, order, headers and send failures.
#include <gtest/gtest.h>

#include "installer/analytics/posthog.h"
#include "loopback_server.h"
#include "test_support.h"
#include "tests/support/output_capture.h"

using namespace std::chrono_literals;
using analytics_test::expectedOsText;
using analytics_test::loopbackConfig;

namespace {

// Expected bodies are put together as text, not compared as parsed JSON, so member order and
// escaping count byte for byte.
class EventTransport : public testing::Test {
 protected:
  // Built before the test body's own servers and clients and destroyed after them, so it is in
  // force for their whole lifetime.
  analytics_test::AnalyticsEnvironment env;

  // The properties every event of loopbackConfig() carries, without the closing members.
  static std::string baseProperties() {
    // Starts and ends without a comma, so callers add one before whatever follows. The members
    // come in sorted key order, and '$' sorts before letters, which is why these three lead every
    // expected list.
    return R"("$lib":"velmoran-installer","$lib_version":"0.5.1","$os":")" + expectedOsText() + R"(")";
  }
  // Both arguments go in as they are, with no escaping, so an event name must already be in the
  // form it has inside JSON quotes.
  static std::string envelope(const std::string& event, const std::string& properties) {
    return R"({"api_key":"test-key","distinct_id":"device-1","event":")" + event + R"(","properties":{)" +
           properties + "}}";
  }
};

TEST_F(EventTransport, StartThreeEventsAndFlushPostExactBodiesInOrder) {
  LoopbackServer server;
  PostHog::Client client(loopbackConfig(server.url()));
  ASSERT_TRUE(client.init());
  client.capture("installer_opened");
  client.capture("installation_started", {{"component_count", "1"}});
  client.capture("installation_completed");
  // The client stays alive after this call, so the test shows that a flush is enough to get the
  // events out, without a shutdown.
  client.flush(5000);
  ASSERT_TRUE(server.waitForRequests(3, 10s));

  // Sorted order puts this key after "component_count" and, in the next test, before "zeta".
  const std::string version = R"("posthog_cpp_version":"1.7.1")";
  const std::vector<std::string> expected = {
      envelope("installer_opened", baseProperties() + "," + version),
      envelope("installation_started", baseProperties() + R"(,"component_count":"1",)" + version),
      envelope("installation_completed", baseProperties() + "," + version)};
  EXPECT_EQ(server.eventBodies(), expected);
  // This is the unfiltered list, unlike eventBodies(), which keeps only posts to the event path. A
  // stray request of another kind would raise the count here.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u) << "nothing but event posts reaches the endpoint";
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/i/v0/e/");
    // The server stores header names in lower case. at() throws when a header is absent, which
    // also fails the test.
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("content-length"), std::to_string(request.body.size()));
  }
}

// One client sends all the cases, and the case name doubles as the event name, so body i belongs
// to case i.
TEST_F(EventTransport, CallerPropertiesAreLaidOverTheClientsOwn) {
  struct Case {
    const char* name;
    nlohmann::json properties;
    std::string expectedProperties;
  };
  const std::string os = expectedOsText();
  const std::string version = R"("posthog_cpp_version":"1.7.1")";
  // Expected lists follow sorted keys: "city" and "count" come before the version, "zeta" after
  // it, and nested "a" before "b" although given the other way round. A value that is not an
  // object adds nothing. Each of the stray bytes FF and FE becomes its own U+FFFD, written as EF
  // BF BD.
  const std::vector<Case> cases = {
      {"caller $os wins", {{"$os", "Plan 9"}},
       R"("$lib":"velmoran-installer","$lib_version":"0.5.1","$os":"Plan 9",)" + version},
      {"array ignored", nlohmann::json::array({1, 2}), baseProperties() + "," + version},
      {"text ignored", "loose text", baseProperties() + "," + version},
      {"nested values kept", {{"zeta", {{"b", 2}, {"a", true}}}, {"count", 3}},
       baseProperties() + R"(,"count":3,)" + version + R"(,"zeta":{"a":true,"b":2})"},
      {"non-ASCII unescaped", {{"city", "Z\xC3\xBCrich"}},
       baseProperties() + R"(,"city":"Z)" + "\xC3\xBC" + R"(rich",)" + version},
      {"invalid UTF-8 replaced", {{"path", "C:\\bad\xFF\xFEname"}},
       baseProperties() + R"(,"path":"C:\\bad)" + "\xEF\xBF\xBD\xEF\xBF\xBD" + R"(name",)" + version},
  };
  LoopbackServer server;
  {
    PostHog::Client client(loopbackConfig(server.url()));
    for (const auto& c : cases) client.capture(c.name, c.properties);
    // Drains the queue, so every body has been recorded before eventBodies() is read.
    client.shutdown();
  }
  const auto bodies = server.eventBodies();
  // Must stop the test on a mismatch, since the loop below indexes bodies by case number.
  ASSERT_EQ(bodies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bodies[i], envelope(cases[i].name, cases[i].expectedProperties)) << cases[i].name;
  }
}

// C3 opens a two-byte sequence, but 'n' cannot continue it, so C3 alone is replaced and "name"
// survives. The \x escape in the literal ends at 'n' because that is not a hex digit; a letter
// from a to f there would be swallowed.
TEST_F(EventTransport, InvalidUtf8InTheEventNameIsReplacedNotThrown) {
  LoopbackServer server;
  PostHog::Client client(loopbackConfig(server.url()));
  EXPECT_NO_THROW(client.capture("bad\xC3name"));
  client.shutdown();
  ASSERT_EQ(server.eventBodies().size(), 1u);
  EXPECT_EQ(server.eventBodies()[0], envelope("bad\xEF\xBF\xBDname", baseProperties() + R"(,"posthog_cpp_version":"1.7.1")"));
}

TEST_F(EventTransport, ErrorRepliesAreLoggedAndNeverRetried) {
  LoopbackServer server(500);
  // Both streams are captured before the client exists, so its start-up lines fall under the key
  // check too.
  testsupport::OutputCapture stdoutCapture(testsupport::Stream::out);
  testsupport::OutputCapture stderrCapture;
  {
    PostHog::Client client(loopbackConfig(server.url()));
    client.capture("first");
    client.capture("second");
    client.shutdown();
  }
  const std::string out = stdoutCapture.take();
  const std::string err = stderrCapture.take();
  // Two events, two requests: a retry after the 500 would show up as a third.
  EXPECT_EQ(server.requests().size(), 2u);
  std::size_t failures = 0;
  for (std::size_t at = err.find("[PostHog] Send failed: HTTP status 500"); at != std::string::npos;
       at = err.find("[PostHog] Send failed: HTTP status 500", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << err;
  // The reply body goes nowhere and the project key never reaches the console.
  EXPECT_EQ(out.find("\"status\""), std::string::npos) << out;
  EXPECT_EQ((out + err).find("test-key"), std::string::npos);
}

TEST_F(EventTransport, UnreachableEndpointLosesOnlyThatEventAndNamesNoAddress) {
  LoopbackServer live;
  std::string deadHost;
  {
    // The live server already holds its port, so this one cannot be given the same number, and the
    // address freed here stays distinct from the live one.
    LoopbackServer closed;  // nothing listens on its port once it is gone
    deadHost = closed.url();
  }
  testsupport::OutputCapture stderrCapture;
  {
    PostHog::Client dead(loopbackConfig(deadHost));
    dead.capture("lost");
    dead.shutdown();
    PostHog::Client client(loopbackConfig(live.url()));
    client.capture("kept");
    client.shutdown();
  }
  const std::string err = stderrCapture.take();
  // Only the prefix is matched, because the reason after it depends on how the connection fails.
  EXPECT_NE(err.find("[PostHog] Send failed: "), std::string::npos) << err;
  // Both endpoints are on this address, so the check covers the output of both clients.
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos) << "the endpoint is never printed: " << err;
  ASSERT_EQ(live.eventPosts().size(), 1u);
  EXPECT_NE(live.eventBodies()[0].find(R"("event":"kept")"), std::string::npos);
}

}  // namespace
