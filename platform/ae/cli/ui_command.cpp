// The ui command's steps (change, idle, press) read from the events file, the parameter
// report before and after, and the run that drives the effect through them.
#include "platform/ae/cli/ui_command.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/ae/cli/commands.h"
#include "platform/ae/cli/messages.h"
#include "platform/ae/cli/project_save.h"
#include "platform/ae/host/stream_values.h"

namespace aehost {

namespace {

using json = nlohmann::json;
using file_values::child;
using file_values::fail;

// The table is built on the first call, so addUiStep works even from another source file's static
// initialiser, before main runs. Nothing locks it.
std::map<std::string, UiStep>& steps() {
  static std::map<std::string, UiStep> table;
  return table;
}

// Commands the host sends record their own failures when the effect throws; an error result
// is recorded here, once.
void checkCommand(EffectInstance& fx, PF_Err err, std::size_t failuresBefore, const std::string& what) {
  // If the list has grown since failuresBefore, the failure is already in it and a second entry
  // would report it twice. The caller must therefore take the count just before it sends the
  // command.
  std::vector<std::string>& failures = fx.host().services.failures;
  if (err == PF_Err_NONE || failures.size() != failuresBefore) return;
  failures.push_back(what + " returned error " + std::to_string(err));
  fx.host().services.journal.add({{"failure", failures.back()}});
}

// {"step": "change", "param": NAME, "value": V} with V a value or {"keyframes": [...]}, at the
// run's time or at "time". A plain value on a keyframed parameter becomes a keyframe at the
// time, as when a user edits an animated control.
void changeStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "value", "time"}, "a change step");
  const json& param = file_values::member(run.events, ptr, step, "param");
  if (!param.is_string()) fail(run.events, child(ptr, "param"), "\"param\" names a parameter");
  // The result is dropped because the call is made for its check: reading a missing key from a
  // const json with step["value"], as done below, is undefined behaviour.
  file_values::member(run.events, ptr, step, "value");
  // The new time stays in run.seconds, so later steps without a "time" of their own happen there
  // too. It may also go back. The range test that follows excludes the end: in a 5 s composition
  // 4.99 passes and 5 fails.
  if (step.contains("time")) run.seconds = file_values::number(run.events, child(ptr, "time"), step["time"], "\"time\"");
  if (run.seconds < 0 || run.seconds >= run.fx.comp().duration)
    fail(run.events, ptr, "the step's time lies outside the composition");
  EffectInstance& fx = run.fx;
  // The pointer leads into the events document, not the composition, so the value is read from
  // there and an error names the position in the events file.
  const ParamSetting setting{param.get<std::string>(), child(ptr, "value")};
  const json& value = step["value"];
  const int index = resolveParam(fx, run.events, setting);
  // Journalled before the value is set, so that whatever the change sets off comes after its step
  // in host.jsonl.
  fx.host().services.journal.add(
      {{"step", "change"}, {"param", index}, {"name", fx.params().pathText(index)}, {"time", run.seconds}});
  if (!value.is_object() || !value.contains("keyframes")) {
    const ParamValue v = paramValueFromJson(fx, run.events, setting.pointer, index);
    // The stream decides how a plain value lands: with keyframes it becomes a key at run.seconds,
    // without any it replaces the constant.
    const bool keyed = !fx.stream(index).keyframes().empty();
    const PF_Err err = keyed ? fx.setKeyframe(index, run.seconds, v, false) : fx.setValue(index, v);
    if (err) fail(run.events, setting.pointer, "the host refused the value (error " + std::to_string(err) + ")");
  } else {
    applyParamSetting(fx, run.events, setting);
  }
  // Counted in a statement of its own, since the order in which a call's arguments are evaluated
  // is unspecified: counted inside the call below, it could already include the command's own
  // failure.
  const std::size_t before = fx.host().services.failures.size();
  // A supervised parameter sends the effect a user-changed command; for the others the host just
  // asks it to update its controls.
  if (fx.params().at(index).def.flags & PF_ParamFlag_SUPERVISE)
    checkCommand(fx, fx.userChangedParam(index, run.seconds), before, "the effect's reaction to the change");
  else
    checkCommand(fx, fx.updateParamsUi(run.seconds), before, "the effect's control update");
}

