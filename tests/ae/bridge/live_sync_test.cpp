// Live sync and commit application against the stand-in host, on a clock the test steps: the
// push throttle and its trailing write, the pull's rest and diff, the foreground and keyframe
// rules, the automatic commit on the owner's draw and the button path's value rules.
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ae/host/ui_events.h"
#include "session_host.h"
#include "src/ae/app/clock.h"
#include "src/ae/bridge/commit_apply.h"
#include "src/ae/bridge/live_sync.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_setup.h"
#include "tests/support/scoped_environment.h"

namespace {

using namespace session_test;

TEST_F(LiveSyncHost, PushesAtMostEvery100MsAndWritesTheHeldBackChangeFromTheIdleHook) {
  const smoke::ParamKey& row = floatRow();
  set(static_cast<int>(row.index), num(6));
  push();  // t = 0
  smoke::SmokeParams seen{};
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, row.offset), 6.0f);
  nowNs += 50 * kMs;
  set(static_cast<int>(row.index), num(7));
  push();
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, row.offset), 6.0f) << "inside the 100 ms window";
  nowNs += 70 * kMs;  // 120 ms after the first
  set(static_cast<int>(row.index), num(8));
  push();
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, row.offset), 8.0f);
  // A last change inside the window is not lost: the idle hook writes it once the window passed.
  nowNs += 10 * kMs;
  set(static_cast<int>(row.index), num(9));
  push();
  smoke::pushPendingParamsToViewer();
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, row.offset), 8.0f);
  nowNs += 100 * kMs;
  smoke::pushPendingParamsToViewer();
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, row.offset), 9.0f);
}

TEST_F(LiveSyncHost, ThePushCarriesTheReactionsWriteBacks) {
  set(smoke::kParamVramPreset, num(5));  // 24 GB: smoke cell size 5
  ASSERT_EQ(fx->userChangedParam(smoke::kParamVramPreset, 0), PF_Err_NONE) << fx->lastError();
  smoke::SmokeParams seen{};
  ASSERT_TRUE(viewerRecord(seen));
  EXPECT_EQ(floatField(seen, floatRow().offset), 5.0f);
}

TEST_F(LiveSyncHost, AnotherInstancesChangeIsNotPushed) {
  aehost::EffectInstance& other = host.addEffect(velmoranModule());
  ASSERT_EQ(other.setup(), PF_Err_NONE);
  other.setLayer(host.scene.layers[0].get());
  PF_InData in = other.inData(0, host.comp.timeStep);
  smoke::pushAeParamsToViewer(&in);
  EXPECT_FALSE(fs::exists(smoke::realtimeAeToViewerPath()));
}

TEST_F(LiveSyncHost, ALiveFileIsAppliedOnlyAfterRestingAndOnlyWhatDiffersFromWhatWasPushed) {
  const smoke::ParamKey& row = floatRow();
  push();  // the viewer was given the current values
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, row.offset) = 12.0f;
  // Rewritten every 100 ms: never applied while it keeps changing.
  for (int i = 0; i < 5; ++i) {
    writeLive(edit, (5000 + 100 * i) * kMs);
    EXPECT_EQ(smoke::pollAndApplyLive(), 0);
    nowNs += 100 * kMs;
    EXPECT_EQ(smoke::pollAndApplyLive(), 0);
  }
  EXPECT_TRUE(writtenParams().empty());
  nowNs += 250 * kMs;
  EXPECT_EQ(smoke::pollAndApplyLive(), 1);
  EXPECT_EQ(writtenParams(), std::vector<int>{static_cast<int>(row.index)});
  EXPECT_DOUBLE_EQ(value(static_cast<int>(row.index)), 12.0);
  EXPECT_EQ(host.services.openUndoGroups, 0);
  EXPECT_EQ(openStreams(), 0u);
  // Saved again unchanged: no stream writes, but remembered as applied.
  host.services.journal.clear();
  writeLive(edit, 9000 * kMs);
  smoke::pollAndApplyLive();
  nowNs += 300 * kMs;
  EXPECT_EQ(smoke::pollAndApplyLive(), 0);
  EXPECT_TRUE(writtenParams().empty());
  EXPECT_EQ(smoke::realtimeSession().lastLiveTime.load(), 9000 * kMs);
}

