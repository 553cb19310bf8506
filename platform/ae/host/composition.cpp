#include "platform/ae/host/composition.h"

#include "platform/ae/host/composition_values.h"
#include "platform/ae/host/scene_file.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace aehost {

namespace {

using json = nlohmann::json;

using namespace file_values;

CompSettings parseSettings(const JsonDocument& doc, const std::string& ptr, const json& c) {
  if (!c.is_object()) fail(doc, ptr, "\"composition\" must be an object");
  checkKeys(doc, ptr, c, {"name", "width", "height", "frame_rate", "duration", "id", "camera_distance", "background"},
            "\"composition\"");
  CompSettings s;
  if (c.contains("name")) {
    if (!c["name"].is_string()) fail(doc, child(ptr, "name"), "the name must be text");
    s.name = c["name"].get<std::string>();
  }
  auto size = [&](const char* key) {
    int64_t v = integer(doc, child(ptr, key), member(doc, ptr, c, key), std::string("\"") + key + "\"");
    if (v < 1 || v > 30000) fail(doc, child(ptr, key), std::string("\"") + key + "\" must lie in 1..30000");
    return static_cast<int32_t>(v);
  };
  s.width = size("width");
  s.height = size("height");
  const json& rate = member(doc, ptr, c, "frame_rate");
  const std::string ratePtr = child(ptr, "frame_rate");
  if (rate.is_array()) {
    if (rate.size() != 2) fail(doc, ratePtr, "a frame rate pair is [time scale, frame step]");
    int64_t scale = integer(doc, child(ratePtr, 0), rate[0], "the time scale");
    int64_t step = integer(doc, child(ratePtr, 1), rate[1], "the frame step");
    if (scale < 1 || step < 1 || scale > 1000000 || static_cast<double>(scale) / step > 1000)
      fail(doc, ratePtr, "the frame rate pair must be positive with at most 1000 frames per second");
    s.timeScale = static_cast<uint32_t>(scale);
    s.timeStep = static_cast<int32_t>(step);
  } else {
    double fps = number(doc, ratePtr, rate, "\"frame_rate\"");
    if (!(fps > 0) || fps > 1000) fail(doc, ratePtr, "\"frame_rate\" must lie in (0, 1000]");
    auto [scale, step] = timeBaseForFrameRate(fps);
    s.timeScale = scale;
    s.timeStep = step;
  }
  s.duration = number(doc, child(ptr, "duration"), member(doc, ptr, c, "duration"), "\"duration\"");
  if (!(s.duration > 0) || s.duration > 86400) fail(doc, child(ptr, "duration"), "\"duration\" must lie in (0, 86400] seconds");
  if (s.duration * s.timeScale > 2147483647.0)
    fail(doc, child(ptr, "duration"), "\"duration\" is too long for the time base of the frame rate");
  return s;
}

EffectSpec parseEffect(const JsonDocument& doc, const std::string& ptr, const json& e) {
  if (!e.is_object()) fail(doc, ptr, "an effect must be an object");
  checkKeys(doc, ptr, e, {"effect", "old_project", "params", "layer"}, "an effect");
  EffectSpec spec;
  spec.pointer = ptr;
  const json& name = member(doc, ptr, e, "effect");
  if (!name.is_string()) fail(doc, child(ptr, "effect"), "\"effect\" must be the effect's name");
  spec.effect = name.get<std::string>();
  if (e.contains("layer")) {
    if (!e["layer"].is_string()) fail(doc, child(ptr, "layer"), "\"layer\" names the layer the effect is applied to");
    spec.layer = e["layer"].get<std::string>();
  }
  if (e.contains("old_project")) {
    if (!e["old_project"].is_boolean()) fail(doc, child(ptr, "old_project"), "\"old_project\" must be true or false");
    spec.oldProject = e["old_project"].get<bool>();
  }
  if (e.contains("params")) {
    const std::string pp = child(ptr, "params");
    if (!e["params"].is_object()) fail(doc, pp, "\"params\" must be an object of parameter names");
    for (auto it = e["params"].begin(); it != e["params"].end(); ++it)
      spec.params.push_back({it.key(), child(pp, it.key())});
  }
  return spec;
}

// ---- values -----------------------------------------------------------------------------

struct ValueContext {
  EffectInstance& fx;
  const JsonDocument& doc;
  int index;
  std::string label;  // "parameter "Radius" (Emitters > Emitter 1 > Radius, #16)"
};

[[noreturn]] void bad(const ValueContext& c, const std::string& ptr, const std::string& what) {
  fail(c.doc, ptr, c.label + ": " + what);
}

double rangeChecked(const ValueContext& c, const std::string& ptr, double v, double lo, double hi) {
  if (v < lo || v > hi) {
    std::ostringstream s;
    s << "value " << v << " lies outside the valid range " << lo << ".." << hi;
    bad(c, ptr, s.str());
  }
  return v;
}

std::vector<uint8_t> flatBytes(const ValueContext& c, const std::string& ptr, const json& v) {
  std::vector<uint8_t> out;
  if (v.is_string()) {
    const std::string text = v.get<std::string>();
    out.assign(text.begin(), text.end());
    out.push_back(0);
    return out;
  }
  if (!v.is_object()) bad(c, ptr, "an arbitrary-data value is text, {\"hex\": ...} or {\"i32\": [...], \"f32\": [...]}");
  checkKeys(c.doc, ptr, v, {"hex", "i32", "f32"}, "an arbitrary-data value");
  if (v.contains("hex")) {
    if (v.size() != 1 || !v["hex"].is_string()) bad(c, ptr, "\"hex\" stands alone and holds text");
    const std::string hex = v["hex"].get<std::string>();
    if (hex.size() % 2) bad(c, child(ptr, "hex"), "hex text needs two digits per byte");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      auto digit = [&](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        bad(c, child(ptr, "hex"), std::string("'") + ch + "' is not a hex digit");
      };
      out.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return out;
  }
  auto append = [&](const char* key, bool isInt) {
    if (!v.contains(key)) return;
    const std::string kp = child(ptr, key);
    if (!v[key].is_array()) bad(c, kp, std::string("\"") + key + "\" must be a list of numbers");
    for (std::size_t i = 0; i < v[key].size(); ++i) {
      uint8_t b[4];
      if (isInt) {
        int64_t n = integer(c.doc, child(kp, i), v[key][i], "an i32 word");
        if (n < INT32_MIN || n > INT32_MAX) bad(c, child(kp, i), "an i32 word must fit 32 bits");
        int32_t w = static_cast<int32_t>(n);
        std::memcpy(b, &w, 4);
      } else {
        float f = static_cast<float>(number(c.doc, child(kp, i), v[key][i], "an f32 word"));
        std::memcpy(b, &f, 4);
      }
      out.insert(out.end(), b, b + 4);
    }
  };
  append("i32", true);
  append("f32", false);
  return out;
}

ParamValue arbitraryValue(const ValueContext& c, const std::string& ptr, const json& v) {
  std::vector<uint8_t> bytes = flatBytes(c, ptr, v);
  PF_ArbitraryH def = c.fx.params().at(c.index).def.u.arb_d.dephault;
  uint32_t flatSize = 0;
  PF_Err err = c.fx.arbFlatSize(c.index, def, &flatSize);
  if (err != PF_Err_NONE || flatSize == 0)
    bad(c, ptr, "the effect reports no flat size for this value (error " + std::to_string(err) + ")");
  if (bytes.size() > flatSize)
    bad(c, ptr, std::to_string(bytes.size()) + " bytes do not fit the value's " + std::to_string(flatSize) + " bytes");
  bytes.resize(flatSize, 0);
  ParamValue out;
  err = c.fx.arbUnflatten(c.index, bytes.data(), flatSize, &out.arb);
  if (err != PF_Err_NONE || !out.arb)
    bad(c, ptr, "the effect did not accept the value (error " + std::to_string(err) + ")");
  return out;
}

ParamValue plainValue(const ValueContext& c, const std::string& ptr, const json& v) {
  const RegisteredParam& p = c.fx.params().at(c.index);
  const PF_ParamDef& d = p.def;
  ParamValue out;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      out.num[0] = rangeChecked(c, ptr, number(c.doc, ptr, v, c.label), d.u.fs_d.valid_min, d.u.fs_d.valid_max);
      break;
    case PF_Param_SLIDER:
      out.num[0] = rangeChecked(c, ptr, static_cast<double>(integer(c.doc, ptr, v, c.label)), d.u.sd.valid_min,
                                d.u.sd.valid_max);
      break;
    case PF_Param_ANGLE: out.num[0] = number(c.doc, ptr, v, c.label); break;
    case PF_Param_CHECKBOX:
      if (!v.is_boolean()) bad(c, ptr, "a checkbox takes true or false");
      out.num[0] = v.get<bool>() ? 1 : 0;
      break;
    case PF_Param_POPUP: {
      if (v.is_string()) {
        const std::string text = v.get<std::string>();
        for (std::size_t i = 0; i < p.choiceList.size(); ++i)
          if (p.choiceList[i] == text) out.num[0] = static_cast<double>(i + 1);
        if (out.num[0] == 0) bad(c, ptr, "\"" + text + "\" is none of the choices \"" + p.choices + "\"");
      } else {
        out.num[0] = rangeChecked(c, ptr, static_cast<double>(integer(c.doc, ptr, v, c.label)), 1, d.u.pd.num_choices);
      }
      break;
    }
    case PF_Param_POINT_3D:
      if (!v.is_array() || v.size() != 3) bad(c, ptr, "a 3-D point takes [x, y, z]");
      for (std::size_t i = 0; i < 3; ++i) out.num[i] = number(c.doc, child(ptr, i), v[i], c.label);
      break;
    case PF_Param_COLOR:
      if (!v.is_array() || v.size() < 3 || v.size() > 4) bad(c, ptr, "a colour takes [r, g, b] or [r, g, b, a] in 0..1");
      out.num[3] = 1;
      for (std::size_t i = 0; i < v.size(); ++i)
        out.num[i] = rangeChecked(c, child(ptr, i), number(c.doc, child(ptr, i), v[i], c.label), 0, 1);
      break;
    case PF_Param_ARBITRARY_DATA: return arbitraryValue(c, ptr, v);
    case PF_Param_LAYER: {
      if (!v.is_string()) bad(c, ptr, "a layer parameter takes the name of a layer");
      const SceneLayer* l = c.fx.host().scene.byName(v.get<std::string>());
      if (!l) bad(c, ptr, "the composition has no layer \"" + v.get<std::string>() + "\"");
      out.num[0] = l->id;
      break;
    }
    default: bad(c, ptr, std::string("a ") + PF_ParamTypeName(d.param_type) + " parameter holds no value");
  }
  return out;
}

