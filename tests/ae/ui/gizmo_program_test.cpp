// The gizmos as a user meets them: `velmoran-host ui` drags emitter 1 across the composition
// viewer of the gizmo sample and saves the project; `velmoran-host render` of the saved project
// then shows the fire where the emitter was dropped.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The brightness-weighted centre of an 8-bit RGBA picture, and its total weight.
struct Centroid {
  double x = 0, y = 0, weight = 0;
};

Centroid brightCentroid(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Centroid c;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return c;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return c;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &px[(size_t(y) * image.width + x) * 4];
      const double lum = std::max(0, p[0] + p[1] - 60);  // the plate is dark blue; fire is warm
      c.x += lum * x, c.y += lum * y, c.weight += lum;
    }
  if (c.weight > 0) c.x /= c.weight, c.y /= c.weight;
  return c;
}

int run(const std::string& args, const fs::path& dir, const std::string& log) {
  const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" VELMORAN_HOST_PROGRAM "' " + args +
                          " > '" + (dir / log).string() + "' 2>&1";
  return std::system(cmd.c_str());
}

}  // namespace

TEST(GizmoProgram, ADragInTheViewerIsSavedAndRendered) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("velmoran_gizmo_program_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Emitter 1 starts at (90, 120) with radius 40: grab it 6 px right of its centre and drop it
  // at (170, 90); then, at half resolution, pull its ring out from 40 to 60.
  std::ofstream(dir / "events.json") << R"([
    {"step": "draw", "window": "comp"},
    {"step": "drag", "window": "comp", "points": [[96, 120], [130, 105], [170, 90]]},
    {"step": "viewer", "resolution": 2},
    {"step": "drag", "window": "comp", "points": [[210, 90], [230, 90]]},
    {"step": "viewer", "resolution": 1},
    {"step": "draw", "window": "comp"}])";
  const std::string sample = VELMORAN_SAMPLES_DIR "/gizmo_drag.json";
  ASSERT_EQ(run("ui '" + sample + "' --events '" + (dir / "events.json").string() + "' --out '" +
                    (dir / "ui").string() + "' --save '" + (dir / "saved.json").string() + "'",
                dir, "ui.txt"),
            0)
      << std::ifstream(dir / "ui.txt").rdbuf();
  EXPECT_TRUE(fs::exists(dir / "ui" / "001_comp_0.png"));
  EXPECT_TRUE(fs::exists(dir / "ui" / "002_comp_0.png"));

  json params = json::parse(std::ifstream(dir / "ui" / "params.json"));
  json position, radius;
  for (const json& p : params["params"]) {
    if (p["index"] == 15) position = p;
    if (p["index"] == 16) radius = p;
  }
  ASSERT_TRUE(position["changed"].get<bool>());
  EXPECT_NEAR(position["value"][0].get<double>(), 170, 1e-3);
  EXPECT_NEAR(position["value"][1].get<double>(), 90, 1e-3);
  EXPECT_EQ(position["value"][2].get<double>(), 0);
  EXPECT_NEAR(radius["value"].get<double>(), 60, 1e-3);

  const json saved = json::parse(std::ifstream(dir / "saved.json"));
  const json& savedParams = saved["effects"][0]["params"];
  EXPECT_FALSE(savedParams.contains("Emitter 1 > Position")) << "the edit replaces the original setting";
  EXPECT_NEAR(savedParams["#15"][0].get<double>(), 170, 1e-3);
  EXPECT_NEAR(savedParams["#16"].get<double>(), 60, 1e-3);

  for (const auto& [file, out] : {std::pair{sample, "before"}, std::pair{(dir / "saved.json").string(), "after"}})
    ASSERT_EQ(run("render '" + file + "' --frames 0-5 --out '" + (dir / out).string() + "'", dir, "render.txt"), 0)
        << std::ifstream(dir / "render.txt").rdbuf();
  const Centroid before = brightCentroid(dir / "before" / "Gizmo_drag_0005.png");
  const Centroid after = brightCentroid(dir / "after" / "Gizmo_drag_0005.png");
  ASSERT_GT(before.weight, 0);
  ASSERT_GT(after.weight, 0);
  EXPECT_LT(before.x, 160) << "fire of both emitters, the first at x = 90";
  EXPECT_GT(after.x, before.x + 30) << "the first emitter's fire moved right";
  EXPECT_LT(after.y, before.y - 5) << "and up";
  fs::remove_all(dir);
}
