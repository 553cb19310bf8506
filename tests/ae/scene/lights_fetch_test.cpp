// The lights of a frame through the stand-in host: each light type as a GpuLight, the cap at 16,
// the white ambient fallback, the manual lights, and the change hash from its FNV-1a steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "src/ae/params/smoke_params.h"
#include "src/ae/scene/lights_fetch.h"
#include "tests/support/ae/scene_host.h"
#include "tests/support/output_capture.h"

namespace {

using scene_test::compText;
using scene_test::SceneHost;
using smoke::GpuLight;

// All steps run in float, in this order. FailedReadsTakeTheDefaults compares the result byte by
// byte, so a double cosine or a regrouped product could differ in the last bit and fail there.
float cosDeg(double degrees) { return std::cos(float(degrees) * 3.1415927f / 180.0f); }

struct LightCase {
  // Becomes the test's name suffix through the naming lambda, so it must be unique and hold only
  // characters gtest accepts in a name.
  const char* name;
  std::string json;  // the light layer
  // Kind and falloff type are floats because the record stores them among floats. The cases pin
  // kind 0 to parallel, 1 to spot, 2 to point and 3 to ambient, and falloff 0 to none, 1 to smooth
  // and 2 to inverse square.
  float kind, intensity, falloffStart, falloffDistance, falloffType;
  float colour[3];
  // Half-angles in degrees, while the record holds their cosines. A cone of 90 with feather 50 has
  // a half cone of 45, moved by half either way: 22.5 inside and 67.5 outside. A cone of 180 with
  // feather 100 would give 0 and 180, and the outer one stops at 90.
  float innerDeg, outerDeg, shadow;
  float position[3];
  float direction[3];
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }

class CompLights : public ::testing::TestWithParam<LightCase> {};

// One enabled light must give exactly one record. The null time makes the fetch use the time of
// the call, here 0.
TEST_P(CompLights, LightLayerMapsToItsRecord) {
  const LightCase& k = GetParam();
  SceneHost h(compText(k.json + ",", ""));
  PF_InData in = h.in(0);
  const std::vector<GpuLight> lights = smoke::fetchCompLights(&in, nullptr);
  ASSERT_EQ(lights.size(), 1u);
  const GpuLight& l = lights[0];
  EXPECT_EQ(l.ti_fs_fd[0], k.kind);
  EXPECT_FLOAT_EQ(l.ti_fs_fd[1], k.intensity);
  EXPECT_FLOAT_EQ(l.ti_fs_fd[2], k.falloffStart);
  EXPECT_FLOAT_EQ(l.ti_fs_fd[3], k.falloffDistance);
  EXPECT_EQ(l.pos_ft[3], k.falloffType);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(l.pos_ft[i], k.position[i], 1e-4) << "position " << i;
    // The turned case goes through the sine and cosine of 90 degrees, so a component meant to be 0
    // may come out as a tiny number; hence a tolerance instead of equality.
    EXPECT_NEAR(l.dir_ci[i], k.direction[i], 1e-6) << "direction " << i;
    EXPECT_FLOAT_EQ(l.col_co[i], k.colour[i]) << "colour " << i;
    // These elements must be zero, not leftovers: the change hash covers them too, so stray bytes
    // would make equal lights look changed.
    EXPECT_EQ(l.shadow_cd[i], 0.0f) << "reserved " << i;
  }
  EXPECT_FLOAT_EQ(l.dir_ci[3], cosDeg(k.innerDeg));
  EXPECT_FLOAT_EQ(l.col_co[3], cosDeg(k.outerDeg));
  EXPECT_FLOAT_EQ(l.shadow_cd[3], k.shadow);
}

