// The drawing and pointer steps of `velmoran-host ui`: draw a control (or the composition
// window) into DIR/NNN_<window>_<param>.png with its calls in DIR/calls.jsonl, click, drag and
// ask for the cursor; and render frames so the controls show what the engine did.
#include <array>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "platform/ae/cli/ui_command.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/composition_values.h"
#include "platform/ae/host/layer_composite.h"
#include "platform/ae/host/smart_render.h"
#include "platform/ae/host/ui_events.h"

namespace aehost {
namespace {

using json = nlohmann::json;
using file_values::child;
using file_values::fail;

// {"param": NAME} for a control of the effect controls, or {"window": "comp"}.
UiTarget targetOf(UiRun& run, const std::string& ptr, const json& step) {
  UiTarget t;
  // A step without "window" is aimed at the effect controls.
  const std::string window = step.value("window", std::string("effect"));
  // The composition window is addressed as a whole, so "param" is not read here and t.param keeps
  // the value UiTarget gives it.
  if (window == "comp") {
    t.window = PF_Window_COMP;
    return t;
  }
  // A layer window still belongs to a parameter, so it goes on to the lookup below just as the
  // effect window does.
  if (window == "layer") t.window = PF_Window_LAYER;
  else if (window != "effect") fail(run.events, child(ptr, "window"), "a window is \"effect\", \"comp\" or \"layer\"");
  const json& param = file_values::member(run.events, ptr, step, "param");
  // Checked before the get<std::string>() below, so that a wrong type is reported at the "param"
  // field of the step and not as a bare JSON type error.
  if (!param.is_string()) fail(run.events, child(ptr, "param"), "\"param\" names a parameter");
  // Controls need not hold a value (the panel, the previews), so any registered row is a target.
  const std::vector<int> hits = run.fx.params().match(param.get<std::string>());
  // The name must lead to exactly one row. No match and several matches get different messages,
  // and hits[0] below relies on fail not returning. If two groups each hold a "Size", the message
  // says that "Size" names 2 parameters and asks for the group or the index.
  if (hits.size() != 1)
    fail(run.events, child(ptr, "param"),
         hits.empty() ? "no parameter is named \"" + param.get<std::string>() + "\""
                      : "\"" + param.get<std::string>() + "\" names " + std::to_string(hits.size()) +
                            " parameters; add the group (\"Group > Name\") or use \"#N\"");
  t.param = hits[0];
  return t;
}

// Turns a JSON pair into whole pixels. std::lround rounds halves away from zero, so [10.5, -2.5]
// becomes {11, -3}. The caller passes the pointer of the pair itself, because a failure is
// reported at ptr as it stands.
PF_Point pointOf(UiRun& run, const std::string& ptr, const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    fail(run.events, ptr, "a point is [x, y] in the control's pixels");
  return {static_cast<int32_t>(std::lround(v[0].get<double>())), static_cast<int32_t>(std::lround(v[1].get<double>()))};
}

// Folds the key names into one bit mask: ["shift", "alt"] gives PF_Mod_SHIFT_KEY |
// PF_Mod_OPT_ALT_KEY. The bits are or-ed, so naming a key twice changes nothing, and a step
// without the field gets 0.
int32_t modifiersOf(UiRun& run, const std::string& ptr, const json& step) {
  int32_t m = 0;
  if (!step.contains("modifiers")) return m;
  for (const json& k : step["modifiers"]) {
    // An entry that is not a string becomes the empty name, which matches no key and so ends in
    // the same failure as an unknown word.
    const std::string name = k.is_string() ? k.get<std::string>() : "";
    if (name == "shift") m |= PF_Mod_SHIFT_KEY;
    else if (name == "alt") m |= PF_Mod_OPT_ALT_KEY;
    else if (name == "cmd") m |= PF_Mod_CMD_CTRL_KEY;
    else fail(run.events, child(ptr, "modifiers"), "modifiers are \"shift\", \"alt\" and \"cmd\"");
  }
  return m;
}

// These words end up in picture names, in calls.jsonl and in failure texts, so changing one
// changes what readers of that output have to look for.
std::string windowName(const UiTarget& t) { return t.window == PF_Window_COMP ? "comp" : t.window == PF_Window_LAYER ? "layer" : "effect"; }

// An effect error is a recorded failure (the command exits non-zero); an escaped exception
// was recorded by the host's guard already.
void record(UiRun& run, const UiTarget& t, const char* what, const UiEventOutcome& o) {
  if (!o.err || !o.failure.empty()) return;
  auto& failures = run.fx.host().services.failures;
  failures.push_back(std::string(what) + " of " + windowName(t) + " " + std::to_string(t.param) + " returned error " +
                     std::to_string(o.err));
  run.fx.host().services.journal.add({{"failure", failures.back()}});
}

void drawStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "window"}, "a draw step");
  const UiTarget t = targetOf(run, ptr, step);
  std::ostringstream name;
  // The counter goes up before it is printed, so with a counter at 2 and parameter 5 of the effect
  // controls the name is 003_effect_5.png. setw holds for the next output only, so the parameter
  // index is not padded; it is also a minimum, so draw 1000 simply gets four digits.
  name << std::setw(3) << std::setfill('0') << ++run.draws << "_" << windowName(t) << "_" << t.param << ".png";
  const std::string png = (std::filesystem::path(run.outDir) / name.str()).string();
  // The folder has to exist before sendDraw is given a path in it and before the log is opened
  // below. A folder that is already there is no error.
  std::filesystem::create_directories(run.outDir);
  const UiEventOutcome o = sendDraw(run.fx, t, run.seconds, png);
  // Append mode keeps the lines of earlier draws. Each call becomes one JSON object on a line of
  // its own and repeats the draw number and picture name, so a line can be read without its
  // neighbours.
  std::ofstream calls(std::filesystem::path(run.outDir) / "calls.jsonl", std::ios::app);
  for (const json& c : o.calls)
    calls << json{{"draw", run.draws}, {"png", name.str()}, {"window", windowName(t)}, {"param", t.param}, {"call", c}}.dump()
          << "\n";
  run.fx.host().services.journal.add({{"step", "draw"}, {"png", name.str()}, {"calls", o.calls.size()},
                                      {"leaked_objects", o.leakedObjects}, {"out_flags", o.outFlags}});
  // Comes last, so that the calls and the journal entry of a failed draw are kept as well.
  record(run, t, "draw", o);
}

