// A fire volume in kelvin (temperatures up to 1500) rendered by the engine as a user sees it. At
// the values the feed's warning advises, the volume reads as fire: an orange core that neither
// clips nor lies under grey smoke; its hottest voxels come to the hot end of the fire's colours
// without passing it, and at five times that scale most of it is past the hot end, drawn in the
// hot end's one colour. At the advised scale alone, its smoke at the control's default hides it,
// and the feed says so.
#include "tests/support/ae/engine_fixture.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/ae/engine/fire_glow.h"
#include "src/ae/scene/lights_fetch.h"
#include "src/ae/scene/vdb_feed.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_folder.h"

namespace {

using enginetest::EngineTest;

constexpr uint32_t kFireW = 128;
constexpr uint32_t kFireH = 72;
constexpr int kFireSide = 24;  // voxels across the file's spheres

// `peak` at the centre falling linearly to 0 at the sphere's surface.
nvdbw::GridSpec fireSphere(const char* name, float peak) {
  nvdbw::GridSpec spec;
  spec.name = name;
  const float c = 0.5f * float(kFireSide - 1);
  for (int z = 0; z < kFireSide; ++z)
    for (int y = 0; y < kFireSide; ++y)
      for (int x = 0; x < kFireSide; ++x) {
        const float r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / (0.5f * kFireSide);
        if (r < 1.0f) spec.voxels.push_back({x, y, z, peak * (1.0f - r)});
      }
  return spec;
}

struct Picture {
  std::vector<float> rgba;  // straight colour
  // The warmest pixel's red minus blue: fire is warm, grey smoke is not.
  float warmest() const {
    float best = 0.0f;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) best = std::max(best, rgba[i] - rgba[i + 2]);
    return best;
  }
  // Blue over red, summed over the picture weighted by alpha.
  float blueShare() const {
    double blue = 0.0, red = 0.0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
      blue += double(rgba[i + 2]) * rgba[i + 3];
      red += double(rgba[i]) * rgba[i + 3];
    }
    return red > 0.0 ? float(blue / red) : 0.0f;
  }
};

class FireAdviceRender : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nvdbw::writeFile(dir / "fire.nvdb", nvdbw::segment({nvdbw::fileGrid(fireSphere("density", 1.0f)),
                                                        nvdbw::fileGrid(fireSphere("temperature", 1500.0f))}));
    record = enginetest::defaultRecord();
    record.simulationMode = 1;
    smoke::SmokeParams::EmitterSlot& slot = record.emitters[0];
    slot.enabled = 1;
    slot.type = 5;
    slot.fireMode = 1;  // "Emits" Fire
    slot.position[0] = 960.0f;
    slot.position[1] = 540.0f;
    slot.position[2] = 0.0f;
    const std::string path = (dir / "fire.nvdb").string();
    std::strncpy(slot.vdbPath, path.c_str(), sizeof slot.vdbPath - 1);
  }

  struct Advice {
    float temperatureScale = 0.0f, smokeScale = 0.0f, fireIntensity = 0.0f;
  };

  // What the first load of the file says at the slot's settings.
  std::string firstLoadSays() {
    session->vdbs[0].autoScaleValid = false;
    session->vdbs[0].path.clear();  // not the cached words: a load
    const smoke::FireLook look = smoke::fireLook(params(record));
    testsupport::OutputCapture stderrCapture;
    smoke::feedVdbSlot(*session, record.emitters[0], 0, 0, &look);
    return stderrCapture.take();
  }

  // The values the first load's warning advises at the controls' defaults.
  Advice advice() {
    record.emitters[0].vdbTemperatureScale = 5.0f;
    record.emitters[0].vdbSmokeScale = 50.0f;
    const std::string err = firstLoadSays();
    Advice a;
    const auto valueAfter = [&](const std::string& what) {
      const std::string::size_type at = err.find(what);
      if (at == std::string::npos) ADD_FAILURE() << "no advice for " << what << ": " << err;
      return at == std::string::npos ? 0.0f : std::strtof(err.c_str() + at + what.size(), nullptr);
    };
    a.temperatureScale = valueAfter("\"Temperature Scale\" to about ");
    a.smokeScale = valueAfter("\"Smoke Scale\" to about ");
    a.fireIntensity = valueAfter("\"Fire Intensity\" to about ");
    return a;
  }

  // The advice as the user sets it.
  void follow(const Advice& a) {
    record.emitters[0].vdbTemperatureScale = a.temperatureScale;
    record.emitters[0].vdbSmokeScale = a.smokeScale;
    record.fireIntensity = a.fireIntensity;
  }

  // Frame 0 of a fresh grid at the given scale, as a jump to a playback frame renders it.
  Picture renderAt(float scale) {
    record.emitters[0].vdbTemperatureScale = scale;
    return render();
  }
  Picture render() {
    engine().resetForFreshStart(session);
    smoke::feedVdbSlot(*session, record.emitters[0], 0, 0);
    EXPECT_TRUE(session->vdbs[0].active);
    session->skipCatchUp = true;
    CamData c = enginetest::compositionCamera();
    c.fovY = 0.3f;
    const smoke::FlowCamera cam = smoke::buildFlowCamera(c, kFireW, kFireH, 1.0f, 20000.0f);
    const std::vector<smoke::GpuLight> lights = smoke::buildManualLights(
        record.lightDirection, record.lightIntensity, record.lightColor, record.ambientIntensity, record.ambientColor);
    WGPUTexture texture = renderView(params(record), cam, kFireW, kFireH, 0, 1, lights);
    EXPECT_NE(texture, nullptr);
    return texture != nullptr ? Picture{pixels(texture)} : Picture{};
  }

  // A fire palette whose last tenth is blue, the rest orange, over black smoke.
  void showHotEnd() {
    record.firePalette = 2;
    record.fireColorRamp = 1.0f;
    record.fireGradientCount = 3;
    record.fireGradient[0] = {1.0f, 0.35f, 0.0f, 0.0f};
    record.fireGradient[1] = {1.0f, 0.35f, 0.0f, 0.9f};
    record.fireGradient[2] = {0.0f, 0.0f, 1.0f, 1.0f};
    smoke::SmokeParams::EmitterSlot& slot = record.emitters[0];
    slot.smokeGradientCount = 2;
    slot.smokeGradient[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    slot.smokeGradient[1] = {0.0f, 0.0f, 0.0f, 1.0f};
  }

  testsupport::ScratchFolder dir{"velmoran_vdb"};
  smoke::SmokeParams record;
};

