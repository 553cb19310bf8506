// The saved project: each changed parameter written in its file form or its stream of
// keyframes, with relative paths made absolute against the project's folder.
#include "platform/ae/cli/project_save.h"

#include <filesystem>

#include "platform/ae/cli/ui_command.h"
#include "platform/ae/host/stream_values.h"

namespace aehost {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// One value as a composition file writes it; null when the kind has no file form.
json fileValue(EffectInstance& fx, int index, const ParamValue& v) {
  const PF_ParamDef& d = fx.params().at(index).def;
  switch (d.param_type) {
    case PF_Param_CHECKBOX: return v.num[0] != 0;
    case PF_Param_POINT_3D: return {v.num[0], v.num[1], v.num[2]};
    case PF_Param_COLOR: return {v.num[0], v.num[1], v.num[2], v.num[3]};
    case PF_Param_LAYER: {
      // The number holds a layer id, while the file names layers by name. An id the scene does not
      // know gives null, which leaves the parameter out of the saved "params".
      const SceneLayer* l = fx.host().scene.byId(static_cast<int32_t>(v.num[0]));
      return l ? json(l->name) : json();
    }
    case PF_Param_ARBITRARY_DATA: {
      if (!v.arb) return json();
      std::vector<uint8_t> flat;
      if (PF_Err err = fx.arbFlatten(index, v.arb, &flat))
        throw CompositionError("the effect could not flatten parameter " + std::to_string(index) + " (error " +
                               std::to_string(err) + ") to save the project");
      // The bytes become one hex text under "hex", an object, so the value cannot be mistaken for
      // a plain number or list.
      return {{"hex", hexText(flat)}};
    }
    default: return v.num[0];
  }
}

json streamValue(EffectInstance& fx, int index) {
  const ParamStream& s = fx.stream(index);
  if (s.keyframes().empty()) return fileValue(fx, index, s.constant());
  json keys = json::array();
  for (const Keyframe& k : s.keyframes()) {
    json v = fileValue(fx, index, k.value);
    // One key without a file form makes the whole stream null, so an animation is never saved with
    // some of its keys lost.
    if (v.is_null()) return json();
    keys.push_back({{"time", k.seconds}, {"value", v}, {"interpolation", k.hold ? "hold" : "linear"}});
  }
  return {{"keyframes", keys}};
}

// Leaves absolute paths, missing keys and values that are not strings as they are. With base
// /work/shots, "../tex/a.png" becomes "/work/tex/a.png"; the normalising works on the text alone,
// so the file need not exist.
void makeAbsolute(json& holder, const char* key, const fs::path& base) {
  if (!holder.is_object() || !holder.contains(key) || !holder[key].is_string()) return;
  const fs::path p = holder[key].get<std::string>();
  if (p.is_relative()) holder[key] = (base / p).lexically_normal().string();
}

}  // namespace

json savedProject(EffectInstance& fx, const Composition& comp, std::size_t effectIndex, const std::vector<json>& before,
                  double seconds) {
  // A copy: the edits below leave the loaded composition as it was, and the entries kept further
  // down are still read from it.
  json root = comp.doc.root();
  const fs::path base = fs::absolute(fs::path(comp.doc.fileName())).parent_path();
  if (root.contains("layers") && root["layers"].is_array())
    for (json& layer : root["layers"])
      if (layer.is_object() && layer.contains("source")) {
        makeAbsolute(layer["source"], "png", base);
        makeAbsolute(layer["source"], "file", base);
      }
  if (root.contains("project")) makeAbsolute(root["project"], "disk_cache", base);

  const std::vector<json> now = paramSnapshot(fx, seconds);
  auto changed = [&](int i) {
    // A negative index turns into a huge unsigned number and fails the size test, so an index
    // outside either snapshot counts as unchanged.
    const auto k = static_cast<std::size_t>(i);
    return k < now.size() && k < before.size() && now[k] != before[k];
  };
  const EffectSpec& spec = comp.effects.at(effectIndex);
  json params = json::object();
  // A changed parameter loses its old entry here because the next loop writes it as "#N". Keeping
  // both would set one parameter twice under two spellings, for example by name and as "#3".
  for (const ParamSetting& s : spec.params)
    if (!changed(resolveParam(fx, comp.doc, s))) params[s.key] = comp.doc.root().at(json::json_pointer(s.pointer));
  for (int i = 1; i < fx.params().size(); ++i)
    if (kindHasValue(fx.params().at(i).def.param_type) && changed(i))
      if (json v = streamValue(fx, i); !v.is_null()) params["#" + std::to_string(i)] = std::move(v);
  root["effects"][effectIndex]["params"] = std::move(params);
  return root;
}

}  // namespace aehost
