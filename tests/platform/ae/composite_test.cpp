// What `render` writes: the effect's output over the layers beneath its layer and the
// composition's background, straight alpha; layers it cannot draw are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/ae/cli/commands.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/image_files.h"
#include "platform/ae/host/layer_composite.h"
#include "platform/ae/host/scene_file.h"
#include "tests/support/host_program.h"

namespace {

namespace fs = std::filesystem;

// 8 x 4: the effect's layer on top; beneath it a camera, a text layer, a disabled solid, a red
// solid 2 wide scaled to 4 and moved to x = 4 at half opacity, and the background.
std::string layeredComp(const std::string& background) {
  return R"({"composition": {"name": "Layers", "width": 8, "height": 4, "frame_rate": 24, "duration": 1)" + background +
         R"(},
    "layers": [
      {"name": "Fx", "kind": "solid", "source": {"color": [0, 0, 0]}},
      {"name": "Cam", "kind": "camera", "camera": {"type": "perspective", "zoom": 100}},
      {"name": "Title", "kind": "text", "text": {"outlines": [{"vertices": [[0, 0], [4, 0], [4, 4]]}]}},
      {"name": "Off", "kind": "solid", "enabled": false, "source": {"color": [1, 1, 1]}},
      {"name": "Half", "kind": "solid", "source": {"color": [1, 0, 0], "size": [2, 4]},
       "transform": {"position": [4, 0, 0], "scale": [200, 100, 100], "opacity": 50}}
    ]})";
}

struct Rgba {
  float r, g, b, a;
};

void expectPixel(const aehost::World& w, int32_t x, int32_t y, Rgba e, const char* what) {
  const PF_PixelFloat p = w.get(x, y);
  EXPECT_NEAR(p.red, e.r, 1e-5) << what << " at " << x;
  EXPECT_NEAR(p.green, e.g, 1e-5) << what << " at " << x;
  EXPECT_NEAR(p.blue, e.b, 1e-5) << what << " at " << x;
  EXPECT_NEAR(p.alpha, e.a, 1e-5) << what << " at " << x;
}

// The effect's output: transparent on the left half, half-covering straight green on the right.
aehost::World effectOutput() {
  aehost::World w(8, 4, PF_PixelFormat_ARGB128);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 4; x < 8; ++x) w.set(x, y, {0.5f, 0, 1, 0});
  return w;
}

TEST(Composite, LayersBeneathTheEffectWithTheir2DTransformAndOpacityOverTheBackground) {
  struct Case {
    const char* what;
    std::string background;
    Rgba left, right;  // x = 1 (background only) and x = 5, 6 (red at half opacity, then the effect)
  };
  const Case cases[] = {
      // Opaque blue: half red over it gives (0.5, 0, 0.5); half green over that (0.25, 0.5, 0.25).
      {"opaque background", R"(, "background": [0, 0, 1])", {0, 0, 1, 1}, {0.25f, 0.5f, 0.25f, 1}},
      // No background: transparent; red at 0.5 then green at 0.5 cover 0.75, colour straight.
      {"no background", "", {0, 0, 0, 0}, {1.0f / 3, 2.0f / 3, 0, 0.75f}},
  };
  for (const Case& c : cases) {
    aehost::Composition comp = aehost::parseComposition(layeredComp(c.background), "layers.json");
    aehost::Scene scene;
    aehost::buildScene(comp.doc, comp.comp, &scene);
    std::set<std::string> missing;
    const aehost::World fx = effectOutput();
    const auto out = aehost::compositeFrame(scene, scene.byName("Fx"), fx, 0.5, &missing);
    ASSERT_EQ(out->width(), 8);
    ASSERT_EQ(out->height(), 4);
    EXPECT_EQ(out->format(), PF_PixelFormat_ARGB128);
    for (int32_t y = 0; y < 4; ++y) {
      expectPixel(*out, 1, y, c.left, c.what);
      expectPixel(*out, 5, y, c.right, c.what);
      expectPixel(*out, 6, y, c.right, c.what);
    }
    EXPECT_EQ(missing, std::set<std::string>{"Title"}) << c.what << ": cameras and disabled layers draw nothing";
  }
}