// Percentages become factors: intensity 150 gives 1.5 and shadow darkness 40 gives 0.4, except for
// the ambient light, which ignores its 40 and keeps 1. In ParallelTurned, 90 degrees about x takes
// the direction (0, 0, 1) to (0, -1, 0), and the scale of 300 must not lengthen it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CompLights,
    ::testing::Values(
        LightCase{"Spot",
                  R"({"name": "L", "kind": "light", "transform": {"position": [10, 20, -30]},
                      "light": {"type": "spot", "intensity": 150, "color": [1, 0.5, 0.25], "falloff": "smooth",
                                "falloff_start": 10, "falloff_distance": 300, "cone_angle": 90, "cone_feather": 50,
                                "shadow_darkness": 40}})",
                  1, 1.5f, 10, 300, 1, {1, 0.5f, 0.25f}, 22.5f, 67.5f, 0.4f, {10, 20, -30}, {0, 0, 1}},
        LightCase{"WideSpotClampsTheOuterAngle",
                  R"({"name": "L", "kind": "light", "light": {"type": "spot", "cone_angle": 180, "cone_feather": 100,
                                                             "falloff": "inverse_square"}})",
                  1, 1, 0, 500, 2, {1, 1, 1}, 0, 90, 1, {0, 0, 0}, {0, 0, 1}},
        LightCase{"ParallelTurned",
                  R"({"name": "L", "kind": "light", "transform": {"rotation_x": 90, "scale": [300, 300, 300]},
                      "light": {"type": "parallel", "intensity": 50, "falloff": "none", "shadow_darkness": 100}})",
                  0, 0.5f, 0, 500, 0, {1, 1, 1}, 22.5f, 67.5f, 1, {0, 0, 0}, {0, -1, 0}},
        LightCase{"Point",
                  R"({"name": "L", "kind": "light", "transform": {"position": [5, 6, 7]},
                      "light": {"type": "point", "intensity": 200, "color": [0, 1, 0], "shadow_darkness": 0}})",
                  2, 2, 0, 500, 0, {0, 1, 0}, 22.5f, 67.5f, 0, {5, 6, 7}, {0, 0, 1}},
        LightCase{"AmbientAlwaysFullShadow",
                  R"({"name": "L", "kind": "light", "light": {"type": "ambient", "intensity": 30,
                                                             "shadow_darkness": 40}})",
                  3, 0.3f, 0, 500, 0, {1, 1, 1}, 22.5f, 67.5f, 1, {0, 0, 0}, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A light whose reads fail is still returned, with its kind intact. The layer's own 20, 10 and 10
// differ from the defaults, so a value that slipped through would show. Position, direction and
// falloff distance stay zero here, unlike the 500 and (0, 0, 1) of successful reads.
TEST(CompLightsRead, FailedReadsTakeTheDefaults) {
  SceneHost h(compText(R"({"name": "L", "kind": "light", "transform": {"position": [5, 6, 7]},
                           "light": {"type": "spot", "intensity": 20, "cone_angle": 10, "shadow_darkness": 10}},)",
                       ""));
  h.host.calls().failAlways("AEGP_GetLayerStreamValue", A_Err_GENERIC);
  h.host.calls().failAlways("AEGP_GetLayerToWorldXform", A_Err_GENERIC);
  PF_InData in = h.in(0);
  const std::vector<GpuLight> lights = smoke::fetchCompLights(&in, nullptr);
  ASSERT_EQ(lights.size(), 1u);
  GpuLight expected;
  // Zeroes the whole record so that memcmp also checks the elements not set below.
  std::memset(&expected, 0, sizeof expected);
  expected.ti_fs_fd[0] = 1;
  expected.ti_fs_fd[1] = 1;
  expected.dir_ci[3] = cosDeg(22.5);
  expected.col_co[0] = expected.col_co[1] = expected.col_co[2] = 1;
  expected.col_co[3] = cosDeg(67.5);
  expected.shadow_cd[3] = 1;
  EXPECT_EQ(std::memcmp(&lights[0], &expected, sizeof expected), 0);
}

