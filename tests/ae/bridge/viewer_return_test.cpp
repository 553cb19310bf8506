// What comes back from the viewer against the stand-in host: animated parameters change only
// through the returned keyframes on every way, rows the viewer left as it was given leave host
// edits alone, a value set back in the viewer after a push is an edit, "Bump Size" and "World
// Scale" keys travel in the record's units, the button's gradients are checked as the stream
// writers', a replaced viewer's commit comes back on its owner's draw, and a launching instance
// that is gone is said once.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "session_host.h"
#include "src/ae/bridge/commit_apply.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/launch_snapshot.h"
#include "src/ae/params/arb_values.h"

namespace {

using namespace session_test;
using smoke::emitterParam;
using smoke::EmitterField;

constexpr int kDensity = 748, kLightIntensity = 785, kBumpSize = 458, kWorldScale = 486, kReferenceHeight = 488;
constexpr int kBoost = 542;  // collider 1's velocity boost

// Host keyframes as (seconds, first number) pairs.
using Keys = std::vector<std::pair<double, double>>;

class ViewerReturn : public LiveSyncHost {
 protected:
  void TearDown() override {
    for (uint64_t t : armedTokens) smoke::forgetEarlierRealtimeSession(t);
    LiveSyncHost::TearDown();
  }
  Keys keys(int index) {
    Keys out;
    for (const aehost::Keyframe& k : fx->stream(index).keyframes()) out.push_back({k.seconds, k.value.num[0]});
    return out;
  }
  void keyAll(int index, const Keys& ks) {
    for (const auto& [t, v] : ks) key(index, t, num(v));
  }
  void writeCommitBytes(const std::vector<uint8_t>& bytes, uint64_t token = kToken) {
    ASSERT_TRUE(smoke::writeFileAtomically(smoke::realtimeCommitPathFor(token), bytes));
  }
  void press(double seconds) {
    ASSERT_EQ(fx->userChangedParam(smoke::kParamRealtimeEditor, seconds), PF_Err_NONE) << fx->lastError();
  }
  int draw(aehost::EffectInstance& e, double seconds) {
    PF_InData in = e.inData(e.hostTime(seconds), host.comp.timeStep);
    return smoke::pollAndAutoApplyCommit(&in);
  }
  // Arms a session of another token for `e`, as a second launch does (the first is replaced).
  void relaunch(aehost::EffectInstance& e, uint64_t token) {
    PF_InData in = e.inData(0, host.comp.timeStep);
    smoke::noteRealtimeSessionLaunched(&in, token, readVelmoranRecord(e, 0));
    smoke::realtimeSession().liveSync = true;
    armedTokens.push_back(token);
  }
  // The ways a commit comes back, at a time of the test's choosing.
  struct Way {
    const char* name;
    double seconds;
    bool button;
  };
  void bringBack(const Way& w) {
    if (w.button) press(w.seconds);
    else draw(*fx, w.seconds);
  }
  smoke::SmokeParams launched() const { return smoke::realtimeSession().lastApplied; }
  // The launch's outgoing keyframe section, as the launch gathers it.
  std::vector<uint8_t> gathered() {
    PF_InData in = inData();
    return smoke::gatherAEKeyframesVskf(&in, launched());
  }
  int64_t pushedAtNs() {
    struct stat st{};
    EXPECT_EQ(::stat(smoke::realtimeAeToViewerPath().c_str(), &st), 0);
    return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  std::vector<uint8_t> gradientBytes(int index) { return host.handles().bytes(fx->stream(index).constant().arb); }
  smoke::FireGradientArb gradient(int index) {
    smoke::FireGradientArb g{};
    const std::vector<uint8_t> b = gradientBytes(index);
    EXPECT_EQ(b.size(), sizeof g);
    std::memcpy(&g, b.data(), std::min(b.size(), sizeof g));
    return g;
  }

  // Sets a file's last-write time (file clock, ns).
  static void stamp(const std::string& path, int64_t ns) {
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // The viewer's file `p`, last written at `stampNs`, brought back by the live pull, the button
  // or the draw.
 public:
  enum class Back { Live, Button, Draw };

 protected:
  void viewerSaves(Back back, const smoke::SmokeParams& p, int64_t stampNs) {
    if (back == Back::Live) {
      pullRested(p, stampNs);
      return;
    }
    writeCommitBytes(smoke::encodeRealtimeParams(p, kToken));
    stamp(smoke::realtimeCommitPath(), stampNs);
    if (back == Back::Button) press(0);
    else draw(*fx, 0);
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath()));
  }

