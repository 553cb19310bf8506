// The launch snapshot's layout and the mesh blob's records.
#include <cstring>

#include "bridge_fixture.h"
#include "src/ae/bridge/launch_snapshot.h"

namespace {

using bridge_test::at;

// Builds a record whose array sizes agree with its counts and whose values can be predicted from
// their position. Normals are not filled in here.
smoke::mesh_snapshot::MeshRecord cube(int slot, int kind, int frames) {
  smoke::mesh_snapshot::MeshRecord r;
  r.slot = slot;
  r.kind = kind;
  for (int i = 0; i < 8; ++i)
    r.mesh.positions.insert(r.mesh.positions.end(), {float(i & 1), float((i >> 1) & 1), float(i >> 2)});
  // The indices just wrap around the eight vertices; they make 36 valid entries, not the faces of
  // a cube.
  for (uint32_t t = 0; t < 12; ++t) r.mesh.indices.insert(r.mesh.indices.end(), {t % 8, (t + 1) % 8, (t + 2) % 8});
  r.mesh.vertexCount = 8;
  r.mesh.triangleCount = 12;
  // Elements 12 to 14 are the translation, so this moves the mesh by 5 along x.
  r.localToWorld[12] = 5;
  // An element's value names its place: matrix 10, element 15 is 10 * 100 + 15 = 1015.
  for (int f = 0; f < frames; ++f)
    for (int k = 0; k < 16; ++k) r.layerMatrices.push_back(float(f * 100 + k));
  return r;
}

}  // namespace

