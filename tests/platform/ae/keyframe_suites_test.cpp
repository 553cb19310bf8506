// The keyframe suite, undo groups and the values of effect streams as writers outside a command
// set them: what the host keeps, what it refuses, and what its journal records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fake_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace {

// Each test gets a fresh host with the fake effect already set up, and `effect` as the reference
// through which the suites reach it. `fx` looks at the same instance from the host's side, so a
// test can write through a suite and check what the host really holds.
class KeyframeSuites : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control block outlives a test, so it is reset before setup() reads the declared count
    // from it.
    fake::control() = {};
    fx = &host.addEffect(fake::module());
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
    ASSERT_EQ(s.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(1, fx->ref(), &effect), A_Err_NONE);
  }
  // Each call makes a new reference, which the test gives back with AEGP_DisposeStream. On failure
  // the result is null and the test is marked as failed but goes on.
  AEGP_StreamRefH stream(int index) {
    AEGP_StreamRefH h = nullptr;
    EXPECT_EQ(s.DynamicStreamSuite4()->AEGP_GetNewEffectStreamByIndex(1, effect, index, &h), A_Err_NONE);
    return h;
  }
  // Frame n as a time in the composition's own units: with a step of 100 and a scale of 2400,
  // frame 10 is 1000/2400 s.
  A_Time frames(int n) const { return {n * host.comp.timeStep, host.comp.timeScale}; }

  aehost::Host host;
  // Must stay declared after `host`: it is built from the host's basic suite, and members are
  // destroyed in reverse order, so its suites are released while the host still exists.
  AEGP_SuiteHandler s{host.basicSuite()};
  aehost::EffectInstance* fx = nullptr;
  AEGP_EffectRefH effect = nullptr;
};

TEST_F(KeyframeSuites, KeysAddedInASessionAreKeptOnlyWhenItEndsWithAdd) {
  const AEGP_KeyframeSuite4* k = s.KeyframeSuite4();
  AEGP_StreamRefH where = stream(fake::kWhere);
  // The same session runs twice on one stream. The first ends with 0 and must leave no keys,
  // otherwise the second would not end with exactly two.
  for (A_Boolean add : {A_Boolean{0}, A_Boolean{1}}) {
    AEGP_AddKeyframesInfoH info = nullptr;
    ASSERT_EQ(k->AEGP_StartAddKeyframes(where, &info), A_Err_NONE);
    // The later frame goes in first, so that the checks after the loop can tell time order from
    // the order of adding.
    for (int f : {10, 0}) {
      A_long index = -1;
      // The index handed back by AEGP_AddKeyframes is the one to use for the value in this
      // session; it need not be the key's final index.
      const A_Time t = frames(f);
      ASSERT_EQ(k->AEGP_AddKeyframes(info, AEGP_LTimeMode_LayerTime, &t, &index), A_Err_NONE);
      AEGP_StreamValue2 v{};
      v.val.three_d = {double(f), 2.0 * f, 3};
      ASSERT_EQ(k->AEGP_SetAddKeyframe(info, index, &v), A_Err_NONE);
    }
    ASSERT_EQ(k->AEGP_EndAddKeyframes(add, info), A_Err_NONE);
    A_long count = -1;
    ASSERT_EQ(k->AEGP_GetStreamNumKFs(where, &count), A_Err_NONE);
    EXPECT_EQ(count, add ? 2 : 0);
  }
  A_Time t{};
  ASSERT_EQ(k->AEGP_GetKeyframeTime(where, 1, AEGP_LTimeMode_LayerTime, &t), A_Err_NONE);
  EXPECT_EQ(t.value, 10 * host.comp.timeStep) << "keys in time order";
  AEGP_StreamValue2 v{};
  ASSERT_EQ(k->AEGP_GetNewKeyframeValue(1, where, 1, &v), A_Err_NONE);
  // Key 1 is the one at frame 10, whose y was set to 2 * 10. This shows that values moved with
  // their keys when they were sorted.
  EXPECT_EQ(v.val.three_d.y, 20);
  EXPECT_EQ(k->AEGP_GetKeyframeTime(where, 2, AEGP_LTimeMode_LayerTime, &t), A_Err_PARAMETER);
  // Four calls were made over the two sessions, yet two entries are expected, so the journal does
  // not hold one entry for each call.
  EXPECT_EQ(host.services.journal.calls("AEGP_AddKeyframes").size(), 2u);
  AEGP_StreamValue2 still{};
  still.val.three_d = {1, 1, 1};
  EXPECT_EQ(s.DynamicStreamSuite4()->AEGP_SetStreamValue(1, where, &still), A_Err_PARAMETER) << "a keyframed stream";
  s.StreamSuite6()->AEGP_DisposeStream(where);
  AEGP_AddKeyframesInfoH info = nullptr;
  AEGP_StreamRefH go = stream(fake::kGo);
  EXPECT_EQ(k->AEGP_StartAddKeyframes(go, &info), A_Err_PARAMETER) << "a parameter that cannot vary over time";
  s.StreamSuite6()->AEGP_DisposeStream(go);
}

