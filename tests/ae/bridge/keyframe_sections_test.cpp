// Keyframe sections: gathering the effect's keyframes for the viewer, and turning the viewer's
// returned tracks back into host keys, through the stand-in host's keyframe suite.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/params/smoke_params.h"
#include "tests/ae/bridge/bridge_host.h"
#include "tests/support/output_capture.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;
using smoke::TrackKey;

// The record offset of the second emitter's radius, a track the tests key.
constexpr uint32_t kSlot1Radius = smoke::kEmitterSlotBytes + offsetof(smoke::SmokeParams::EmitterSlot, radius);

// One track as it will be encoded. A nonzero claimedKeys replaces the written key count without
// adding keys, which is how a test makes a section that promises more than it holds.
struct Track {
  uint32_t offset;
  std::vector<TrackKey> keys;
  uint32_t claimedKeys = 0;  // 0: the real count
};

// Appends the four bytes in the machine's own order, the same order readVsk2 assumes when it
// copies them back.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// A commit file: a parameter file's worth of bytes, then the returned section.
std::vector<uint8_t> commitBytes(const std::vector<Track>& tracks) {
  // Zeros stand in for the parameter record, since these tests look at the section alone. The
  // section is a four-byte tag and a track count, then per track its record offset, its key count
  // and eight bytes for a key: frame, then value.
  std::vector<uint8_t> out(smoke::kReturnedSectionOffset, 0);
  out.insert(out.end(), {'V', 'S', 'K', 'F'});
  put32(out, static_cast<uint32_t>(tracks.size()));
  for (const Track& t : tracks) {
    put32(out, t.offset);
    put32(out, t.claimedKeys ? t.claimedKeys : static_cast<uint32_t>(t.keys.size()));
    for (const TrackKey& k : t.keys) {
      put32(out, static_cast<uint32_t>(k.frame));
      uint32_t bits;
      // The float travels as its bit pattern, so a NaN or an infinity reaches the parser
      // unchanged.
      std::memcpy(&bits, &k.value, 4);
      put32(out, bits);
    }
  }
  return out;
}