// {"step": "idle", "advance": SECONDS}: time passes and the host runs its idle hooks once. The
// host's clock is the system's, which the effect's timing reads: the step lets that much time
// really pass, so what the effect holds back for a while is due by the time its hooks run.
void idleStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "advance"}, "an idle step");
  if (step.contains("advance")) {
    const double dt = file_values::number(run.events, child(ptr, "advance"), step["advance"], "\"advance\"");
    if (dt < 0) fail(run.events, child(ptr, "advance"), "time only advances");
    // Tested before the clock moves or the thread sleeps, so a refused step costs no waiting. At
    // 1.5 s in a 2 s composition, an advance of 0.5 reaches 2.0 and is refused. Without "advance"
    // the hooks run at the unchanged time.
    if (run.seconds + dt >= run.fx.comp().duration)
      fail(run.events, child(ptr, "advance"), "the time passes the composition's end");
    run.seconds += dt;
    // The wait is real: an advance of 3 holds up the run for three seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(dt));
  }
  run.fx.host().services.journal.add({{"step", "idle"}, {"time", run.seconds}});
  run.fx.host().pumpIdleHooks();
}

// {"step": "press", "param": NAME, "file_picker": PATH}: the user presses a button. A
// "file_picker" answer is what the open-file panel returns if the press opens one (the panel
// otherwise answers with no selection).
void pressStep(UiRun& run, const std::string& ptr, const json& step) {
  file_values::checkKeys(run.events, ptr, step, {"step", "param", "file_picker"}, "a press step");
  const json& param = file_values::member(run.events, ptr, step, "param");
  if (!param.is_string()) fail(run.events, child(ptr, "param"), "\"param\" names a button");
  EffectInstance& fx = run.fx;
  // Matches that are not buttons are dropped before counting, so a group or checkbox sharing the
  // button's name does not make the name ambiguous.
  std::vector<int> buttons;
  for (int i : fx.params().match(param.get<std::string>()))
    if (i > 0 && fx.params().at(i).def.param_type == PF_Param_BUTTON) buttons.push_back(i);
  if (buttons.size() != 1)
    fail(run.events, child(ptr, "param"),
         "\"" + param.get<std::string>() + "\" names " + std::to_string(buttons.size()) +
             " buttons; name one (enclosing group names separated by \">\" tell repeated names apart)");
  const int index = buttons.front();
  if (step.contains("file_picker")) {
    if (!step["file_picker"].is_string()) fail(run.events, child(ptr, "file_picker"), "\"file_picker\" is a path");
    // The 1 overwrites a value that is already set, and setenv copies the text, so the temporary
    // string may go away.
    setenv("VELMORAN_FILE_PICKER_ANSWER", step["file_picker"].get<std::string>().c_str(), 1);
  }
  fx.host().services.journal.add({{"step", "press"}, {"param", index}, {"name", fx.params().pathText(index)}});
  const std::size_t before = fx.host().services.failures.size();
  checkCommand(fx, fx.userChangedParam(index, run.seconds), before, "the effect's reaction to the press");
  // The variable belongs to the whole process, so it is cleared after the press; otherwise a later
  // press without "file_picker" would receive this answer.
  unsetenv("VELMORAN_FILE_PICKER_ANSWER");
}

// The static's initialiser runs once per process, however often runUiCommand is called. Because
// addUiStep replaces entries, a handler registered under a built-in name before the first run is
// overwritten here, while one registered afterwards takes the built-in's place.
void addBuiltInSteps() {
  static const bool added = [] {
    addUiStep("change", &changeStep);
    addUiStep("press", &pressStep);
    addUiStep("idle", &idleStep);
    addDrawSteps();
    return true;
  }();
  (void)added;
}

