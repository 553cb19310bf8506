// Keyframe sections: gathering the effect's keyframes for the viewer, and turning the viewer's
// returned tracks back into host keys, through the stand-in host's keyframe suite.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>

#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/params/smoke_params.h"
#include "tests/ae/bridge/bridge_host.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;
using smoke::TrackKey;

// The record offset of the second emitter's radius, a track the tests key.
constexpr uint32_t kSlot1Radius = smoke::kEmitterSlotBytes + offsetof(smoke::SmokeParams::EmitterSlot, radius);

struct Track {
  uint32_t offset;
  std::vector<TrackKey> keys;
  uint32_t claimedKeys = 0;  // 0: the real count
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// A commit file: a parameter file's worth of bytes, then the returned section.
std::vector<uint8_t> commitBytes(const std::vector<Track>& tracks) {
  std::vector<uint8_t> out(smoke::kReturnedSectionOffset, 0);
  out.insert(out.end(), {'V', 'S', 'K', 'F'});
  put32(out, static_cast<uint32_t>(tracks.size()));
  for (const Track& t : tracks) {
    put32(out, t.offset);
    put32(out, t.claimedKeys ? t.claimedKeys : static_cast<uint32_t>(t.keys.size()));
    for (const TrackKey& k : t.keys) {
      put32(out, static_cast<uint32_t>(k.frame));
      uint32_t bits;
      std::memcpy(&bits, &k.value, 4);
      put32(out, bits);
    }
  }
  return out;
}

std::string writeCommit(const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/velmoran_commit_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

class KeyframeSections : public BridgeHost {
 protected:
  int apply(const std::vector<uint8_t>& bytes) {
    PF_InData in = inData();
    return smoke::applyCommittedKeyframes(&in, writeCommit(bytes));
  }
  double frameSeconds(int frame) const { return double(frame) * host.comp.timeStep / host.comp.timeScale; }
};

// The outgoing section's tracks, read back from its bytes.
std::vector<smoke::OutTrack> readVsk2(const std::vector<uint8_t>& b) {
  std::vector<smoke::OutTrack> out;
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VSK2");
  std::size_t at = 8;
  for (uint32_t t = 0; t < u32(4); ++t) {
    smoke::OutTrack track{u32(at), static_cast<smoke::ParamKind>(u32(at + 4)), u32(at + 8), "", {}};
    const uint32_t nameLength = u32(at + 12);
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
  EXPECT_EQ(at, b.size());
  return out;
}

TEST_F(KeyframeSections, GatheringCarriesZeroBasedPopupsAndOneTrackPerComponent) {
  PF_InData in = inData();
  EXPECT_TRUE(smoke::gatherAEKeyframesVskf(&in).empty()) << "nothing keyframed, no section";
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
  const int applied = apply(commitBytes({{8, {{0, 100}, {10, 200}}}, {12, {{5, 50}}}, {4, {{0, 0}, {10, 2}}}}));
  EXPECT_EQ(applied, 2);
  const auto& keys = fx->stream(position).keyframes();
  ASSERT_EQ(keys.size(), 3u);
  const double expected[3][4] = {{0, 100, 0, 0}, {5, 100, 50, 0}, {10, 200, 50, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(keys[i].seconds, frameSeconds(int(expected[i][0])));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(keys[i].value.num[c], expected[i][1 + c]) << "key " << i << " component " << c;
  }
  ASSERT_EQ(fx->stream(type).keyframes().size(), 2u);
  EXPECT_EQ(fx->stream(type).keyframes()[0].value.num[0], 1);
  EXPECT_EQ(fx->stream(type).keyframes()[1].value.num[0], 3);
  EXPECT_EQ(host.services.undoGroups, std::vector<std::string>{"Velmoran Realtime Keyframes"});
  EXPECT_EQ(host.services.openUndoGroups, 0);
  EXPECT_EQ(openStreams(), 0u);
  EXPECT_TRUE(host.services.addKeySessions.empty());
}

TEST_F(KeyframeSections, ATruncatedSectionAppliesOnlyItsWholeTracks) {
  std::vector<uint8_t> bytes = commitBytes({{8, {{0, 1}, {4, 2}}}, {kSlot1Radius, {{0, 30}, {6, 40}}, 3}});
  const int applied = apply(bytes);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(fx->stream(emitterParam(0, EmitterField::Position)).keyframes().size(), 2u);
  EXPECT_TRUE(fx->stream(emitterParam(1, EmitterField::Radius)).keyframes().empty()) << "its keys do not all fit";
}

TEST_F(KeyframeSections, AFileWithoutAWholeSectionHeaderChangesNothing) {
  std::vector<uint8_t> bytes(smoke::kReturnedSectionOffset, 0);
  bytes.insert(bytes.end(), {'V', 'S', 'K', 'F', 1, 0, 0});  // 8467 bytes
  EXPECT_EQ(apply(bytes), 0);
  EXPECT_EQ(apply(std::vector<uint8_t>(100, 0)), 0);
  PF_InData in = inData();
  EXPECT_EQ(smoke::applyCommittedKeyframes(&in, ::testing::TempDir() + "/velmoran_no_such_commit"), 0);
  EXPECT_TRUE(host.services.undoGroups.empty());
}

// The commit file is read as every exchange file is: a link planted at its path is not followed.
TEST_F(KeyframeSections, ACommitPathThatIsALinkIsNotFollowed) {
  const std::string target = writeCommit(commitBytes({{8, {{0, 100}, {10, 200}}}}));
  const std::string link = target + ".link";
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
  EXPECT_EQ(apply(commitBytes({{kSlot1Radius, {{0, 30}, {far, 40}}}, {4, {{0, 1e30f}, {3, nan}}}})), 2);
  const auto& radius = fx->stream(emitterParam(1, EmitterField::Radius)).keyframes();
  ASSERT_EQ(radius.size(), 1u) << "the key past the host's time range is left out";
  EXPECT_EQ(radius[0].value.num[0], 30);
  const auto& type = fx->stream(emitterParam(0, EmitterField::Type)).keyframes();
  ASSERT_EQ(type.size(), 1u) << "a NaN key is left out";
  EXPECT_EQ(type[0].value.num[0], 6) << "a huge popup value is the last choice";
}

TEST(HoldValue, WalksFromTheStartAndStopsAtTheFirstKeyAfterTheFrame) {
  const std::vector<TrackKey> keys = {{0, 1}, {10, 2}, {5, 3}, {20, 4}};
  EXPECT_EQ(smoke::holdValue(keys, 7), 1) << "the unordered key at 5 lies behind the one at 10";
  EXPECT_EQ(smoke::holdValue(keys, 12), 3) << "walked in file order, the key at 5 comes last";
  EXPECT_EQ(smoke::holdValue(keys, 25), 4);
  EXPECT_EQ(smoke::holdValue({{3, 9}}, 1), 0);
  EXPECT_EQ(smoke::holdValue({}, 1), 0);
}

}  // namespace
