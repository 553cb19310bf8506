// The effect hands the host straight colour: the host multiplies a layer's colour by its alpha
// when it composites, so a colour already scaled by alpha would darken every thin edge of smoke.
// A volume of one colour, lit only by an ambient light of intensity 1, has that colour wherever
// it covers the output, at any coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "platform/ae/host/layer_composite.h"
#include "tests/ae/frames/frame_render_fixture.h"

namespace {

constexpr float kSmoke[3] = {0.8f, 0.6f, 0.4f};  // the smoke gradient's one colour
constexpr float kBlue[3] = {0.1f, 0.2f, 0.9f};

// A smoke ball over a plate of `plate`, ambient light only, no tone mapping.
std::string ballComp(const float* plate) {
  const auto c3 = [](const float* c) {
    return "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + "]";
  };
  const std::string stop = std::to_string(kSmoke[0]) + ", " + std::to_string(kSmoke[1]) + ", " +
                           std::to_string(kSmoke[2]);
  return R"json({"composition": {"name": "Ball", "width": 64, "height": 48, "frame_rate": 24, "duration": 1},
  "layers": [{"name": "Smoke", "kind": "solid", "source": {"color": [0, 0, 0]}},
             {"name": "Plate", "kind": "solid", "source": {"color": )json" +
         c3(plate) + R"json(}}],
  "effects": [{"effect": "Velmoran", "layer": "Smoke", "params": {
    "Emitter 1 > Position": [32, 24, 0],
    "Emitter 1 > Radius": 60,
    "Emitter 1 > Smoke Gradient": {"i32": [1, 2, -1], "f32": [0, )json" +
         stop + ", 1, " + stop + R"json(]},
    "Density": 10,
    "Light Intensity": 0,
    "Ambient Intensity": 1,
    "Tonemap": "Off"}}]})json";
}

class StraightAlpha : public frames_test::FrameRendering {
 protected:
  // Renders frames 0..6 and keeps the last frame's layer output and its composite.
  void renderBall(const float* plate) {
    json = ballComp(plate);
    load(json.c_str());
    aehost::FrameRender r;
    for (int32_t f = 0; f <= 6; ++f) r = render(f);
    ASSERT_TRUE(r.output);
    layer = std::move(r.output);
    std::set<std::string> missing;
    composite = aehost::compositeFrame(fx->scene(), fx->layer(), *layer, 6 / host.comp.frameRate(), &missing);
    ASSERT_TRUE(composite);
    EXPECT_TRUE(missing.empty());
  }
  std::string json;
  std::shared_ptr<aehost::World> layer;
  std::unique_ptr<aehost::World> composite;
};

float channel(const PF_PixelFloat& p, int c) { return c == 0 ? p.red : c == 1 ? p.green : p.blue; }

TEST_F(StraightAlpha, SmokeOfOneColourOverAPlateOfThatColourHasNoDarkerRim) {
  renderBall(kSmoke);
  int edges = 0;
  float darkest = 1;
  for (int32_t y = 0; y < layer->height(); ++y)
    for (int32_t x = 0; x < layer->width(); ++x) {
      const float a = layer->get(x, y).alpha;
      if (a < 0.02f || a > 0.9f) continue;
      ++edges;
      for (int c = 0; c < 3; ++c) darkest = std::min(darkest, channel(composite->get(x, y), c) / kSmoke[c]);
    }
  EXPECT_GT(edges, 20) << "the ball has a soft edge to look at";
  EXPECT_GT(darkest, 0.97f) << "the composite over a plate of the smoke's own colour stays that colour";
}

TEST_F(StraightAlpha, PartlyCoveredPixelsBlendTheVolumesColourWithThePlate) {
  renderBall(kBlue);
  int checked = 0;
  for (int32_t y = 0; y < layer->height(); ++y)
    for (int32_t x = 0; x < layer->width(); ++x) {
      const PF_PixelFloat l = layer->get(x, y);
      if (l.alpha < 0.2f || l.alpha > 0.8f) continue;
      ++checked;
      const PF_PixelFloat out = composite->get(x, y);
      for (int c = 0; c < 3; ++c) {
        const float want = kSmoke[c] * l.alpha + kBlue[c] * (1 - l.alpha);
        EXPECT_NEAR(channel(out, c), want, 0.01f) << "pixel " << x << "," << y << " channel " << c
                                                  << " alpha " << l.alpha;
      }
      EXPECT_NEAR(out.alpha, 1.0f, 1e-5f);
    }
  EXPECT_GT(checked, 10) << "pixels between a fifth and four fifths covered";
}

}  // namespace