// Numbers are blended between the keys around the time, but arbitrary data is opaque to the host,
// so the sample's left value stands for it. Callers check kindHasValue first.
json valueAt(EffectInstance& fx, int index, double seconds) {
  const StreamSample s = fx.stream(index).sample(seconds, false);
  const PF_ParamType type = fx.params().at(index).def.param_type;
  return valueJson(fx, index, type == PF_Param_ARBITRARY_DATA ? *s.left : blendNumbers(s));
}

// A parse error is rethrown as CompositionError, so callers meet one error type for a file that
// cannot be opened and one that cannot be parsed.
JsonDocument loadEvents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CompositionError(path + ": cannot open the events file");
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return JsonDocument::parse(text.str(), path);
  } catch (const JsonError& e) {
    throw CompositionError(e.what());
  }
}

}  // namespace

// A second registration under the same name replaces the first.
void addUiStep(const std::string& name, UiStep handler) { steps()[name] = std::move(handler); }

// Each slot's position is the parameter's index; slot 0 and kinds without a value stay null. The
// others hold a pair of value and keyframe count, so adding a key that leaves the value alone
// still shows as a change: [10, 0] against [10, 1].
std::vector<json> paramSnapshot(EffectInstance& fx, double seconds) {
  std::vector<json> out(static_cast<std::size_t>(fx.params().size()));
  for (int i = 1; i < fx.params().size(); ++i)
    if (kindHasValue(fx.params().at(i).def.param_type))
      out[static_cast<std::size_t>(i)] = {valueAt(fx, i, seconds), fx.stream(i).keyframes().size()};
  return out;
}

// Parameters without a value, such as buttons, are listed too, with their name and flags but no
// "value", "keyframes" or "changed".
json paramsReport(EffectInstance& fx, double seconds, const std::vector<json>& before) {
  const std::vector<json> now = paramSnapshot(fx, seconds);
  json list = json::array();
  for (int i = 1; i < fx.params().size(); ++i) {
    const RegisteredParam& p = fx.params().at(i);
    json e = {{"index", i},
              {"name", fx.params().pathText(i)},
              {"hidden", (fx.streamFlags(i) & AEGP_DynStreamFlag_HIDDEN) != 0},
              {"ui_flags", fx.uiFlags(i)}};
    if (kindHasValue(p.def.param_type)) {
      const auto k = static_cast<std::size_t>(i);
      e["value"] = now[k][0];
      if (p.def.param_type == PF_Param_POPUP) {
        // Popup values count from 1 and choiceList from 0: value 2 reads choiceList[1]. Zero fails
        // the first test, and a negative value turns into a huge unsigned number and fails the
        // second, so neither gets a "choice".
        const auto n = static_cast<std::size_t>(std::lround(now[k][0].get<double>()));
        if (n >= 1 && n <= p.choiceList.size()) e["choice"] = p.choiceList[n - 1];
      }
      e["keyframes"] = fx.stream(i).keyframes().size();
      e["changed"] = k < before.size() && before[k] != now[k];
    }
    list.push_back(std::move(e));
  }
  return {{"time", seconds}, {"params", list}};
}

