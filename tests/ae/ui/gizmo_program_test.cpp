// The gizmos as a user meets them: `velmoran-host ui` drags emitter 1 across the composition
// viewer of the gizmo sample and saves the project; `velmoran-host render` of the saved project
// then shows the fire where the emitter was dropped, as large as the ring drawn around it.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The brightness-weighted centre of an 8-bit RGBA picture, and its total weight.
struct Centroid {
  double x = 0, y = 0, weight = 0;
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // The plate is dark blue; fire is warm.
  int warmth(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return std::max(0, p[0] + p[1] - 60);
  }
};

Picture readPng(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return pic;
  image.format = PNG_FORMAT_RGBA;
  pic.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr)) return {};
  pic.width = image.width;
  pic.height = image.height;
  return pic;
}

Centroid brightCentroid(const fs::path& file) {
  const Picture pic = readPng(file);
  Centroid c;
  for (uint32_t y = 0; y < pic.height; ++y)
    for (uint32_t x = 0; x < pic.width; ++x) {
      const double lum = pic.warmth(x, y);
      c.x += lum * x, c.y += lum * y, c.weight += lum;
    }
  if (c.weight > 0) c.x /= c.weight, c.y /= c.weight;
  return c;
}

// Half the length of the run of fire along row y through x: the fire ball's radius there.
double fireHalfWidth(const fs::path& file, uint32_t x, uint32_t y) {
  const Picture pic = readPng(file);
  if (x >= pic.width || y >= pic.height) return 0;
  constexpr int kFire = 100;
  uint32_t left = x, right = x;
  while (left > 0 && pic.warmth(left - 1, y) > kFire) --left;
  while (right + 1 < pic.width && pic.warmth(right + 1, y) > kFire) ++right;
  return (right - left + 1) / 2.0;
}

// The first stroke of draw `n` in the run's call log: the ring of emitter 1.
json firstStroke(const fs::path& calls, int n) {
  std::ifstream in(calls);
  for (std::string line; std::getline(in, line);) {
    const json c = json::parse(line);
    if (c["draw"] == n && c["call"]["call"] == "stroke") return c["call"];
  }
  return {};
}

int run(const std::string& args, const fs::path& dir, const std::string& log) {
  const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" VELMORAN_HOST_PROGRAM "' " + args +
                          " > '" + (dir / log).string() + "' 2>&1";
  return std::system(cmd.c_str());
}

}  // namespace

TEST(GizmoProgram, ADragInTheViewerIsSavedAndRendered) {
  const testsupport::ScratchFolder folder("velmoran_gizmo_program");
  const fs::path& dir = folder.path();
  // Emitter 1 starts at (90, 120) with Radius 150, which renders 25 px on this composition of
  // 180 px (a sixth of the reference height): grab it 6 px right of its centre and drop it at
  // (170, 90); then, at half resolution, pull its ring out from 25 to 35 px, Radius 210.
  std::ofstream(dir / "events.json") << R"([
    {"step": "draw", "window": "comp"},
    {"step": "drag", "window": "comp", "points": [[96, 120], [130, 105], [170, 90]]},
    {"step": "viewer", "resolution": 2},
    {"step": "drag", "window": "comp", "points": [[195, 90], [205, 90]]},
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
  EXPECT_NEAR(radius["value"].get<double>(), 210, 1e-3);
  const json ring = firstStroke(dir / "ui" / "calls.jsonl", 2);
  ASSERT_FALSE(ring.is_null());
  EXPECT_NEAR(ring["path"][0][1].get<double>(), 170 + 35, 1e-3) << "the ring is drawn 35 px out";

  const json saved = json::parse(std::ifstream(dir / "saved.json"));
  const json& savedParams = saved["effects"][0]["params"];
  EXPECT_FALSE(savedParams.contains("Emitter 1 > Position")) << "the edit replaces the original setting";
  EXPECT_NEAR(savedParams["#15"][0].get<double>(), 170, 1e-3);
  EXPECT_NEAR(savedParams["#16"].get<double>(), 210, 1e-3);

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
  EXPECT_NEAR(fireHalfWidth(dir / "after" / "Gizmo_drag_0005.png", 170, 90), 35, 3)
      << "the fire fills the ring the viewer drew";
}
