// Composition files with the effect's own parameters, through the library and the program.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/ae/host/composition.h"
#include "src/ae/params/params_fields.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/host_program.h"

namespace {

// Follows parameter values from a composition file to the record the effect reads and to the
// listing the host program prints. The in-process tests load or parse a file, put the effect in a
// fresh host and compare single fields of the formatted record, or catch the error that a faulty
// file raises. The last test runs the host program with the built plug-in library and looks at its
// output and exit status. Expected values are printed text, so a change of number format breaks
// these tests too.
const std::string kSample = std::string(VELMORAN_SAMPLES_DIR) + "/emitter_move.json";

// The record the effect reads at a time in a composition file, field by field.
std::string recordAt(const std::string& file, double seconds) {
  // The host and the effect instance live just for this call. The record is turned into text
  // before they go, so two calls at different times share no state.
  aehost::Composition comp = aehost::loadComposition(file);
  aehost::Host host;
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranModule(), comp, 0);
  return smoke::formatRecord(readVelmoranRecord(fx, fx.hostTime(seconds)));
}

// Picks the value out of a "field = value" line; the added 3 skips " = ". The match must start the
// line and include " = ", so a field whose name merely begins the same is passed over. An absent
// field yields a marker naming it, which shows up in the failed comparison.
std::string line(const std::string& report, const std::string& field) {
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(field + " = ", 0) == 0) return l.substr(field.size() + 3);
  return "<missing " + field + ">";
}

TEST(VelmoranComposition, SampleReadBackAtTwoTimes) {
  const std::string at1 = recordAt(kSample, 1.0);
  const std::string at25 = recordAt(kSample, 2.5);
  // The position goes from 400 800 at 0 s to 1400 600 at 2 s, so 1 s gives (400 + 1400) / 2 = 900
  // and (800 + 600) / 2 = 700.
  EXPECT_EQ(line(at1, "emitters[0].position"), "900 700 0") << "halfway between the keyframes";
  EXPECT_EQ(line(at25, "emitters[0].position"), "1400 600 0") << "after the last keyframe";
  EXPECT_EQ(line(at1, "emitters[0].radius"), "45") << "keyframes given by frame";
  EXPECT_EQ(line(at1, "emitters[0].velocity"), "0 -320 0");
  EXPECT_EQ(line(at1, "emitters[0].fireMode"), "1");
  EXPECT_EQ(line(at1, "emitters[1].enabled"), "1");
  EXPECT_EQ(line(at1, "emitters[1].type"), "1");
  EXPECT_EQ(line(at1, "emitters[1].position"), "1560 925 0");
  EXPECT_EQ(line(at1, "emitters[1].halfSize"), "110 10 30");
  EXPECT_EQ(line(at1, "emitters[1].fireMode"), "2");
  EXPECT_EQ(line(at1, "simulationMode"), "1");
  EXPECT_EQ(line(at1, "unitScale"), "1") << "a 1080-pixel composition at the reference height";
  EXPECT_EQ(line(at1, "vorticityStrength"), "2.5");
  EXPECT_EQ(line(at1, "firePalette"), "2");
  EXPECT_EQ(line(at1, "emitters[1].maskAmount"), "1") << "a group's control of the second emitter";
  EXPECT_EQ(line(at1, "emitters[1].maskSoftness"), "0.5");
  EXPECT_EQ(line(at1, "tonemap"), "0");
  // The model time runs a quarter of a step ahead: at 24 fps that is 1/24 * 0.25 = 0.010417 s on
  // top of the 1 s asked for.
  EXPECT_EQ(line(at1, "modelTime"), "1.010417");
}

TEST(VelmoranComposition, PopupKeyframesGivenByChoiceText) {
  const std::string file = ::testing::TempDir() + "/palette_keys.json";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // recordAt opens the file.
  std::ofstream(file) << "{\"composition\": {\"width\": 100, \"height\": 100, \"frame_rate\": 24, \"duration\": 4},\n"
                         " \"effects\": [{\"effect\": \"Velmoran\", \"params\": {\"Fire Palette\": {\"keyframes\": [\n"
                         "   {\"time\": 0, \"value\": \"Blackbody\"}, {\"time\": 3, \"value\": \"Blue Hot\"}]}}}]}";
  // Choices hold until the next keyframe. Blending 0 and 3 over three seconds would give 1 here.
  EXPECT_EQ(line(recordAt(file, 1.0), "firePalette"), "0") << "Blackbody until 3 s";
  EXPECT_EQ(line(recordAt(file, 3.0), "firePalette"), "3");
}

