// `velmoran-host ui --save FILE`: the composition as the user left it, so that a later command
// opens the project with the edits. The original file is copied with the driven effect's changed
// parameters replaced by their values and keyframes after the run, each under "#N".
#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/ae/cli/ui_command.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/param_registry.h"

namespace aehost {
namespace {

using json = nlohmann::json;

std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::ostringstream s;
  for (uint8_t b : bytes) s << std::hex << std::setw(2) << std::setfill('0') << int(b);
  return s.str();
}

// One value in the composition file's own terms; null when it cannot be written.
json fileValue(EffectInstance& fx, int index, const ParamValue& v) {
  const PF_ParamDef& d = fx.params().at(index).def;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE: return v.num[0];
    case PF_Param_SLIDER:
    case PF_Param_POPUP: return std::lround(v.num[0]);
    case PF_Param_CHECKBOX: return v.num[0] != 0;
    case PF_Param_POINT_3D: return {v.num[0], v.num[1], v.num[2]};
    case PF_Param_COLOR: return {v.num[0], v.num[1], v.num[2], v.num[3]};
    case PF_Param_LAYER: {
      const SceneLayer* l = fx.host().scene.byId(static_cast<int32_t>(v.num[0]));
      return l ? json(l->name) : json();
    }
    case PF_Param_ARBITRARY_DATA: {
      std::vector<uint8_t> flat;
      if (!v.arb || fx.arbFlatten(index, v.arb, &flat) != PF_Err_NONE) return json();
      return {{"hex", hexOf(flat)}};
    }
    default: return json();
  }
}

json streamSetting(EffectInstance& fx, int index) {
  const ParamStream& s = fx.stream(index);
  if (s.keyframes().empty()) return fileValue(fx, index, s.constant());
  json keys = json::array();
  for (const Keyframe& k : s.keyframes()) {
    json value = fileValue(fx, index, k.value);
    if (value.is_null()) return json();
    json key = {{"time", k.seconds}, {"value", value}};
    if (k.hold) key["interpolation"] = "hold";
    keys.push_back(std::move(key));
  }
  return {{"keyframes", keys}};
}

}  // namespace

void saveComposition(EffectInstance& fx, const Composition& comp, std::size_t effectIndex,
                     const std::vector<int>& changed, const std::string& path) {
  json root = comp.doc.root();
  const EffectSpec& spec = comp.effects.at(effectIndex);
  json& params = root["effects"][effectIndex]["params"];
  if (!params.is_object()) params = json::object();
  for (int index : changed) {
    json value = streamSetting(fx, index);
    if (value.is_null()) continue;
    for (const ParamSetting& s : spec.params)
      if (resolveParam(fx, comp.doc, s) == index) params.erase(s.key);
    params["#" + std::to_string(index)] = std::move(value);
  }
  std::ofstream out(path);
  out << root.dump(1) << "\n";
  if (!out) throw CompositionError(path + ": cannot write the saved composition");
}

}  // namespace aehost