// The centre of the picture, where the line of sight meets the volume's core, over black.
std::array<float, 3> centreOverBlack(const Picture& p) {
  const size_t c = (size_t(kFireH / 2) * kFireW + kFireW / 2) * 4;
  return {p.rgba[c] * p.rgba[c + 3], p.rgba[c + 1] * p.rgba[c + 3], p.rgba[c + 2] * p.rgba[c + 3]};
}

TEST_F(FireAdviceRender, AtTheAdvisedValuesTheVolumeReadsAsFire) {
  const Advice a = advice();
  ASSERT_GT(a.temperatureScale * a.smokeScale * a.fireIntensity, 0.0f);
  follow(a);
  const Picture fire = render();
  ASSERT_FALSE(fire.rgba.empty());
  const std::array<float, 3> core = centreOverBlack(fire);
  SCOPED_TRACE(testing::Message() << "core " << core[0] << " " << core[1] << " " << core[2]);
  EXPECT_LT(core[0], 0.98f) << "the core clips";
  EXPECT_GT(core[0] - core[2], 0.3f) << "the core is grey smoke, not fire";
  // Orange to yellow: green well under red, and well above the dark red of cold fire.
  EXPECT_GT(core[1], 0.45f * core[0]);
  EXPECT_LT(core[1], 0.85f * core[0]);
  const std::string said = firstLoadSays();
  EXPECT_EQ(said.find("[warn]"), std::string::npos) << "the advice needs no further advice: " << said;
}

// At the advised scale the smoke at its default hides the fire: the picture is grey, and the
// first load says so with every value to set.
TEST_F(FireAdviceRender, FireHiddenUnderItsSmokeIsSaid) {
  const Advice a = advice();
  record.emitters[0].vdbTemperatureScale = a.temperatureScale;
  record.emitters[0].vdbSmokeScale = 50.0f;
  const std::string said = firstLoadSays();
  EXPECT_NE(said.find("[VDB] Emitter 1 fire hidden: the smoke of 'density' at \"Smoke Scale\" 50 covers its fire"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\"Fire Intensity\" to about "), std::string::npos) << said;
  const Picture grey = render();
  ASSERT_FALSE(grey.rgba.empty());
  const std::array<float, 3> core = centreOverBlack(grey);
  EXPECT_LT(core[0] - core[2], 0.1f) << "the fire the warning says is hidden shows";
}

// The palette's last tenth is blue, the rest orange, and the smoke black: blue in the picture is
// fire at the hot end.
TEST_F(FireAdviceRender, AtTheAdvisedScaleOnlyTheHottestVoxelsReachTheHotEnd) {
  const float advised = advice().temperatureScale;
  ASSERT_GT(advised, 0.0f);
  record.emitters[0].vdbSmokeScale = 5.0f;  // thin smoke: the fire deep inside shows
  showHotEnd();
  const Picture atAdvice = renderAt(advised);
  const Picture tooHot = renderAt(5.0f * advised);
  ASSERT_FALSE(atAdvice.rgba.empty());
  ASSERT_FALSE(tooHot.rgba.empty());
  // The simulation's cells sample the file's voxels, which rounds off its hottest peak a little:
  // at the advice it comes near the hot end, and nothing lies past it.
  EXPECT_LT(atAdvice.blueShare(), 0.02f) << "at the advised scale the volume is not clipped";
  EXPECT_GT(tooHot.blueShare(), 0.5f) << "at five times the advice most of the fire draws in the hot end's colour";
}

}  // namespace