  // Launches the (fake) viewer through the button, as a user does: the session then knows what
  // the viewer was given. Returns the launch's token.
  uint64_t launch() {
    const fs::path viewer = root / "dev" / "velmoran_realtime", record = root / "viewer_record.txt";
    fs::remove(record);
    if (!fs::exists(viewer)) {
      fs::create_directories(viewer.parent_path());
      fs::copy_file(VELMORAN_FAKE_VIEWER, viewer);
    }
    env.set("VELMORAN_REALTIME_EXE", viewer.c_str());
    env.set("FAKE_VIEWER_RECORD", record.c_str());
    const uint64_t before = smoke::realtimeSession().token;
    press(0);
    EXPECT_TRUE(bridge_test::waitForFile(record)) << "the viewer started";
    const uint64_t token = smoke::realtimeSession().token;
    EXPECT_NE(token, before) << "a new launch";
    smoke::realtimeSession().liveSync = true;
    armedTokens.push_back(before);
    armedTokens.push_back(token);
    return token;
  }

  std::vector<uint64_t> armedTokens;
  ScopedEnvironment env;  // the viewer's variables
};

const char* nameOf(ViewerReturn::Back b) {
  return b == ViewerReturn::Back::Live ? "live pull" : b == ViewerReturn::Back::Button ? "button" : "draw";
}

// Whether a warning line of `err` names `what` and then the two values, in that order.
bool warnsOf(const std::string& err, const std::string& what, const std::string& a, const std::string& b) {
  const std::regex line("\\[warn\\][^\n]*" + what + "[^\n]*[^0-9.]" + a + "[^0-9.][^\n]*[^0-9.]" + b + "([^0-9.]|$)");
  return std::regex_search(err, line);
}

// The tracks of an outgoing section, re-serialised as a returned section after a commit's record:
// what a viewer that changed no key sends back.
std::vector<uint8_t> returnedAsGiven(std::vector<uint8_t> commit, const std::vector<uint8_t>& vsk2) {
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, vsk2.data() + at, 4);
    return v;
  };
  auto put = [&](uint32_t v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    commit.insert(commit.end(), b, b + 4);
  };
  commit.insert(commit.end(), {'V', 'S', 'K', 'F'});
  put(u32(4));
  std::size_t at = 8;
  for (uint32_t t = 0; t < u32(4); ++t) {
    put(u32(at));
    at += 16 + u32(at + 12);
    const uint32_t n = u32(at);
    put(n);
    commit.insert(commit.end(), vsk2.begin() + static_cast<long>(at + 4), vsk2.begin() + static_cast<long>(at + 4 + 8 * n));
    at += 4 + 8 * n;
  }
  return commit;
}

// A returned track: offset and (frame, value) keys.
void appendTrack(std::vector<uint8_t>& commit, uint32_t offset, const std::vector<std::pair<int32_t, float>>& ks) {
  auto put = [&](const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    commit.insert(commit.end(), b, b + 4);
  };
  const auto n = static_cast<uint32_t>(ks.size());
  put(&offset);
  put(&n);
  for (const auto& [f, v] : ks) {
    put(&f);
    put(&v);
  }
}