TEST_F(LiveSyncHost, ColourEditsComeBackAndKeyframedPositionAndForeignTokensAreLeftAlone) {
  key(smoke::emitterParam(0, smoke::EmitterField::Position), 0, num(10, 20, 0));
  key(smoke::emitterParam(0, smoke::EmitterField::Position), 1, num(30, 20, 0));
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  edit.emitters[0].position[0] = 500;
  float* colour = &floatField(edit, 7824);
  colour[0] = 1.0f;
  colour[1] = 0.0f;
  colour[2] = 0.0f;
  writeLive(edit, 7000 * kMs, kToken + 1);
  smoke::pollAndApplyLive();
  nowNs += 300 * kMs;
  EXPECT_EQ(smoke::pollAndApplyLive(), 0) << "another launch's file";
  writeLive(edit, 7100 * kMs);
  smoke::pollAndApplyLive();
  nowNs += 300 * kMs;
  EXPECT_GE(smoke::pollAndApplyLive(), 1);
  EXPECT_DOUBLE_EQ(value(kColourParam, 0), 1.0) << "red channel of the colour row";
  EXPECT_DOUBLE_EQ(fx->stream(smoke::emitterParam(0, smoke::EmitterField::Position)).keyframes()[0].value.num[0], 10);
}

// The viewer's save rests while the user changes another value in the host: the pull brings
// the viewer's edit and leaves the host's edit alone.
TEST_F(LiveSyncHost, AHostEditMadeWhileAViewerSaveRestsIsNotReverted) {
  constexpr int kDensity = 748, kLightIntensity = 785;
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, globalRow(kDensity).offset) = 2.0f;
  writeLive(edit, 5000 * kMs);
  EXPECT_EQ(smoke::pollAndApplyLive(), 0);  // seen, resting
  nowNs += 100 * kMs;
  set(kLightIntensity, num(3));
  push();
  nowNs += 200 * kMs;
  EXPECT_EQ(smoke::pollAndApplyLive(), 1);
  EXPECT_DOUBLE_EQ(value(kDensity), 2.0);
  EXPECT_DOUBLE_EQ(value(kLightIntensity), 3.0) << "the host's edit is kept";
  // The viewer takes the pushed value and saves another edit: its echo of the host's value is
  // no edit of its own.
  smoke::SmokeParams next = edit;
  floatField(next, globalRow(kLightIntensity).offset) = 3.0f;
  floatField(next, floatRow().offset) = 7.0f;
  host.services.journal.clear();
  EXPECT_EQ(pullRested(next, 6000 * kMs), 1);
  EXPECT_EQ(writtenParams(), std::vector<int>{smoke::kParamSmokeCellSize});
}

// "Bump Size" is kept as its reciprocal and "World Scale" after the auto-scale step (here a
// reference height of half the layer's doubles it): an unedited live file changes nothing, and
// edits arrive as the parameters' own values.
TEST_F(LiveSyncHost, DerivedRowsComeBackAsTheParametersValues) {
  constexpr int kBumpSize = 458, kWorldScale = 486, kReferenceHeight = 488;
  set(kReferenceHeight, num(host.comp.height / 2));
  armFor(*fx);
  const smoke::SmokeParams launched = smoke::realtimeSession().lastApplied;
  ASSERT_FLOAT_EQ(launched.unitScale, 2.0f);
  const auto before = allValues();
  EXPECT_EQ(pullRested(launched, 5000 * kMs), 0);
  EXPECT_EQ(allValues(), before) << "an unedited file changes no parameter";
  smoke::SmokeParams edit = launched;
  edit.bumpInvSize = 0.05f;
  edit.unitScale = 3.0f;
  EXPECT_EQ(pullRested(edit, 6000 * kMs), 2);
  EXPECT_NEAR(value(kBumpSize), 20.0, 1e-4);
  EXPECT_NEAR(value(kWorldScale), 1.5, 1e-6);
}

