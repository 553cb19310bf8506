// velmoran-host ui with the test module on disk: the journal and the parameter report, and an
// exception out of the effect becoming a recorded failure and a non-zero exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {


void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The journal holds one JSON value per line. A line that does not parse throws and so fails the
// test, while a file that cannot be opened gives an empty vector, because the first getline
// already fails.
std::vector<nlohmann::json> journal(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Gain starts at 1, so the 3 and 4 set by later events can be told apart from the value the
// composition came with.
const char* kComp = R"({"composition": {"name": "U", "width": 64, "height": 36, "frame_rate": 24, "duration": 2},
  "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
  "effects": [{"effect": "Test Effect", "params": {"Gain": 1}}]})";

// Each path stands in single quotes so that spaces survive in the command line; a path must
// therefore not contain a single quote itself. The outputs go to the "out" folder below dir, which
// is where the tests look for them.
std::string ui(const std::string& dir, int* status) {
  return runProgram("'" + std::string(VELMORAN_HOST_PROGRAM) + "' ui '" + dir + "/comp.json' --events '" + dir +
                        "/events.json' --out '" + dir + "/out' --plugin '" + VELMORAN_TEST_EFFECT_MODULE + "'",
                    status);
}

TEST(UiCommand, ChangesReachTheEffectAndTheReportShowsTheValues) {
  const testsupport::ScratchFolder folder("velmoran_ui_" + testsupport::currentTestFileName());
  const std::string dir = folder.string();
  write(dir + "/comp.json", kComp);
  write(dir + "/events.json", R"([{"step": "change", "param": "Gain", "value": 3},
    {"step": "idle", "advance": 0.5},
    {"step": "change", "param": "Gain", "value": {"keyframes": [{"time": 1, "value": 4}]}}])");
  int status = 0;
  const std::string out = ui(dir, &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<nlohmann::json> j = journal(dir + "/out/host.jsonl");
  std::vector<std::string> order;
  // Entries with neither a step nor a command are skipped, so other kinds of journal entry do not
  // disturb the order. A command is turned into text such as "command 14" to fit in one list with
  // the step names.
  for (const auto& e : j)
    if (e.contains("step")) order.push_back(e["step"]);
    else if (e.contains("command")) order.push_back("command " + std::to_string(e["command"].get<int>()));
  // Setup is followed by two entries of command 14, each change by 13 and then 14, and the idle
  // step by no command at all.
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "command 14", "command 14", "change", "command 13", "command 14",
                                             "idle", "change", "command 13", "command 14"}));
  std::ifstream in(dir + "/out/params.json");
  const nlohmann::json report = nlohmann::json::parse(in);
  // The idle step's advance of 0.5 is the only one in the events, so this value also shows that
  // the two changes did not move the time.
  EXPECT_EQ(report["time"], 0.5);
  const nlohmann::json& gain = report["params"][0];
  EXPECT_EQ(gain["name"], "Gain");
  // The report is taken at 0.5, before the only keyframe at 1. Getting 4 and not the earlier 3
  // shows that the keyframes replaced the plain value and reach back before their first time.
  EXPECT_EQ(gain["value"], 4) << "one keyframe holds its value everywhere";
  EXPECT_EQ(gain["keyframes"], 1);
  EXPECT_EQ(gain["changed"], true);
  EXPECT_EQ(gain["hidden"], false);
}

TEST(UiCommand, AnExceptionOutOfTheEffectIsARecordedFailureAndANonZeroExit) {
  const testsupport::ScratchFolder folder("velmoran_ui_" + testsupport::currentTestFileName());
  const std::string dir = folder.string();
  write(dir + "/comp.json", kComp);
  // A gain of 7 is what makes the test effect throw; the 3 and 4 of the test above pass. The idle
  // step after it gives the run something left to do.
  write(dir + "/events.json", R"([{"step": "change", "param": "Gain", "value": 7}, {"step": "idle"}])");
  int status = 0;
  const std::string out = ui(dir, &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("the gain is too high"), std::string::npos) << out;
  bool recorded = false;
  // The contains check must come first: the && keeps e["failure"] from being read on entries
  // without that key, which a const JSON object does not allow.
  for (const auto& e : journal(dir + "/out/host.jsonl"))
    recorded |= e.contains("failure") && e["failure"].get<std::string>().find("the gain is too high") != std::string::npos;
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/params.json")) << "the run went on to its report";
}