TEST(Composite, TheEffectLayerKeepsItsOwnTransformAndOpacity) {
  const std::string text = R"({"composition": {"name": "Own", "width": 4, "height": 2, "frame_rate": 24, "duration": 1,
      "background": [0, 0, 0]},
    "layers": [{"name": "Fx", "kind": "solid", "source": {"color": [0, 0, 0], "size": [2, 2]},
                "transform": {"position": [2, 0, 0], "opacity": 25}}]})";
  aehost::Composition comp = aehost::parseComposition(text, "own.json");
  aehost::Scene scene;
  aehost::buildScene(comp.doc, comp.comp, &scene);
  aehost::World fx(2, 2, PF_PixelFormat_ARGB64);
  fx.fill({1, 1, 1, 1});
  const auto out = aehost::compositeFrame(scene, scene.byName("Fx"), fx, 0, nullptr);
  EXPECT_EQ(out->format(), PF_PixelFormat_ARGB64);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_NEAR(out->get(0, y).red, 0, 1e-4) << "left of the moved layer";
    EXPECT_NEAR(out->get(3, y).red, 0.25, 1e-4) << "a quarter of white over black";
    EXPECT_NEAR(out->get(3, y).alpha, 1, 1e-4);
  }
}

std::string writeTempFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(RenderProgram, WritesTheCompositeOrWithLayerOnlyTheEffectsLayer) {
  // The pattern effect (opaque) on a 4 x 4 layer moved to x = 4 of an 8 x 4 composition over a
  // grey plate, with a text layer between them that the composite cannot draw.
  const std::string comp = writeTempFile("pattern_layers.json", R"({
    "composition": {"name": "Stack", "width": 8, "height": 4, "frame_rate": 24, "duration": 1, "background": [1, 0, 0]},
    "layers": [
      {"name": "Fx", "kind": "solid", "source": {"color": [0, 0, 1], "size": [4, 4]}, "transform": {"position": [4, 0, 0]}},
      {"name": "Caption", "kind": "text", "text": {"outlines": [{"vertices": [[0, 0], [4, 0], [4, 4]]}]}},
      {"name": "Plate", "kind": "solid", "source": {"color": [0.5, 0.5, 0.5], "size": [2, 4]}}],
    "effects": [{"effect": "Pattern", "layer": "Fx", "params": {"Red": 1}}]})");
  const std::string out = ::testing::TempDir() + "/pattern_layers_out";
  fs::remove_all(out);
  const std::string base = std::string(VELMORAN_HOST_PROGRAM) + " render '" + comp + "' --frames 0-1 --depth 8 --plugin '" +
                           VELMORAN_PATTERN_EFFECT + "' --out '" + out;
  int status = 0;
  std::string text = runProgram(base + "/comp'", &status);
  ASSERT_EQ(status, 0) << text;
  const std::string notice = "velmoran-host: layer \"Caption\" is not composited";
  ASSERT_NE(text.find(notice), std::string::npos) << text;
  EXPECT_EQ(text.find(notice, text.find(notice) + 1), std::string::npos) << "named once for all frames\n" << text;
  const auto image = aehost::readPng(out + "/comp/Stack_0001.png");
  ASSERT_EQ(image->width(), 8);
  const PF_PixelFloat plate = image->get(0, 2), background = image->get(3, 2), effect = image->get(5, 2);
  EXPECT_NEAR(plate.red, 0.5, 0.01);
  EXPECT_NEAR(plate.blue, 0.5, 0.01);
  EXPECT_EQ(background.red, 1.0f);
  EXPECT_EQ(background.blue, 0.0f);
  EXPECT_EQ(effect.red, 1.0f) << "the pattern's red";
  EXPECT_EQ(effect.blue, 1.0f) << "the pattern's blue from its layer";

  text = runProgram(base + "/layer' --layer-only", &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(text.find(notice), std::string::npos) << text;
  const auto layer = aehost::readPng(out + "/layer/Stack_0001.png");
  EXPECT_EQ(layer->width(), 4) << "the effect's layer alone, at its own size";
  EXPECT_EQ(layer->get(0, 2).red, 1.0f);
}

// An 8 x 4 composition of three frames with the pattern effect on two 4 x 4 layers: "Right"
// (red 1) at x = 4 above "Left" (red 0.5) at x = 0, which `secondOn` may put on "Right" too.
std::string twoEffectLayers(const std::string& secondOn = "Left") {
  return R"({"composition": {"name": "Two", "width": 8, "height": 4, "frame_rate": 24, "duration": 0.125,
      "background": [0, 0, 0]},
    "layers": [
      {"name": "Right", "kind": "solid", "source": {"color": [0, 0, 1], "size": [4, 4]}, "transform": {"position": [4, 0, 0]}},
      {"name": "Left", "kind": "solid", "source": {"color": [0, 0, 0.5], "size": [4, 4]}}],
    "effects": [{"effect": "Pattern", "layer": "Right", "params": {"Red": 1}},
                {"effect": "Pattern", "layer": ")" +
         secondOn + R"(", "params": {"Red": 0.5}}]})";
}