// Keys deleted by index go in any order; the last one's value stays as the parameter's value, and
// an index past the keys is refused.
TEST_F(KeyframeSuites, DeletedKeysGoAndTheLastOnesValueStays) {
  const AEGP_KeyframeSuite4* k = s.KeyframeSuite4();
  // Gives the values 5, 15 and 25 at 0, 1 and 2 seconds.
  for (double t : {0.0, 1.0, 2.0}) ASSERT_EQ(fx->setKeyframe(fake::kAmount, t, {{10 * t + 5}}, false), PF_Err_NONE);
  AEGP_StreamRefH h = stream(fake::kAmount);
  EXPECT_EQ(k->AEGP_DeleteKeyframe(h, 3), A_Err_PARAMETER);
  // Removes 15, so 25 moves from index 2 to index 1. The next two deletions take 25 and then 5,
  // which is why the constant ends as 5.
  ASSERT_EQ(k->AEGP_DeleteKeyframe(h, 1), A_Err_NONE);
  ASSERT_EQ(fx->stream(fake::kAmount).keyframes().size(), 2u);
  EXPECT_EQ(fx->stream(fake::kAmount).keyframes()[1].value.num[0], 25) << "the keys after it move up";
  ASSERT_EQ(k->AEGP_DeleteKeyframe(h, 1), A_Err_NONE);
  ASSERT_EQ(k->AEGP_DeleteKeyframe(h, 0), A_Err_NONE);
  EXPECT_TRUE(fx->stream(fake::kAmount).keyframes().empty());
  EXPECT_EQ(fx->stream(fake::kAmount).constant().num[0], 5);
  EXPECT_EQ(k->AEGP_DeleteKeyframe(h, 0), A_Err_PARAMETER) << "no keys left";
  s.StreamSuite6()->AEGP_DisposeStream(h);
  const auto deleted = host.services.journal.calls("AEGP_DeleteKeyframe");
  // Five deletions were tried; the two that were refused are not recorded. The first entry names
  // the time of the deleted key, 1.0, and not its index.
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_EQ(deleted[0]["time"], 1.0);
}

TEST_F(KeyframeSuites, StreamValuesAreCheckedAndDataIsCopied) {
  const AEGP_DynamicStreamSuite4* d = s.DynamicStreamSuite4();
  // The limits come from addAll: Amount runs from 0 to 100, Mode has three choices counted from 1,
  // and Count starts at 1. Turn has no limits set there, so infinity is refused for not being
  // finite.
  struct Case {
    int index;
    double value;
    A_Err expected;
  } cases[] = {{fake::kAmount, 50, A_Err_NONE},  {fake::kAmount, 101, A_Err_PARAMETER},
               {fake::kAmount, std::nan(""), A_Err_PARAMETER}, {fake::kMode, 3, A_Err_NONE},
               {fake::kMode, 4, A_Err_PARAMETER}, {fake::kCount, 0, A_Err_PARAMETER},
               {fake::kTurn, std::numeric_limits<double>::infinity(), A_Err_PARAMETER}};
  for (const Case& c : cases) {
    AEGP_StreamRefH h = stream(c.index);
    AEGP_StreamValue2 v{};
    v.val.one_d = c.value;
    EXPECT_EQ(d->AEGP_SetStreamValue(1, h, &v), c.expected) << "#" << c.index << " " << c.value;
    s.StreamSuite6()->AEGP_DisposeStream(h);
  }
  // The refused writes came after the accepted ones, so 50 and 3 also show that a refused value
  // leaves the stream unchanged.
  EXPECT_EQ(fx->stream(fake::kAmount).constant().num[0], 50);
  EXPECT_EQ(fx->stream(fake::kMode).constant().num[0], 3);

  double blob = 0.25;
  PF_Handle mine = host.handles().create(sizeof blob);
  std::memcpy(host.handles().lock(mine), &blob, sizeof blob);
  // Unlocked before it is handed over, so that the lock taken to fill it is not still held when
  // the host reads it.
  host.handles().unlock(mine);
  AEGP_StreamRefH h = stream(fake::kBlob);
  AEGP_StreamValue2 v{};
  v.val.arbH = mine;
  ASSERT_EQ(d->AEGP_SetStreamValue(1, h, &v), A_Err_NONE);
  s.StreamSuite6()->AEGP_DisposeStream(h);
  host.handles().dispose(mine);  // the caller's handle: the host holds its own copy
  // Read after the caller's handle is gone: a host that had kept that handle would now hold a dead
  // one.
  const PF_ArbitraryH held = fx->stream(fake::kBlob).constant().arb;
  ASSERT_TRUE(host.handles().alive(held));
  double back = 0;
  std::memcpy(&back, host.handles().bytes(held).data(), sizeof back);
  EXPECT_EQ(back, 0.25);
  const auto writes = host.services.journal.calls("AEGP_SetStreamValue");
  // Two of the seven numeric writes were accepted, and the blob makes three. For the blob the
  // journal gives the size in bytes.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes.back()["value"]["bytes"], sizeof blob);
}

TEST_F(KeyframeSuites, UndoGroupsNestAndAreRecordedByName) {
  const AEGP_UtilitySuite13* u = s.UtilitySuite13();
  EXPECT_EQ(u->AEGP_EndUndoGroup(), A_Err_PARAMETER) << "none open";
  ASSERT_EQ(u->AEGP_StartUndoGroup("Outer"), A_Err_NONE);
  ASSERT_EQ(u->AEGP_StartUndoGroup("Inner"), A_Err_NONE);
  // openUndoGroups is a depth, going to 2 and back to 0, while undoGroups keeps the names in the
  // order of opening after the groups have closed.
  EXPECT_EQ(host.services.openUndoGroups, 2);
  u->AEGP_EndUndoGroup();
  u->AEGP_EndUndoGroup();
  EXPECT_EQ(host.services.openUndoGroups, 0);
  EXPECT_EQ(host.services.undoGroups, (std::vector<std::string>{"Outer", "Inner"}));
  // Three ends were called; the first, with no group open, is not recorded.
  EXPECT_EQ(host.services.journal.calls("AEGP_EndUndoGroup").size(), 2u);
}

}  // namespace
