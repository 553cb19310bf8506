// A legacy viewer's text commit brought back by the editor button against the stand-in host, the
// viewer played by a script that answers with its text snapshot (edited or not) as its commit:
// animation and host edits stay, every key reads back through the inverse of its writer, and the
// log says what was written and what was left.
#include <cmath>
#include <string>
#include <vector>

#include "session_host.h"
#include "src/ae/bridge/commit_apply.h"
#include "src/ae/bridge/standalone_text.h"
#include "src/ae/params/params_setup.h"

namespace {

using namespace session_test;

constexpr int kDensityParam = 748, kExposure = 797, kNoiseScale = 420;
constexpr int kEmits = 10 + 20;  // "Emitter 1 > Emits"
// The five scale keys and two plain ones, at a value a float does not hold exactly.
constexpr int kAtOnePointTwo[] = {420, 450, 464, 432, 516, 505, 508};

using Keys = std::vector<std::pair<double, double>>;

class LegacyViewer : public LiveSyncHost {
 protected:
  void SetUp() override {
    LiveSyncHost::SetUp();
    velmoran::setMonotonicClockForTest({});
    smoke::realtimeSession().armed = false;
    // Not named as a native viewer, so it is given the text snapshot; its arguments are
    // "--load SNAPSHOT --commit-out COMMIT": it answers with the snapshot, through TEXT_EDIT.
    const fs::path viewer = root / "dev" / "devav_odid_uvov";
    bridge_test::writeScript(viewer, "sed \"$TEXT_EDIT\" \"$2\" > \"$4.part\" && mv \"$4.part\" \"$4\"");
    env.set("VELMORAN_REALTIME_EXE", viewer.c_str());
    env.set("TEXT_EDIT", "");
    for (int index : kAtOnePointTwo) set(index, num(1.2));
    set(kEmits, num(3));  // Both
    set(kExposure, num(1));
    key(kDensityParam, 0, num(1));
    key(kDensityParam, 2, num(5));
  }
  void press(double seconds) {
    ASSERT_EQ(fx->userChangedParam(smoke::kParamRealtimeEditor, seconds), PF_Err_NONE) << fx->lastError();
  }
  // Launches the viewer at 0 s and waits for its answer.
  void launchAndAnswer() {
    press(0);
    ASSERT_TRUE(smoke::realtimeSession().armed.load());
    ASSERT_TRUE(smoke::realtimeSession().legacyText.load());
    ASSERT_TRUE(bridge_test::waitForFile(smoke::realtimeCommitPath()));
  }
  Keys keys(int index) {
    Keys out;
    for (const aehost::Keyframe& k : fx->stream(index).keyframes()) out.push_back({k.seconds, k.value.num[0]});
    return out;
  }

  ScopedEnvironment env;
  const Keys density = {{0, 1}, {2, 5}};
};

// Launched at 0 s, the viewer answers with its snapshot unchanged; the user sets Exposure in the
// host; the button is pressed at 0 s or at 1 s (Density is 3 there): nothing changes, no key is
// added, and the log says nothing was written.
TEST_F(LegacyViewer, AnUneditedCommitKeepsAnimationAndHostEdits) {
  for (double at : {0.0, 1.0}) {
    launchAndAnswer();
    set(kExposure, num(1.5));
    const auto before = allValues();
    const std::string err = stderrWhile([&] { press(at); });
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << at;
    EXPECT_EQ(allValues(), before) << "pressed at " << at << " s";
    EXPECT_EQ(keys(kDensityParam), density) << at;
    EXPECT_DOUBLE_EQ(value(kExposure), 1.5) << at;
    EXPECT_DOUBLE_EQ(value(kEmits), 3) << at;
    EXPECT_DOUBLE_EQ(value(kNoiseScale), 1.2) << at;
    EXPECT_EQ(occurrences("committed 0 realtime params", err), 1u) << err;
    EXPECT_EQ(occurrences("outside the parameter's range", err), 0u) << err;
    EXPECT_EQ(occurrences("animated parameter", err), 0u) << err;
    set(kExposure, num(1));
  }
}

// The viewer's edits of a converted key and of "Emits" arrive as the parameters' values; its
// edit of the animated Density is left, and named once.
TEST_F(LegacyViewer, RealEditsArriveAndAnAnimatedOneIsNamed) {
  env.set("TEXT_EDIT", "s/^noise_scale = .*/noise_scale = 3/;s/^emit_fire_mode = .*/emit_fire_mode = 0/;"
                       "s/^alpha = .*/alpha = 4/");
  launchAndAnswer();
  set(kExposure, num(1.5));
  const std::string err = stderrWhile([&] { press(1); });
  EXPECT_DOUBLE_EQ(value(kNoiseScale), 1.5) << "3 divided by the writer's scale factor";
  EXPECT_DOUBLE_EQ(value(kEmits), 1) << "the record's 0 is the popup's first choice";
  EXPECT_EQ(keys(kDensityParam), density);
  EXPECT_DOUBLE_EQ(value(kExposure), 1.5);
  EXPECT_EQ(occurrences("committed 2 realtime params", err), 1u) << err;
  EXPECT_EQ(occurrences("animated parameter(s) were left as they are", err), 1u) << err;
  EXPECT_NE(err.find(smoke::registeredName(kDensityParam)), std::string::npos) << err;
  EXPECT_EQ(smoke::registeredName(kDensityParam).substr(smoke::registeredName(kDensityParam).size() - 7), "Density");
}

// Every key the text commit reads back, each parameter at a value of its own: the snapshot's
// text read back is the parameter's value again.
TEST_F(LiveSyncHost, EveryTextCommitKeyReadsBackThroughTheInverseOfItsWriter) {
  const smoke::TextCommitEdits all =
      smoke::textCommitEdits(smoke::buildStandaloneParamsFile(read(0), 960, 540, 24, {}), 0, nullptr);
  ASSERT_EQ(all.found, 66);
  int k = 0;
  for (const smoke::TextCommitEdit& e : all.edits) {
    const smoke::ParamRange& r = smoke::registeredRange(e.index);
    const double at = 0.13 + 0.011 * k++;  // somewhere inside the range, different for each
    double v = r.min + (r.max - r.min) * at;
    // Whole numbers for sliders and popups, and for the octaves the record keeps whole.
    if (r.type != PF_Param_FLOAT_SLIDER || std::string(e.key) == "vel_curl_octaves") v = std::round(v);
    set(e.index, num(v));
  }
  const smoke::SmokeParams rec = read(0);
  const smoke::TextCommitEdits back =
      smoke::textCommitEdits(smoke::buildStandaloneParamsFile(rec, 960, 540, 24, {}), 0, nullptr);
  ASSERT_EQ(back.edits.size(), 66u);
  for (const smoke::TextCommitEdit& e : back.edits)
    EXPECT_NEAR(e.value, value(e.index), 1e-6 * std::max(1.0, std::fabs(value(e.index)))) << e.key;
  // Against the snapshot of the same record, nothing is an edit.
  EXPECT_TRUE(smoke::textCommitEdits(smoke::buildStandaloneParamsFile(rec, 960, 540, 24, {}), 0, &rec).edits.empty());
}

}  // namespace
