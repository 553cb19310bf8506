// Composition files: settings, values and keyframes by parameter name, and errors that name
// the parameter and the file position.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "composition_errors.h"
#include "fake_effect.h"
#include "platform/ae/host/composition.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string withParams(const std::string& params, const std::string& effect = "Fake") {
  return "{\"composition\": {\"width\": 640, \"height\": 360, \"frame_rate\": 25, \"duration\": 4},\n"
         "\"effects\": [{\"effect\": \"" + effect + "\", \"params\": {\n" + params + "\n}}]}\n";
}

std::string withLayers(const std::string& layers, const std::string& project = "") {
  return "{" + project + "\"composition\": {\"width\": 64, \"height\": 36, \"frame_rate\": 25, \"duration\": 4},\n"
         "\"layers\": [\n" + layers + "]}\n";
}

// Wraps the number 1 in `depth` arrays: nested(2) is [[1]]. The innermost array therefore lies
// depth - 1 columns after the first bracket, which the position checks below count on.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']'); }

// Reads a parameter the way an effect does, through the checkout callback of its input data, so
// keyframes are evaluated at the given time. The definition is checked in before it is returned;
// for "Blob" the copy still carries a handle, which callers look up in the host's handle table, so
// the host must outlive that use.
PF_ParamDef checkout(aehost::EffectInstance& fx, int index, double seconds) {
  PF_InData in = fx.inData(fx.hostTime(seconds), fx.host().comp.timeStep);
  PF_ParamDef def{};
  EXPECT_EQ(in.inter.checkout_param(in.effect_ref, index, in.current_time, in.time_step, in.time_scale, &def), PF_Err_NONE);
  in.inter.checkin_param(in.effect_ref, &def);
  return def;
}

TEST(Composition, AppliesValuesAndKeyframes) {
  // The fake effect's settings outlive a single test, so they are reset before an instance is
  // made; otherwise what an earlier test left there could change the outcome.
  fake::control() = {};
  // "#1" picks a parameter by index because the bare name "Amount" is shared and would be refused
  // as ambiguous, while "Group A > Amount" tells the two apart by group. The keyframes mix seconds
  // and frame numbers on purpose, since both must land on one time line.
  const std::string text = withParams(
      "  \"#1\": 42,\n"
      "  \"Group A > Amount\": {\"keyframes\": [{\"time\": 1, \"value\": 0.2}, {\"frame\": 75, \"value\": 0.8}]},\n"
      "  \"Mode\": \"Gamma\",\n"
      "  \"On\": false,\n"
      "  \"Where\": {\"keyframes\": [{\"time\": 0, \"value\": [0, 0, 0], \"interpolation\": \"hold\"},\n"
      "                           {\"time\": 2, \"value\": [10, 20, 30]}]},\n"
      "  \"Tint\": [0.5, 0.25, 1],\n"
      "  \"Blob\": {\"hex\": \"0000000000000040\"}");
  aehost::Composition comp = aehost::parseComposition(text, "c.json");
  EXPECT_EQ(comp.comp.width, 640);
  // Time is counted in units of 1/2500 s and a frame lasts 100 of them, which gives the 25 frames
  // per second of the file with whole numbers only.
  EXPECT_EQ(comp.comp.timeScale, 2500u);
  EXPECT_EQ(comp.comp.timeStep, 100);
  aehost::Host host;
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, fake::module(), comp, 0);
  EXPECT_EQ(checkout(fx, fake::kAmount, 0).u.fs_d.value, 42);
  EXPECT_DOUBLE_EQ(checkout(fx, fake::kGroupAmount, 1).u.fs_d.value, 0.2);
  // Frame 75 is 75 / 25 = 3 s, so 2 s lies midway between the keys at 1 s and 3 s, and 0.2 to 0.8
  // gives 0.5. Reading the frame number as seconds would give a far smaller value here.
  EXPECT_NEAR(checkout(fx, fake::kGroupAmount, 2).u.fs_d.value, 0.5, 1e-12) << "frame 75 is 3 s at 25 fps";
  // A choice written by name is stored as its number; "Gamma" comes out as 3.
  EXPECT_EQ(checkout(fx, fake::kMode, 0).u.pd.value, 3);
  EXPECT_EQ(checkout(fx, fake::kOn, 0).u.bd.value, 0);
  // A hold key keeps its value right up to the next key: at 1.9 s a linear ramp to 20 would
  // already give 19, yet the value is still 0, and it jumps to 20 at exactly 2 s.
  EXPECT_EQ(checkout(fx, fake::kWhere, 1.9).u.point3d_d.y_value, 0) << "held";
  EXPECT_EQ(checkout(fx, fake::kWhere, 2).u.point3d_d.y_value, 20);
  // Colours are given as fractions and checked out with 8 bits per channel: 0.25 * 255 is 63.75,
  // which comes to 64.
  EXPECT_EQ(checkout(fx, fake::kTint, 0).u.cd.value.green, 64);
  double blob = 0;
  std::vector<uint8_t> bytes = host.handles().bytes(checkout(fx, fake::kBlob, 0).u.arb_d.value);
  // The copy below reads eight bytes, so a shorter blob has to end the test here. The hex digits
  // are bytes in memory order: on a little-endian machine the final 40 is the top byte of the
  // double, and that pattern is 2.0.
  ASSERT_EQ(bytes.size(), 8u);
  std::memcpy(&blob, bytes.data(), 8);
  EXPECT_EQ(blob, 2.0) << "unflattened by the effect";
}