TEST(CompLightsRead, OnlyActiveLightLayersCountAndTheComposition) {
  // Three of the four must be skipped at time 0: one is disabled, one starts at 2 seconds and one
  // is a camera. The intensity of 70 identifies the survivor.
  const std::string layers = R"(
    {"name": "Off", "kind": "light", "enabled": false, "light": {"type": "point"}},
    {"name": "Later", "kind": "light", "in": 2, "out": 4, "light": {"type": "point"}},
    {"name": "Cam", "kind": "camera", "camera": {"type": "perspective", "zoom": 400}},
    {"name": "On", "kind": "light", "light": {"type": "parallel", "intensity": 70}},)";
  SceneHost h(compText(layers, ""));
  PF_InData in = h.in(0);
  std::vector<GpuLight> lights = smoke::fetchCompLights(&in, nullptr);
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_FLOAT_EQ(lights[0].ti_fs_fd[1], 0.7f);
  // At 3 seconds "Later" has begun and "On" is still running, which makes two.
  const A_Time later = h.at(3);
  EXPECT_EQ(smoke::fetchCompLights(&in, &later).size(), 2u) << "the given time, not the call's";
  // With a null time the fetch has to convert the call's time, so a failed conversion leaves no
  // time to read at and the list is empty. A null call record ends the same way.
  h.host.calls().failAlways("AEGP_ConvertEffectToCompTime", A_Err_GENERIC);
  EXPECT_TRUE(smoke::fetchCompLights(&in, nullptr).empty());
  EXPECT_TRUE(smoke::fetchCompLights(nullptr, nullptr).empty());
}

// Light i stands at x = i, so a position tells which layer a record came from. Each layer ends in
// a comma, the form compText is given throughout.
std::string pointLights(int n) {
  std::string layers;
  for (int i = 0; i < n; ++i)
    layers += R"({"name": "P)" + std::to_string(i) + R"(", "kind": "light", "transform": {"position": [)" +
              std::to_string(i) + R"(, 0, 0]}, "light": {"type": "point"}},)";
  return layers;
}

TEST(CompLightsRead, SixteenLightsAtMostWithOneInfoLine) {
  struct Case {
    int layers;
    std::size_t lights;
    bool logged;
  };
  // Exactly 16 layers already log the line although nothing is dropped: the message marks reaching
  // the cap, not passing it.
  for (const Case k : {Case{15, 15, false}, Case{16, 16, true}, Case{17, 16, true}}) {
    SceneHost h(compText(pointLights(k.layers), ""));
    PF_InData in = h.in(0);
    // Must exist before the fetch, or the line would go to the real stderr and be missed.
    testsupport::OutputCapture stderrCapture;
    const std::vector<GpuLight> lights = smoke::fetchCompLights(&in, nullptr);
    const std::string err = stderrCapture.take();
    ASSERT_EQ(lights.size(), k.lights) << k.layers;
    // With 17 layers the last record is at x = 15, so the layer at x = 16 was dropped; with 15
    // layers it is at x = 14.
    EXPECT_EQ(lights.back().pos_ft[0], float(k.lights - 1)) << "timeline order, the lowest layers dropped";
    EXPECT_EQ(err.find("fetchCompLights: capped at 16 lights") != std::string::npos, k.logged) << k.layers << ": " << err;
  }
}

TEST(FrameLights, HostLightsOrTheWhiteAmbientFallback) {
  SceneHost h(compText(R"({"name": "Env", "kind": "light", "enabled": false, "light": {"type": "spot"}},)", ""));
  PF_InData in = h.in(0);
  smoke::SmokeParams p = smoke::defaultParams();
  p.useHostLights = 1;
  const std::vector<GpuLight> lights = smoke::gatherFrameLights(&in, p, nullptr);
  ASSERT_EQ(lights.size(), 1u);
  GpuLight ambient;
  std::memset(&ambient, 0, sizeof ambient);
  ambient.ti_fs_fd[0] = 3;
  ambient.ti_fs_fd[1] = 0.5f;
  ambient.col_co[0] = ambient.col_co[1] = ambient.col_co[2] = 1;
  EXPECT_EQ(std::memcmp(&lights[0], &ambient, sizeof ambient), 0);
}