void applyKeyframes(const ValueContext& c, const std::string& ptr, const json& keys) {
  const std::string kp = child(ptr, "keyframes");
  if (!keys.is_array() || keys.empty()) bad(c, kp, "\"keyframes\" must be a non-empty list");
  const PF_ParamDef& d = c.fx.params().at(c.index).def;
  if (d.flags & PF_ParamFlag_CANNOT_TIME_VARY) bad(c, kp, "this parameter cannot vary over time");
  const CompSettings& comp = c.fx.host().comp;
  std::set<double> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string ip = child(kp, i);
    const json& k = keys[i];
    if (!k.is_object()) bad(c, ip, "a keyframe is an object with \"time\" or \"frame\" and \"value\"");
    checkKeys(c.doc, ip, k, {"time", "frame", "value", "interpolation"}, "a keyframe");
    if (k.contains("time") == k.contains("frame")) bad(c, ip, "a keyframe has either \"time\" or \"frame\"");
    double seconds = k.contains("time")
                         ? number(c.doc, child(ip, "time"), k["time"], "a keyframe time")
                         : static_cast<double>(integer(c.doc, child(ip, "frame"), k["frame"], "a keyframe frame")) *
                               comp.timeStep / comp.timeScale;
    if (!std::isfinite(seconds)) bad(c, ip, "a keyframe time must be finite");
    if (!seen.insert(seconds).second) bad(c, ip, "two keyframes at the same time");
    bool hold = false;
    if (k.contains("interpolation")) {
      const json& in = k["interpolation"];
      if (!in.is_string() || (in != "linear" && in != "hold"))
        bad(c, child(ip, "interpolation"), "\"interpolation\" is \"linear\" or \"hold\"");
      hold = in == "hold";
    }
    if (!k.contains("value")) bad(c, ip, "a keyframe needs a \"value\"");
    ParamValue v = plainValue(c, child(ip, "value"), k["value"]);
    if (PF_Err err = c.fx.setKeyframe(c.index, seconds, v, hold))
      bad(c, ip, "the host refused the keyframe (error " + std::to_string(err) + ")");
  }
}

