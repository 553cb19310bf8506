// The session token, arming and ownership through the host's layer queries, and the commit
// token test.
#include <cstring>
#include <utility>

#include "platform/ae/host/composition.h"

#include "bridge_fixture.h"
#include "src/ae/bridge/realtime_session.h"
#include "tests/support/ae/scene_host.h"

using namespace bridge_test;

namespace {

// The small effect on "Plate", below a solid "Top".
std::string plateUnderTop() {
  return scene_test::compText(R"({"name": "Top", "kind": "solid", "source": {"color": [1, 0, 0], "size": [200, 100]}},)", "");
}

// The session is state of the whole process, so each test starts by clearing what an earlier one
// armed, applied or left in the list of replaced sessions.
class SessionTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    smoke::RealtimeSession& rt = smoke::realtimeSession();
    rt.armed = false;
    rt.token = 0;
    rt.lastAppliedValid = false;
    // Sessions other tests' launches replaced are no business of these.
    for (const smoke::EarlierRealtimeSession& e : smoke::earlierRealtimeSessions())
      smoke::forgetEarlierRealtimeSession(e.token);
  }
};

}  // namespace

// Zero stands for no session, so two zero draws give 1. Otherwise the first draw fills the upper
// 32 bits and the second the lower.
TEST(RealtimeToken, IsNeverZero) {
  EXPECT_EQ(smoke::tokenFromDraws(0, 0), 1u);
  EXPECT_EQ(smoke::tokenFromDraws(1, 2), (1ull << 32) | 2u);
  for (int i = 0; i < 100; ++i) EXPECT_NE(smoke::makeSessionToken(), 0u);
}