// The order matters: environment and input files first, then the effect, the steps, the reports
// that still need a live effect, global set-down, and last the journal.
UiOutcome runUiCommand(const UiOptions& o) {
  addBuiltInSteps();
  // The system opener (help pages, links) is recorded in DIR, never run.
  std::filesystem::create_directories(o.outDir);
  // Set before the effect's library is loaded, so the variable is in place whenever the effect's
  // code first looks for it.
  setenv("VELMORAN_OPENER_RECORD", (std::filesystem::path(o.outDir) / "opened.txt").c_str(), 1);
  Composition comp = loadComposition(o.file);
  // Both files are read before the plug-in is loaded, so one that cannot be parsed ends the run
  // before any effect code has started.
  const JsonDocument events = loadEvents(o.events);
  const json& root = events.root();
  if (!root.is_array()) fail(events, "", "an events file holds a list of steps");
  EffectModule module = loadEffectModule(o.plugin);
  // Declared after the module and so destroyed before it: the module still exists while the host
  // is torn down.
  Host host;
  // The application id the effect will see, as the project file sets it.
  const json& project = comp.doc.root().value("project", json::object());
  // value() returned a copy, which the const reference keeps alive. A project without
  // "application" is journalled with the host's own default id.
  host.services.journal.add(
      {{"step", "setup"}, {"application", project.value("application", host.services.applicationId)}});
  EffectInstance& fx = instantiateEffect(host, module, comp, o.effect);
  answerScripts(host);
  UiRun run{fx, events, 0, o.outDir, 0};
  // The baseline, taken at time 0 after set-up and before the first step. Both paramsReport and
  // savedProject compare against it.
  const std::vector<json> before = paramSnapshot(fx, 0);
  for (std::size_t i = 0; i < root.size(); ++i) {
    const std::string ptr = child("", i);
    const json& step = root[i];
    // Steps are checked as they are reached, not in advance. A malformed third step ends the run
    // after two have acted and before params.json, project.json and host.jsonl are written.
    if (!step.is_object() || !step.contains("step") || !step["step"].is_string())
      fail(events, ptr, "a step is an object with \"step\" naming its kind");
    auto it = steps().find(step["step"].get<std::string>());
    if (it == steps().end()) fail(events, child(ptr, "step"), "unknown step \"" + step["step"].get<std::string>() + "\"");
    it->second(run, ptr, step);
  }
  UiOutcome out;
  std::filesystem::create_directories(o.outDir);
  out.paramsPath = (std::filesystem::path(o.outDir) / "params.json").string();
  out.journalPath = (std::filesystem::path(o.outDir) / "host.jsonl").string();
  std::ofstream(out.paramsPath) << paramsReport(fx, run.seconds, before).dump(1) << "\n";
  // The user saves the project, as a host flattens every value into the project file.
  out.projectPath = (std::filesystem::path(o.outDir) / "project.json").string();
  // Must come before global set-down, because saving calls the effect to flatten its arbitrary
  // data.
  const json saved = savedProject(fx, comp, o.effect, before, run.seconds);
  std::ofstream(out.projectPath) << saved.dump(1) << "\n";
  if (!o.save.empty()) {
    // A path that cannot be opened leaves the stream in a failed state, which the test after the
    // write turns into an error.
    std::ofstream file(o.save);
    file << saved.dump(1) << "\n";
    if (!file) throw CompositionError(o.save + ": cannot write the saved composition");
  }
  PF_InData in = fx.inData(0, comp.comp.timeStep);
  PF_OutData downOut{};
  fx.call(PF_Cmd_GLOBAL_SETDOWN, &in, &downOut, nullptr);
  // Written after global set-down, so entries made during it are included; the failures are copied
  // at this point for the same reason.
  std::ofstream journal(out.journalPath);
  for (const json& e : host.services.journal.entries()) journal << e.dump() << "\n";
  out.failures = host.services.failures;
  return out;
}

