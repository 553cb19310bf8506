// The fire gradient as a user edits it through `velmoran-host ui`: the sample script removes
// stops, recolours the ends through the colour dialog and adds and drags a stop; the saved
// project holds the edited value and the "Custom" palette, its render shows the new colours,
// and reopening it keeps both. (Two renders of a 960 x 540 frame: about 30 s.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/ae/host/image_files.h"
#include "src/ae/params/arb_values.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes two hex digits per byte, so "0aff" gives 0x0A, 0xFF. An odd last digit is dropped, and a
// pair that does not start with a hex digit makes std::stoi throw, which fails the test.
std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Runs the host program as a child process through the shell and judges it by the files it leaves.
// The runs share one XDG_DATA_HOME inside the scratch folder, so they keep off the user's own data
// folder.
class GradientProgram : public ::testing::Test {
 protected:
  void ui(const fs::path& comp, const fs::path& events, const fs::path& out) {
    const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" VELMORAN_HOST_PROGRAM "' ui '" +
                            comp.string() + "' --events '" + events.string() + "' --out '" + out.string() + "' > '" +
                            (dir / "stderr.txt").string() + "' 2>&1";
    // The child's output goes to a file because std::system returns only a status; the file's text
    // becomes the failure message. A failed ASSERT leaves only this helper, and the calling test
    // carries on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  }
  // Finds the entry by its "index" field, not by its place in the array, and returns a null value
  // when no entry has that index.
  static json param(const fs::path& paramsJson, int index) {
    const json p = json::parse(std::ifstream(paramsJson));
    for (const json& e : p["params"])
      if (e["index"] == index) return e;
    return json();
  }
  struct Tally {
    int bright = 0, blue = 0;
  };
  // Frame 18 of a composition: its bright pixels, and those of them clearly more blue than red.
  Tally brightPixels(const fs::path& comp, const std::string& name) {
    // Each call needs its own name, so that one composition's frame is not mistaken for another's.
    const fs::path out = dir / name;
    const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" VELMORAN_HOST_PROGRAM "' render '" +
                            comp.string() + "' --frames 18-18 --out '" + out.string() + "' > '" +
                            (dir / "render.txt").string() + "' 2>&1";
    Tally t;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(dir / "render.txt").rdbuf();
    // Without the picture the tally stays at zero, so the caller's lower bounds on `bright` fail
    // too.
    if (!fs::exists(out / "Fire_plume_0018.png")) return t;
    const auto frame = aehost::readPng((out / "Fire_plume_0018.png").string());
    for (int y = 0; y < frame->height(); ++y)
      for (int x = 0; x < frame->width(); ++x) {
        const PF_PixelFloat p = frame->get(x, y);
        // The sum of the three channels decides: (0.5, 0.4, 0.3) gives 1.2 and is skipped, (0.9,
        // 0.5, 0.2) gives 1.6 and counts.
        if (p.red + p.green + p.blue < 1.4f) continue;
        ++t.bright;
        // The comparison adds 1 or 0. The margin keeps near-white pixels out: red 0.90 with blue
        // 0.95 is bright but not blue.
        t.blue += p.blue > p.red + 0.08f;
      }
    return t;
  }
  // Must stay declared before `dir`, which is initialised from it.
  testsupport::ScratchFolder folder_{"velmoran_gradient_program"};
  fs::path dir = folder_.path();
};

TEST_F(GradientProgram, TheSampleScriptEditsTheSavedGradientAndReopeningKeepsIt) {
  ui(VELMORAN_SAMPLES_DIR "/fire_plume.json", VELMORAN_SAMPLES_DIR "/fire_gradient_events.json", dir / "edit");
  const json project = json::parse(std::ifstream(dir / "edit" / "project.json"));
  const json& saved = project["effects"][0]["params"];
  ASSERT_TRUE(saved.contains("#765"));
  // The sample's palette is "Custom" already; a commit that changed it would replace the entry.
  if (saved.contains("#763")) {
    EXPECT_EQ(saved["#763"], 3) << "the palette stays \"Custom\"";
    EXPECT_FALSE(saved.contains("Fire Palette")) << "the changed entry is replaced";
  } else {
    EXPECT_EQ(saved["Fire Palette"], "Custom");
  }
  EXPECT_EQ(saved["Emitter 1 > Type"], "Sphere") << "unchanged entries stay";
  EXPECT_TRUE(fs::path(project["layers"][5]["source"]["png"].get<std::string>()).is_absolute());

  const std::vector<uint8_t> bytes = unhex(saved["#765"]["hex"].get<std::string>());
  // Has to hold before the memcpy below, which reads sizeof g bytes whatever the vector's length.
  ASSERT_EQ(bytes.size(), sizeof(smoke::FireGradientArb));
  smoke::FireGradientArb g;
  std::memcpy(&g, bytes.data(), sizeof g);
  ASSERT_EQ(g.count, 3);
  EXPECT_EQ(g.selected, 1);
  EXPECT_FLOAT_EQ(g.stops[0].b, 0.6f);
  // The expected position is 103.5 / 256, about 0.404; had the stop stayed at 134 it would be
  // 127.5 / 256, about 0.498.
  EXPECT_FLOAT_EQ(g.stops[1].x, (110 - 6.5f) / 256) << "added at 134 and dragged to 110";
  EXPECT_FLOAT_EQ(g.stops[1].b, 1) << "the dialog's 1.4 is clamped";
  EXPECT_FLOAT_EQ(g.stops[2].r, 0.7f);

  int dialogs = 0, invalidations = 0;
  std::ifstream journal(dir / "edit" / "host.jsonl");
  for (std::string line; std::getline(journal, line);) {
    const json e = json::parse(line);
    // The title is looked up only once the call has matched, so journal lines without a title or a
    // call are passed over.
    if (e.value("call", "") == "PF_AppColorPickerDialog" && e["title"] == "Stop Color") ++dialogs;
    if (e.value("call", "") == "PF_InvalidateRect") ++invalidations;
  }
  EXPECT_EQ(dialogs, 3);
  EXPECT_GE(invalidations, 10);

  // The next render of the saved project shows the new colours: the bright flame, warm in the
  // sample as it stands, turns blue.
  const Tally before = brightPixels(VELMORAN_SAMPLES_DIR "/fire_plume.json", "before");
  const Tally after = brightPixels(dir / "edit" / "project.json", "after");
  EXPECT_GT(before.bright, 100) << "the flame is drawn";
  EXPECT_GT(after.bright, 100);
  // Shares of the bright pixels are compared, as the two renders may differ in how many they have:
  // with 1000 bright pixels in each, fewer than 50 may be blue before and more than 333 must be
  // after.
  EXPECT_LT(before.blue, before.bright / 20);
  EXPECT_GT(after.blue, after.bright / 3);

  // Reopened: the host unflattens the saved value through the effect.
  std::ofstream(dir / "none.json") << "[]";
  // With no events to play, a difference in the values below can come only from saving and
  // loading. The separate output folder keeps the first run's params.json for that comparison.
  ui(dir / "edit" / "project.json", dir / "none.json", dir / "reopened");
  EXPECT_EQ(param(dir / "reopened" / "params.json", 765)["value"], param(dir / "edit" / "params.json", 765)["value"]);
  EXPECT_EQ(param(dir / "reopened" / "params.json", 763)["choice"], "Custom");
}

TEST_F(GradientProgram, AltClickOnATwoStopGradientAndAHostWithoutTheDialog) {
  // The gradient starts with no stop selected (-1), a red stop at 0 and a blue one at 1. The
  // clicks at x 7 and 262 fall almost on those ends: by the scale of the test above, 0.5 / 256 and
  // 255.5 / 256.
  std::ofstream(dir / "comp.json") << R"({"project": {"application": "PrMr"},
    "composition": {"name": "C", "width": 64, "height": 36, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
    "effects": [{"effect": "Velmoran", "params": {
      "Fire > Gradient": {"i32": [1, 2, -1], "f32": [0, 1, 0, 0, 1, 0, 0, 1]}}}]})";
  std::ofstream(dir / "events.json") << R"([
    {"step": "click", "param": "Fire > Gradient", "at": [7, 40], "modifiers": ["alt"]},
    {"step": "click", "param": "Fire > Gradient", "at": [262, 40], "clicks": 2, "color_dialog": [0, 1, 0]}])";
  ui(dir / "comp.json", dir / "events.json", dir / "out");
  const json project = json::parse(std::ifstream(dir / "out" / "project.json"));
  const std::vector<uint8_t> bytes = unhex(project["effects"][0]["params"]["#765"]["hex"].get<std::string>());
  smoke::FireGradientArb g;
  ASSERT_EQ(bytes.size(), sizeof g);
  std::memcpy(&g, bytes.data(), sizeof g);
  EXPECT_EQ(g.count, 2) << "two stops stay";
  EXPECT_EQ(g.selected, 1) << "the double click only selects";
  // The green offered as the dialog's answer would have made this 0.
  EXPECT_FLOAT_EQ(g.stops[1].b, 1) << "and keeps the colour";
  EXPECT_EQ(project["effects"][0]["params"]["#763"], 3) << "the Alt-click still committed";
  std::ifstream journal(dir / "out" / "host.jsonl");
  std::string line;
  std::getline(journal, line);
  EXPECT_EQ(json::parse(line)["application"], "PrMr");
  // The journal's first line, which names the application, is already consumed, so the search
  // covers the lines after it.
  for (; std::getline(journal, line);) EXPECT_EQ(line.find("PF_AppColorPickerDialog"), std::string::npos);
}

}  // namespace