// "color_dialog": [r, g, b] is the colour dialog's answer if the click opens one, "cancel" (the
// default) cancels it.
std::optional<std::array<float, 3>> colorAnswerOf(UiRun& run, const std::string& ptr, const json& step) {
  // The contains test has to come first, because a const JSON object must not be indexed with a
  // key it lacks. Comparing an array with "cancel" is merely false, so a colour falls through to
  // the checks below.
  if (!step.contains("color_dialog") || step["color_dialog"] == "cancel") return std::nullopt;
  const json& v = step["color_dialog"];
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    fail(run.events, child(ptr, "color_dialog"), "\"color_dialog\" is [r, g, b] or \"cancel\"");
  return std::array<float, 3>{v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

void clickStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "window", "at", "modifiers", "clicks", "color_dialog"},
                         "a click step");
  const UiTarget t = targetOf(run, ptr, step);
  const PF_Point at = pointOf(run, child(ptr, "at"), file_values::member(run.events, ptr, step, "at"));
  const int clicks = step.value("clicks", 1);
  HostServices& services = run.fx.host().services;
  // The answer is placed in the host's services just before the click and taken out after it, so
  // that it belongs to this click and the next step does not inherit it.
  services.colorDialogAnswer = colorAnswerOf(run, ptr, step);
  record(run, t, "click", sendClick(run.fx, t, at, modifiersOf(run, ptr, step), clicks, run.seconds));
  services.colorDialogAnswer.reset();
}

void dragStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "window", "points", "modifiers"}, "a drag step");
  const UiTarget t = targetOf(run, ptr, step);
  const json& list = file_values::member(run.events, ptr, step, "points");
  // Refused before any event is sent: a drag needs a place to start and a place to go.
  if (!list.is_array() || list.size() < 2) fail(run.events, child(ptr, "points"), "a drag has at least two points");
  std::vector<PF_Point> points;
  // The index is added to the pointer, so a bad third point is reported at entry 2 of "points" and
  // not at the whole list. All points are converted before the drag begins.
  for (std::size_t i = 0; i < list.size(); ++i) points.push_back(pointOf(run, child(child(ptr, "points"), i), list[i]));
  // sendDrag gives back a list of outcomes and each is recorded by itself, so one drag can add
  // several failures.
  for (const UiEventOutcome& o : sendDrag(run.fx, t, points, modifiersOf(run, ptr, step), run.seconds))
    record(run, t, "drag", o);
}

void cursorStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "window", "at", "modifiers"}, "a cursor step");
  const UiTarget t = targetOf(run, ptr, step);
  const PF_Point at = pointOf(run, child(ptr, "at"), file_values::member(run.events, ptr, step, "at"));
  const UiEventOutcome o = sendCursor(run.fx, t, at, modifiersOf(run, ptr, step), run.seconds);
  // The cursor is journaled whatever the outcome; record then adds the error, if there is one.
  run.fx.host().services.journal.add({{"step", "cursor"}, {"cursor", o.cursor}});
  record(run, t, "cursor", o);
}

