// A closed viewer's commit brought back through the panel's draw and through the editor button,
// against the stand-in host: unsafe values are made safe on both ways, a damaged file is refused
// and kept, an unedited commit changes nothing, and no row reads past the record.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "session_host.h"
#include "src/ae/bridge/commit_apply.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/params/params_setup.h"

namespace {

using namespace session_test;
using smoke::emitterParam;
using smoke::EmitterField;

constexpr int kDensityRow = 748;
constexpr float kHuge = 1e30f;

class CommitHost : public LiveSyncHost {
 protected:
  void writeCommit(const smoke::SmokeParams& p) { writeCommitBytes(smoke::encodeRealtimeParams(p, kToken)); }
  void writeCommitBytes(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(smoke::writeFileAtomically(smoke::realtimeCommitPath(), bytes));
  }
  // The editor button of the launching instance.
  void press() { ASSERT_EQ(fx->userChangedParam(smoke::kParamRealtimeEditor, 0), PF_Err_NONE) << fx->lastError(); }
  // A draw of the launching instance's controls.
  void draw() {
    PF_InData in = inData();
    smoke::pollAndAutoApplyCommit(&in);
  }
  // The ways a commit comes back, each with a session armed anew.
  struct Way {
    const char* name;
    std::function<void(CommitHost&, const smoke::SmokeParams&)> apply;
  };
  static std::vector<Way> ways() {
    return {{"draw",
             [](CommitHost& h, const smoke::SmokeParams& p) {
               h.writeCommit(p);
               h.draw();
             }},
            {"button", [](CommitHost& h, const smoke::SmokeParams& p) {
               h.writeCommit(p);
               h.press();
             }}};
  }
  smoke::SmokeParams launched() const { return smoke::realtimeSession().lastApplied; }
  float* emitterFloats(smoke::SmokeParams& p, int slot, uint64_t offsetInSlot) {
    return &floatAt(p, smoke::kEmitterSlotBytes * static_cast<uint64_t>(slot) + offsetInSlot);
  }
};

// The values a viewer should never hand over: non-finite positions, out-of-range sliders and
// popups. The button writes what the stream writers would, and the rows they write.
TEST_F(CommitHost, TheButtonGuardsValuesAndAppliesTheRowsTheDrawApplies) {
  const int position = emitterParam(0, EmitterField::Position);
  const auto positionBefore = fx->stream(position).sample(0, false).left->num;
  smoke::SmokeParams c = launched();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  float* direction = &floatAt(c, globalRow(783).offset);  // "Light Direction"
  direction[0] = nan, direction[1] = inf, direction[2] = kHuge;
  c.emitters[0].position[0] = nan, c.emitters[0].position[1] = inf, c.emitters[0].position[2] = -inf;
  intAt(c, globalRow(smoke::kParamViewport).offset) = 1000;      // a popup of 2 choices
  intAt(c, globalRow(smoke::kParamShadowQuality).offset) = 100000;  // 1..64
  intAt(c, globalRow(smoke::kParamBlockBudget).offset) = -7;      // 256..32768
  floatAt(c, globalRow(785).offset) = kHuge;                      // "Light Intensity", 0..5
  c.emitters[0].rotation[0] = 45;
  c.emitters[0].type = 3;
  writeCommit(c);
  press();
  EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath()));
  EXPECT_DOUBLE_EQ(value(783, 0), 1.0) << "a non-finite point is not written";
  EXPECT_DOUBLE_EQ(value(783, 1), -1.0);
  EXPECT_EQ(fx->stream(position).sample(0, false).left->num, positionBefore);
  EXPECT_DOUBLE_EQ(value(smoke::kParamViewport), 2);
  EXPECT_DOUBLE_EQ(value(smoke::kParamShadowQuality), 64);
  EXPECT_DOUBLE_EQ(value(smoke::kParamBlockBudget), 256);
  EXPECT_DOUBLE_EQ(value(785), 5);
  EXPECT_DOUBLE_EQ(value(emitterParam(0, EmitterField::RotationX)), 45) << "angle rows are applied";
  EXPECT_DOUBLE_EQ(value(emitterParam(0, EmitterField::Type)), 4) << "int rows are applied";
}