// Two instances on one layer: the viewer launched for the second edits the second.
TEST_F(LiveSyncHost, LiveEditsGoToTheInstanceThatLaunchedTheViewer) {
  constexpr int kDensity = 748;
  aehost::EffectInstance& second = addSecondInstance();
  armFor(second);
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, globalRow(kDensity).offset) = 2.5f;
  EXPECT_EQ(pullRested(edit, 5000 * kMs), 1);
  EXPECT_DOUBLE_EQ(valueOf(second, kDensity), 2.5);
  EXPECT_DOUBLE_EQ(value(kDensity), 1.0) << "the first instance is left alone";
}

// An instance that does not say which it is, as under a host that forwards no general command.
PF_Err silentEntry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* layer,
                   void* extra) {
  return cmd == PF_Cmd_COMPLETELY_GENERAL ? PF_Err_NONE : velmoran::effectMain(cmd, in, out, params, layer, extra);
}

TEST_F(LiveSyncHost, AnInstanceThatCannotBeToldApartGetsNoEditsAndALoneOneDoes) {
  constexpr int kDensity = 748;
  aehost::EffectModule silent = velmoranModule();
  silent.entry = &silentEntry;
  aehost::EffectInstance& mute = host.addEffect(silent);
  ASSERT_EQ(mute.setup(), PF_Err_NONE);
  mute.setLayer(host.scene.layers[0].get());
  armFor(mute);
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, globalRow(kDensity).offset) = 2.5f;
  EXPECT_EQ(pullRested(edit, 5000 * kMs), 0);
  EXPECT_DOUBLE_EQ(value(kDensity), 1.0);
  EXPECT_DOUBLE_EQ(valueOf(mute, kDensity), 1.0);
  EXPECT_GE(logLinesWith("cannot be told apart from the others on its layer"), 1u);
  // Alone on a layer of its own it is the session's.
  mute.setLayer(addSolidLayer(host, 4, "Other"));
  armFor(mute);
  EXPECT_EQ(pullRested(edit, 6000 * kMs), 1);
  EXPECT_DOUBLE_EQ(valueOf(mute, kDensity), 2.5);
}

TEST_F(LiveSyncHost, NothingIsAppliedWhileAnotherItemIsInTheForeground) {
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, floatRow().offset) = 14.0f;
  host.services.compInForeground = false;
  writeLive(edit, 5000 * kMs);
  smoke::pollAndApplyLive();
  nowNs += 300 * kMs;
  EXPECT_EQ(smoke::pollAndApplyLive(), 0);
  EXPECT_TRUE(writtenParams().empty());
  host.services.compInForeground = true;
  EXPECT_EQ(smoke::pollAndApplyLive(), 1) << "the pending edit is applied once the comp is in front";
}

