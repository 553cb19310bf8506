// Two effect layers in one composition through the host program and the real plug-in: the
// shared live simulation serves both instances in turn, frame by frame, and each layer's
// pixels are what its effect gives when it renders alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/ae/host/image_files.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

TEST(EffectLayers, EachLayerRendersAsItsEffectAloneGivesIt) {
  const testsupport::ScratchFolder scratch("velmoran_two_effect_layers");
  const std::string dir = scratch.string();
  const std::string comp = std::string(VELMORAN_PLUGIN_FIXTURES) + "/two_effect_layers.json";
  auto render = [&](const std::string& out, const std::string& more) {
    int status = 0;
    const std::string text = runProgram("XDG_DATA_HOME='" + dir + "/logs' '" + VELMORAN_HOST_PROGRAM + "' render '" +
                                            comp + "' --frames 0-2 --out '" + dir + "/" + out + "' --plugin '" +
                                            VELMORAN_PLUGIN_LIBRARY + "'" + more,
                                        &status);
    EXPECT_EQ(status, 0) << text;
  };
  render("both", "");
  render("fire", " --effect 0");
  render("smoke", " --effect 1");
  for (int frame = 0; frame < 3; ++frame) {
    const std::string name = "/Two_layers_000" + std::to_string(frame) + ".exr";
    const auto both = aehost::readExr(dir + "/both" + name);
    const auto fire = aehost::readExr(dir + "/fire" + name);
    const auto smoke = aehost::readExr(dir + "/smoke" + name);
    ASSERT_TRUE(both && fire && smoke) << frame;
    // The fire layer covers x 48-95, the smoke layer x 0-47; each alone draws its own half.
    // Through its effect, each half differs somewhere from its layer's bare solid.
    int differ = 0, smokeDrawn = 0, fireDrawn = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 96; ++x) {
        const PF_PixelFloat p = both->get(x, y), e = (x < 48 ? smoke : fire)->get(x, y);
        differ += p.red != e.red || p.green != e.green || p.blue != e.blue || p.alpha != e.alpha;
        const PF_PixelFloat bare = x < 48 ? PF_PixelFloat{1, 0.1f, 0.15f, 0.25f} : PF_PixelFloat{1, 0.05f, 0.05f, 0.05f};
        (x < 48 ? smokeDrawn : fireDrawn) +=
            std::fabs(p.red - bare.red) + std::fabs(p.green - bare.green) + std::fabs(p.blue - bare.blue) > 0.03f;
      }
    EXPECT_EQ(differ, 0) << "frame " << frame;
    EXPECT_GT(smokeDrawn, 0) << "frame " << frame;
    EXPECT_GT(fireDrawn, 0) << "frame " << frame;
  }
}

}  // namespace