// {"step": "render", "frames": [0, 1, ...]}: renders the frames in this process at 8 bits.
void renderStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "frames"}, "a render step");
  const json& frames = file_values::member(run.events, ptr, step, "frames");
  if (!frames.is_array()) fail(run.events, child(ptr, "frames"), "frames is a list of frame numbers");
  const CompSettings& c = run.fx.comp();
  for (const json& f : frames) {
    // Entries are checked as the loop reaches them, so the frames before a bad entry have already
    // been rendered.
    if (!f.is_number_integer()) fail(run.events, child(ptr, "frames"), "frames is a list of frame numbers");
    // Frame number to composition time units. With a timeStep of 1001 and a timeScale of 24000,
    // frame 48 is time 48048, which the division below turns into 2.002 seconds.
    const auto time = static_cast<int32_t>(f.get<int>() * c.timeStep);
    const FrameRender r = renderFrame(run.fx, time, 8);
    run.fx.host().services.journal.add({{"step", "render"}, {"frame", f}, {"err", r.err}});
    // Only a frame that rendered and has an output replaces the viewer's picture. After a failure
    // the earlier picture stays together with its own time, as the two are set as a pair.
    if (!r.err && r.output) {
      // What the composition viewer shows from now on at that time.
      CompViewer& viewer = run.fx.host().viewer;
      const double seconds = static_cast<double>(time) / c.timeScale;
      viewer.picture = compositeFrame(run.fx.host().scene, run.fx.layer(), *r.output, seconds, nullptr);
      viewer.pictureSeconds = seconds;
    }
    // A failed frame is recorded and the loop goes on with the next one.
    if (r.err) {
      run.fx.host().services.failures.push_back("render of frame " + std::to_string(f.get<int>()) + " failed in " +
                                                r.failedStep);
      run.fx.host().services.journal.add({{"failure", run.fx.host().services.failures.back()}});
    }
  }
}

// {"step": "viewer", "resolution": N or [NX, NY], "zoom": Z}: the composition viewer's
// resolution (2 is Half: downsample 1/2) and zoom, for the events of the composition window.
void viewerStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "resolution", "zoom"}, "a viewer step");
  CompViewer& viewer = run.fx.host().viewer;
  // Both fields are optional, and one that is left out keeps the viewer's present setting.
  if (step.contains("resolution")) {
    const json& r = step["resolution"];
    // A single factor stands for both axes: 2 becomes [2, 2], so the code below has one form to
    // handle.
    const json pair = r.is_array() ? r : json::array({r, r});
    // Builds the scale as 1/N, so 4 gives {1, 4}. The range is tested on the 64-bit value before
    // the narrowing cast, so that a huge number cannot wrap around into 1..64.
    auto factor = [&](const json& v) {
      if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 64)
        fail(run.events, child(ptr, "resolution"), "a resolution is a whole factor 1..64 (2 is Half) or [x, y]");
      return PF_RationalScale{1, static_cast<uint32_t>(v.get<int64_t>())};
    };
    if (pair.size() != 2) fail(run.events, child(ptr, "resolution"), "a resolution is a factor or [x, y]");
    viewer.downsampleX = factor(pair[0]);
    viewer.downsampleY = factor(pair[1]);
  }
  if (step.contains("zoom")) {
    const double z = file_values::number(run.events, child(ptr, "zoom"), step["zoom"], "\"zoom\"");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(z >= 0.01 && z <= 16)) fail(run.events, child(ptr, "zoom"), "the zoom lies in 0.01..16");
    viewer.zoom = z;
  }
  // Journals the state after the step, so a step that sets only the zoom still shows the
  // resolution in force.
  run.fx.host().services.journal.add(
      {{"step", "viewer"},
       {"downsample", {{viewer.downsampleX.num, viewer.downsampleX.den}, {viewer.downsampleY.num, viewer.downsampleY.den}}},
       {"zoom", viewer.zoom}});
}

}  // namespace

// The handlers sit in the unnamed namespace and are reached from elsewhere through the pointers
// registered here, so a new step needs a line in this list. The name is the word a step carries
// under "step".
void addDrawSteps() {
  addUiStep("viewer", &viewerStep);
  addUiStep("draw", &drawStep);
  addUiStep("click", &clickStep);
  addUiStep("drag", &dragStep);
  addUiStep("cursor", &cursorStep);
  addUiStep("render", &renderStep);
}

}  // namespace aehost
