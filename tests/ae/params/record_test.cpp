// The parameter record's defaults and layout, and the arbitrary-data default values.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_fields.h"
#include "src/ae/params/smoke_params.h"

namespace {

// Pins the parameter record and the gradient blobs without a host, by calling the parameter
// functions directly. It covers the default values, the byte offset of the fields, the text form,
// the palette presets, the mending of stops, and the small rules for model files and model time.
// Several tests compare whole structs as bytes, which works because the record has no padding and
// the unused stops of a blob have fixed values. Changing a default, a field's size or its place in
// the order therefore shows up here.
TEST(SmokeParamsRecord, DefaultsOfTheRecord) {
  const smoke::SmokeParams p = smoke::defaultParams();
  EXPECT_EQ(p.emitters[0].enabled, 1);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(p.emitters[k].enabled, 0);
  EXPECT_EQ(p.solverLevel, 5);
  EXPECT_EQ(p.unitScale, 1.0f);
  EXPECT_EQ(p.referenceHeight, 1080);
  EXPECT_EQ(p.maxBlocks, 4096);
  EXPECT_EQ(p.stepsPerSecond, 60);
  EXPECT_EQ(p.reserved6840, 1);
  EXPECT_EQ(p.reserved6844, 1);
  // The record alone has no gradients. The seven fire stops and three smoke stops seen after a
  // read come from the registered parameters.
  EXPECT_EQ(p.fireGradientCount, 0);
  EXPECT_EQ(p.emitters[3].smokeGradientCount, 0);
  EXPECT_EQ(p.emitters[2].position[0], 960.0f);
  EXPECT_EQ(p.emitters[2].velocity[1], -3000.0f);
  EXPECT_EQ(p.emitters[1].fireMode, 2);
  // The default here is 0.03 itself, not the reciprocal of the registered size of 33, so a failed
  // checkout and an untouched control give slightly different values.
  EXPECT_EQ(p.emitters[1].bumpInvSize, 0.03f);
  EXPECT_EQ(p.colliders[3].halfSize[2], 200.0f);
  EXPECT_EQ(p.forces[7].direction[1], -1.0f);
  EXPECT_EQ(p.forces[7].regionFeather, 50.0f);
  EXPECT_EQ(p.firePalette, 1);
  EXPECT_EQ(p.fireColorMid[1], 0.4f);
  EXPECT_EQ(p.depthMax, 20000.0f);
  EXPECT_EQ(p.maxRaymarchSteps, 1024);
  EXPECT_EQ(p.modelTime, 0.0f);
}

TEST(SmokeParamsRecord, TwoDefaultRecordsAreEqualByteForByte) {
  smoke::SmokeParams a, b;
  // The two records start with different bytes, so a byte that the assignment left alone would
  // differ afterwards.
  std::memset(&a, 0xAB, sizeof a);
  std::memset(&b, 0x11, sizeof b);
  a = smoke::defaultParams();
  b = smoke::defaultParams();
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The named fields cover every byte of the record once, in order: the layout has no padding.
TEST(SmokeParamsRecord, FieldsTileTheWholeRecord) {
  const auto& fields = smoke::recordFields();
  uint32_t next = 0;
  for (const smoke::RecordField& f : fields) {
    // Holds the end of the fields seen so far. A gap or an overlap stops the test at the first
    // wrong field, since the ones after it would be off as well.
    ASSERT_EQ(f.offset, next) << f.name;
    next += f.size();
  }
  EXPECT_EQ(next, 8436u);
  auto offsetOf = [&](const std::string& name) {
    for (const auto& f : fields)
      if (f.name == name) return static_cast<int>(f.offset);
    // No field has a negative offset, so a misspelt or renamed field fails its comparison.
    return -1;
  };
  // An emitter takes 1664 bytes, so the fourth starts at 4992 and this field lies at 6636.
  EXPECT_EQ(offsetOf("emitters[3].vdbFrameOffset"), 3 * 1664 + 1644);
  EXPECT_EQ(offsetOf("emitters[1].vdbPath"), 1664 + 620);
  // Colliders start at 6916 and take 44 bytes each, so the third is 88 further on. Four of them
  // end at 7092, where the forces begin.
  EXPECT_EQ(offsetOf("colliders[2].velocityBoost"), 6916 + 88 + 32);
  EXPECT_EQ(offsetOf("forces[7].previewGate"), 7092 + 7 * 88 + 84);
  EXPECT_EQ(offsetOf("modelTime"), 8432);
}

TEST(SmokeParamsRecord, FormatNamesEveryField) {
  smoke::SmokeParams p = smoke::defaultParams();
  std::strcpy(p.emitters[0].vdbPath, "/x/y.nvdb");
  // The count decides how many stops are printed. Stop 0 keeps its zeros, and the position is
  // printed before the colour though it is stored last.
  p.fireGradientCount = 2;
  p.fireGradient[1] = {0.1f, 0.2f, 0.3f, 1.0f};
  const std::string text = smoke::formatRecord(p);
  EXPECT_NE(text.find("emitters[0].vdbPath = \"/x/y.nvdb\"\n"), std::string::npos);
  EXPECT_NE(text.find("emitters[0].position = 960 540 0\n"), std::string::npos);
  EXPECT_NE(text.find("fireGradient = (0: 0 0 0) (1: 0.1 0.2 0.3)\n"), std::string::npos);
  EXPECT_NE(text.find("emitters[1].smokeGradient = (none)\n"), std::string::npos);
}

TEST(GradientBlobs, Defaults) {
  const smoke::FireGradientArb fire = smoke::defaultFireGradient();
  EXPECT_EQ(fire.version, 1);
  EXPECT_EQ(fire.count, 7);
  EXPECT_EQ(fire.selected, -1);
  EXPECT_EQ(fire.stops[1].x, 0.16f);
  EXPECT_EQ(fire.stops[1].r, 0.945f);
  EXPECT_EQ(fire.stops[6].b, 0.063f);
  // Stops from the count onwards are filler with set values, which lets whole blobs be compared as
  // bytes.
  EXPECT_EQ(fire.stops[7].x, 1.0f);
  EXPECT_EQ(fire.stops[15].g, 1.0f);
  const smoke::FireGradientArb smokeGrad = smoke::defaultSmokeGradient();
  EXPECT_EQ(smokeGrad.count, 3);
  EXPECT_EQ(smokeGrad.stops[1].x, 0.5f);
  EXPECT_EQ(smokeGrad.stops[10].x, 1.0f);
  EXPECT_EQ(smokeGrad.stops[10].r, 0.5f);
}

TEST(GradientBlobs, PalettePresets) {
  smoke::FireGradientArb g;
  // A recognisable fill shows whether a refused preset wrote anything at all.
  std::memset(&g, 0x5A, sizeof g);
  const smoke::FireGradientArb before = g;
  EXPECT_FALSE(smoke::fireGradLoadPreset(g, 3)) << "Custom leaves the gradient";
  EXPECT_FALSE(smoke::fireGradLoadPreset(g, 0));
  EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
  // Preset 2 must rebuild the default fire gradient in full, filler included.
  ASSERT_TRUE(smoke::fireGradLoadPreset(g, 2));
  const smoke::FireGradientArb ember = smoke::defaultFireGradient();
  EXPECT_EQ(std::memcmp(&g, &ember, sizeof g), 0);
  ASSERT_TRUE(smoke::fireGradLoadPreset(g, 1));
  EXPECT_EQ(g.count, 6);
  EXPECT_EQ(g.stops[5].b, 0.95f);
  ASSERT_TRUE(smoke::fireGradLoadPreset(g, 4));
  EXPECT_EQ(g.count, 9);
  EXPECT_EQ(g.selected, -1);
  EXPECT_EQ(g.stops[6].b, 1.0f);
  EXPECT_EQ(g.stops[12].r, 0.08f) << "Blue Hot filler";
  // The filler differs between presets: here it sits at 0, while the default fire gradient has it
  // at 1.
  EXPECT_EQ(g.stops[12].x, 0.0f);
}

TEST(GradientBlobs, UsableStopCountIsClamped) {
  // A count below 2 is no gradient and becomes 0. Anything above 16 is cut to the 16 stops a blob
  // can hold.
  EXPECT_EQ(smoke::usableStopCount(-3), 0);
  EXPECT_EQ(smoke::usableStopCount(1), 0);
  EXPECT_EQ(smoke::usableStopCount(2), 2);
  EXPECT_EQ(smoke::usableStopCount(16), 16);
  EXPECT_EQ(smoke::usableStopCount(20), 16);
}

// Stops an editor could not show or pick are mended as an editor makes them: positions and
// colours clamped into 0..1, stops in position order (stable), the selection following its stop.
TEST(GradientBlobs, StopsAreMendedIntoRangeAndPositionOrder) {
  using Stop = smoke::FireGradientArb::Stop;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // saved and want are the stops before and after. changed is the expected return value, the
  // number of places whose stop differs afterwards, whether by clamping or by sorting: in
  // "PositionFiveFirst" the first two places change and the third does not, which gives 2. The
  // selection is an index that moves with its stop, from 0 to 1 in that case, and -1 stays -1.
  struct Case {
    const char* name;
    std::vector<Stop> saved;
    int32_t selected;
    std::vector<Stop> want;
    int32_t wantSelected;
    int changed;
  };
  const Case cases[] = {
      {"HugePosition", {{0, 0, 0, 0}, {1e30f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}}, 1,
       {{0, 0, 0, 0}, {1, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}}, 1, 1},
      {"PositionFiveFirst", {{5, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 0, 0, 1}}, 0,
       {{0.5f, 0, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}}, 1, 2},
      {"NegativePositionLast", {{0, 1, 0, 0}, {0.5f, 0, 1, 0}, {-2, 0, 0, 1}}, 1,
       {{0, 1, 0, 0}, {0, 0, 0, 1}, {0.5f, 0, 1, 0}}, 2, 2},
      {"ColoursOutside", {{0, 40, 0.5f, -5}, {1, 1, -0.25f, 1.5f}}, -1, {{0, 1, 0.5f, 0}, {1, 1, 0, 1}}, -1, 2},
      {"OutOfOrder", {{0.8f, 1, 0, 0}, {0.2f, 0, 1, 0}, {0.5f, 0, 0, 1}}, 2,
       {{0.2f, 0, 1, 0}, {0.5f, 0, 0, 1}, {0.8f, 1, 0, 0}}, 1, 3},
      {"NaNPositionAfterAHugeOne", {{0, 0, 0, 0}, {7, 0, 0, 0}, {nan, 1, 1, 1}, {0.5f, 1, 1, 1}}, -1,
       {{0, 0, 0, 0}, {0.5f, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}}, -1, 3},
      {"EqualPositionsKeepTheirOrder", {{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 1, 1, 1}}, 2,
       {{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 1, 1, 1}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smoke::FireGradientArb g = smoke::defaultSmokeGradient();
    g.count = static_cast<int32_t>(c.saved.size());
    g.selected = c.selected;
    for (std::size_t k = 0; k < c.saved.size(); ++k) g.stops[k] = c.saved[k];
    g.stops[15] = {40, -5, 1e30f, nan};  // filler beyond the count is no stop
    // Copied after the filler is spoiled and before the call, so the odd values in stop 15 are
    // expected to survive.
    smoke::FireGradientArb want = g;
    want.selected = c.wantSelected;
    for (std::size_t k = 0; k < c.want.size(); ++k) want.stops[k] = c.want[k];
    EXPECT_EQ(smoke::makeStopsFinite(g, g.count), c.changed);
    // Bytes are compared because the filler holds a NaN, which is not equal to itself as a number.
    EXPECT_EQ(std::memcmp(&g, &want, sizeof g), 0);
  }
}

TEST(ModelFiles, RenderableFormats) {
  const std::pair<const char*, bool> cases[] = {
      {"Model.FBX", true}, {"scene.gltf", true}, {"archive.tar.obj", true}, {"mesh.obj.bak", false},
      {"noextension", false}, {".glb", true}, {"a.GlTf", true}, {"x.vdb", false}, {"", false}, {"dir.obj/file", false},
  };
  // The text after the last dot decides, in any letter case: "archive.tar.obj" passes and
  // "mesh.obj.bak" does not. A dot in a folder name does not count.
  for (auto [path, expected] : cases) EXPECT_EQ(smoke::isAERenderableFormat(path), expected) << path;
}

TEST(ModelTime, ComputedInFloatingPoint) {
  // 3000 / 2400 = 1.25, and a quarter of the step adds 100 / 2400 * 0.25 = 0.0104167.
  EXPECT_NEAR(smoke::modelTimeAt(3000, 2400, 100, 0.25f), 1.2604167f, 1e-6);
  EXPECT_NEAR(smoke::modelTimeAt(3000, 2400, 40, 0.25f), 1.2541667f, 1e-6);
  EXPECT_FLOAT_EQ(smoke::modelTimeAt(3000, 2400, 0, 0.25f), 1.25f) << "no host step: no offset term";
  EXPECT_FLOAT_EQ(smoke::modelTimeAt(3000, 2400, 100, 0), 1.25f);
  EXPECT_FLOAT_EQ(smoke::modelTimeAt(100, 2400, 100, 0), 100.0f / 2400.0f) << "not truncated to whole seconds";
  // A time scale of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(smoke::modelTimeAt(3000, 0, 100, 0.25f), 0.0f);
}

}  // namespace
