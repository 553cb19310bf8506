// Registration, streams over time and parameter checkout through the host's callbacks.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace {

// Starts each test with a cleared fake::control() and an effect that has completed setup. The
// control is shared between tests, so clearing it must come before setup, which reads it.
class FakeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::control() = {};
    fx = &host.addEffect(fake::module());
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
  }
  // Checks a parameter out at `seconds` through the effect's own callbacks and checks it in.
  PF_ParamDef at(int index, double seconds) {
    // Index, time, step and scale come from the same PF_InData the effect would receive. The
    // returned copy is meant for its plain numbers, which stay readable after check-in.
    PF_InData in = fx->inData(fx->hostTime(seconds), host.comp.timeStep);
    PF_ParamDef def{};
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, index, in.current_time, in.time_step, in.time_scale, &def),
              PF_Err_NONE);
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
    return def;
  }
  // The four slots take their meaning from the parameter: x, y and z for a point, red, green, blue
  // and alpha for a colour, and the first alone for a single number.
  aehost::ParamValue num(double a, double b = 0, double c = 0, double d = 0) {
    aehost::ParamValue v;
    v.num = {a, b, c, d};
    return v;
  }
  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
};

TEST_F(FakeHost, RecordsRegistrationWithGroups) {
  const aehost::ParamRegistry& reg = fx->params();
  // The count includes the input layer, which the host adds itself. That is why the effect's own
  // add calls, checked at the end, number one fewer.
  ASSERT_EQ(reg.size(), fake::kParamCount);
  EXPECT_EQ(reg.at(0).def.param_type, PF_Param_LAYER) << "index 0 is the host's input layer";
  EXPECT_EQ(reg.at(fake::kMode).choiceList, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(reg.at(fake::kCount).group, fake::kGroup);
  EXPECT_EQ(reg.pathText(fake::kGroupAmount), "Group A > Amount");
  // A bare name finds each parameter so named, in or out of a group; a path narrows it to one, and
  // "#3" selects by index.
  EXPECT_EQ(reg.match("Amount"), (std::vector<int>{fake::kAmount, fake::kGroupAmount}));
  EXPECT_EQ(reg.match("Group A > Amount"), (std::vector<int>{fake::kGroupAmount}));
  EXPECT_EQ(reg.match("#3"), (std::vector<int>{3}));
  EXPECT_TRUE(reg.match("Other > Amount").empty());
  EXPECT_EQ(fx->stats().addParamCalls, fake::kParamCount - 1);
}

// No keyframes are set, so the time passed makes no difference and each parameter reports its
// registered default.
TEST_F(FakeHost, DefaultsAtEveryTime) {
  EXPECT_EQ(at(fake::kAmount, 3).u.fs_d.value, 5);
  EXPECT_EQ(at(fake::kMode, 0).u.pd.value, 2);
  EXPECT_EQ(at(fake::kWhere, 1).u.point3d_d.z_value, 3);
  EXPECT_EQ(at(fake::kOn, 0).u.bd.value, 1);
  EXPECT_EQ(at(fake::kCount, 0).u.sd.value, 3);
}

TEST_F(FakeHost, LinearAndHoldKeyframes) {
  // The keyframe at 3 is a hold. Time 2 is halfway from 10 to 30 and gives 20, but time 4 stays at
  // 30, where a linear blend towards 70 would give 50.
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 1, num(10), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 3, num(30), true), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 5, num(70), false), PF_Err_NONE);
  EXPECT_DOUBLE_EQ(at(fake::kAmount, 0).u.fs_d.value, 10) << "before the first keyframe";
  EXPECT_DOUBLE_EQ(at(fake::kAmount, 2).u.fs_d.value, 20);
  EXPECT_DOUBLE_EQ(at(fake::kAmount, 4).u.fs_d.value, 30) << "a hold keyframe holds";
  EXPECT_DOUBLE_EQ(at(fake::kAmount, 5).u.fs_d.value, 70);
  EXPECT_DOUBLE_EQ(at(fake::kAmount, 9).u.fs_d.value, 70) << "after the last keyframe";

  ASSERT_EQ(fx->setKeyframe(fake::kWhere, 0, num(0, 0, 0), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kWhere, 2, num(100, -50, 8), false), PF_Err_NONE);
  // A quarter of the way along, each coordinate blends on its own: 100, -50 and 8 become 25, -12.5
  // and 2.
  PF_ParamDef p = at(fake::kWhere, 0.5);
  EXPECT_DOUBLE_EQ(p.u.point3d_d.x_value, 25);
  EXPECT_DOUBLE_EQ(p.u.point3d_d.y_value, -12.5);
  EXPECT_DOUBLE_EQ(p.u.point3d_d.z_value, 2);

  ASSERT_EQ(fx->setKeyframe(fake::kTurn, 0, num(0), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kTurn, 1, num(90), false), PF_Err_NONE);
  // Angles are 16.16 fixed point, so 45 degrees is stored as 45 * 65536.
  EXPECT_EQ(at(fake::kTurn, 0.5).u.ad.value, 45 * 65536);
}

