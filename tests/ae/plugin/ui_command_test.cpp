// velmoran-host ui with the plug-in on the sample composition: changing emitter shapes, the
// emission and the simulation mode shows and hides the controls the visibility rules give, as
// params.json reports them; Convert VDB runs the real converter on the picked file. The GPU is
// left out: nothing here renders.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_host.h"
#include "src/ae/params/params_indices.h"
#include "tests/support/ae/make_vdb.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;

TEST(UiCommandOnThePlugin, EmitterTypeChangesShowTheirControls) {
  const testsupport::ScratchFolder scratch("velmoran_ui_plugin");
  const std::string dir = scratch.string();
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
  EXPECT_EQ(p.at(emitterParam(0, EmitterField::Type))["choice"], "Box");
  EXPECT_TRUE(p.at(emitterParam(0, EmitterField::Type))["changed"].get<bool>());
  EXPECT_FALSE(hidden(emitterParam(0, EmitterField::HalfSize)));
  EXPECT_TRUE(hidden(emitterParam(0, EmitterField::Radius)));
  EXPECT_TRUE(hidden(emitterParam(0, EmitterField::CylinderHeight)));
  // Emitter 2, a mesh slot without a picked layer: the picker and the mesh scale show, the
  // emission and the particle controls hide although the emission is Particles.
  EXPECT_FALSE(hidden(emitterParam(1, EmitterField::Layer)));
  EXPECT_FALSE(hidden(emitterParam(1, EmitterField::MeshScale)));
  EXPECT_TRUE(hidden(emitterParam(1, EmitterField::Radius)));
  EXPECT_TRUE(hidden(emitterParam(1, EmitterField::Emission)));
  EXPECT_TRUE(hidden(emitterParam(1, EmitterField::ParticleRate)));
  EXPECT_EQ(p.at(emitterParam(1, EmitterField::Emission))["value"], 2);
  // Emitters 3 and 4 stay spheres.
  EXPECT_FALSE(hidden(emitterParam(2, EmitterField::Radius)));
  EXPECT_TRUE(hidden(emitterParam(2, EmitterField::HalfSize)));
  // Smoke mode greys out the fire-only control of every emitter.
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(p.at(emitterParam(k, EmitterField::FireMode))["ui_flags"].get<int>() & PF_PUI_DISABLED) << k;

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

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path an emitter's "VDB File" holds after a run: its bytes up to the first NUL.
std::string vdbPathAfter(const std::string& dir, int slot) {
  std::ifstream in(dir + "/out/params.json");
  const nlohmann::json report = nlohmann::json::parse(in);
  const int index = 82 + 100 * slot;
  for (const auto& e : report["params"]) {
    if (e["index"].get<int>() != index) continue;
    const std::string hex = e["value"].value("hex", "");
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      if (c == '\0') break;
      text += c;
    }
    return text;
  }
  ADD_FAILURE() << "no parameter " << index;
  return {};
}

// The whole line of the output that holds `text`; empty when none does.
std::string lineWith(const std::string& out, const std::string& text) {
  const std::size_t at = out.find(text);
  if (at == std::string::npos) return {};
  const std::size_t start = out.rfind('\n', at);
  const std::size_t first = start == std::string::npos ? 0 : start + 1;
  return out.substr(first, out.find('\n', at) - first);
}

// Presses Convert VDB of emitter 1 (and 2, when given) with the picker answering the files;
// `converter` is what VELMORAN_VDB_CONVERTER_EXE names.
std::string pressConvert(const std::string& dir, const std::string& converter, const std::vector<fs::path>& picked,
                         int* status) {
  nlohmann::json events = nlohmann::json::array();
  for (std::size_t k = 0; k < picked.size(); ++k)
    events.push_back({{"step", "press"}, {"param", "Emitter " + std::to_string(k + 1) + " > Convert VDB"},
                      {"file_picker", picked[k].string()}});
  std::ofstream(dir + "/events.json") << events.dump(1);
  return runProgram("XDG_DATA_HOME='" + dir + "/logs' VK_ICD_FILENAMES=/nonexistent/icd.json VELMORAN_VDB_CONVERTER_EXE='" +
                        converter + "' '" + VELMORAN_HOST_PROGRAM + "' ui '" + VELMORAN_SAMPLES_DIR +
                        "/bake_small.json' --events '" + dir + "/events.json' --out '" + dir + "/out' --verbose --plugin '" +
                        VELMORAN_PLUGIN_LIBRARY + "'",
                    status);
}

// Emitter 1 converts a good file into a .nvdb beside it and takes its path; emitter 2's file
// is no OpenVDB file, so the converter fails: the older .nvdb beside it stays as it was, no
// temporary file is left, the path is not touched, and a warning says why.
TEST(UiCommandOnThePlugin, ConvertVdbRunsTheRealConverterAndKeepsTheOlderOutputWhenItFails) {
  const testsupport::ScratchFolder scratch("velmoran_ui_convert");
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "shots");
  const fs::path good = dir / "shots" / "plume take 1.vdb";
  ASSERT_TRUE(vdb_test::makeVdb(good, {{1, 2, 3, 2.f}, {-4, -3, 2, 1.f}})) << "Debian's OpenVDB Python module";
  const fs::path bad = dir / "shots" / "broken.vdb";
  std::ofstream(bad) << "not an OpenVDB file";
  std::ofstream(dir / "shots" / "broken.nvdb") << "the older output";
  int status = 0;
  const std::string out = pressConvert(dir.string(), "/usr/bin/nanovdb_convert", {good, bad}, &status);
  ASSERT_EQ(status, 0) << out;
  const fs::path nvdb = dir / "shots" / "plume take 1.nvdb";
  EXPECT_GT(fs::file_size(nvdb), 64u) << out;
  EXPECT_EQ(vdbPathAfter(dir.string(), 0), nvdb.string());
  EXPECT_NE(out.find("[VDB] Emitter 1 convert: ok -> plume take 1.nvdb"), std::string::npos) << out;
  EXPECT_NE(out.find("[VDB] Emitter 1 path set: " + nvdb.string()), std::string::npos) << out;

  EXPECT_EQ(fileText(dir / "shots" / "broken.nvdb"), "the older output");
  EXPECT_EQ(vdbPathAfter(dir.string(), 1), "");
  const std::string failed = lineWith(out, "[VDB] Emitter 2 convert: converter exited abnormally");
  EXPECT_NE(failed.find("[warn]"), std::string::npos) << out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "shots")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken.nvdb", "broken.vdb", "make_vdb.py", "plume take 1.nvdb",
                                             "plume take 1.vdb"}))
      << "no temporary output left behind";
}