// Density keyed 0 s:1 and 2 s:5, launched at 0 s; the commit edits only keyed emitter and
// collider rows and leaves Density as it was given, while the user set Light Intensity in the
// host meanwhile. Pressed at 0 s or 1 s, or drawn at 1 s: no key is added, changed or lost, and
// the host's edit stays.
TEST_F(ViewerReturn, KeyedParametersChangeOnlyThroughKeyframesAndHostEditsStay) {
  const int radius = emitterParam(0, EmitterField::Radius);
  const Keys density = {{0, 1}, {2, 5}}, radii = {{0, 30}, {2, 60}}, boosts = {{0, 0.5}, {2, 1}};
  keyAll(kDensity, density);
  keyAll(radius, radii);
  keyAll(kBoost, boosts);
  for (const Way& way : {Way{"press at 0 s", 0, true}, Way{"press at 1 s", 1, true}, Way{"draw at 1 s", 1, false}}) {
    set(kLightIntensity, num(1));
    armFor(*fx);
    smoke::SmokeParams commit = launched();
    commit.emitters[0].radius = 99;
    commit.colliders[0].velocityBoost = 3;
    set(kLightIntensity, num(3));
    writeCommitBytes(smoke::encodeRealtimeParams(commit, kToken));
    bringBack(way);
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << way.name;
    EXPECT_EQ(keys(kDensity), density) << way.name;
    EXPECT_EQ(keys(radius), radii) << way.name;
    EXPECT_EQ(keys(kBoost), boosts) << way.name;
    EXPECT_DOUBLE_EQ(value(kLightIntensity), 3) << way.name << ": a row the viewer did not edit";
  }
}