TEST(VelmoranComposition, RepeatedNamesNeedTheirGroups) {
  const std::string text =
      "{\"composition\": {\"width\": 100, \"height\": 100, \"frame_rate\": 24, \"duration\": 1},\n"
      " \"effects\": [{\"effect\": \"QuorbaltVelmoran\", \"params\": {\n"
      "   \"Emitter 3 > Mask Emitter > Frequency\": 2.5,\n"
      "   \"Strength\": 1}}]}";
  // Parsing stands outside the try block because the text itself is well formed; the ambiguity
  // comes up when names are matched to the effect's parameters.
  aehost::Composition comp = aehost::parseComposition(text, "names.json");
  aehost::Host host;
  try {
    aehost::instantiateEffect(host, velmoranModule(), comp, 0);
    FAIL() << "\"Strength\" alone is ambiguous";
  } catch (const aehost::CompositionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("names.json:4:4: parameter \"Strength\" is ambiguous", 0), 0u) << e.what();
  }
}

TEST(VelmoranComposition, BadFileGivesAClearError) {
  const std::string file = ::testing::TempDir() + "/bad_velmoran.json";
  std::ofstream(file) << "{\"composition\": {\"width\": 100, \"height\": 100, \"frame_rate\": 24, \"duration\": 1},\n"
                         " \"effects\": [{\"effect\": \"Velmoran\", \"params\": {\n"
                         "   \"Emitter 1 > Radius\": 5000}}]}";
  try {
    recordAt(file, 0);
    FAIL();
  } catch (const aehost::CompositionError& e) {
    EXPECT_NE(std::string(e.what()).find(file + ":3:4: parameter \"Emitter 1 > Radius\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("valid range 1..1000"), std::string::npos) << e.what();
  }
}

// Runs the program with its data folder set for that one command, so its logs land in the test's
// temporary folder. The arguments go to the shell as written, so callers quote paths themselves;
// the exit status comes back through the pointer.
std::string run(const std::string& args, int* status) {
  const std::string logs = "XDG_DATA_HOME='" + ::testing::TempDir() + "/velmoran_params_logs' ";
  return runProgram(logs + VELMORAN_HOST_PROGRAM + " " + args + " --plugin '" VELMORAN_PLUGIN_LIBRARY "'", status);
}

// The library through its exports: the host's own view of the values at a time.
TEST(VelmoranHostProgram, ListsTheServedValuesAtTheRequestedTime) {
  int status = 0;
  const std::string at0 = run("params '" + kSample + "' --time 0", &status);
  ASSERT_EQ(status, 0) << at0;
  const std::string at2 = run("params '" + kSample + "' --time 2", &status);
  ASSERT_EQ(status, 0) << at2;
  // The newline at the end pins the whole value, so a longer number that begins the same does not
  // match.
  EXPECT_NE(at0.find(" Emitters > Emitter 1 > Position = 400 800 0\n"), std::string::npos) << at0;
  EXPECT_NE(at2.find(" Emitters > Emitter 1 > Position = 1400 600 0\n"), std::string::npos) << at2;
  EXPECT_NE(at0.find("# Emitter move: 1920x1080, 24 fps; effect \"Velmoran\""), std::string::npos) << at0;

  const std::string bad = run("params /nonexistent.json --time 0", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(bad.find("/nonexistent.json: cannot open the composition file"), std::string::npos) << bad;
  const std::string late = run("params '" + kSample + "' --time 99", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(late.find("lies outside the composition"), std::string::npos) << late;
  run("params '" + kSample + "'", &status);
  EXPECT_NE(status, 0) << "--time is required";
}

}  // namespace