// Every float row of the maps at 1e30, every rotation at 1e10 degrees: through either way each
// parameter ends within its registered range, and angles within the host's 16.16 range.
TEST_F(CommitHost, HugeValuesEndWithinEveryParametersRangeOnEitherWay) {
  for (const Way& way : ways()) {
    armFor(*fx);
    smoke::SmokeParams c = launched();
    for (const smoke::ParamKey& k : smoke::kParamKeys)
      if (k.kind == smoke::ParamKind::Float) floatAt(c, k.offset) = kHuge;
    for (int slot = 0; slot < smoke::kEmitterSlots; ++slot)
      for (const smoke::EmitterFieldKey& f : smoke::kEmitterFieldKeys)
        if (f.kind == smoke::ParamKind::Float) *emitterFloats(c, slot, f.offset) = kHuge;
    c.emitters[1].rotation[2] = 1e10f;
    way.apply(*this, c);
    for (int i = 1; i < smoke::kParamCount; ++i) {
      const smoke::ParamRange& r = smoke::registeredRange(i);
      const double v = value(i);
      if (r.type == PF_Param_FLOAT_SLIDER || r.type == PF_Param_SLIDER || r.type == PF_Param_POPUP) {
        EXPECT_TRUE(v >= r.min && v <= r.max) << way.name << ": #" << i << " = " << v;
      } else if (r.type == PF_Param_ANGLE) {
        EXPECT_LE(std::fabs(v), smoke::kAngleLimitDegrees) << way.name << ": #" << i;
      }
    }
    EXPECT_DOUBLE_EQ(value(emitterParam(1, EmitterField::RotationZ)), smoke::kAngleLimitDegrees) << way.name;
  }
}

TEST_F(LiveSyncHost, AHugeRotationFromALiveFileIsBounded) {
  smoke::SmokeParams edit = smoke::realtimeSession().lastApplied;
  edit.emitters[0].rotation[1] = -1e10f;
  EXPECT_EQ(pullRested(edit, 5000 * kMs), 1);
  EXPECT_DOUBLE_EQ(value(emitterParam(0, EmitterField::RotationY)), -smoke::kAngleLimitDegrees);
}

// A binary commit cut short or of another version or payload size: the draw and the button
// refuse it with the reason, the project keeps its values, and the file is kept.
TEST_F(CommitHost, ADamagedCommitIsRefusedWithItsReasonAndKept) {
  struct Case {
    std::size_t size;
    std::size_t offset;
    uint8_t value;
    const char* reason;
  };
  const Case cases[] = {{5000, 0, 'V', "cut short: 5000 of 8460 bytes"},
                        {8459, 0, 'V', "cut short: 8459 of 8460 bytes"},
                        {8460, 4, 3, "version 3, expected 2"},
                        {8460, 8, 0xf3, "payload size 8435, expected 8436"}};
  const std::size_t committedZero = logLinesWith("committed 0 realtime params");
  for (const Case& c : cases) {
    smoke::SmokeParams edited = launched();
    floatAt(edited, globalRow(kDensityRow).offset) = 4.0f;
    std::vector<uint8_t> bytes = smoke::encodeRealtimeParams(edited, kToken);
    bytes[c.offset] = c.value;
    bytes.resize(c.size);
    writeCommitBytes(bytes);
    draw();
    EXPECT_TRUE(fs::exists(smoke::realtimeCommitPath())) << c.reason << ": the draw keeps it";
    const std::size_t refused = logLinesWith(std::string("refused a damaged realtime commit (") + c.reason + ")");
    press();
    EXPECT_EQ(logLinesWith(std::string("refused a damaged realtime commit (") + c.reason + ")"), refused + 1);
    EXPECT_DOUBLE_EQ(value(kDensityRow), 1.0) << c.reason;
    bool kept = false;
    for (const auto& e : fs::directory_iterator(fs::path(smoke::realtimeCommitPath()).parent_path()))
      kept |= bridge_test::readBytes(e.path()) == bytes;
    EXPECT_TRUE(kept) << c.reason << ": the file is kept";
  }
  EXPECT_EQ(logLinesWith("committed 0 realtime params"), committedZero) << "never reported as committed";
}