TEST_F(LiveSyncHost, ACommitIsAppliedOnTheOwnersFirstDrawOnceAndKeptForOtherInstances) {
  smoke::SmokeParams committed = read(0);
  floatField(committed, floatRow().offset) = 11.0f;
  float* colour = &floatField(committed, 7824);
  colour[0] = 0.0f;
  colour[1] = 1.0f;
  colour[2] = 0.0f;
  const std::string path = smoke::realtimeCommitPath();
  ASSERT_TRUE(smoke::writeFileAtomically(path, smoke::encodeRealtimeParams(committed, kToken)));

  aehost::EffectInstance& other = host.addEffect(velmoranModule());
  ASSERT_EQ(other.setup(), PF_Err_NONE);
  other.setLayer(host.scene.layers[0].get());
  PF_InData otherIn = other.inData(0, host.comp.timeStep);
  EXPECT_EQ(smoke::pollAndAutoApplyCommit(&otherIn), 0);
  EXPECT_TRUE(fs::exists(path)) << "another instance's draw keeps the commit";

  host.services.journal.clear();
  PF_InData in = inData();
  EXPECT_GT(smoke::pollAndAutoApplyCommit(&in), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(smoke::realtimeSession().armed.load());
  EXPECT_EQ(host.services.journal.calls("AEGP_StartUndoGroup").size(), 1u);
  EXPECT_FALSE(writtenParams().empty());
  EXPECT_DOUBLE_EQ(value(static_cast<int>(floatRow().index)), 11.0);
  EXPECT_DOUBLE_EQ(value(kColourParam, 1), 1.0) << "the colour row came back (green)";
  host.services.journal.clear();
  EXPECT_EQ(smoke::pollAndAutoApplyCommit(&in), 0);
  EXPECT_TRUE(writtenParams().empty());
}

// The editor button end to end with the fake viewer: the first press launches it, the viewer
// closes with a commit, the second press brings the edits back and launches nothing.
TEST_F(LiveSyncHost, TheEditorButtonLaunchesAndTheNextPressBringsTheCommitBack) {
  velmoran::setMonotonicClockForTest({});
  smoke::realtimeSession().armed = false;
  const fs::path record = root / "viewer_record.txt";
  // Under the native viewer's name, so that it is given the binary snapshot.
  const fs::path viewer = root / "dev" / "velmoran_realtime";
  fs::create_directories(viewer.parent_path());
  fs::copy_file(VELMORAN_FAKE_VIEWER, viewer);
  ScopedEnvironment env;
  env.set("VELMORAN_REALTIME_EXE", viewer.c_str());
  env.set("FAKE_VIEWER_RECORD", record.c_str());
  env.set("FAKE_VIEWER_WRITE", "commit");
  env.set("FAKE_VIEWER_DENSITY", "3.5");
  env.set("FAKE_VIEWER_COLOUR", "0.2,1,0");
  ASSERT_EQ(fx->userChangedParam(smoke::kParamRealtimeEditor, 0), PF_Err_NONE) << fx->lastError();
  ASSERT_TRUE(smoke::realtimeSession().armed.load()) << "armed only because the viewer started";
  const std::string commit = smoke::realtimeCommitPath();
  for (int i = 0; i < 60000 && !(fs::exists(record) && fs::exists(commit)); ++i) usleep(10000);  // 600 s guard
  ASSERT_TRUE(fs::exists(commit));
  fs::remove(record);
  // A launch starts its viewer before the press returns, under a session token of its own.
  const uint64_t launched = smoke::realtimeSession().token.load();
  const std::size_t launches = logLinesWith("[RealtimeSim] child launched");
  ASSERT_GE(launches, 1u) << "the first press's launch is in the log";
  ASSERT_EQ(fx->userChangedParam(smoke::kParamRealtimeEditor, 0), PF_Err_NONE) << fx->lastError();
  EXPECT_FALSE(fs::exists(commit));
  EXPECT_DOUBLE_EQ(value(748), 3.5);
  EXPECT_NEAR(value(kColourParam, 0), 51 / 255.0, 1e-6) << "the colour came back through the 8-bit channels";
  EXPECT_DOUBLE_EQ(value(kColourParam, 1), 1.0);
  EXPECT_EQ(smoke::realtimeSession().token.load(), launched) << "no second launch";
  EXPECT_EQ(logLinesWith("[RealtimeSim] child launched"), launches) << "no second viewer";
  EXPECT_FALSE(fs::exists(record)) << "no second viewer";
  EXPECT_TRUE(smoke::realtimeSession().armed.load());
}

// The button path's rules on a parameter array of its own.
struct ButtonArray {
  std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>(smoke::kParamCount);
  std::vector<PF_ParamDef*> ptrs = std::vector<PF_ParamDef*>(smoke::kParamCount, nullptr);
  PF_InData in{};
  ButtonArray() { in.num_params = smoke::kParamCount; }
  PF_ParamDef& add(int index, PF_ParamType type) {
    defs[static_cast<std::size_t>(index)].param_type = type;
    ptrs[static_cast<std::size_t>(index)] = &defs[static_cast<std::size_t>(index)];
    return defs[static_cast<std::size_t>(index)];
  }
};

TEST(CommitButtonPath, RoundsHalvesAwayFromZeroAndRewritesOnlyColoursThatDiffer) {
  const smoke::ParamKey& row = gravityRow();
  for (const auto& [record, expected] : {std::pair{2.5f, 3}, std::pair{-2.5f, -3}, std::pair{2.4f, 2}}) {
    ButtonArray a;
    PF_ParamDef& slider = a.add(static_cast<int>(row.index), PF_Param_SLIDER);
    smoke::SmokeParams rec = smoke::defaultParams();
    *reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&rec) + row.offset) = record;
    smoke::applyCommittedRecord(&a.in, a.ptrs.data(), rec);
    EXPECT_EQ(slider.u.sd.value, expected) << record;
    EXPECT_EQ(slider.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  }
  struct Case {
    uint8_t red;
    bool rewritten;
  };
  for (const Case c : {Case{128, false}, Case{130, true}}) {
    ButtonArray a;
    PF_ParamDef& colour = a.add(kColourParam, PF_Param_COLOR);
    colour.u.cd.value = {0, c.red, 128, 128};
    smoke::SmokeParams rec = smoke::defaultParams();
    float* rgb = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&rec) + 7824);
    rgb[0] = rgb[1] = rgb[2] = 0.5f;
    smoke::applyCommittedRecord(&a.in, a.ptrs.data(), rec);
    EXPECT_EQ(colour.uu.change_flags != 0, c.rewritten) << int(c.red);
    if (c.rewritten) {
      EXPECT_EQ(colour.u.cd.value.red, 128);
      EXPECT_EQ(colour.u.cd.value.alpha, 255);
    }
  }
}

