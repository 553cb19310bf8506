// Composition files: the JSON description of what the host serves.
//
//   {
//     "composition": {"name": "Shot", "width": 1920, "height": 1080,
//                     "frame_rate": 24,            (or [30000, 1001]: time scale, frame step)
//                     "duration": 5},              (seconds)
//     "effects": [{
//       "effect": "Velmoran",                      (name or match name of the effect)
//       "old_project": false,                      (open as a project saved by an older version)
//       "params": {
//         "Emitter 1 > Position": {"keyframes": [
//             {"time": 0, "value": [100, 540, 0]},                 (seconds, or "frame": n)
//             {"time": 2, "value": [900, 540, 0], "interpolation": "hold"}]},
//         "Sim > World Scale": 2,
//         "Simulation Mode": "Fire",               (popups: 1-based number or choice text)
//         "Emitter 1 > VDB File": "/data/plume.nvdb"   (arbitrary data: text, {"hex": ".."}
//       }                                           or {"i32": [..], "f32": [..]} flat bytes)
//     }],
//     "compositions": [                            (further compositions of the project, each
//       {"composition": {"name": "Inner", ...},      with its own layers and effects; names are
//        "layers": [...], "effects": [...]}]         unique; a layer of kind "composition" with
//   }                                              "source": {"composition": "Inner"} nests one)
//
// "project": {"render_queue": [{"composition": "Inner", "status": "queued"}]} lists the queue's
// items (status "queued", "unqueued", "needs_output" or "done"); without it the file's own
// composition is the one item.
//
// Parameters are named as registered; where a name repeats, enclosing group names (outermost
// first, any of them) separated by ">" make it unique, and "#N" names parameter index N. Values by kind: float
// slider and angle (degrees) numbers, slider integers, checkbox true/false, 3-D point [x, y, z],
// colour [r, g, b] or [r, g, b, a] in 0..1. Every error names the file position.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ae/host/composition_values.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/json_source.h"

namespace aehost {


struct ParamSetting {
  std::string key;
  std::string pointer;  // JSON pointer of the value in the document
};

struct EffectSpec {
  std::string effect;
  std::string layer;  // the layer it is applied to; empty: the topmost layer with pixels
  bool oldProject = false;
  std::string pointer;
  std::vector<ParamSetting> params;
};

// A further composition of the file, under "compositions": its object's pointer, settings and
// effects.
struct FurtherComp {
  std::string pointer;
  CompSettings comp;
  std::vector<EffectSpec> effects;
};

// An item of the project's render queue ("project": {"render_queue": [...]}).
struct QueueSetting {
  std::string pointer;
  std::string composition;  // the composition's name
  AEGP_RenderItemStatus status = AEGP_RenderItemStatus_QUEUED;
};

struct Composition {
  JsonDocument doc;
  CompSettings comp;  // the file's own composition, the one a command drives
  std::vector<EffectSpec> effects;
  std::vector<FurtherComp> further;
  std::vector<QueueSetting> queue;  // empty: the file names no queue
};

Composition parseComposition(const std::string& text, const std::string& fileName);
Composition loadComposition(const std::string& path);

// One parameter setting of a document (a value, or {"keyframes": [...]}) applied to the
// instance; returns the parameter's index. Throws CompositionError naming the file position.
int applyParamSetting(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s);
// The index a setting's key names, and a plain value at `pointer` for parameter `index`.
int resolveParam(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s);
ParamValue paramValueFromJson(EffectInstance& fx, const JsonDocument& doc, const std::string& pointer, int index);

// Sets the instance's parameter values and keyframes from the effect's "params".
void applyParams(EffectInstance& fx, const Composition& comp, const EffectSpec& effect);

// Builds every composition of the file into the host (its own, then the further ones, with
// precomposition layers linked to their sources) and the render queue it names.
void buildProject(Host& host, const Composition& comp);

// Which effects of the file's own composition get an instance: the one a command drives, or
// every one (as a host holds every effect of a composition it renders).
enum class Instances { Driven, Every };

// Uses the composition's size and time base, creates the instance of `module` for effect
// number `effectIndex`, registers its parameters and applies the values, and with `every` the
// other effects of the file's own composition after it. Every effect of the further
// compositions gets its instance too, set up the same way on its own layer. Returns the
// instance of effect `effectIndex`.
EffectInstance& instantiateEffect(Host& host, const EffectModule& module, const Composition& comp,
                                  std::size_t effectIndex, Instances every = Instances::Driven);

}  // namespace aehost
