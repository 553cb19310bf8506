// Arbitrary-data values: the host asks the effect to make, blend, flatten and dispose them.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_effect.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace {

// Each test gets its own host and effect instance, but fake::control() is shared by all tests. It
// is cleared before setup so that counters such as interpolations and disposals start from zero.
class ArbHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::control() = {};
    fx = &host.addEffect(fake::module());
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
  }
  // Makes a value by unflattening the eight bytes of a double, so the handle comes from the effect
  // itself.
  PF_ArbitraryH blob(double v) {
    PF_ArbitraryH h = nullptr;
    EXPECT_EQ(fx->arbUnflatten(fake::kBlob, &v, sizeof v, &h), PF_Err_NONE);
    return h;
  }
  // Reads the double back out of the handle's bytes. A handle of another size yields 0, which is
  // why the tests use nonzero values.
  double value(PF_ArbitraryH h) {
    std::vector<uint8_t> b = host.handles().bytes(h);
    double v = 0;
    if (b.size() == sizeof v) std::memcpy(&v, b.data(), sizeof v);
    return v;
  }
  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
};

TEST_F(ArbHost, CheckoutBetweenKeyframesBlendsThroughTheEffect) {
  aehost::ParamValue a, b;
  a.arb = blob(1);
  b.arb = blob(3);
  ASSERT_EQ(fx->setKeyframe(fake::kBlob, 0, a, false), PF_Err_NONE);
  ASSERT_EQ(fx->setKeyframe(fake::kBlob, 2, b, false), PF_Err_NONE);
  // Taken after both keyframes are stored, so later differences come from checkouts alone.
  const std::size_t live = host.handles().liveCount();

  PF_InData in = fx->inData(0, 100);
  PF_ParamDef def{};
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, fake::kBlob, fx->hostTime(0.5), 100, 2400, &def), PF_Err_NONE);
  EXPECT_EQ(fake::control().interpolations, 1);
  // Time 0.5 is a quarter of the way from keyframe 0 to keyframe 2, so the blend is 1 + 0.25 * (3
  // - 1) = 1.5.
  EXPECT_DOUBLE_EQ(value(def.u.arb_d.value), 1.5);
  EXPECT_EQ(host.handles().liveCount(), live + 1);
  ASSERT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), live) << "the blended value is disposed at check-in";
  EXPECT_EQ(fake::control().disposals, 1);

  // Exactly on the second keyframe there is nothing to blend: the interpolation count stays at 1.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, fake::kBlob, fx->hostTime(2), 100, 2400, &def), PF_Err_NONE);
  EXPECT_EQ(def.u.arb_d.value, b.arb) << "on a keyframe the stored value itself";
  in.inter.checkin_param(in.effect_ref, &def);
  EXPECT_EQ(fake::control().interpolations, 1);
}

TEST_F(ArbHost, FlattenUnflattenCompareRoundTrip) {
  PF_ArbitraryH h = blob(2.25);
  std::vector<uint8_t> flat;
  ASSERT_EQ(fx->arbFlatten(fake::kBlob, h, &flat), PF_Err_NONE);
  ASSERT_EQ(flat.size(), sizeof(double));
  PF_ArbitraryH back = nullptr;
  ASSERT_EQ(fx->arbUnflatten(fake::kBlob, flat.data(), static_cast<uint32_t>(flat.size()), &back), PF_Err_NONE);
  // Starts as the opposite of the expected answer, so a compare that writes nothing fails the
  // test. The two handles come from separate unflatten calls, so equality has to come from their
  // content.
  PF_ArbCompareResult r = PF_ArbCompare_NOT_EQUAL;
  ASSERT_EQ(fx->arbCompare(fake::kBlob, h, back, &r), PF_Err_NONE);
  EXPECT_EQ(r, PF_ArbCompare_EQUAL);
  PF_ArbitraryH other = blob(7);
  ASSERT_EQ(fx->arbCompare(fake::kBlob, h, other, &r), PF_Err_NONE);
  EXPECT_EQ(r, PF_ArbCompare_NOT_EQUAL);
  uint32_t size = 0;
  EXPECT_EQ(fx->arbFlatSize(fake::kAmount, h, &size), PF_Err_INVALID_INDEX)
      << "arbitrary requests only for arbitrary parameters";
}

TEST_F(ArbHost, ReplacedValuesAreDisposedButTheDefaultIsKept) {
  PF_ArbitraryH dflt = fx->params().at(fake::kBlob).def.u.arb_d.dephault;
  aehost::ParamValue first, second;
  first.arb = blob(1);
  second.arb = blob(2);
  // The first setValue replaces the default, which must survive because the parameter definition
  // still refers to it. The second replaces an ordinary value, and that accounts for the single
  // disposal.
  ASSERT_EQ(fx->setValue(fake::kBlob, first), PF_Err_NONE);
  EXPECT_TRUE(host.handles().alive(dflt));
  ASSERT_EQ(fx->setValue(fake::kBlob, second), PF_Err_NONE);
  EXPECT_FALSE(host.handles().alive(first.arb));
  EXPECT_EQ(fake::control().disposals, 1);
  EXPECT_EQ(fx->stream(fake::kBlob).constant().arb, second.arb);
}

}  // namespace
