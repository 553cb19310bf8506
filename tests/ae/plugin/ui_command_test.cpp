// velmoran-host ui with the plug-in on the sample composition: changing emitter shapes, the
// emission and the simulation mode shows and hides the controls the visibility rules give, as
// params.json reports them. The GPU is left out: nothing here renders.
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "plugin_host.h"
#include "tests/platform/ae/host_program.h"

namespace {

TEST(UiCommandOnThePlugin, EmitterTypeChangesShowTheirControls) {
  const std::string dir = ::testing::TempDir() + "/velmoran_ui_plugin";
  std::filesystem::remove_all(dir);
  const std::string samples = VELMORAN_SAMPLES_DIR;
  int status = 0;
  const std::string out = runProgram("XDG_DATA_HOME='" + dir + "/logs' VK_ICD_FILENAMES=/nonexistent/icd.json '" +
                                         std::string(VELMORAN_HOST_PROGRAM) + "' ui '" + samples + "/emitter_move.json' --events '" +
                                         samples + "/emitter_type_events.json' --out '" + dir + "' --plugin '" +
                                         VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream in(dir + "/params.json");
  const nlohmann::json report = nlohmann::json::parse(in);
  std::map<int, nlohmann::json> p;
  for (const auto& e : report["params"]) p[e["index"].get<int>()] = e;
  auto hidden = [&](int i) { return p.at(i)["hidden"].get<bool>(); };
  // Emitter 1 became a box: its half-size shows, its radius hides; its radius was still set.
  EXPECT_EQ(p.at(12)["choice"], "Box");
  EXPECT_TRUE(p.at(12)["changed"].get<bool>());
  EXPECT_FALSE(hidden(17));
  EXPECT_TRUE(hidden(16));
  EXPECT_TRUE(hidden(18));
  // Emitter 2, a mesh slot without a picked layer: the picker and the mesh scale show, the
  // emission and the particle controls hide although the emission is Particles.
  EXPECT_FALSE(hidden(113));
  EXPECT_FALSE(hidden(140));
  EXPECT_TRUE(hidden(116));
  EXPECT_TRUE(hidden(161));
  EXPECT_TRUE(hidden(163));
  EXPECT_EQ(p.at(161)["value"], 2);
  // Emitters 3 and 4 stay spheres.
  EXPECT_FALSE(hidden(216));
  EXPECT_TRUE(hidden(217));
  // Smoke mode greys out the fire-only control of every emitter.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(p.at(30 + 100 * k)["ui_flags"].get<int>() & PF_PUI_DISABLED) << k;

  std::ifstream lines(dir + "/host.jsonl");
  int flagWrites = 0, commands13 = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    flagWrites += e.value("call", "") == "AEGP_SetDynamicStreamFlag";
    commands13 += e.value("command", 0) == 13;
    EXPECT_FALSE(e.contains("failure")) << line;
  }
  EXPECT_GT(flagWrites, 0);
  EXPECT_EQ(commands13, 3) << "the two types and the emission are supervised; mode and radius are not";
}

}  // namespace