TEST_F(FakeHost, PopupsAndIntegersDoNotBlend) {
  ASSERT_EQ(fx->setKeyframe(fake::kMode, 0, num(1), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kMode, 2, num(3), false), PF_Err_NONE);
  // A popup keeps the earlier choice right up to the next keyframe: 1.9 still gives 1, and 2 gives
  // 3.
  EXPECT_EQ(at(fake::kMode, 1.9).u.pd.value, 1);
  EXPECT_EQ(at(fake::kMode, 2).u.pd.value, 3);
  ASSERT_EQ(fx->setKeyframe(fake::kCount, 0, num(1), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kCount, 1, num(4), false), PF_Err_NONE);
  // Halfway from 1 to 4 is 2.5, which rounds up to 3.
  EXPECT_EQ(at(fake::kCount, 0.5).u.sd.value, 3) << "sliders blend and round";
}

TEST_F(FakeHost, ParametersThatCannotVaryRefuseKeyframes) {
  EXPECT_NE(fx->setKeyframe(fake::kGo, 1, num(1), false), PF_Err_NONE);
  EXPECT_NE(fx->setValue(fake::kGroup, num(1)), PF_Err_NONE) << "a group start holds no value";
}

TEST_F(FakeHost, ColourCarriesItsFloatValueThroughTheSuite) {
  ASSERT_EQ(fx->setValue(fake::kTint, num(0.3, 0.6, 0.9, 1)), PF_Err_NONE);
  PF_InData in = fx->inData(0, 100);
  AEGP_SuiteHandler suites(in.pica_basicP);
  PF_ParamDef def{};
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, fake::kTint, 0, 100, 2400, &def), PF_Err_NONE);
  // The definition carries 8-bit channels: 0.6 * 255 = 153. The floating-point colour has to be
  // fetched through the suite while the parameter is still checked out.
  EXPECT_EQ(def.u.cd.value.green, 153);
  PF_PixelFloat f{};
  ASSERT_EQ(suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(in.effect_ref, &def, &f), PF_Err_NONE);
  EXPECT_FLOAT_EQ(f.green, 0.6f) << "not the 8-bit value";
  EXPECT_FLOAT_EQ(f.alpha, 1.0f);
  in.inter.checkin_param(in.effect_ref, &def);
  // The suite has already been called once successfully, so the 1 counts from the moment the fault
  // is set: the very next call fails.
  host.colorSuiteFaults().failAt(1);
  EXPECT_NE(suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(in.effect_ref, &def, &f), PF_Err_NONE);
}

// Walks through one successful checkout among three failing ones, so that the counters at the end
// can tell attempts, failures and open checkouts apart.
TEST_F(FakeHost, CheckoutFailuresAndBookkeeping) {
  PF_InData in = fx->inData(0, 100);
  PF_ParamDef a{}, b{};
  fx->failCheckout(fake::kAmount, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, fake::kAmount, 0, 100, 2400, &a), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, fake::kMode, 0, 100, 2400, &a), PF_Err_NONE);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, fake::kParamCount, 0, 100, 2400, &b), PF_Err_INVALID_INDEX);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, fake::kMode, 0, 100, 0, &b), PF_Err_BAD_CALLBACK_PARAM)
      << "a time scale of 0";
  // Only the kMode checkout into a succeeded; failed attempts leave nothing to check in.
  EXPECT_EQ(fx->outstandingCheckouts(), 1u);
  // No checkout into b succeeded, so returning it is refused and counted as a bad check-in, while
  // a can still be checked in normally.
  EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &b), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &a), PF_Err_NONE);
  EXPECT_EQ(fx->outstandingCheckouts(), 0u);
  EXPECT_EQ(fx->stats().badCheckins, 1);
  // The three failures are the injected error, the index past the end and the zero time scale. The
  // log below lists all four attempts in order, failed ones included.
  EXPECT_EQ(fx->stats().checkoutFailures, 3);
  EXPECT_EQ(fx->checkoutLog(), (std::vector<int>{fake::kAmount, fake::kMode, fake::kParamCount, fake::kMode}));
  fx->failAllCheckouts(PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, fake::kMode, 0, 100, 2400, &a), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