// In these cases live sync is on when the variable is unset, empty or begins with 0. Other words
// turn it off, "no" and "false" included.
TEST(RealtimeLiveSync, SwitchReadsTheVariableAsItsUsersExpect) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"0", true}, Case{"0abc", true},
                        Case{"1", false}, Case{"no", false}, Case{"false", false}})
    EXPECT_EQ(smoke::liveSyncFromValue(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST_F(SessionTest, ArmingIdentifiesTheInstanceAndSurvivesLayerReordering) {
  aehost::Host host;
  const aehost::Composition comp = aehost::parseComposition(plateUnderTop(), "two.json");
  aehost::EffectInstance& a = aehost::instantiateEffect(host, scene_test::pickModule(), comp, 0);
  // A second instance on the same layer (instantiating again would rebuild the scene).
  aehost::EffectInstance& b = host.addEffect(scene_test::pickModule());
  // Both instances now share a layer, so the layer alone cannot tell them apart and ownership has
  // to rest on the instance as well.
  b.setLayer(a.layer());
  ASSERT_EQ(b.setup(), PF_Err_NONE);
  PF_InData inA = a.inData(0, host.comp.timeStep);
  PF_InData inB = b.inData(0, host.comp.timeStep);

  smoke::SmokeParams launched = smoke::defaultParams();
  launched.density = 7.5f;
  smoke::noteRealtimeSessionLaunched(&inA, 0xABCDull, launched);
  const smoke::RealtimeSession& rt = smoke::realtimeSession();
  ASSERT_TRUE(rt.armed);
  EXPECT_EQ(rt.token, 0xABCDull);
  EXPECT_EQ(rt.layerIndex, 1) << "Plate lies under Top";
  EXPECT_TRUE(rt.lastAppliedValid);
  EXPECT_EQ(rt.lastApplied.density, 7.5f);
  EXPECT_EQ(rt.lastLiveTime, 0);

  EXPECT_TRUE(smoke::realtimeSessionOwnsThisEffect(&inA));
  EXPECT_FALSE(smoke::realtimeSessionOwnsThisEffect(&inB)) << "another instance on the same layer";

  // Only the order in the scene changes. The session still holds the index 1 from the launch, so a
  // comparison by index would now fail.
  std::swap(host.scene.layers[0], host.scene.layers[1]);  // Plate moves to the top
  EXPECT_TRUE(smoke::realtimeSessionOwnsThisEffect(&inA)) << "the layer's id, not its index, owns";
  EXPECT_FALSE(smoke::realtimeSessionOwnsThisEffect(nullptr));
}

// A zeroed PF_InData offers no host to ask for the layer or the instance. The failed launch must
// disarm the session that was running, yet its token 0x66 must not replace 0x55.
TEST_F(SessionTest, AFailedIdentityLeavesTheSessionDisarmedAndTheTokenAsItWas) {
  smoke::RealtimeOwner owner{1, 2, 0, 3};
  smoke::armRealtimeSession(owner, 0x55, smoke::defaultParams(), false);
  PF_InData broken{};
  smoke::noteRealtimeSessionLaunched(&broken, 0x66, smoke::defaultParams());
  EXPECT_FALSE(smoke::realtimeSession().armed);
  EXPECT_FALSE(smoke::realtimeSession().lastAppliedValid);
  EXPECT_EQ(smoke::realtimeSession().token, 0x55u);
}

TEST_F(SessionTest, ANewLaunchKeepsTheSessionItReplacesKnown) {
  smoke::RealtimeOwner first{1, 10, 0, 100}, second{1, 20, 1, 200};
  smoke::armRealtimeSession(first, 0x1, smoke::defaultParams(), false);
  // Arming for another owner while the first session is live moves that one to the earlier list.
  // SetUp emptied the list, so exactly one entry is expected.
  smoke::armRealtimeSession(second, 0x2, smoke::defaultParams(), true);
  const auto earlier = smoke::earlierRealtimeSessions();
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ(earlier[0].token, 0x1u);
  EXPECT_TRUE(earlier[0].owner.sameInstance(first));
  EXPECT_TRUE(smoke::realtimeSessionOwnedBy(second));
  EXPECT_FALSE(smoke::realtimeSessionOwnedBy(first));
  // Entries leave the list by token, the same call SetUp uses to clear it.
  smoke::forgetEarlierRealtimeSession(0x1);
  EXPECT_TRUE(smoke::earlierRealtimeSessions().empty());
}

TEST_F(SessionTest, CommitTokenTest) {
  const uint64_t token = 0x0102030405060708ull;
  const fs::path commit = smoke::realtimeCommitPathFor(token);
  // Builds a zeroed file with the magic and, when all 24 header bytes are there, the token at 16.
  // The size must be at least 4 for the magic to fit.
  auto header = [&](size_t size, uint64_t t) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), "VMRS", 4);
    if (size >= 24) std::memcpy(b.data() + 16, &t, 8);
    return b;
  };
  EXPECT_FALSE(smoke::realtimeCommitTokenMatches(commit.string())) << "not armed";
  // The last argument says whether the launch was a text one, which decides if a commit without a
  // binary header can match.
  smoke::armRealtimeSession({1, 2, 0, 3}, token, smoke::defaultParams(), false);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool match;
  };
  // A bare header with the right token matches and a file of full length with another token does
  // not, so the token decides and not the length of the record.
  const std::vector<Case> cases = {
      {"23 bytes", header(23, token), false},
      {"24 bytes, right token", header(24, token), true},
      {"whole file, other token", header(8460, token + 1), false},
      {"text commit to a native viewer's session", {'#', ' ', 'x', '\n'}, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(smoke::writeFileAtomically(commit.string(), c.bytes));
    EXPECT_EQ(smoke::realtimeCommitTokenMatches(commit.string()), c.match) << c.what;
  }
  // The file still holds the text commit of the last case. The token is the same too, so the
  // changed flag alone turns the refusal into a match.
  smoke::armRealtimeSession({1, 2, 0, 3}, token, smoke::defaultParams(), true);
  EXPECT_TRUE(smoke::realtimeCommitTokenMatches(commit.string())) << "text commit after a text launch";
  EXPECT_FALSE(smoke::realtimeCommitTokenMatches("")) << "no path";
}