int resolve(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s) {
  const ParamRegistry& reg = fx.params();
  std::vector<int> all = reg.match(s.key);
  std::vector<int> valued;
  for (int i : all)
    if (i > 0 && kindHasValue(reg.at(i).def.param_type)) valued.push_back(i);
  if (all.empty()) fail(doc, s.pointer, "parameter \"" + s.key + "\" is not registered by the effect");
  if (valued.empty())
    fail(doc, s.pointer, "parameter \"" + s.key + "\" (" + reg.pathText(all.front()) + ") holds no value");
  if (valued.size() > 1) {
    std::string list;
    for (std::size_t i = 0; i < valued.size() && i < 4; ++i) list += (i ? "\", \"" : "") + reg.pathText(valued[i]);
    fail(doc, s.pointer, "parameter \"" + s.key + "\" is ambiguous: it names " + std::to_string(valued.size()) +
                             " parameters (\"" + list + (valued.size() > 4 ? "\", ..." : "\"") +
                             "); add enclosing group names separated by \">\"");
  }
  return valued.front();
}

// The named layer, or the topmost layer with pixels; a composition without layers gets a
// transparent layer of its own size, as an effect on an empty solid.
SceneLayer* effectLayer(const Composition& comp, const EffectSpec& spec, Scene& scene) {
  if (!spec.layer.empty()) {
    SceneLayer* l = scene.byName(spec.layer);
    if (!l) fail(comp.doc, child(spec.pointer, "layer"), "the composition has no layer \"" + spec.layer + "\"");
    if (!l->pixels) fail(comp.doc, child(spec.pointer, "layer"), "an effect needs a layer with pixels, not a " +
                                                                      std::string(layerKindName(l->kind)) + " layer");
    return l;
  }
  for (const auto& l : scene.layers)
    if (l->pixels) return l.get();
  auto l = std::make_unique<SceneLayer>();
  l->id = 1;
  while (scene.byId(l->id)) ++l->id;
  l->name = "Effect layer";
  l->kind = LayerKind::Solid;
  l->colour = {0, 0, 0, 0};
  l->outPoint = comp.comp.duration;
  l->pixels = std::make_shared<World>(comp.comp.width, comp.comp.height, PF_PixelFormat_ARGB32);
  scene.layers.push_back(std::move(l));
  return scene.layers.back().get();
}

}  // namespace