// The path carries the running test's name, so tests of this suite do not overwrite one another's
// file. A second call in the same test replaces the first call's file.
std::string writeCommit(const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/velmoran_commit_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before its path is handed out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Offers two ways into the code under test. apply goes through a file on disk and passes no given
// keys; applyGiven passes the bytes directly together with the keys the viewer was given, so that
// edits can be told from echoes. For a test of a conflicting host edit, launch has to run before
// that edit.
class KeyframeSections : public BridgeHost {
 protected:
  int apply(const std::vector<uint8_t>& bytes) {
    PF_InData in = inData();
    return smoke::applyCommittedKeyframes(&in, writeCommit(bytes));
  }
  double frameSeconds(int frame) const { return double(frame) * host.comp.timeStep / host.comp.timeScale; }
  // What a viewer launched now is given of the host's keys (frames 0 to 100).
  smoke::GivenKeys launch() {
    // The keys are gathered into the outgoing section and parsed back out of it, so the given keys
    // are what the section's bytes say, not a separate reading of the host.
    PF_InData in = inData();
    const smoke::SmokeParams launched = read(0);
    return smoke::givenKeysOf(smoke::gatherAEKeyframesVskf(&in, launched), 100, launched);
  }
  // Applies a commit of a viewer given `given`, returning what was logged at warning level.
  std::string applyGiven(const std::vector<uint8_t>& bytes, const smoke::GivenKeys& given) {
    PF_InData in = inData();
    // The capture has to start before the commit is applied and be taken after it, or the warnings
    // would be missed.
    testsupport::OutputCapture stderrCapture;
    smoke::applyCommittedKeyframes(&in, bytes, smoke::RowContext{in.height}, given);
    const std::string err = stderrCapture.take();
    std::istringstream lines(err);
    std::string warned;
    // Other log levels are dropped, so an empty result means that nothing was warned about. The
    // newline kept after each warning stops a pattern's .* from running on into the next one.
    for (std::string line; std::getline(lines, line);)
      if (line.find("[warn]") != std::string::npos) warned += line + "\n";
    return warned;
  }
  // The host keys of a parameter as (frame, components) rows.
  std::vector<std::vector<double>> keysOf(int index) const {
    std::vector<std::vector<double>> out;
    // Undoes frameSeconds, so rows can be compared by frame number. A row has three components for
    // a scalar parameter too; the tests expect 0 in the two it does not use.
    for (const aehost::Keyframe& k : fx->stream(index).keyframes())
      out.push_back({k.seconds * host.comp.timeScale / host.comp.timeStep, k.value.num[0], k.value.num[1], k.value.num[2]});
    return out;
  }
};

// The outgoing section's tracks, read back from its bytes.
std::vector<smoke::OutTrack> readVsk2(const std::vector<uint8_t>& b) {
  // Walks the section with a running position: tracks start at byte 8, after the tag and the track
  // count. A track is four words (offset, kind, group base, name length), the name's bytes, a key
  // count and the keys.
  std::vector<smoke::OutTrack> out;
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    // Copied rather than read through a cast pointer, because names are not padded and the words
    // after them can start at an odd address.
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VSK2");
  std::size_t at = 8;
  for (uint32_t t = 0; t < u32(4); ++t) {
    smoke::OutTrack track{u32(at), static_cast<smoke::ParamKind>(u32(at + 4)), u32(at + 8), "", {}};
    const uint32_t nameLength = u32(at + 12);
    // The name has no terminator; its length word alone ends it. For a first track named "E1
    // Type", 7 bytes long, the key count is at 8 + 16 + 7 = 31 and the keys start at 35.
    track.name.assign(b.begin() + static_cast<long>(at + 16), b.begin() + static_cast<long>(at + 16 + nameLength));
    at += 16 + nameLength;
    const uint32_t keys = u32(at);
    at += 4;
    for (uint32_t k = 0; k < keys; ++k, at += 8) {
      TrackKey key;
      std::memcpy(&key.frame, b.data() + at, 4);
      std::memcpy(&key.value, b.data() + at + 4, 4);
      track.keys.push_back(key);
    }
    out.push_back(track);
  }
  // The walk must end exactly at the last byte, which catches a wrong count or length as well as
  // stray bytes after the last track.
  EXPECT_EQ(at, b.size());
  return out;
}

// Two parameters are keyed but four tracks are expected: one for the popup and three for the
// point's x, y and z.
TEST_F(KeyframeSections, GatheringCarriesZeroBasedPopupsAndOneTrackPerComponent) {
  PF_InData in = inData();
  EXPECT_TRUE(smoke::gatherAEKeyframesVskf(&in).empty()) << "nothing keyframed, no section";
  // The host counts popup choices from 1 and the record from 0, so the 1 and 3 set here must come
  // out as 0 and 2.
  key(emitterParam(0, EmitterField::Type), 0, num(1));
  key(emitterParam(0, EmitterField::Type), frameSeconds(24), num(3));
  key(emitterParam(1, EmitterField::Position), frameSeconds(10), num(5, 6, 7));
  const std::vector<smoke::OutTrack> tracks = readVsk2(smoke::gatherAEKeyframesVskf(&in));
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].offset, 4u);
  EXPECT_EQ(tracks[0].kind, smoke::ParamKind::Int);
  EXPECT_EQ(tracks[0].name, "E1 Type");
  ASSERT_EQ(tracks[0].keys.size(), 2u);
  EXPECT_EQ(tracks[0].keys[0].frame, 0);
  EXPECT_EQ(tracks[0].keys[0].value, 0);
  EXPECT_EQ(tracks[0].keys[1].frame, 24);
  EXPECT_EQ(tracks[0].keys[1].value, 2);
  for (int c = 0; c < 3; ++c) {
    const smoke::OutTrack& t = tracks[1 + c];
    // The components are consecutive floats in the second emitter's slot. All three tracks carry
    // x's offset as group base and the same name, which ties them to one parameter.
    EXPECT_EQ(t.offset, smoke::kEmitterSlotBytes + 8 + 4 * c);
    EXPECT_EQ(t.groupBase, smoke::kEmitterSlotBytes + 8);
    EXPECT_EQ(t.name, "E2 Position");
    ASSERT_EQ(t.keys.size(), 1u);
    EXPECT_EQ(t.keys[0].frame, 10);
    EXPECT_EQ(t.keys[0].value, 5 + c);
  }
  EXPECT_EQ(openStreams(), 0u);
  EXPECT_TRUE(host.services.effectRefs.size() == 1u) << "only the test's own effect reference";
}