namespace {

// Printed to standard output for --help and to standard error after a usage mistake. The options
// are parsed by hand in uiMain, so a change there needs one here.
const char* kUiHelp =
    "usage: velmoran-host ui COMP.json --events EVENTS.json --out DIR [--save FILE] [--effect N]\n"
    "                        [--plugin LIB] [--verbose]\n"
    "\n"
    "Acts as a user on the effect controls. Runs global set-up and parameter set-up and applies\n"
    "the composition's values, then every step of EVENTS.json in order, then global set-down.\n"
    "A step changes a parameter the way the effect controls do (the effect hears of a supervised\n"
    "change, then updates its controls) or lets time pass with the host idle. Writes\n"
    "DIR/host.jsonl, every stream write, keyframe, undo group, hidden and UI flag and command in\n"
    "order, DIR/params.json, every parameter's value, change and hidden flag after the run, and\n"
    "DIR/project.json, the composition saved with the run's changes (render opens it).\n"
    "An exception escaping the effect, or a command that fails, ends with a non-zero exit. The\n"
    "effect's warnings and errors are shown as they come, its info lines only with --verbose.\n"
    "The events file is described in platform/ae/README.md.\n"
    "\n"
    "options:\n"
    "  --events FILE   the steps to take\n"
    "  --out DIR       the folder for host.jsonl, params.json and project.json (made when missing)\n"
    "  --save FILE     also write project.json to FILE, so that a later render opens the\n"
    "                  composition with the edits\n"
    "  --effect N      the effect to drive: N counts the composition's \"effects\" list from 0\n"
    "                  (default 0)\n"
    "  --plugin LIB    the effect's shared library (default: the environment variable\n"
    "                  VELMORAN_PLUGIN, else the library built with this program)\n"
    "  --verbose       show the effect's info lines too (every line is in its log file)\n";

// Returns the exit code so that callers can write "return usage(...)". The 2 sets a wrong command
// line apart from the 1 of a run with failures.
int usage(const std::string& message) {
  std::cerr << "velmoran-host: " << message << "\n\n" << kUiHelp;
  return 2;
}

}  // namespace

int uiMain(const std::vector<std::string>& args, const std::string& defaultPlugin) {
  UiOptions o;
  std::string effect;
  bool verbose = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUiHelp;
      return 0;
    }
    if (a == "--verbose") {
      verbose = true;
      continue;
    }
    if (a == "--events" || a == "--out" || a == "--effect" || a == "--plugin" || a == "--save") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      // The next argument is taken whatever it looks like, and ++i keeps the loop from reading it
      // again. The chain of conditions below picks the string it is stored in; a repeated option
      // keeps its last value.
      const std::string& v = args[++i];
      (a == "--events" ? o.events : a == "--out" ? o.outDir : a == "--effect" ? effect : a == "--save" ? o.save : o.plugin) = v;
    } else if (a.rfind("--", 0) == 0) {
      return usage("unknown option \"" + a + "\"");
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return usage("unexpected argument \"" + a + "\"");
    }
  }
  if (o.file.empty()) return usage("ui needs a composition file");
  if (o.events.empty()) return usage("ui needs --events");
  if (o.outDir.empty()) return usage("ui needs --out");
  if (!effect.empty()) {
    // Digits alone, nine at most, so stoul can neither fail nor overflow: 999999999 fits in 32
    // bits. The digit test also refuses "-1", which stoul would accept and wrap to a huge index.
    if (effect.find_first_not_of("0123456789") != std::string::npos || effect.size() > 9)
      return usage("--effect takes a number counting the composition's \"effects\" list from 0, not \"" + effect + "\"");
    o.effect = std::stoul(effect);
  }
  if (o.plugin.empty()) o.plugin = defaultPlugin;
  // The effect's lines at render's levels: warnings and errors, info lines only with --verbose.
  const UiOutcome r = [&] {
    UiOutcome out;
    // The callback's return value is a number, so the outcome leaves through the captured variable
    // instead.
    runWithEffectMessages(verbose, false, [&](EffectMessages&) {
      out = runUiCommand(o);
      return 0;
    });
    return out;
  }();
  std::cout << "wrote " << r.journalPath << ", " << r.paramsPath << " and " << r.projectPath << "\n";
  if (!o.save.empty()) std::cout << "saved " << o.save << "\n";
  for (const std::string& f : r.failures) std::cerr << "velmoran-host: " << f << "\n";
  // Recorded failures do not stop the run: the files are written and named first, and then the
  // exit code becomes 1.
  return r.failures.empty() ? 0 : 1;
}

}  // namespace aehost