TEST_F(FakeHost, AddParamFailureInjection) {
  aehost::EffectInstance& second = host.addEffect(fake::module());
  // The fourth add call fails, so three parameters get in before setup stops and passes the
  // injected error on.
  second.addParamFaults().failAt(4);
  second.addParamFaultError = PF_Err_OUT_OF_MEMORY;
  EXPECT_EQ(second.setup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(second.params().size(), 1 + 3) << "the input layer and the three accepted parameters";
}

// Uses its own host instead of the fixture, whose SetUp requires setup to succeed. The wrong count
// must be in place before setup runs.
TEST(FakeHostSetup, DeclaredCountMustMatch) {
  aehost::Host host;
  fake::control() = {};
  fake::control().declaredCount = 99;
  aehost::EffectInstance& fx = host.addEffect(fake::module());
  EXPECT_EQ(fx.setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(fx.lastError().find("declared 99"), std::string::npos) << fx.lastError();
  // The control outlives this test, so the false count is cleared for whatever runs next.
  fake::control() = {};
}

// Each definition here breaks one rule, and a refused one must leave the registry as it was: the
// final size of 1 is the input layer alone.
TEST(ParamRegistry, RefusesMalformedDefinitions) {
  aehost::ParamRegistry reg;
  PF_ParamDef d = fake::blank(PF_Param_GROUP_END, "", 1);
  EXPECT_EQ(reg.add(-1, d), PF_Err_BAD_CALLBACK_PARAM) << "a group end without a start";
  d = fake::blank(PF_Param_POPUP, "P", 2);
  // Three choices are declared, but the string holds two.
  d.u.pd.num_choices = 3;
  d.u.pd.dephault = 1;
  d.u.pd.namesptr = "one|two";
  EXPECT_EQ(reg.add(-1, d), PF_Err_BAD_CALLBACK_PARAM) << "choice count and string disagree";
  d.param_type = 99;
  EXPECT_EQ(reg.add(-1, d), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  d = fake::blank(PF_Param_CHECKBOX, "C", 3);
  // An otherwise acceptable checkbox is refused for its position: index 5 lies beyond a registry
  // of size 1, whereas -1 is the position passed in the other calls.
  EXPECT_EQ(reg.add(5, d), PF_Err_INVALID_INDEX);
  // Fills the whole array, leaving no room for the terminating zero.
  std::memset(d.name, 'x', sizeof d.name);
  EXPECT_EQ(reg.add(-1, d), PF_Err_BAD_CALLBACK_PARAM) << "a name without its terminator";
  EXPECT_EQ(reg.size(), 1);
}

TEST_F(FakeHost, ChangedValuesInTheArrayAreWrittenBack) {
  std::vector<int> written;
  // The fake effect answers kGo by changing values in the parameter array. Only kAmount is
  // reported as written, and without keyframes its new value 42 holds at other times too, such as
  // 3.
  ASSERT_EQ(fx->userChangedParam(fake::kGo, 1, &written), PF_Err_NONE);
  EXPECT_EQ(written, std::vector<int>{fake::kAmount});
  EXPECT_EQ(at(fake::kAmount, 3).u.fs_d.value, 42);
  EXPECT_EQ(at(fake::kWhere, 3).u.point3d_d.x_value, 1) << "unmarked changes are dropped";
  // With keyframes the write-back keys the time of the change.
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 0, num(10), false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 2, num(20), false), PF_Err_NONE);
  ASSERT_EQ(fx->userChangedParam(fake::kGo, 1, &written), PF_Err_NONE);
  // The change at time 1 falls between the keyframes at 0 and 2 and adds a third one with 42. Time
  // 0.5 then lies halfway between 10 and 42, giving 26.
  EXPECT_EQ(fx->stream(fake::kAmount).keyframes().size(), 3u);
  EXPECT_EQ(at(fake::kAmount, 1).u.fs_d.value, 42);
  EXPECT_EQ(at(fake::kAmount, 0.5).u.fs_d.value, 26);
  // Index 0 is the input layer, which cannot be reported as changed by the user.
  EXPECT_EQ(fx->userChangedParam(0, 1), PF_Err_INVALID_INDEX);
}

}  // namespace