// Manual lights need no host, hence the null call record. The direction (0, 0, -2) has length 2;
// normalised and negated it becomes (0, 0, 1), pointing against the given one.
TEST(FrameLights, ManualSunAgainstItsDirectionThenAmbient) {
  smoke::SmokeParams p = smoke::defaultParams();
  p.useHostLights = 0;
  const float dir[3] = {0, 0, -2}, colour[3] = {1, 0.9f, 0.8f}, sky[3] = {0.2f, 0.3f, 0.4f};
  std::memcpy(p.lightDirection, dir, sizeof dir);
  std::memcpy(p.lightColor, colour, sizeof colour);
  std::memcpy(p.ambientColor, sky, sizeof sky);
  p.lightIntensity = 3;
  p.ambientIntensity = 0.25f;
  std::vector<GpuLight> lights = smoke::gatherFrameLights(nullptr, p, nullptr);
  ASSERT_EQ(lights.size(), 2u);
  GpuLight sun, amb;
  std::memset(&sun, 0, sizeof sun);
  std::memset(&amb, 0, sizeof amb);
  sun.ti_fs_fd[1] = 3;
  // A negative zero has its sign bit set, and memcmp, unlike ==, tells it from a positive zero.
  sun.dir_ci[0] = sun.dir_ci[1] = -0.0f;  // minus the given zeros
  sun.dir_ci[2] = 1;
  std::memcpy(sun.col_co, colour, sizeof colour);
  amb.ti_fs_fd[0] = 3;
  amb.ti_fs_fd[1] = 0.25f;
  std::memcpy(amb.col_co, sky, sizeof sky);
  EXPECT_EQ(std::memcmp(&lights[0], &sun, sizeof sun), 0);
  EXPECT_EQ(std::memcmp(&lights[1], &amb, sizeof amb), 0);

  // A zero vector cannot be normalised, so the sun is left out even though its intensity is still
  // 3.
  const float none[3] = {0, 0, 0};
  std::memcpy(p.lightDirection, none, sizeof none);
  lights = smoke::gatherFrameLights(nullptr, p, nullptr);
  ASSERT_EQ(lights.size(), 1u) << "no direction: only the ambient light";
  EXPECT_EQ(std::memcmp(&lights[0], &amb, sizeof amb), 0);
}

// The change hash written out from its definition: FNV-1a 64 with the plug-in's basis.
uint64_t fnv(const std::vector<unsigned char>& bytes) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (unsigned char b : bytes) {
    // The byte goes in before the multiplication, which is what makes it FNV-1a and not FNV-1. The
    // product wraps modulo 2^64, well defined for an unsigned type.
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(LightHash, CountThenEveryByteInListOrder) {
  // An empty list still hashes its four-byte count, so its hash is not the bare basis.
  EXPECT_EQ(smoke::hashLights({}), fnv({0, 0, 0, 0}));
  GpuLight a;
  std::memset(&a, 0, sizeof a);
  a.ti_fs_fd[0] = 2;     // 0x40000000
  a.ti_fs_fd[1] = 1.5f;  // 0x3fc00000
  a.col_co[2] = -1;      // 0xbf800000
  // The count, 1, as a little-endian 32-bit number.
  std::vector<unsigned char> bytes = {1, 0, 0, 0};
  // 4 bytes of count and 80 of the record, which is five groups of four floats.
  bytes.resize(84, 0);
  // Record offsets start after the count, and little-endian order puts a float's high byte last:
  // 0x40000000 at offset 0 touches only byte 4 + 3.
  bytes[4 + 3] = 0x40;
  bytes[8 + 2] = 0xc0;
  bytes[8 + 3] = 0x3f;
  // The colour group begins 48 bytes into the record, so its third float is at 56.
  bytes[4 + 56 + 2] = 0x80;
  bytes[4 + 56 + 3] = 0xbf;
  EXPECT_EQ(smoke::hashLights({a}), fnv(bytes));
  GpuLight b = a;
  b.shadow_cd[0] = 1e-30f;  // a reserved element still counts
  EXPECT_NE(smoke::hashLights({b}), smoke::hashLights({a}));
  EXPECT_NE(smoke::hashLights({a, b}), smoke::hashLights({b, a}));
}

}  // namespace