// One refused file. `where` must open the message and be followed by a colon and a space, so 3:3
// can't pass for 3:30; `message` may stand anywhere after that. `name` becomes part of the test's
// name, so it must be unique and hold only letters and digits.
struct BadCase {
  const char* name;
  std::string text;
  std::string where;    // "file:line:column"
  std::string message;  // part of the message
};

// GoogleTest finds this overload by the argument's namespace and prints the short name instead of
// dumping the whole structure in listings and failures.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CompositionErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(CompositionErrors, NameTheProblemAndItsPosition) {
  fake::control() = {};
  const BadCase& c = GetParam();
  expectCompositionError(
      [&] {
        // Both steps run inside the check because the errors come from both. Broken syntax stops
        // the parse, but whether a parameter name is registered can only be known once the
        // effect's module is there to compare with.
        aehost::Composition comp = aehost::parseComposition(c.text, "bad.json");
        aehost::Host host;
        aehost::instantiateEffect(host, fake::module(), comp, 0);
      },
      c.where, c.message);
}

// Lines and columns count from 1. An error about a named entry points at its key, one about an
// array element at the element: in I32PastRange the second word starts at column 23. SameTime
// points at the later of the two keyframes. TooDeep has its first bracket at column 38, inside
// three levels already open (file object, layer list, layer), so the 62nd bracket, at column 38 +
// 61 = 99, opens level 65 and is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompositionErrors,
    ::testing::Values(
        BadCase{"Unregistered", withParams("  \"Amout\": 3"), "bad.json:3:3", "\"Amout\" is not registered"},
        BadCase{"Mistyped", withParams("  \"Group A > Cuont\": 3"), "bad.json:3:3",
                "\"Group A > Cuont\" is not registered by the effect; the nearest registered name is \"Group A > Count\""},
        BadCase{"MistypedSharedName", withParams("  \"Amout\": 3"), "bad.json:3:3",
                "nearest registered name is \"#1\" (Amount)"},
        BadCase{"MistypedGroup", withParams("  \"Gruop A > Amount\": 3"), "bad.json:3:3",
                "nearest registered name is \"Group A > Amount\""},
        BadCase{"WrongKind", withParams("  \"Mode\": 1,\n    \"Group A > Count\": \"many\""), "bad.json:4:5",
                "\"Group A > Count\" (Group A > Count, #8) must be a number"},
        BadCase{"OutOfRange", withParams("  \"Group A > Count\": 12"), "bad.json:3:3", "outside the valid range 1..9"},
        BadCase{"Ambiguous", withParams("  \"Amount\": 1"), "bad.json:3:3", "ambiguous"},
        BadCase{"NoValue", withParams("  \"Go\": 1"), "bad.json:3:3", "holds no value"},
        BadCase{"UnknownChoice", withParams("  \"Mode\": \"Delta\""), "bad.json:3:3", "none of the choices"},
        BadCase{"PointSize", withParams("  \"Where\": [1, 2]"), "bad.json:3:3", "[x, y, z]"},
        BadCase{"KeyframeTypo",
                withParams("  \"Where\": {\"keyframes\": [\n   {\"tiem\": 0, \"value\": [1, 2, 3]}]}"), "bad.json:4:5",
                "unknown key \"tiem\""},
        BadCase{"SameTime",
                withParams("  \"On\": {\"keyframes\": [{\"time\": 1, \"value\": true},\n"
                           "                      {\"frame\": 25, \"value\": false}]}"),
                "bad.json:4:23", "two keyframes at the same time"},
        BadCase{"KeyframeValue",
                withParams("  \"Group A > Amount\": {\"keyframes\": [{\"time\": 0,\n \"value\": 4}]}"), "bad.json:4:2",
                "outside the valid range"},
        BadCase{"BlobTooLong", withParams("  \"Blob\": {\"hex\": \"000000000000000000\"}"), "bad.json:3:3",
                "9 bytes do not fit the value's 8 bytes"},
        BadCase{"I32PastRange", withParams("  \"Blob\": {\"i32\": [1, 2147483648]}"), "bad.json:3:23",
                "an i32 word is out of range for a 32-bit word"},
        BadCase{"I32BelowRange", withParams("  \"Blob\": {\"i32\": [-2147483649]}"), "bad.json:3:20",
                "an i32 word is out of range for a 32-bit word"},
        BadCase{"I32Fraction", withParams("  \"Blob\": {\"i32\": [1.5]}"), "bad.json:3:20",
                "an i32 word must be a whole number"},
        BadCase{"DuplicateKey", withParams("  \"Mode\": 1,\n  \"Mode\": 2"), "bad.json:4:3", "appears twice"},
        BadCase{"Syntax", "{\"composition\": {\"width\": 640,\n \"height\" 360}}", "bad.json:2:11", "not valid JSON"},
        BadCase{"MissingComposition", "{\"effects\": []}", "bad.json:1:1", "missing \"composition\""},
        BadCase{"FrameRate",
                "{\"composition\": {\"width\": 64, \"height\": 36,\n \"frame_rate\": -3, \"duration\": 1}}",
                "bad.json:2:2", "\"frame_rate\" must lie in"},
        BadCase{"OtherEffect", withParams("", "Blur"), "bad.json:2:14", "is not the loaded effect"},
        BadCase{"LayerKind", withLayers(" {\"name\": \"A\", \"kind\": \"sprite\"}"), "bad.json:3:16",
                "\"kind\" is one of \"camera\", "},
        BadCase{"NoSource", withLayers(" {\"name\": \"A\", \"kind\": \"solid\"}"), "bad.json:3:2",
                "a solid layer needs a \"source\""},
        BadCase{"SourceKind", withLayers(" {\"name\": \"A\", \"kind\": \"text\", \"source\": {\"png\": \"a.png\"}}"),
                "bad.json:3:43", "a PNG source belongs to an image layer"},
        BadCase{"PngMissing",
                withLayers(" {\"name\": \"A\", \"kind\": \"image\",\n  \"source\": {\"png\": \"nope.png\"}}"),
                "bad.json:4:14", "nope.png: cannot read PNG"},
        BadCase{"ParentMissing", withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"parent\": \"Ghost\"}"),
                "bad.json:3:32", "has no layer \"Ghost\""},
        BadCase{"ParentCycle",
                withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"parent\": \"B\"},\n"
                           " {\"name\": \"B\", \"kind\": \"null\", \"parent\": \"A\"}"),
                "bad.json:3:32", "is its own ancestor"},
        BadCase{"SameLayerName",
                withLayers(" {\"name\": \"A\", \"kind\": \"null\"},\n {\"name\": \"A\", \"kind\": \"null\"}"),
                "bad.json:4:3", "two layers are named \"A\""},
        BadCase{"InAfterOut", withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"in\": 2, \"out\": 1}"),
                "bad.json:3:2", "\"out\" must come after its \"in\""},
        BadCase{"TransformTypo",
                withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"transform\": {\"postion\": [0, 0, 0]}}"),
                "bad.json:3:46", "unknown key \"postion\""},
        BadCase{"HoldTypo",
                withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"transform\": {\"rotation_z\": {\"keyframes\": [\n"
                           "   {\"time\": 0, \"value\": 1, \"interpolation\": \"step\"}]}}}"),
                "bad.json:4:28", "\"interpolation\" is \"linear\" or \"hold\""},
        BadCase{"LightOnCamera",
                withLayers(" {\"name\": \"C\", \"kind\": \"camera\", \"light\": {\"intensity\": 3}}"), "bad.json:3:34",
                "only light layers have \"light\" settings"},
        BadCase{"LightType",
                withLayers(" {\"name\": \"L\", \"kind\": \"light\", \"light\": {\"type\": \"area\"}}"), "bad.json:3:43",
                "the light \"type\" is one of"},
        BadCase{"BitDepth", withLayers("", "\"project\": {\"bit_depth\": 12},\n"), "bad.json:1:14",
                "\"bit_depth\" is 8, 16 or 32"},
        BadCase{"TooDeep", withLayers(" {\"name\": \"A\", \"kind\": \"null\", \"in\": " + nested(70) + "}"),
                "bad.json:3:99", "nesting deeper than 64 levels"},
        BadCase{"EffectLayer",
                "{\"composition\": {\"width\": 64, \"height\": 36, \"frame_rate\": 25, \"duration\": 4},\n"
                "\"layers\": [{\"name\": \"Cam\", \"kind\": \"camera\"}],\n"
                "\"effects\": [{\"effect\": \"Fake\", \"layer\": \"Cam\"}]}",
                "bad.json:3:32", "an effect needs a layer with pixels, not a camera layer"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A generated file of a few thousand lines: positions come from the line index, deep values
// from the position tree, escaped keys included.
TEST(CompositionReader, PositionsInALargeGeneratedFile) {
  std::string text = "{\"composition\": {\"width\": 64, \"height\": 36, \"frame_rate\": 25, \"duration\": 4},\n"
                     "\"layers\": [\n";
  for (int i = 0; i < 3000; ++i)
    text += std::string(i ? "," : " ") + "{\"name\": \"L" + std::to_string(i) + "\", \"kind\": \"null\"}\n";
  // Four levels are open around the value (file, effect list, effect, params), so 60 arrays reach
  // exactly the 64 allowed. The key holds a slash and a tilde, the two characters a JSON pointer
  // has to escape.
  text += "],\n\"effects\": [{\"effect\": \"Fake\", \"params\": {\"a/b~c\": " + nested(60) + "}}]}\n";
  const aehost::JsonDocument doc = aehost::JsonDocument::parse(text, "big.json");
  EXPECT_EQ(doc.where("/layers/2999/kind"), "big.json:3002:20");
  EXPECT_EQ(doc.where("/layers/0"), "big.json:3:2");
  // In a JSON pointer ~1 stands for a slash and ~0 for a tilde, so this path names the key
  // "a/b~c". The position of a member is that of its key, column 43, not that of its value at
  // column 52.
  std::string deep = "/effects/0/params/a~1b~0c";
  EXPECT_EQ(doc.where(deep), "big.json:3004:43");
  // Each "/0" steps one array inwards, and one column to the right. After 59 steps from the outer
  // bracket at column 52 the path names the innermost array, at column 111.
  for (int i = 0; i < 59; ++i) deep += "/0";
  EXPECT_EQ(doc.where(deep), "big.json:3004:" + std::to_string(52 + 59));
  // A path that leads nowhere yields the bare file name without a line, both for an index past the
  // end and, below, for a word used as an index into a list.
  EXPECT_EQ(doc.where("/layers/3000"), "big.json") << "no such element";
  EXPECT_EQ(doc.where("/layers/x"), "big.json");
  // Both sides of the depth limit: 64 levels parse, one more is refused.
  EXPECT_NO_THROW(aehost::JsonDocument::parse(nested(64), "deep.json"));
  EXPECT_THROW(aehost::JsonDocument::parse(nested(65), "deep.json"), aehost::JsonError);
}

// Flat words take the whole signed 32-bit range.
TEST(Composition, I32WordsTakeTheWholeSignedRange) {
  fake::control() = {};
  // The two words fill the blob's 8 bytes exactly. The second is the lowest value a signed 32-bit
  // word can hold; the I32BelowRange case above, one lower, must fail.
  aehost::Composition comp =
      aehost::parseComposition(withParams("  \"Blob\": {\"i32\": [2100000000, -2147483648]}"), "c.json");
  aehost::Host host;
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, fake::module(), comp, 0);
  const std::vector<uint8_t> bytes = host.handles().bytes(checkout(fx, fake::kBlob, 0).u.arb_d.value);
  ASSERT_EQ(bytes.size(), 8u);
  int32_t words[2];
  std::memcpy(words, bytes.data(), 8);
  EXPECT_EQ(words[0], 2100000000);
  EXPECT_EQ(words[1], INT32_MIN);
}