// Closing the viewer without an edit: "Bump Size" (kept as its reciprocal), "World Scale" (kept
// after the auto-scale step, here doubled by a reference height of half the layer's), a value a
// float does not hold exactly and a frame offset the record keeps whole all stay as they were.
// Edits of the derived rows arrive as the parameters' own values.
TEST_F(CommitHost, AnUneditedCommitChangesNoParameterAndDerivedEditsAreConverted) {
  set(488, num(host.comp.height / 2));
  set(505, num(1.3));  // "Cooling"
  set(emitterParam(0, 75), num(2.5));  // "Frame Offset", kept as 2
  for (const Way& way : ways()) {
    armFor(*fx);
    ASSERT_FLOAT_EQ(launched().unitScale, 2.0f);
    const auto before = allValues();
    way.apply(*this, launched());
    EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << way.name;
    EXPECT_EQ(allValues(), before) << way.name << ": an unedited commit changes no parameter";
    armFor(*fx);
    smoke::SmokeParams edit = launched();
    edit.bumpInvSize = 0.05f;
    edit.unitScale = 3.0f;
    way.apply(*this, edit);
    EXPECT_NEAR(value(458), 20.0, 1e-4) << way.name;
    EXPECT_NEAR(value(486), 1.5, 1e-6) << way.name;
    set(458, num(33));
    set(486, num(1));
  }
}

// Two instances on one layer share item and layer: the warning tells them apart.
TEST_F(CommitHost, TheMismatchWarningNamesBothInstances) {
  aehost::EffectInstance& other = addSecondInstance();
  writeCommit(launched());
  PF_InData in = other.inData(0, host.comp.timeStep);
  EXPECT_EQ(smoke::pollAndAutoApplyCommit(&in), 0);
  std::ifstream log(logger::detail::log_path());
  std::string line, last;
  while (std::getline(log, line))
    if (line.find("identity MISMATCH got(") != std::string::npos) last = line;
  // The text inside "got(...)" and "want(...)".
  const auto inside = [&](const std::string& open) {
    const std::size_t at = last.find(open);
    return at == std::string::npos ? std::string() : last.substr(at + open.size(), last.find(')', at) - at - open.size());
  };
  const std::string got = inside("got("), want = inside("want(");
  EXPECT_EQ(got.rfind("7,0,instance ", 0), 0u) << last;
  EXPECT_EQ(want.rfind("7,0,instance ", 0), 0u) << last;
  EXPECT_NE(got, want) << last;
}

// The record as the last bytes before an unreadable page: a row read past its 8436 bytes faults.
class RecordAtPageEnd {
 public:
  explicit RecordAtPageEnd(const smoke::SmokeParams& p) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = (sizeof(smoke::SmokeParams) + page_ - 1) / page_ + 1;
    base_ = ::mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) return;
    ::mprotect(static_cast<uint8_t*>(base_) + (pages_ - 1) * page_, page_, PROT_NONE);
    rec_ = reinterpret_cast<smoke::SmokeParams*>(static_cast<uint8_t*>(base_) + (pages_ - 1) * page_ -
                                                 sizeof(smoke::SmokeParams));
    std::memcpy(static_cast<void*>(rec_), &p, sizeof p);
  }
  ~RecordAtPageEnd() {
    if (base_ != MAP_FAILED) ::munmap(base_, pages_ * page_);
  }
  const smoke::SmokeParams* get() const { return rec_; }

 private:
  std::size_t page_ = 0, pages_ = 0;
  void* base_ = MAP_FAILED;
  smoke::SmokeParams* rec_ = nullptr;
};