Composition parseComposition(const std::string& text, const std::string& fileName) {
  Composition c;
  try {
    c.doc = JsonDocument::parse(text, fileName);
  } catch (const JsonError& e) {
    throw CompositionError(e.what());
  }
  const json& root = c.doc.root();
  if (!root.is_object()) fail(c.doc, "", "a composition file holds one JSON object");
  checkKeys(c.doc, "", root, {"project", "composition", "layers", "effects"}, "the composition file");
  c.comp = parseSettings(c.doc, "/composition", member(c.doc, "", root, "composition"));
  Scene check;
  buildScene(c.doc, c.comp, &check);  // scene errors surface when the file is read
  if (root.contains("effects")) {
    if (!root["effects"].is_array()) fail(c.doc, "/effects", "\"effects\" must be a list");
    for (std::size_t i = 0; i < root["effects"].size(); ++i)
      c.effects.push_back(parseEffect(c.doc, child("/effects", i), root["effects"][i]));
  }
  return c;
}

Composition loadComposition(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CompositionError(path + ": cannot open the composition file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CompositionError(path + ": cannot read the composition file");
  return parseComposition(text.str(), path);
}

int applyParamSetting(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s) {
  const int index = resolve(fx, doc, s);
  ValueContext c{fx, doc, index,
                 "parameter \"" + s.key + "\" (" + fx.params().pathText(index) + ", #" + std::to_string(index) + ")"};
  const json& v = doc.root().at(nlohmann::json::json_pointer(s.pointer));
  if (v.is_object() && v.contains("keyframes")) {
    checkKeys(doc, s.pointer, v, {"keyframes"}, "a keyframed value");
    applyKeyframes(c, s.pointer, v["keyframes"]);
  } else {
    ParamValue value = plainValue(c, s.pointer, v);
    if (PF_Err err = fx.setValue(index, value)) bad(c, s.pointer, "the host refused the value (error " + std::to_string(err) + ")");
  }
  return index;
}

int resolveParam(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s) { return resolve(fx, doc, s); }

ParamValue paramValueFromJson(EffectInstance& fx, const JsonDocument& doc, const std::string& pointer, int index) {
  ValueContext c{fx, doc, index, "parameter " + fx.params().pathText(index) + " (#" + std::to_string(index) + ")"};
  return plainValue(c, pointer, doc.root().at(nlohmann::json::json_pointer(pointer)));
}

void applyParams(EffectInstance& fx, const Composition& comp, const EffectSpec& effect) {
  for (const ParamSetting& s : effect.params) applyParamSetting(fx, comp.doc, s);
}

EffectInstance& instantiateEffect(Host& host, const EffectModule& module, const Composition& comp,
                                  std::size_t effectIndex) {
  if (effectIndex >= comp.effects.size())
    throw CompositionError(comp.doc.fileName() + ": the composition has no effect number " + std::to_string(effectIndex) +
                           " (effects are numbered from 0 in its \"effects\" list, which holds " +
                           std::to_string(comp.effects.size()) + ")");
  const EffectSpec& spec = comp.effects[effectIndex];
  if (spec.effect != module.name && spec.effect != module.matchName)
    fail(comp.doc, child(spec.pointer, "effect"),
         "effect \"" + spec.effect + "\" is not the loaded effect \"" + module.name + "\"");
  host.comp = comp.comp;
  host.scene = Scene{};
  buildScene(comp.doc, comp.comp, &host.scene);
  if (!host.scene.application.empty()) host.services.applicationId = host.scene.application;
  EffectInstance& fx = host.addEffect(module);
  fx.setLayer(effectLayer(comp, spec, host.scene));
  fx.setOldProject(spec.oldProject);
  if (PF_Err err = fx.setup())
    throw CompositionError(comp.doc.fileName() + ": the effect's parameter set-up failed (error " +
                           std::to_string(err) + "): " + fx.lastError());
  applyParams(fx, comp, spec);
  // The project's values are in: the effect brings its controls up to date, as after set-up.
  if (PF_Err err = fx.updateParamsUi(0))
    throw CompositionError(comp.doc.fileName() + ": the effect's control update failed (error " + std::to_string(err) +
                           "): " + fx.lastError());
  return fx;
}

}  // namespace aehost