TEST(UiCommandOnThePlugin, ConvertVdbWithoutAConverterSaysSoAndChangesNothing) {
  const testsupport::ScratchFolder scratch("velmoran_ui_convert_missing");
  const fs::path dir = scratch.path();
  const fs::path input = dir / "plume.vdb";
  ASSERT_TRUE(vdb_test::makeVdb(input, {{0, 0, 0, 1.f}}));
  int status = 0;
  const std::string out = pressConvert(dir.string(), (dir / "no such converter").string(), {input}, &status);
  ASSERT_EQ(status, 0) << out;
  const std::string missing = lineWith(out, "[VDB] Emitter 1 convert: converter not bundled (drop nanovdb_convert next to "
                                             "the plugin or set VELMORAN_VDB_CONVERTER_EXE)");
  EXPECT_NE(missing.find("[warn]"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "plume.nvdb"));
  EXPECT_EQ(vdbPathAfter(dir.string(), 0), "");
}

// The idle hook's window refreshes through the host: renders request them, an idle step after a
// panel draw performs one, an idle step with nothing requested performs none, and a request
// more than 2 s after the last panel draw is dropped, not kept for later. Idle steps let their
// time really pass, so every expectation holds however slow the machine is.
TEST(UiCommandOnThePlugin, IdleStepsRefreshTheWindowsOncePerRequestAndDropStaleRequests) {
  const testsupport::ScratchFolder scratch("velmoran_ui_idle");
  const fs::path dir = scratch.path();
  std::ifstream sample(std::string(VELMORAN_SAMPLES_DIR) + "/bake_small.json");
  nlohmann::json comp = nlohmann::json::parse(sample);
  comp["composition"]["duration"] = 5;  // room for the idle steps' time
  std::ofstream(dir / "comp.json") << comp.dump(1);
  const nlohmann::json events = nlohmann::json::parse(R"([
    {"step": "render", "frames": [0]}, {"step": "draw", "param": "Velmoran"}, {"step": "idle"}, {"step": "idle"},
    {"step": "render", "frames": [1]}, {"step": "draw", "param": "Velmoran"}, {"step": "idle", "advance": 0.06},
    {"step": "render", "frames": [2]}, {"step": "idle", "advance": 2.1}, {"step": "idle"}])");
  std::ofstream(dir / "events.json") << events.dump();
  int status = 0;
  const std::string out = runProgram("XDG_DATA_HOME='" + dir.string() + "/logs' '" + VELMORAN_HOST_PROGRAM + "' ui '" +
                                         (dir / "comp.json").string() + "' --events '" + (dir / "events.json").string() +
                                         "' --out '" + dir.string() + "/out' --plugin '" + VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  // Refreshes performed by each idle step, in order.
  std::vector<int> perIdle;
  std::ifstream lines(dir / "out" / "host.jsonl");
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e.value("step", "") == "idle") perIdle.push_back(0);
    else if (e.value("call", "") == "PF_RefreshAllWindows" && !perIdle.empty()) ++perIdle.back();
  }
  EXPECT_EQ(perIdle, (std::vector<int>{1, 0, 1, 0, 0}));
}

}  // namespace

namespace {

// Purge Velmoran cache on the sample, as a user presses it: the host answers the purge script
// as a host does, so the purge is reported done and the host's disk cache is emptied.
TEST(UiCommandOnThePlugin, PurgePressOnTheSampleIsReportedDone) {
  const testsupport::ScratchFolder scratch("velmoran_ui_purge");
  const fs::path dir = scratch.path();
  const fs::path cache = dir / "cache" / "velmoran-host" / "Disk Cache";
  fs::create_directories(cache);
  std::ofstream(cache / "frame.cache") << "a cached frame";
  std::ofstream(dir / "events.json") << R"([{"step": "press", "param": "Purge Velmoran cache"}])";
  int status = 0;
  const std::string out = runProgram("XDG_DATA_HOME='" + dir.string() + "/logs' XDG_CACHE_HOME='" + dir.string() +
                                         "/cache' VK_ICD_FILENAMES=/nonexistent/icd.json '" + VELMORAN_HOST_PROGRAM +
                                         "' ui '" + VELMORAN_SAMPLES_DIR + "/emitter_move.json' --events '" +
                                         (dir / "events.json").string() + "' --out '" + dir.string() +
                                         "/out' --plugin '" + VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  const std::string log = fileText(dir / "logs" / "Quorbalt" / "Velmoran.log");
  EXPECT_EQ(log.find("AE purge failed"), std::string::npos) << log;
  EXPECT_NE(lineWith(log, "[CACHE] Purge done").find("1 disk files deleted from " + (dir / "cache" / "velmoran-host").string()),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(cache / "frame.cache"));
}

}  // namespace
