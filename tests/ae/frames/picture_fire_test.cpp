// Fire as the picture shows it: with "Simulation Mode" Fire, an emitter that emits fire and the
// "Blackbody" palette, the hottest pixels take the palette's hot end and burning regions give
// light of their own, with every light of the composition off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ae/frames/frame_render_fixture.h"

namespace {

const char* kFireComp = R"json({"composition": {"name": "Fire", "width": 96, "height": 64, "frame_rate": 24,
    "duration": 1},
  "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Simulation Mode": "Fire",
    "Emitter 1 > Position": [48, 44, 0],
    "Emitter 1 > Radius": 90,
    "Emitter 1 > Emits": "Fire",
    "Fire Palette": "Blackbody",
    "Light Intensity": 0,
    "Ambient Intensity": 0}}]})json";

struct Rgb {
  float r = 0, g = 0, b = 0;
  float sum() const { return r + g + b; }
};

// The mean straight colour of the 2 % of the pixels that show the most light over black, and
// how many pixels show any.
struct Hottest {
  Rgb mean;
  int lit = 0;
};

Hottest hottest(const aehost::World& w) {
  struct Px {
    Rgb straight;
    float shown;
  };
  std::vector<Px> px;
  Hottest h;
  for (int32_t y = 0; y < w.height(); ++y)
    for (int32_t x = 0; x < w.width(); ++x) {
      const PF_PixelFloat p = w.get(x, y);
      const Rgb c{p.red, p.green, p.blue};
      px.push_back({c, c.sum() * p.alpha});
      if (px.back().shown > 0.05f) ++h.lit;
    }
  std::sort(px.begin(), px.end(), [](const Px& a, const Px& b) { return a.shown > b.shown; });
  const std::size_t n = std::max<std::size_t>(1, px.size() / 50);
  for (std::size_t i = 0; i < n; ++i) {
    const Rgb& c = px[i].straight;
    h.mean.r += c.r / float(n), h.mean.g += c.g / float(n), h.mean.b += c.b / float(n);
  }
  return h;
}

class FirePicture : public frames_test::FrameRendering {};

TEST_F(FirePicture, HottestPixelsTakeThePalettesHotEndAndBurningGivesLight) {
  load(kFireComp);
  aehost::FrameRender r;
  for (int32_t f = 0; f <= 11; ++f) r = render(f);
  const Hottest h = hottest(*r.output);
  EXPECT_GT(h.lit, 20) << "the burning region lights pixels with no light in the composition";
  const std::string rgb = "r " + std::to_string(h.mean.r) + " g " + std::to_string(h.mean.g) + " b " +
                          std::to_string(h.mean.b);
  EXPECT_GT(h.mean.r, 0.5f) << "a bright flame, not a dim ember: " << rgb;
  // Orange to yellow-white: red leads, blue trails, green well above a dull red's.
  EXPECT_GE(h.mean.r, h.mean.g) << rgb;
  EXPECT_GE(h.mean.g, h.mean.b) << rgb;
  EXPECT_GT(h.mean.g, 0.45f * h.mean.r) << rgb;
  EXPECT_LT(h.mean.b, 0.85f * h.mean.r) << "a warm colour, not grey: " << rgb;
}

}  // namespace