TEST(CommitButtonPath, AOneStopGradientNeverChangesTheGradientParameter) {
  ButtonArray a;
  a.add(smoke::kParamFireGradient, PF_Param_ARBITRARY_DATA);
  const float stops[1][4] = {{1, 0, 0, 0}};
  EXPECT_EQ(smoke::commitGradArb(&a.in, a.ptrs.data(), smoke::kParamFireGradient, 1, stops), 0);
}

// The event routing applies a waiting commit on a draw in any window, before it looks at the
// window: the layer window then draws nothing.
TEST_F(LiveSyncHost, ADrawInTheLayerWindowAppliesAWaitingCommitFirst) {
  smoke::SmokeParams committed = read(0);
  floatField(committed, floatRow().offset) = 12.0f;
  const std::string path = smoke::realtimeCommitPath();
  ASSERT_TRUE(smoke::writeFileAtomically(path, smoke::encodeRealtimeParams(committed, kToken)));
  const aehost::UiEventOutcome o = aehost::sendDraw(*fx, {PF_Window_LAYER, 0}, 0);
  EXPECT_EQ(o.err, PF_Err_NONE);
  EXPECT_TRUE(o.calls.empty());
  EXPECT_EQ(o.outFlags, 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_DOUBLE_EQ(value(static_cast<int>(floatRow().index)), 12.0);
}

// A viewer file stamped exactly 0 is applied like any other: no file has been applied yet.
TEST_F(LiveSyncHost, AFileStampedAtTimeZeroIsApplied) {
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  floatField(edit, floatRow().offset) = 12.0f;
  EXPECT_EQ(pullRested(edit, 0), 1);
  EXPECT_DOUBLE_EQ(value(static_cast<int>(floatRow().index)), 12.0);
  EXPECT_EQ(pullRested(edit, 0), 0) << "applied once";
}

// The user sets Density 5 in the host, the push reaches the viewer, and the viewer's next file,
// saved well after it, holds the 1 of its previous file: it is taken as the viewer's edit, and
// one line names the parameter and both values.
TEST_F(LiveSyncHost, AViewerFileThatPutsBackAHostEditIsLogged) {
  constexpr int kDensity = 748;
  set(kDensity, num(5));
  push();
  struct stat st{};
  ASSERT_EQ(::stat(smoke::realtimeAeToViewerPath().c_str(), &st), 0);
  const int64_t pushNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  const smoke::SmokeParams previous = smoke::realtimeSession().lastApplied;  // Density 1
  const std::string err = stderrWhile([&] { EXPECT_EQ(pullRested(previous, pushNs + 1000 * kMs), 1); });
  EXPECT_DOUBLE_EQ(value(kDensity), 1);
  const std::string line = "puts " + smoke::registeredName(kDensity) + " back to 1 over the host's 5";
  EXPECT_EQ(occurrences(line, err), 1u) << err;
  EXPECT_EQ(occurrences("back to", err), 1u) << "only the parameter put back: " << err;
}

}  // namespace