aehost::RenderOptions twoLayerRender(const std::string& comp, const std::string& out) {
  aehost::RenderOptions o;
  o.file = comp;
  o.plugin = VELMORAN_PATTERN_EFFECT;
  o.outDir = out;
  o.lastFrame = 2;
  o.depth = 32;
  return o;
}

// Every effect layer renders through its effect, and its pixels are what that effect rendered
// alone gives there; alone, an effect layer beneath shows its own pixels.
TEST(RenderCommand, EveryEffectLayerRendersThroughItsEffect) {
  const std::string comp = writeTempFile("pattern_two_layers.json", twoEffectLayers());
  const std::string out = ::testing::TempDir() + "/pattern_two_layers_out";
  fs::remove_all(out);
  auto ignore = [](const std::string&) {};
  aehost::runRenderCommand(twoLayerRender(comp, out + "/both"), ignore);
  for (std::size_t effect : {0u, 1u}) {
    aehost::RenderOptions alone = twoLayerRender(comp, out + "/alone" + std::to_string(effect));
    alone.alone = true;
    alone.effect = effect;
    aehost::runRenderCommand(alone, ignore);
  }
  for (int frame = 0; frame < 3; ++frame) {
    const std::string name = "/Two_000" + std::to_string(frame) + ".exr";
    const auto both = aehost::readExr(out + "/both" + name);
    const auto right = aehost::readExr(out + "/alone0" + name);
    const auto left = aehost::readExr(out + "/alone1" + name);
    int differ = 0;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const PF_PixelFloat p = both->get(x, y), e = (x < 4 ? left : right)->get(x, y);
        differ += p.red != e.red || p.green != e.green || p.blue != e.blue || p.alpha != e.alpha;
      }
    EXPECT_EQ(differ, 0) << "frame " << frame;
    EXPECT_EQ(both->get(1, 1).red, 0.5f) << "the lower layer through its effect";
    EXPECT_EQ(right->get(1, 1).red, 0.0f) << "alone, the lower layer shows its own pixels";
  }
}

// A bake sends the bake command to every instance of the composition, each line naming its
// layer; with an effect named, to that one alone.
TEST(BakeCommand, EveryInstanceOfTheCompositionBakes) {
  const std::string comp = writeTempFile("pattern_two_bake.json", twoEffectLayers());
  aehost::BakeOptions o;
  o.file = comp;
  o.plugin = VELMORAN_PATTERN_EFFECT;
  std::vector<std::string> lines;
  auto keep = [&lines](const std::string& l) { lines.push_back(l); };
  aehost::BakeOutcome r = aehost::runBakeCommand(o, keep);
  EXPECT_EQ(r.updates, 6);
  auto has = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("bake finished: 3 frames stored, layer \"Left\""));
  EXPECT_TRUE(has("bake finished: 3 frames stored, layer \"Right\""));
  EXPECT_EQ(lines.size(), 8u) << "three frames and the last line per layer";
  lines.clear();
  o.alone = true;
  o.effect = 1;
  r = aehost::runBakeCommand(o, keep);
  EXPECT_EQ(r.updates, 3);
  EXPECT_TRUE(has("bake finished: 3 frames stored"));
}

TEST(RenderCommand, TwoEffectsOnOneLayerAreRefusedUnlessOneRendersAlone) {
  const std::string comp = writeTempFile("pattern_two_on_one.json", twoEffectLayers("Right"));
  const std::string out = ::testing::TempDir() + "/pattern_two_on_one_out";
  try {
    aehost::runRenderCommand(twoLayerRender(comp, out), [](const std::string&) {});
    ADD_FAILURE() << "rendered";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"Right\" of the composition \"Two\" carries two of the effects"),
              std::string::npos)
        << e.what();
  }
  aehost::RenderOptions alone = twoLayerRender(comp, out);
  alone.alone = true;
  EXPECT_NO_THROW(aehost::runRenderCommand(alone, [](const std::string&) {}));
}

}  // namespace