// A bad step stops the run with the events file's line of the step and what is wrong with it.
TEST(UiCommand, ABadStepNamesItsPlaceInTheEventsFile) {
  struct Case {
    const char* name;
    const char* events;
    const char* problem;
  };
  // Both event lists put a valid step on their first line and the bad one on the second, which is
  // why one check for "events.json:2:" serves both cases. A new case has to keep that layout.
  const Case cases[] = {
      {"an unknown step", R"([{"step": "change", "param": "Gain", "value": 1},
         {"step": "wave"}])",
       R"(unknown step "wave")"},
      {"a viewer resolution of 0", R"([{"step": "viewer", "zoom": 2},
         {"step": "viewer", "resolution": 0}])",
       "a resolution is a whole factor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so that one case's folder object is destroyed before the next is
    // built under the same name.
    const testsupport::ScratchFolder folder("velmoran_ui_" + testsupport::currentTestFileName());
    const std::string dir = folder.string();
    write(dir + "/comp.json", kComp);
    write(dir + "/events.json", c.events);
    int status = 0;
    const std::string out = ui(dir, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("events.json:2:"), std::string::npos) << out;
    EXPECT_NE(out.find(c.problem), std::string::npos) << out;
  }
}

// --save writes the composition again: a changed parameter replaces its original setting under
// "#N" (keyframes as keyframes), unchanged ones are kept as written, and the saved file opens
// with the edit.
TEST(UiCommand, SaveWritesTheEditsIntoTheComposition) {
  const testsupport::ScratchFolder folder("velmoran_ui_" + testsupport::currentTestFileName());
  const std::string dir = folder.string();
  write(dir + "/comp.json", kComp);
  // Only the second keyframe names its interpolation. The first leaves it out, and the saved file
  // is expected to spell it out as "linear".
  write(dir + "/events.json", R"([{"step": "change", "param": "Gain", "value": {"keyframes": [
    {"time": 0, "value": 2}, {"time": 1, "value": 4, "interpolation": "hold"}]}}])");
  int status = 0;
  std::string out = runProgram("'" + std::string(VELMORAN_HOST_PROGRAM) + "' ui '" + dir + "/comp.json' --events '" +
                                   dir + "/events.json' --out '" + dir + "/out' --save '" + dir + "/saved.json' --plugin '" +
                                   VELMORAN_TEST_EFFECT_MODULE + "'",
                               &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream in(dir + "/saved.json");
  const nlohmann::json saved = nlohmann::json::parse(in);
  const nlohmann::json& params = saved["effects"][0]["params"];
  // The composition set the parameter by name. If that entry stayed beside "#1", the file would
  // hold two settings for the same parameter.
  EXPECT_FALSE(params.contains("Gain"));
  ASSERT_TRUE(params.contains("#1")) << params.dump();
  // Parsed values are compared, so key order, spacing and 2 against 2.0 make no difference.
  EXPECT_EQ(params["#1"], (nlohmann::json{{"keyframes", {{{"interpolation", "linear"}, {"time", 0.0}, {"value", 2.0}},
                                                          {{"interpolation", "hold"}, {"time", 1.0}, {"value", 4.0}}}}}));
  EXPECT_EQ(saved["layers"], nlohmann::json::parse(kComp)["layers"]);
  // Opening the saved file with another command shows that the program accepts its own output;
  // only the exit status is checked here.
  out = runProgram("'" + std::string(VELMORAN_HOST_PROGRAM) + "' params '" + dir + "/saved.json' --time 1 --plugin '" +
                       VELMORAN_TEST_EFFECT_MODULE + "'",
                   &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