// Launched with Density 1, the user sets 5 in the host and the push reaches the viewer, which
// saves again (its file written after the push): what it sets, also back to an earlier value, is
// applied; what it only echoes is not.
TEST_F(ViewerReturn, AViewerEditAfterAPushIsAppliedEvenWhenItSetsAValueBack) {
  const uint64_t density = globalRow(kDensity).offset;
  struct Save {
    float density;  // what the viewer's file holds
    int64_t afterPushNs;  // its time relative to the push (negative: before it)
    double expected;  // the host's Density after the pull
  };
  struct Case {
    const char* name;
    std::vector<Save> before, after;
    bool applies = true;
  };
  const Case cases[] = {
      {"set back to the launch value", {}, {{1, 1000 * kMs, 1}}},
      {"an earlier edit made again", {{2, -60'000 * kMs, 2}}, {{2, 1000 * kMs, 2}}},
      {"echo, set back, then the pushed value again", {}, {{5, 1000 * kMs, 5}, {1, 2000 * kMs, 1}, {5, 3000 * kMs, 5}}},
      // Too soon after the push for the viewer to have read it: the host's edit stays.
      {"saved 100 ms after the push", {}, {{1, 100 * kMs, 5}}, false},
  };
  for (const Case& c : cases) {
    set(kDensity, num(1));
    armFor(*fx);
    nowNs += 1000 * kMs;
    const auto pull = [&](const Save& s, int64_t pushNs) {
      smoke::SmokeParams file = launched();
      floatAt(file, density) = s.density;
      pullRested(file, pushNs + s.afterPushNs);
      EXPECT_DOUBLE_EQ(value(kDensity), s.expected) << c.name << ", saved " << s.density;
    };
    int64_t now = 0;
    {
      struct timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      now = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    for (const Save& s : c.before) pull(s, now);
    set(kDensity, num(5));
    push();
    const int64_t pushNs = pushedAtNs();
    const std::string err = stderrWhile([&] {
      for (const Save& s : c.after) {
        nowNs += 2000 * kMs;  // past the applied line's gap
        pull(s, pushNs);
      }
    });
    EXPECT_EQ(occurrences("live: applied 1 changed param(s)", err) > 0, c.applies) << c.name;
  }
}

// Bump Size keyed 0:25 24:50 and World Scale keyed 0:1 24:2, with a reference height of half the
// layer's: the viewer is given the record's units (1/size; twice the world scale), and tracks in
// those units come back as the parameters' values.
TEST_F(ViewerReturn, BumpSizeAndWorldScaleKeysTravelInTheRecordsUnits) {
  set(kReferenceHeight, num(host.comp.height / 2));
  keyAll(kBumpSize, {{0, 25}, {1, 50}});
  keyAll(kWorldScale, {{0, 1}, {1, 2}});
  armFor(*fx);
  const std::vector<uint8_t> out = gathered();
  std::map<uint32_t, std::vector<smoke::TrackKey>> sent = smoke::parseVskf(returnedAsGiven(
      std::vector<uint8_t>(smoke::kReturnedSectionOffset, 0), out));
  ASSERT_EQ(sent[6728].size(), 2u);
  EXPECT_FLOAT_EQ(sent[6728][0].value, 0.04f);
  EXPECT_FLOAT_EQ(sent[6728][1].value, 0.02f);
  EXPECT_EQ(sent[6728][1].frame, 24);
  ASSERT_EQ(sent[6804].size(), 2u);
  EXPECT_FLOAT_EQ(sent[6804][0].value, 2.0f);
  EXPECT_FLOAT_EQ(sent[6804][1].value, 4.0f);

  std::vector<uint8_t> commit = smoke::encodeRealtimeParams(launched(), kToken);
  commit.insert(commit.end(), {'V', 'S', 'K', 'F', 2, 0, 0, 0});
  appendTrack(commit, 6728, {{0, 0.04f}, {24, 0.05f}});
  appendTrack(commit, 6804, {{0, 3.0f}, {24, 4.0f}});
  PF_InData in = inData();
  EXPECT_EQ(smoke::applyCommittedKeyframes(&in, commit), 2);
  const Keys bump = keys(kBumpSize), world = keys(kWorldScale);
  ASSERT_EQ(bump.size(), 2u);
  EXPECT_NEAR(bump[0].second, 25, 1e-4);
  EXPECT_NEAR(bump[1].second, 20, 1e-4);
  ASSERT_EQ(world.size(), 2u);
  EXPECT_NEAR(world[0].second, 1.5, 1e-6);
  EXPECT_NEAR(world[1].second, 2, 1e-6);
}

// An unedited return of those keys, its rows holding the record at the launch: every key stays as
// it was, on the button (at 0 s and 1 s) and on the draw.
TEST_F(ViewerReturn, AnUneditedReturnOfScaledKeysKeepsEveryKey) {
  set(kReferenceHeight, num(host.comp.height / 2));
  const Keys bump = {{0, 25}, {1, 50}}, world = {{0, 1}, {1, 2}};
  for (const Way& way : {Way{"press at 0 s", 0, true}, Way{"press at 1 s", 1, true}, Way{"draw at 1 s", 1, false}}) {
    keyAll(kBumpSize, bump);
    keyAll(kWorldScale, world);
    armFor(*fx);
    writeCommitBytes(returnedAsGiven(smoke::encodeRealtimeParams(launched(), kToken), gathered()));
    bringBack(way);
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << way.name;
    EXPECT_EQ(keys(kBumpSize), bump) << way.name;
    EXPECT_EQ(keys(kWorldScale), world) << way.name;
  }
}

// A commit whose fire or smoke gradient has a stop that is not a number: the button leaves both
// gradients as the draw does; a sound edit comes back either way.
TEST_F(ViewerReturn, TheButtonChecksGradientsAsTheStreamWritersDo) {
  const int smokeGradient = emitterParam(0, EmitterField::SmokeGradient);
  for (const Way& way : {Way{"button", 0, true}, Way{"draw", 0, false}}) {
    armFor(*fx);
    const std::vector<uint8_t> fireBefore = gradientBytes(smoke::kParamFireGradient),
                               smokeBefore = gradientBytes(smokeGradient);
    smoke::SmokeParams bad = launched();
    bad.fireGradient[1].r = std::numeric_limits<float>::quiet_NaN();
    bad.emitters[0].smokeGradient[0].x = std::numeric_limits<float>::infinity();
    writeCommitBytes(smoke::encodeRealtimeParams(bad, kToken));
    bringBack(way);
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << way.name;
    EXPECT_EQ(gradientBytes(smoke::kParamFireGradient), fireBefore) << way.name;
    EXPECT_EQ(gradientBytes(smokeGradient), smokeBefore) << way.name;
    armFor(*fx);
    smoke::SmokeParams good = launched();
    good.fireGradient[1].r = 0.25f;
    writeCommitBytes(smoke::encodeRealtimeParams(good, kToken));
    bringBack(way);
    EXPECT_FLOAT_EQ(gradient(smoke::kParamFireGradient).stops[1].r, 0.25f) << way.name;
  }
}

// The viewer launched first was replaced by a second launch of the same instance and closes with
// a commit: another instance's draw leaves it, the owner's draw applies it once.
TEST_F(ViewerReturn, AReplacedViewersCommitComesBackOnTheOwnersDraw) {
  constexpr uint64_t kSecond = kToken + 7;
  aehost::EffectInstance& other = addSecondInstance();
  armedTokens.push_back(kToken);
  relaunch(*fx, kSecond);
  smoke::SmokeParams commit = readVelmoranRecord(*fx, 0);
  floatAt(commit, globalRow(kDensity).offset) = 2.5f;
  writeCommitBytes(smoke::encodeRealtimeParams(commit, kToken + 1), kToken);
  EXPECT_EQ(draw(*fx, 0), 0) << "another launch's token";
  EXPECT_DOUBLE_EQ(value(kDensity), 1);
  writeCommitBytes(smoke::encodeRealtimeParams(commit, kToken), kToken);
  const std::string err = stderrWhile([&] { EXPECT_EQ(draw(other, 0), 0); });
  EXPECT_TRUE(fs::exists(smoke::realtimeCommitPathFor(kToken))) << "another instance's draw keeps it";
  EXPECT_EQ(occurrences("left the commit", err), 0u) << "its instance is there: " << err;
  EXPECT_EQ(draw(*fx, 0), 1);
  EXPECT_FALSE(fs::exists(smoke::realtimeCommitPathFor(kToken)));
  EXPECT_DOUBLE_EQ(value(kDensity), 2.5);
  EXPECT_DOUBLE_EQ(valueOf(other, kDensity), 1);
  EXPECT_TRUE(smoke::realtimeSession().armed.load()) << "the second viewer's session goes on";
  EXPECT_EQ(smoke::realtimeSession().token.load(), kSecond);
  writeCommitBytes(smoke::encodeRealtimeParams(commit, kToken), kToken);
  EXPECT_EQ(draw(*fx, 0), 0) << "applied once";
}

// Launch A, launch B, and the project opened again (the same item and layer, a new instance):
// A's commit is not applied, but said once with where it is, and its session let go.
TEST_F(ViewerReturn, AReplacedViewersCommitWhoseInstanceIsGoneIsSaidOnceAndLetGo) {
  constexpr uint64_t kSecond = kToken + 7;
  smoke::RealtimeSession& rt = smoke::realtimeSession();
  rt.effectKey = rt.effectKey + 1;  // A's instance went with the project
  armedTokens.push_back(kToken);
  relaunch(*fx, kSecond);
  rt.effectKey = rt.effectKey + 1;  // and so did B's
  smoke::SmokeParams commit = readVelmoranRecord(*fx, 0);
  floatAt(commit, globalRow(kDensity).offset) = 2.5f;
  writeCommitBytes(smoke::encodeRealtimeParams(commit, kToken), kToken);
  const std::string path = smoke::realtimeCommitPathFor(kToken);
  const std::string err = stderrWhile([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(draw(*fx, 0), 0);
  });
  EXPECT_EQ(occurrences("left the commit of an earlier viewer of this layer", err), 1u) << err;
  EXPECT_NE(err.find(path), std::string::npos) << "where it is: " << err;
  EXPECT_DOUBLE_EQ(value(kDensity), 1);
  EXPECT_TRUE(fs::exists(path)) << "kept";
  for (const smoke::EarlierRealtimeSession& e : smoke::earlierRealtimeSessions())
    EXPECT_NE(e.token, kToken) << "its session is let go, and its folder with it";
}

// The instance that launched the viewer was deleted and another remains on the layer: one line
// says so, however long the viewer's edits wait.
TEST_F(ViewerReturn, AGoneLaunchingInstanceIsSaidOnce) {
  smoke::realtimeSession().effectKey = smoke::realtimeSession().effectKey + 1;  // the instance went
  smoke::SmokeParams edit = launched();
  floatAt(edit, globalRow(kDensity).offset) = 2.5f;
  const std::string err = stderrWhile([&] {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(pullRested(edit, (5000 + i) * kMs), 0);
      nowNs += 3000 * kMs;
    }
  });
  EXPECT_EQ(occurrences("instance that launched the viewer is gone", err), 1u) << err;
  EXPECT_EQ(occurrences("cannot be told apart", err), 0u) << err;
  EXPECT_DOUBLE_EQ(value(kDensity), 1);
}

// Launched with Density 1, the user edits Density in the host (each edit pushed), and the viewer
// then saves its own Light Intensity edit. On every way back the same rule: saved within the
// pick-up time after the push, the file has not seen it and the host's value stays; saved later
// (also after a live file that had not seen it), a Density unlike the last one given is the
// viewer's edit and is applied, and where it puts back what the host had before its own later
// edit a warning names Density and both values.
TEST_F(ViewerReturn, AViewerValueThatPutsBackAHostEditIsAppliedAndSaidAtWarningLevel) {
  const uint64_t density = globalRow(kDensity).offset, light = globalRow(kLightIntensity).offset;
  struct Case {
    const char* name;
    std::vector<double> hostEdits;  // Density set in the host, each pushed
    float saved;                    // the viewer's Density
    int64_t afterPushNs;            // when the viewer saved, after the last push
    double expected;                // the host's Density afterwards
    const char* warned;             // the host's value the warning names; none when null
    const char* put;                // the value it names as put back
    int64_t unseenFileNs = 0;       // when set, a live file of the same values saved this soon after the push
  };
  const Case cases[] = {
      {"the launch value, a second after the push", {5}, 1, 1000 * kMs, 1, "5", "1"},
      {"the first edit, after a second one", {5, 7}, 5, 1000 * kMs, 5, "7", "5"},
      {"the launch value, after two edits", {5, 7}, 1, 1000 * kMs, 1, "7", "1"},
      {"the launch value, 100 ms after the push", {5}, 1, 100 * kMs, 5, nullptr, nullptr},
      {"the pushed value echoed", {5}, 5, 1000 * kMs, 5, nullptr, nullptr},
      {"a value of the viewer's own", {5}, 3, 1000 * kMs, 3, nullptr, nullptr},
      // The live file that had not seen the push leaves the host's 5; the viewer's next file,
      // saved well after the push, sets Density back.
      {"the launch value, after a file that had not seen the push", {5}, 1, 1000 * kMs, 1, "5", "1", 100 * kMs},
  };
  for (Back back : {Back::Live, Back::Button, Back::Draw}) {
    for (const Case& c : cases) {
      const std::string name = std::string(nameOf(back)) + ", " + c.name;
      set(kDensity, num(1));
      set(kLightIntensity, num(1));
      armFor(*fx);
      smoke::SmokeParams file = launched();
      for (double v : c.hostEdits) {
        nowNs += 1000 * kMs;  // past the push's gap
        set(kDensity, num(v));
        push();
      }
      floatAt(file, density) = c.saved;
      floatAt(file, light) = 2;
      nowNs += 2000 * kMs;
      const int64_t pushNs = pushedAtNs();
      if (c.unseenFileNs) {
        pullRested(file, pushNs + c.unseenFileNs);
        EXPECT_DOUBLE_EQ(value(kDensity), c.hostEdits.back()) << name << ": a file that had not seen the push";
        EXPECT_DOUBLE_EQ(value(kLightIntensity), 2) << name;
        nowNs += 2000 * kMs;
      }
      const std::string err = stderrWhile([&] { viewerSaves(back, file, pushNs + c.afterPushNs); });
      EXPECT_DOUBLE_EQ(value(kDensity), c.expected) << name;
      EXPECT_DOUBLE_EQ(value(kLightIntensity), 2) << name << ": the viewer's own edit";
      if (c.warned) EXPECT_TRUE(warnsOf(err, "Density", c.put, c.warned)) << name << "\n" << err;
      else EXPECT_EQ(occurrences("Density", err), 0u) << name << "\n" << err;
    }
  }
}

// Density keyed 0 s:1, 2 s:5 and 12 s:3 (past the 10-s composition, outside the frames the
// viewer was given). A returned track replaces the keys within those frames, on the button and on
// the draw: a moved key moves, a deleted key goes, and the key outside stays.
TEST_F(ViewerReturn, AReturnedTrackReplacesTheKeysWithinTheSpanTheViewerWasGiven) {
  const uint32_t density = static_cast<uint32_t>(globalRow(kDensity).offset);
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, float>> returned;
    Keys expected;
  };
  const Case cases[] = {
      {"the 48:5 key moved to 24", {{0, 1}, {24, 5}}, {{0, 1}, {1, 5}, {12, 3}}},
      {"the 48:5 key deleted", {{0, 1}}, {{0, 1}, {12, 3}}},
      {"a key added", {{0, 1}, {24, 2}, {48, 5}}, {{0, 1}, {1, 2}, {2, 5}, {12, 3}}},
  };
  for (const Way& way : {Way{"button", 0, true}, Way{"draw", 0, false}}) {
    for (const Case& c : cases) {
      set(kDensity, num(1));  // no keys
      keyAll(kDensity, {{0, 1}, {2, 5}, {12, 3}});
      const uint64_t token = launch();
      std::vector<uint8_t> commit = smoke::encodeRealtimeParams(launched(), token);
      commit.insert(commit.end(), {'V', 'S', 'K', 'F', 1, 0, 0, 0});
      appendTrack(commit, density, c.returned);
      writeCommitBytes(commit, token);
      bringBack(way);
      EXPECT_FALSE(fs::exists(smoke::realtimeCommitPathFor(token))) << way.name << ", " << c.name;
      EXPECT_EQ(keys(kDensity), c.expected) << way.name << ", " << c.name;
    }
  }
}

// A viewer that changed Density's keys but returns Bump Size's and World Scale's as it was given
// them: those two are not written at all (no key rounded through the record's units), and World
// Scale's keys are read back in the units they were given in although "Reference Height" changed
// (and was pushed) while the viewer was open.
TEST_F(ViewerReturn, TracksTheViewerDidNotChangeAreNotWrittenAndScaledKeysKeepTheirLaunchUnits) {
  const uint32_t density = static_cast<uint32_t>(globalRow(kDensity).offset);
  const uint32_t world = static_cast<uint32_t>(globalRow(kWorldScale).offset);
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, float>> worldReturned;  // none: as it was given
    Keys worldExpected;
  };
  const Case cases[] = {
      {"World Scale returned as given", {}, {{0, 1}, {1, 2}}},
      {"World Scale edited in the viewer", {{0, 2.0f}, {24, 6.0f}}, {{0, 1}, {1, 3}}},
  };
  for (const Way& way : {Way{"button", 0, true}, Way{"draw", 0, false}}) {
    for (const Case& c : cases) {
      const std::string name = std::string(way.name) + ", " + c.name;
      set(kReferenceHeight, num(host.comp.height / 2));  // the viewer is given twice the world scale
      set(kDensity, num(1));
      set(kBumpSize, num(1));
      set(kWorldScale, num(1));
      keyAll(kDensity, {{0, 1}, {2, 5}});
      keyAll(kBumpSize, {{0, 7.3}, {1, 1000}});
      keyAll(kWorldScale, {{0, 1}, {1, 2}});
      const uint64_t token = launch();
      const std::vector<uint8_t> given =
          bridge_test::readBytes(smoke::realtimeSnapshotPathFor(token, false));
      nowNs += 1000 * kMs;
      set(kReferenceHeight, num(host.comp.height));
      push();
      smoke::SmokeParams echoed{};  // the viewer echoes what it was pushed
      std::vector<uint8_t> pushed;
      ASSERT_TRUE(smoke::readExchangeFile(smoke::realtimeAeToViewerPath(), pushed)) << name;
      ASSERT_TRUE(smoke::decodeRealtimeParams(pushed, echoed)) << name;
      ASSERT_EQ(echoed.referenceHeight, host.comp.height) << name;
      std::map<uint32_t, std::vector<smoke::TrackKey>> tracks = smoke::parseVskf(returnedAsGiven(
          std::vector<uint8_t>(smoke::kReturnedSectionOffset, 0),
          std::vector<uint8_t>(given.begin() + smoke::kLaunchSnapshotBase, given.end())));
      ASSERT_EQ(tracks.count(world), 1u) << name;
      tracks[density] = {{0, 1}, {24, 5}};
      if (!c.worldReturned.empty()) {
        tracks[world].clear();
        for (const auto& [f, v] : c.worldReturned) tracks[world].push_back({f, v});
      }
      std::vector<uint8_t> commit = smoke::encodeRealtimeParams(echoed, token);
      commit.insert(commit.end(), {'V', 'S', 'K', 'F', static_cast<uint8_t>(tracks.size()), 0, 0, 0});
      for (const auto& [offset, ks] : tracks) {
        std::vector<std::pair<int32_t, float>> pairs;
        for (const smoke::TrackKey& k : ks) pairs.push_back({k.frame, k.value});
        appendTrack(commit, offset, pairs);
      }
      writeCommitBytes(commit, token);
      host.services.journal.clear();
      bringBack(way);
      EXPECT_EQ(keys(kDensity), (Keys{{0, 1}, {1, 5}})) << name;
      EXPECT_EQ(keys(kBumpSize), (Keys{{0, 7.3}, {1, 1000}})) << name;
      const Keys w = keys(kWorldScale);
      ASSERT_EQ(w.size(), c.worldExpected.size()) << name;
      for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_DOUBLE_EQ(w[i].first, c.worldExpected[i].first) << name;
        EXPECT_NEAR(w[i].second, c.worldExpected[i].second, 1e-6) << name;
      }
      for (const auto& e : host.services.journal.calls("AEGP_AddKeyframes"))
        EXPECT_NE(e["param"].get<int>(), kBumpSize) << name << ": an unchanged track was written";
    }
  }
}

