// velmoran-host ui: the host acting as a user on the effect controls, step by step from an
// events file, writing what the effect did (host.jsonl) and the parameters after the run
// (params.json). New kinds of step join through addUiStep.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ae/host/composition.h"

namespace aehost {

struct UiOptions {
  std::string file;
  std::string events;
  std::string outDir;
  std::string plugin;
  std::size_t effect = 0;
  std::string save;  // where to write the composition with the run's edits; empty: nowhere
};

// What a step sees: the instance, the events document, the step's JSON pointer and value, and
// the run's current time in seconds, which steps may advance.
struct UiRun {
  EffectInstance& fx;
  const JsonDocument& events;
  double seconds = 0;
  std::string outDir;  // where draws write their pictures and calls.jsonl
  int draws = 0;       // draws so far, numbering the pictures
};
using UiStep = std::function<void(UiRun& run, const std::string& pointer, const nlohmann::json& step)>;

// Registers the handler of steps {"step": name, ...}; the built-in steps are "change" and
// "idle".
void addUiStep(const std::string& name, UiStep handler);
// The steps "draw", "click", "drag", "cursor" and "render" (ui_draw_steps.cpp).
void addDrawSteps();

struct UiOutcome {
  std::vector<std::string> failures;  // exceptions out of the effect, commands that failed
  std::string journalPath;
  std::string paramsPath;
  std::string projectPath;  // the composition saved after the run
};

// Global set-up, parameter set-up and the composition's values, then every step in order, then
// global set-down; writes DIR/host.jsonl and DIR/params.json. Throws CompositionError for a bad
// composition or events file, naming the position.
UiOutcome runUiCommand(const UiOptions& o);

// The parameters after a run: index, group path, value, choice text, keyframe count, the
// hidden flag, UI flags and whether the value changed during the run.
nlohmann::json paramsReport(EffectInstance& fx, double seconds, const std::vector<nlohmann::json>& before);
// The values at the start of a run, as paramsReport compares them.
std::vector<nlohmann::json> paramSnapshot(EffectInstance& fx, double seconds);

// The command line of `ui` (args[0] is "ui"); returns the exit code.
int uiMain(const std::vector<std::string>& args, const std::string& defaultPlugin);

}  // namespace aehost