TEST_F(CommitHost, NoRowIsReadPastTheRecord) {
  smoke::SmokeParams p = launched();
  floatAt(p, globalRow(kDensityRow).offset) = 2.0f;
  const RecordAtPageEnd committed(p);
  ASSERT_NE(committed.get(), nullptr);
  const smoke::SmokeParams current = launched();
  EXPECT_GT(smoke::applyCommittedNativeAEGP(*suites, pluginId, effect, *committed.get(), current), 0);
  EXPECT_DOUBLE_EQ(value(kDensityRow), 2.0);
  // The button's way reads every row it may write: over a copy of the effect's parameters.
  PF_InData in{};
  in.num_params = smoke::kParamCount;
  std::vector<PF_ParamDef> defs;
  for (int i = 0; i < smoke::kParamCount; ++i) defs.push_back(fx->params().at(i).def);
  std::vector<PF_ParamDef*> params;
  for (PF_ParamDef& d : defs) params.push_back(&d);
  EXPECT_GT(smoke::applyCommittedRecord(&in, params.data(), *committed.get()), 0);
  EXPECT_DOUBLE_EQ(defs[kDensityRow].u.fs_d.value, 2.0);
}

}  // namespace

namespace {

// A commit that edits Cooling and the animated Density: either way counts the one parameter it
// wrote, and names Density once as left, unless keyframes for it came back with the commit.
TEST_F(CommitHost, ACommitCountsWhatItWroteAndNamesTheAnimatedEditsItLeft) {
  constexpr int kCooling = 505;
  key(kDensityRow, 0, num(1));
  key(kDensityRow, 2, num(5));
  struct Case {
    const char* way;
    bool withTrack;
    const char* said;
  };
  for (const Case& c : {Case{"button", false, "committed 1 realtime params"},
                        Case{"draw", false, "auto-applied 1 params"},
                        Case{"button", true, "committed 1 realtime params"},
                        Case{"draw", true, "auto-applied 1 params"}}) {
    armFor(*fx);
    smoke::SmokeParams edit = launched();
    floatAt(edit, globalRow(kDensityRow).offset) = 3.0f;
    floatAt(edit, globalRow(kCooling).offset) = floatAt(edit, globalRow(kCooling).offset) + 0.25f;
    std::vector<uint8_t> bytes = smoke::encodeRealtimeParams(edit, kToken);
    if (c.withTrack) {
      const uint32_t offset = static_cast<uint32_t>(globalRow(kDensityRow).offset), keys = 1, tracks = 1;
      const int32_t frame = 0;
      const float v = 1.0f;
      bytes.insert(bytes.end(), {'V', 'S', 'K', 'F'});
      for (const void* p : {static_cast<const void*>(&tracks), static_cast<const void*>(&offset),
                            static_cast<const void*>(&keys), static_cast<const void*>(&frame),
                            static_cast<const void*>(&v)})
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + 4);
    }
    const std::string err = stderrWhile([&] {
      writeCommitBytes(bytes);
      if (std::string(c.way) == "button") press();
      else draw();
    });
    EXPECT_EQ(occurrences(c.said, err), 1u) << c.way << c.withTrack << err;
    EXPECT_EQ(occurrences("animated parameter(s) were left as they are", err), c.withTrack ? 0u : 1u)
        << c.way << err;
    if (!c.withTrack) {
      EXPECT_NE(err.find(smoke::registeredName(kDensityRow)), std::string::npos) << err;
    }
    EXPECT_NEAR(value(kCooling), floatAt(edit, globalRow(kCooling).offset), 1e-6) << c.way;
  }
}

}  // namespace