TEST_F(KeyframeSections, ReturnedTracksBecomeHostKeysWithHoldValuesInOneUndoGroup) {
  const int position = emitterParam(0, EmitterField::Position);
  const int type = emitterParam(0, EmitterField::Type);
  // Offsets 8 and 12 are x and y of the first emitter's position and 4 is its type. The result
  // counts parameters, not tracks: three tracks give 2.
  const int applied = apply(commitBytes({{8, {{0, 100}, {10, 200}}}, {12, {{5, 50}}}, {4, {{0, 0}, {10, 2}}}}));
  EXPECT_EQ(applied, 2);
  const auto& keys = fx->stream(position).keyframes();
  ASSERT_EQ(keys.size(), 3u);
  // The point gets a key at the union of its tracks' frames, 0, 5 and 10. Where a track has no key
  // of its own its last value is held: x is still 100 at 5 and y still 50 at 10. Before its first
  // key y is 0, as is z, which has no track.
  const double expected[3][4] = {{0, 100, 0, 0}, {5, 100, 50, 0}, {10, 200, 50, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(keys[i].seconds, frameSeconds(int(expected[i][0])));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(keys[i].value.num[c], expected[i][1 + c]) << "key " << i << " component " << c;
  }
  ASSERT_EQ(fx->stream(type).keyframes().size(), 2u);
  EXPECT_EQ(fx->stream(type).keyframes()[0].value.num[0], 1);
  EXPECT_EQ(fx->stream(type).keyframes()[1].value.num[0], 3);
  // Both parameters share one group, so a single undo in the host takes back the whole commit.
  EXPECT_EQ(host.services.undoGroups, std::vector<std::string>{"Velmoran Realtime Keyframes"});
  EXPECT_EQ(host.services.openUndoGroups, 0);
  EXPECT_EQ(openStreams(), 0u);
  EXPECT_TRUE(host.services.addKeySessions.empty());
}

TEST_F(KeyframeSections, ATruncatedSectionAppliesOnlyItsWholeTracks) {
  // The second track claims 3 keys, which need 24 bytes, but only 16 follow it. The first track is
  // complete and must be applied all the same.
  std::vector<uint8_t> bytes = commitBytes({{8, {{0, 1}, {4, 2}}}, {kSlot1Radius, {{0, 30}, {6, 40}}, 3}});
  const int applied = apply(bytes);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(fx->stream(emitterParam(0, EmitterField::Position)).keyframes().size(), 2u);
  EXPECT_TRUE(fx->stream(emitterParam(1, EmitterField::Radius)).keyframes().empty()) << "its keys do not all fit";
}

TEST_F(KeyframeSections, AFileWithoutAWholeSectionHeaderChangesNothing) {
  // The tag and the track count take 8 bytes; 7 are written, so the count is cut off by one byte.
  std::vector<uint8_t> bytes(smoke::kReturnedSectionOffset, 0);
  bytes.insert(bytes.end(), {'V', 'S', 'K', 'F', 1, 0, 0});  // 8467 bytes
  EXPECT_EQ(apply(bytes), 0);
  // This file ends long before the place where the section would begin.
  EXPECT_EQ(apply(std::vector<uint8_t>(100, 0)), 0);
  PF_InData in = inData();
  EXPECT_EQ(smoke::applyCommittedKeyframes(&in, ::testing::TempDir() + "/velmoran_no_such_commit"), 0);
  // None of the three attempts may leave an empty entry in the host's undo history.
  EXPECT_TRUE(host.services.undoGroups.empty());
}

// The commit file is read as every exchange file is: a link planted at its path is not followed.
TEST_F(KeyframeSections, ACommitPathThatIsALinkIsNotFollowed) {
  const std::string target = writeCommit(commitBytes({{8, {{0, 100}, {10, 200}}}}));
  const std::string link = target + ".link";
  // A link left by an earlier run would make symlink fail, because it does not replace an existing
  // path.
  std::remove(link.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  PF_InData in = inData();
  EXPECT_EQ(smoke::applyCommittedKeyframes(&in, link), 0);
  EXPECT_TRUE(fx->stream(emitterParam(0, EmitterField::Position)).keyframes().empty());
  EXPECT_EQ(smoke::applyCommittedKeyframes(&in, target), 1) << "the file itself is read";
}

TEST_F(KeyframeSections, KeysTheHostCannotHoldAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int32_t far = std::numeric_limits<int32_t>::max() / 10;  // times the step of 100: past 32 bits
  // The far frame is 214748364; times 100 it is 21474836400, well above the 32-bit limit of
  // 2147483647. Both parameters still count as applied, because one usable key remains in each.
  EXPECT_EQ(apply(commitBytes({{kSlot1Radius, {{0, 30}, {far, 40}}}, {4, {{0, 1e30f}, {3, nan}}}})), 2);
  const auto& radius = fx->stream(emitterParam(1, EmitterField::Radius)).keyframes();
  ASSERT_EQ(radius.size(), 1u) << "the key past the host's time range is left out";
  EXPECT_EQ(radius[0].value.num[0], 30);
  const auto& type = fx->stream(emitterParam(0, EmitterField::Type)).keyframes();
  ASSERT_EQ(type.size(), 1u) << "a NaN key is left out";
  EXPECT_EQ(type[0].value.num[0], 6) << "a huge popup value is the last choice";
}

constexpr int kDensity = 748;

// A missing row fails the test but does not stop it, and 0 is returned just to go on: it is a
// possible record offset, not a marker.
uint32_t offsetOfRow(int index) {
  for (const smoke::ParamKey& k : smoke::kParamKeys)
    if (static_cast<int>(k.index) == index) return static_cast<uint32_t>(k.offset);
  ADD_FAILURE() << "no row for parameter " << index;
  return 0;
}

// Density keyed 0:1 24:3 48:5 when the viewer was launched. What it returns is taken in time
// order (also a key written after the others and a second track for the parameter), a key set
// or dropped over a host edit made meanwhile is taken and said with both values, and a key the
// host cannot hold or the range clamps is said by frame.
TEST_F(KeyframeSections, ReturnedKeysAreTakenInTimeOrderAndWhatTheyOverrideIsSaid) {
  const uint32_t density = offsetOfRow(kDensity);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Read from the registration, so the clamping cases follow the parameter's range if that
  // changes.
  const double top = smoke::registeredRange(kDensity).max, bottom = smoke::registeredRange(kDensity).min;
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> hostEdits;  // keys set here after the launch
    std::vector<Track> returned;
    std::vector<std::pair<int, double>> expected;
    const char* warned;  // a pattern one warning line must match; null: no warning
  };
  // A returned key is judged against what the viewer was given, not against the host's present
  // key. With 3 given and 4 set in the host since, a returned 2 is an edit and wins with a
  // warning, while a returned 3 is an echo and leaves the 4 alone.
  const Case cases[] = {
      {"keys out of order", {}, {{density, {{48, 5}, {0, 2}, {24, 3}}}}, {{0, 2}, {24, 3}, {48, 5}}, nullptr},
      {"a key written after the others", {}, {{density, {{0, 1}, {24, 3}, {48, 5}, {12, 2}}}},
       {{0, 1}, {12, 2}, {24, 3}, {48, 5}}, nullptr},
      {"a second track appended", {}, {{density, {{0, 1}, {24, 3}, {48, 5}}}, {density, {{36, 7}}}},
       {{0, 1}, {24, 3}, {36, 7}, {48, 5}}, nullptr},
      {"the viewer sets a key the host changed", {{24, 4}}, {{density, {{0, 1}, {24, 2}, {48, 5}}}},
       {{0, 1}, {24, 2}, {48, 5}}, "Density.*frame 24.*\\b2\\b.*host's 4\\b.*given 3\\b"},
      {"the viewer moves a key the host changed", {{24, 4}}, {{density, {{0, 1}, {30, 3}, {48, 5}}}},
       {{0, 1}, {30, 3}, {48, 5}}, "removes .*Density's key at frame 24.*given 3\\b.*host's 4\\b"},
      {"the host's change left alone", {{24, 4}}, {{density, {{0, 1}, {24, 3}, {48, 5}}}}, {{0, 1}, {24, 4}, {48, 5}},
       nullptr},
      {"a NaN key", {}, {{density, {{0, 1}, {24, nan}, {48, 6}}}}, {{0, 1}, {24, 3}, {48, 6}},
       "Density.*not numbers.*frame\\(s\\) 24; the host's keys there are kept"},
      {"an infinite key", {}, {{density, {{0, 1}, {24, -inf}, {48, 6}}}}, {{0, 1}, {24, 3}, {48, 6}},
       "Density.*not numbers.*frame\\(s\\) 24;"},
      {"a huge key", {}, {{density, {{0, 1}, {24, 1e30f}, {48, 5}}}}, {{0, 1}, {24, top}, {48, 5}},
       "Density.*outside its range at frame\\(s\\) 24;"},
      {"a huge negative key", {}, {{density, {{0, -1e30f}, {24, 3}, {48, 5}}}}, {{0, bottom}, {24, 3}, {48, 5}},
       "Density.*outside its range at frame\\(s\\) 0;"},
  };
  for (const Case& c : cases) {
    set(kDensity, num(1));  // no keys
    // Every case starts from the same three keys, whatever the previous case left behind.
    for (const auto& [frame, v] : std::vector<std::pair<int, double>>{{0, 1}, {24, 3}, {48, 5}})
      key(kDensity, frameSeconds(frame), num(v));
    // Must come before the host edits below: the given keys then hold 3 at frame 24 while the host
    // moves on to 4.
    const smoke::GivenKeys given = launch();
    for (const auto& [frame, v] : c.hostEdits) key(kDensity, frameSeconds(frame), num(v));
    const std::string warned = applyGiven(commitBytes(c.returned), given);
    std::vector<std::vector<double>> expected;
    for (const auto& [frame, v] : c.expected) expected.push_back({double(frame), v, 0, 0});
    EXPECT_EQ(keysOf(kDensity), expected) << c.name;
    if (c.warned) EXPECT_TRUE(std::regex_search(warned, std::regex(c.warned))) << c.name << "\n" << warned;
    else EXPECT_EQ(warned, "") << c.name;
  }
}

// Emitter 1's Position keyed (100, 200, 0) at 0 and (300, 400, 0) at 24 when the viewer was
// launched. A component returned without keys keeps its keys and is said; a key the viewer adds
// on x alone takes y and z from the host's own curve at that time, whether or not the viewer
// returned them as it was given them.
TEST_F(KeyframeSections, UntouchedPointComponentsKeepTheHostsCurve) {
  const int position = emitterParam(0, EmitterField::Position);
  const uint32_t x = 8, y = 12, z = 16;  // slot 0's position
  // The same values as keyed in the loop below; if they differed, returning them would count as an
  // edit.
  const std::vector<TrackKey> givenY = {{0, 200}, {24, 400}}, givenZ = {{0, 0}, {24, 0}};
  struct Case {
    const char* name;
    std::vector<Track> returned;
    std::vector<std::vector<double>> expected;
    const char* warned;
  };
  // At frame 12 the host's y is halfway between 200 and 400, so the added key takes 300; holding
  // the last value would give 200. A track sent with no keys differs from a track not sent: the
  // first is warned about, the second is silent.
  const Case cases[] = {
      {"y returned without keys", {{x, {{0, 100}, {24, 500}}}, {y, {}}}, {{0, 100, 200, 0}, {24, 500, 400, 0}},
       "no keys for the y of [^;]*Emitter 1 > Position; its y is kept"},
      {"a key added on x, y and z not returned", {{x, {{0, 100}, {12, 150}, {24, 300}}}},
       {{0, 100, 200, 0}, {12, 150, 300, 0}, {24, 300, 400, 0}}, nullptr},
      {"a key added on x, y and z as given", {{x, {{0, 100}, {12, 150}, {24, 300}}}, {y, givenY}, {z, givenZ}},
       {{0, 100, 200, 0}, {12, 150, 300, 0}, {24, 300, 400, 0}}, nullptr},
  };
  for (const Case& c : cases) {
    set(position, num(0, 0, 0));  // no keys
    key(position, 0, num(100, 200, 0));
    key(position, frameSeconds(24), num(300, 400, 0));
    // The launch is evaluated as an argument, before anything is applied, so the given keys are
    // the two just set.
    const std::string warned = applyGiven(commitBytes(c.returned), launch());
    EXPECT_EQ(keysOf(position), c.expected) << c.name;
    if (c.warned) EXPECT_TRUE(std::regex_search(warned, std::regex(c.warned))) << c.name << "\n" << warned;
    else EXPECT_EQ(warned, "") << c.name;
  }
}

TEST(HoldValue, WalksFromTheStartAndStopsAtTheFirstKeyAfterTheFrame) {
  // The key at 5 is out of order on purpose. For frame 7 the walk takes 1 at 0 and stops at 10;
  // for frame 12 it passes 0, 10 and 5, then stops at 20 with the 3 it met last.
  const std::vector<TrackKey> keys = {{0, 1}, {10, 2}, {5, 3}, {20, 4}};
  EXPECT_EQ(smoke::holdValue(keys, 7), 1) << "the unordered key at 5 lies behind the one at 10";
  EXPECT_EQ(smoke::holdValue(keys, 12), 3) << "walked in file order, the key at 5 comes last";
  EXPECT_EQ(smoke::holdValue(keys, 25), 4);
  // A frame before the first key gives 0, not that key's value, and so does an empty track.
  EXPECT_EQ(smoke::holdValue({{3, 9}}, 1), 0);
  EXPECT_EQ(smoke::holdValue({}, 1), 0);
}

}  // namespace
