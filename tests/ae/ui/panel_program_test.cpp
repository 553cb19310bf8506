// The status panel as a user meets it: `velmoran-host ui` on the bake sample draws the panel,
// renders three frames and draws it again; the pictures are written and the second draw shows
// the engine's real block counts and the cached snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PanelProgram, DrawsBeforeAndAfterRenderingFrames) {
  const testsupport::ScratchFolder folder("velmoran_panel_program");
  const fs::path& dir = folder.path();
  std::ofstream(dir / "events.json") << R"([{"step": "draw", "param": "Velmoran"},
    {"step": "render", "frames": [0, 1, 2]},
    {"step": "draw", "param": "Velmoran"}])";
  const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" VELMORAN_HOST_PROGRAM "' ui '" +
                          VELMORAN_SAMPLES_DIR "/bake_small.json' --events '" + (dir / "events.json").string() +
                          "' --out '" + (dir / "out").string() + "' > '" + (dir / "stderr.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  EXPECT_TRUE(fs::exists(dir / "out" / "001_effect_1.png"));
  EXPECT_TRUE(fs::exists(dir / "out" / "002_effect_1.png"));
  std::map<int, std::vector<std::string>> textsByDraw;
  std::ifstream calls(dir / "out" / "calls.jsonl");
  for (std::string line; std::getline(calls, line);) {
    const json j = json::parse(line);
    if (j["call"]["call"] == "text") textsByDraw[j["draw"].get<int>()].push_back(j["call"]["text"]);
  }
  auto has = [&](int draw, const std::regex& re) {
    for (const std::string& t : textsByDraw[draw])
      if (std::regex_match(t, re)) return true;
    return false;
  };
  EXPECT_TRUE(has(1, std::regex("awaiting first frame")));
  EXPECT_TRUE(has(1, std::regex("0 frames cached")));
  EXPECT_TRUE(has(2, std::regex("[0-9]+% of budget")));
  EXPECT_TRUE(has(2, std::regex("[1-9][0-9]* / [1-9][0-9]*"))) << "active and budget blocks of the last render";
  EXPECT_TRUE(has(2, std::regex("[1-9][0-9]* frames cached")));
  EXPECT_FALSE(has(2, std::regex("awaiting first frame")));
}