TEST(Composition, NoSuchEffectNumber) {
  // The file holds a single effect, number 0, so asking for number 1 is one past the end. Parsing
  // stays outside the expectation, so that only the instantiation can satisfy it.
  aehost::Composition comp = aehost::parseComposition(withParams(""), "c.json");
  aehost::Host host;
  EXPECT_THROW(aehost::instantiateEffect(host, fake::module(), comp, 1), aehost::CompositionError);
}

// A file that does not open says why: missing, a folder, or not readable (the superuser reads
// any file, so that case needs another user).
TEST(CompositionReader, AFileThatDoesNotOpenSaysWhy) {
  namespace fs = std::filesystem;
  const testsupport::ScratchFolder scratch("velmoran_comp_open");
  const fs::path dir = scratch.path();
  // Creates a folder with a file's name, so the path exists but can't be read as a composition; it
  // also makes sure the parent is there for the file written next.
  fs::create_directories(dir / "folder.json");
  std::ofstream(dir / "locked.json") << withParams("");
  // Permissions are taken away only after the text is written. The content is a valid composition,
  // so an error can come only from opening it.
  fs::permissions(dir / "locked.json", fs::perms::none);
  struct Case {
    fs::path file;
    std::string reason;
  };
  std::vector<Case> cases = {{dir / "missing.json", "no such file"}, {dir / "folder.json", "it is a folder"}};
  if (::geteuid() != 0) cases.push_back({dir / "locked.json", "no permission to read it"});
  // Nothing has been parsed at this point, so the message starts with the path alone, with no line
  // or column.
  for (const Case& c : cases)
    expectCompositionError([&] { aehost::loadComposition(c.file.string()); }, c.file.string(),
                           "cannot open the composition file: " + c.reason);
  // A failed check inside the helper is recorded and returns only from the helper, so the loop
  // finishes and the file's permissions are still given back.
  fs::permissions(dir / "locked.json", fs::perms::owner_all);
}

}  // namespace