TEST(LaunchSnapshot, BareLaunchIsTheHeaderAndPayloadOnly) {
  smoke::SmokeParams p = smoke::defaultParams();
  p.density = 2.5f;
  smoke::HostCamera cam;
  cam.view[0] = 1.5f;
  cam.projection[15] = -2.f;
  cam.matricesValid = true;
  const std::vector<smoke::GpuLight> lights;
  const std::vector<uint8_t> none;
  // A step of 0 would be a division by zero in both helpers; the rate falls back to 30 and the
  // duration to 0.
  const double fps = smoke::launchFramesPerSecond(0, 30000);
  const int duration = smoke::launchDurationFrames(1000, 0);
  EXPECT_EQ(fps, 30.0) << "a time step of 0";
  EXPECT_EQ(duration, 0);
  const auto b = smoke::composeLaunchSnapshot({&p, 1920, 1080, fps, &cam, 0, 30000, duration, &lights, &none, &none,
                                               0xFEEDull});
  // 24 bytes of header and 9888 of payload, the size the header itself states at byte 8. The
  // payload includes room for 16 lights of 80 bytes, from 8608 to 9888, even when there are none.
  ASSERT_EQ(b.size(), 9912u);
  EXPECT_EQ(std::memcmp(b.data(), "VSVS", 4), 0);
  EXPECT_EQ(at<uint32_t>(b, 4), 4u);
  EXPECT_EQ(at<uint64_t>(b, 8), 9888u);
  EXPECT_EQ(at<uint64_t>(b, 16), 0xFEEDull);
  EXPECT_EQ(at<float>(b, 24 + 7796), 2.5f) << "the record at the payload's start";
  EXPECT_EQ(at<float>(b, 24 + 8436), 1.5f);
  EXPECT_EQ(at<float>(b, 24 + 8500 + 60), -2.f);
  EXPECT_EQ(at<int32_t>(b, 24 + 8564), 1920);
  EXPECT_EQ(at<int32_t>(b, 24 + 8568), 1080);
  EXPECT_EQ(at<int32_t>(b, 24 + 8572), 0);
  EXPECT_EQ(at<uint32_t>(b, 24 + 8576), 30000u);
  EXPECT_EQ(at<float>(b, 24 + 8580), 30.f);
  EXPECT_EQ(at<uint32_t>(b, 24 + 8584), 1u);
  EXPECT_EQ(at<int32_t>(b, 24 + 8588), 0);
  EXPECT_EQ(at<uint32_t>(b, 24 + 8592), 0u);
  for (size_t i = 24 + 8596; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "padding and unused lights at " << i;
}

TEST(LaunchSnapshot, LightsAreCutAtSixteenAndSectionsFollowKeyframesFirst) {
  smoke::SmokeParams p = smoke::defaultParams();
  smoke::HostCamera cam;
  std::vector<smoke::GpuLight> lights(18);
  // Lights are numbered from 1, so the value found in the last slot shows which ones were kept.
  for (size_t i = 0; i < lights.size(); ++i) lights[i].ti_fs_fd[1] = float(i + 1);
  // Seven bytes, not a whole section: the composer must copy them as they are, and the mesh blob
  // then starts right behind them at 9919, without alignment.
  const std::vector<uint8_t> keys = {'V', 'S', 'K', '2', 1, 2, 3};
  const auto blob = smoke::mesh_snapshot::serialize({cube(0, 1, 0)});
  const double fps = smoke::launchFramesPerSecond(1001, 30000);
  const auto b = smoke::composeLaunchSnapshot({&p, 640, 360, fps, &cam, 1001, 30000,
                                               smoke::launchDurationFrames(300300, 1001), &lights, &keys, &blob, 9});
  EXPECT_FLOAT_EQ(at<float>(b, 24 + 8580), float(30000.0 / 1001.0));
  // 300300 time units at 1001 a frame make 300 frames.
  EXPECT_EQ(at<int32_t>(b, 24 + 8588), 300);
  EXPECT_EQ(at<uint32_t>(b, 24 + 8592), 16u);
  // Slot 15 is the last of the sixteen and must hold the sixteenth light; lights 17 and 18 are
  // dropped.
  EXPECT_EQ(at<float>(b, 24 + 8608 + 15 * 80 + 4), 16.f);
  EXPECT_EQ(at<uint32_t>(b, 24 + 8584), 0u) << "no matrices";
  ASSERT_EQ(b.size(), 9912u + keys.size() + blob.size());
  EXPECT_EQ(std::memcmp(b.data() + 9912, "VSK2", 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 9912 + keys.size(), "VMSH", 4), 0);
}

TEST(MeshBlob, ColliderCubeWithElevenLayerMatrices) {
  auto r = cube(2, 1, 11);
  r.mesh.normals.clear();  // written as zeros
  const auto b = smoke::mesh_snapshot::serialize({r});
  // The file header takes 12 bytes, the record's four words 16, its matrix 64, positions and
  // normals 96 each for 8 vertices, indices 144 for 12 triangles, the matrix count 4 and eleven
  // matrices 704.
  ASSERT_EQ(b.size(), 12u + 16 + 64 + 96 + 96 + 144 + 4 + 704);
  EXPECT_EQ(std::memcmp(b.data(), "VMSH", 4), 0);
  EXPECT_EQ(at<uint32_t>(b, 4), 3u);
  EXPECT_EQ(at<uint32_t>(b, 8), 1u);
  EXPECT_EQ(at<uint32_t>(b, 12), 2u);
  EXPECT_EQ(at<uint32_t>(b, 16), 1u);
  EXPECT_EQ(at<uint32_t>(b, 20), 8u);
  EXPECT_EQ(at<uint32_t>(b, 24), 12u);
  EXPECT_EQ(at<float>(b, 28 + 48), 5.f) << "translation of localToWorld";
  // Positions begin after 12 + 16 + 64 = 92 bytes. The normals keep their 96 bytes although the
  // record has none, so the later offsets do not shift.
  const size_t positions = 92, normals = positions + 96, indices = normals + 96, matrices = indices + 144;
  EXPECT_EQ(at<float>(b, positions + 12 * 7 + 8), 1.f) << "vertex 7's z";
  for (size_t i = normals; i < indices; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_EQ(at<uint32_t>(b, indices + 4 * 3 * 11 + 8), (11u + 2) % 8);
  EXPECT_EQ(at<uint32_t>(b, matrices), 11u);
  EXPECT_EQ(at<float>(b, matrices + 4 + 64 * 10 + 4 * 15), 1015.f);
}

TEST(MeshBlob, RecordsShorterThanTheirCountsAreSkipped) {
  auto shortPositions = cube(0, 0, 0);
  // Nine floats where 8 vertices need 24; below, three indices where 12 triangles need 36.
  shortPositions.mesh.positions.resize(9);
  auto shortIndices = cube(1, 0, 0);
  shortIndices.mesh.indices.resize(3);
  auto whole = cube(3, 0, 0);
  whole.mesh.normals.assign(24, 0.5f);
  // The whole record stands between the two short ones, so skipping is tried both before and after
  // a written record.
  const auto b = smoke::mesh_snapshot::serialize({shortPositions, whole, shortIndices});
  // The count covers the records written, not those passed in.
  EXPECT_EQ(at<uint32_t>(b, 8), 1u);
  // Without layer matrices the record still ends with their count, a 4-byte zero.
  ASSERT_EQ(b.size(), 12u + 16 + 64 + 96 + 96 + 144 + 4);
  EXPECT_EQ(at<uint32_t>(b, 12), 3u);
  EXPECT_EQ(at<float>(b, 92 + 96), 0.5f) << "normals copied when whole";
}
