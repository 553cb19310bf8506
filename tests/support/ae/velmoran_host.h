// The Velmoran effect's parameters registered in the stand-in host.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/plugin/effect_main.h"
#include "tests/support/ae/plate_layer.h"

// The effect's command entry linked into the test, as the host drives it through the library.
// Global set-up starts the plug-in's logger below $XDG_DATA_HOME, the test run's own data folder.
inline aehost::EffectModule velmoranModule() {
  aehost::EffectModule m;
  m.name = "Velmoran";
  m.matchName = "QuorbaltVelmoran";
  m.category = "Quorbalt";
  m.entry = &velmoran::effectMain;
  return m;
}

// The parameter record the effect reads at `time` (host units) through its own reader.
inline smoke::SmokeParams readVelmoranRecord(aehost::EffectInstance& fx, int32_t time, PF_RationalScale dx = {1, 1},
                                             PF_RationalScale dy = {1, 1}) {
  PF_InData in = fx.inData(time, fx.host().comp.timeStep);
  in.downsample_x = dx;
  in.downsample_y = dy;
  return smoke::FetchAtTime(&in, time, in.time_step);
}

inline aehost::ParamValue paramValue(double a, double b = 0, double c = 0, double d = 0) {
  aehost::ParamValue v;
  v.num = {a, b, c, d};
  return v;
}

class VelmoranHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &host.addEffect(velmoranModule());
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
  }

  // The record at `seconds`; every checkout it made must be checked in again.
  smoke::SmokeParams read(double seconds, PF_RationalScale dx = {1, 1}, PF_RationalScale dy = {1, 1}) {
    smoke::SmokeParams p = readVelmoranRecord(*fx, fx->hostTime(seconds), dx, dy);
    EXPECT_EQ(fx->outstandingCheckouts(), 0u);
    EXPECT_EQ(fx->stats().badCheckins, 0);
    return p;
  }
  static aehost::ParamValue num(double a, double b = 0, double c = 0, double d = 0) { return paramValue(a, b, c, d); }
  void set(int index, aehost::ParamValue v) { ASSERT_EQ(fx->setValue(index, v), PF_Err_NONE) << "#" << index; }
  void key(int index, double seconds, aehost::ParamValue v) {
    ASSERT_EQ(fx->setKeyframe(index, seconds, v, false), PF_Err_NONE) << "#" << index;
  }
  // An arbitrary value held by the host as the given bytes.
  void setBytes(int index, const std::vector<uint8_t>& bytes) {
    aehost::ParamValue v;
    v.arb = host.handles().createWith(bytes);
    set(index, v);
  }

  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
};

// The same set-up outside a fixture, for case tables that need a fresh host per case.
struct VelmoranBench {
  VelmoranBench() : fx(&host.addEffect(velmoranModule())) { setupError = fx->setup(); }
  void set(int index, double a, double b = 0, double c = 0) { errors += fx->setValue(index, paramValue(a, b, c)) != 0; }
  void key(int index, double seconds, double a, double b = 0, double c = 0) {
    errors += fx->setKeyframe(index, seconds, paramValue(a, b, c), false) != 0;
  }
  void bytes(int index, const std::vector<uint8_t>& b) {
    aehost::ParamValue v;
    v.arb = host.handles().createWith(b);
    errors += fx->setValue(index, v) != 0;
  }
  aehost::Host host;
  aehost::EffectInstance* fx;
  PF_Err setupError = 0;
  int errors = 0;
};