// Emitter 1's Position keyed 0 s:(100, 200, 0) and 1 s:(300, 400, 0); the viewer moves the second
// key's x and returns only the x track: y and z keep the tracks they were given.
TEST_F(ViewerReturn, APointComponentTheViewerDidNotReturnKeepsItsGivenTrack) {
  const int position = emitterParam(0, EmitterField::Position);
  const uint32_t x = 8;  // the position's x in emitter slot 0
  for (const Way& way : {Way{"button", 0, true}, Way{"draw", 0, false}}) {
    set(position, num(0, 0, 0));
    key(position, 0, num(100, 200, 0));
    key(position, 1, num(300, 400, 0));
    const uint64_t token = launch();
    std::vector<uint8_t> commit = smoke::encodeRealtimeParams(launched(), token);
    commit.insert(commit.end(), {'V', 'S', 'K', 'F', 1, 0, 0, 0});
    appendTrack(commit, x, {{0, 100}, {24, 500}});
    writeCommitBytes(commit, token);
    bringBack(way);
    const std::vector<aehost::Keyframe>& ks = fx->stream(position).keyframes();
    ASSERT_EQ(ks.size(), 2u) << way.name;
    EXPECT_EQ(ks[1].seconds, 1) << way.name;
    EXPECT_EQ(ks[1].value.num[0], 500) << way.name;
    EXPECT_EQ(ks[1].value.num[1], 400) << way.name << ": y as it was given";
    EXPECT_EQ(ks[0].value.num[1], 200) << way.name << ": an unchanged key";
  }
}

}  // namespace
