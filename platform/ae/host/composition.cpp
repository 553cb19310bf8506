// Reading a composition file: settings, effects and their values checked against the registered
// parameters (with the nearest name for a typo), further compositions, the queue, and set-up.
#include "platform/ae/host/composition.h"

#include "platform/ae/host/composition_values.h"
#include "platform/ae/host/scene_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace aehost {

namespace {

using json = nlohmann::json;

using namespace file_values;

// Reads one "composition" object, the file's own or a further one; `ptr` is its JSON pointer, used
// to place error messages. "id", "camera_distance" and "background" are listed as known keys
// although this function does not read them.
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
    // Checked while still 64 bits wide, so the narrowing below cannot change the value.
    if (v < 1 || v > 30000) fail(doc, child(ptr, key), std::string("\"") + key + "\" must lie in 1..30000");
    return static_cast<int32_t>(v);
  };
  s.width = size("width");
  s.height = size("height");
  const json& rate = member(doc, ptr, c, "frame_rate");
  const std::string ratePtr = child(ptr, "frame_rate");
  // The pair states the rate exactly as scale / step: [30000, 1001] is about 29.97 frames per
  // second, and one frame lasts step / scale seconds. A single number goes through
  // timeBaseForFrameRate instead.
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
    // Written as a negated comparison so that NaN is refused as well.
    if (!(fps > 0) || fps > 1000) fail(doc, ratePtr, "\"frame_rate\" must lie in (0, 1000]");
    auto [scale, step] = timeBaseForFrameRate(fps);
    s.timeScale = scale;
    s.timeStep = step;
  }
  s.duration = number(doc, child(ptr, "duration"), member(doc, ptr, c, "duration"), "\"duration\"");
  if (!(s.duration > 0) || s.duration > 86400) fail(doc, child(ptr, "duration"), "\"duration\" must lie in (0, 86400] seconds");
  // The duration counted in time-scale units must fit a signed 32-bit integer. At a scale of 30000
  // that allows about 71582 seconds, so 86400 passes the check above but fails here.
  if (s.duration * s.timeScale > 2147483647.0)
    fail(doc, child(ptr, "duration"), "\"duration\" is too long for the time base of the frame rate");
  return s;
}

EffectSpec parseEffect(const JsonDocument& doc, const std::string& ptr, const json& e) {
  if (!e.is_object()) fail(doc, ptr, "an effect must be an object");
  checkKeys(doc, ptr, e, {"effect", "old_project", "params", "layer"}, "an effect");
  EffectSpec spec;
  // Kept so that errors found later, when layers and effect names are checked, can still point
  // into the file.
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
    // Only the name and the pointer are kept. How a value is read depends on the parameter's
    // registered type, so applyParamSetting fetches it from the document later. nlohmann::json
    // sorts object keys, so settings are applied in key order and not in the order written.
    for (auto it = e["params"].begin(); it != e["params"].end(); ++it)
      spec.params.push_back({it.key(), child(pp, it.key())});
  }
  return spec;
}

// ---- values -----------------------------------------------------------------------------

struct ValueContext {
  // The instance and the document are held by reference, so a context must not outlive either of
  // them.
  EffectInstance& fx;
  const JsonDocument& doc;
  int index;
  std::string label;  // "parameter "Radius" (Emitters > Emitter 1 > Radius, #16)"
};

// Puts the parameter's label before the message and, like fail, does not return; callers rely on
// that and carry on without an else.
[[noreturn]] void bad(const ValueContext& c, const std::string& ptr, const std::string& what) {
  fail(c.doc, ptr, c.label + ": " + what);
}

// Both bounds are allowed values; the value comes back unchanged so that the check can wrap an
// expression.
double rangeChecked(const ValueContext& c, const std::string& ptr, double v, double lo, double hi) {
  if (v < lo || v > hi) {
    std::ostringstream s;
    s << "value " << v << " lies outside the valid range " << lo << ".." << hi;
    bad(c, ptr, s.str());
  }
  return v;
}

// Turns the JSON forms of an arbitrary-data value into raw bytes. Text becomes its characters and
// a closing zero, so "ab" gives three bytes; "hex" gives one byte per digit pair; "i32" and "f32"
// give four bytes per number.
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
      // The first digit is the high half: "1f" is 1 * 16 + 15 = 31.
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
        const double d = number(c.doc, child(kp, i), v[key][i], "an i32 word");
        // Whole number and range are both tested before the cast, because converting a double
        // outside the 32-bit range is undefined.
        if (std::floor(d) != d) bad(c, child(kp, i), "an i32 word must be a whole number");
        if (d < INT32_MIN || d > INT32_MAX)
          bad(c, child(kp, i), "an i32 word is out of range for a 32-bit word (-2147483648 to 2147483647)");
        int32_t w = static_cast<int32_t>(d);
        // Words are copied in the machine's own byte order.
        std::memcpy(b, &w, 4);
      } else {
        float f = static_cast<float>(number(c.doc, child(kp, i), v[key][i], "an f32 word"));
        std::memcpy(b, &f, 4);
      }
      out.insert(out.end(), b, b + 4);
    }
  };
  // Integers come before floats whatever order the file uses: one "i32" and two "f32" entries give
  // 12 bytes, the integer first. An object with neither key yields no bytes, which arbitraryValue
  // then fills up with zeros.
  append("i32", true);
  append("f32", false);
  return out;
}

// Builds the value through the effect itself: the flat size of the parameter's default sets the
// length, the file's bytes are fitted to it, and the effect unflattens them into its own form.
ParamValue arbitraryValue(const ValueContext& c, const std::string& ptr, const json& v) {
  std::vector<uint8_t> bytes = flatBytes(c, ptr, v);
  PF_ArbitraryH def = c.fx.params().at(c.index).def.u.arb_d.dephault;
  uint32_t flatSize = 0;
  PF_Err err = c.fx.arbFlatSize(c.index, def, &flatSize);
  if (err != PF_Err_NONE || flatSize == 0)
    bad(c, ptr, "the effect reports no flat size for this value (error " + std::to_string(err) + ")");
  if (bytes.size() > flatSize)
    bad(c, ptr, std::to_string(bytes.size()) + " bytes do not fit the value's " + std::to_string(flatSize) + " bytes");
  // Shorter input is padded with zeros and longer input was refused above. The text "abc" takes 4
  // bytes, so a flat size of 16 adds 12 zeros.
  bytes.resize(flatSize, 0);
  ParamValue out;
  err = c.fx.arbUnflatten(c.index, bytes.data(), flatSize, &out.arb);
  if (err != PF_Err_NONE || !out.arb)
    bad(c, ptr, "the effect did not accept the value (error " + std::to_string(err) + ")");
  return out;
}

// Checks a JSON value against the parameter's registered type and stores it: scalars, choices and
// layer ids in num[0], points in num[0..2], colours in num[0..3], arbitrary data in arb. Single
// values and the "value" of a keyframe both pass through here, so they obey the same rules.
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
        // Choices count from 1, which leaves 0 to mean that no text matched. With choices "Box"
        // and "Sphere", "Sphere" stores 2. The loop does not stop at a match, so among equal texts
        // the last one wins.
        const std::string text = v.get<std::string>();
        for (std::size_t i = 0; i < p.choiceList.size(); ++i)
          if (p.choiceList[i] == text) out.num[0] = static_cast<double>(i + 1);
        if (out.num[0] == 0) bad(c, ptr, "\"" + text + "\" is none of the choices \"" + p.choices + "\"");
      } else {
        // A number is also 1-based and must not exceed the registered number of choices.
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
      // Alpha is 1 unless a fourth component overwrites it.
      out.num[3] = 1;
      for (std::size_t i = 0; i < v.size(); ++i)
        out.num[i] = rangeChecked(c, child(ptr, i), number(c.doc, child(ptr, i), v[i], c.label), 0, 1);
      break;
    case PF_Param_ARBITRARY_DATA: return arbitraryValue(c, ptr, v);
    case PF_Param_LAYER: {
      if (!v.is_string()) bad(c, ptr, "a layer parameter takes the name of a layer");
      // The name is looked up in the instance's own scene and stored as the layer's id. The
      // instance must therefore be tied to its composition before its parameters are applied.
      const SceneLayer* l = c.fx.scene().byName(v.get<std::string>());
      if (!l) bad(c, ptr, "the composition has no layer \"" + v.get<std::string>() + "\"");
      out.num[0] = l->id;
      break;
    }
    default: bad(c, ptr, std::string("a ") + PF_ParamTypeName(d.param_type) + " parameter holds no value");
  }
  return out;
}

// Validates the keys and sets them one at a time in list order. A bad key stops the run after the
// keys before it have already been passed to the instance.
void applyKeyframes(const ValueContext& c, const std::string& ptr, const json& keys) {
  const std::string kp = child(ptr, "keyframes");
  if (!keys.is_array() || keys.empty()) bad(c, kp, "\"keyframes\" must be a non-empty list");
  const PF_ParamDef& d = c.fx.params().at(c.index).def;
  if (d.flags & PF_ParamFlag_CANNOT_TIME_VARY) bad(c, kp, "this parameter cannot vary over time");
  const CompSettings& comp = c.fx.comp();
  std::set<double> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string ip = child(kp, i);
    const json& k = keys[i];
    if (!k.is_object()) bad(c, ip, "a keyframe is an object with \"time\" or \"frame\" and \"value\"");
    checkKeys(c.doc, ip, k, {"time", "frame", "value", "interpolation"}, "a keyframe");
    // Equal answers mean both or neither were given, and both cases are errors.
    if (k.contains("time") == k.contains("frame")) bad(c, ip, "a keyframe has either \"time\" or \"frame\"");
    // Frames become seconds through the composition's time base: frame 30 at scale 30000 and step
    // 1001 is 30 * 1001 / 30000 = 1.001 seconds. The frame is made a double first, so no fraction
    // is lost to integer division.
    double seconds = k.contains("time")
                         ? number(c.doc, child(ip, "time"), k["time"], "a keyframe time")
                         : static_cast<double>(integer(c.doc, child(ip, "frame"), k["frame"], "a keyframe frame")) *
                               comp.timeStep / comp.timeScale;
    if (!std::isfinite(seconds)) bad(c, ip, "a keyframe time must be finite");
    // Times are compared exactly after conversion, so a "time" and a "frame" entry that give the
    // same double also clash.
    if (!seen.insert(seconds).second) bad(c, ip, "two keyframes at the same time");
    // Without "interpolation" a key is linear.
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

// What a mistyped name was most likely meant to be, in as many parts as it was written.
std::string nearestText(const ParamRegistry& reg, const std::string& key) {
  const int near = reg.nearest(key);
  // With no near name the suffix is empty and the error stands without a suggestion.
  if (near < 0) return {};
  // One more than the number of ">" signs: "Emitter 1 > Radius" has two parts, so the suggestion
  // is asked for with two.
  const std::size_t parts = static_cast<std::size_t>(std::count(key.begin(), key.end(), '>')) + 1;
  // A suggestion beginning with "#" does not show a name, so the parameter's path is added in
  // brackets.
  const std::string offered = reg.keyFor(near, parts);
  return "; the nearest registered name is \"" + offered + "\"" +
         (offered[0] == '#' ? " (" + reg.pathText(near) + ")" : "") + " (velmoran-host params --list lists them all)";
}

// Maps a written name to exactly one parameter index. Matches that hold no value and index 0 are
// dropped first, so a name shared by a group and one slider still resolves to the slider.
int resolve(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s) {
  const ParamRegistry& reg = fx.params();
  std::vector<int> all = reg.match(s.key);
  std::vector<int> valued;
  for (int i : all)
    if (i > 0 && kindHasValue(reg.at(i).def.param_type)) valued.push_back(i);
  // This test comes first because the next one reads all.front(), which needs at least one match.
  if (all.empty()) fail(doc, s.pointer, "parameter \"" + s.key + "\" is not registered by the effect" + nearestText(reg, s.key));
  if (valued.empty())
    fail(doc, s.pointer, "parameter \"" + s.key + "\" (" + reg.pathText(all.front()) + ") holds no value");
  if (valued.size() > 1) {
    std::string list;
    // At most four paths are listed; with six matches the message shows four and then "...", while
    // the count still says 6.
    for (std::size_t i = 0; i < valued.size() && i < 4; ++i) list += (i ? "\", \"" : "") + reg.pathText(valued[i]);
    fail(doc, s.pointer, "parameter \"" + s.key + "\" is ambiguous: it names " + std::to_string(valued.size()) +
                             " parameters (\"" + list + (valued.size() > 4 ? "\", ..." : "\"") +
                             "); add enclosing group names separated by \">\"");
  }
  return valued.front();
}

// The named layer, or the topmost layer with pixels; a composition without layers gets a
// transparent layer of its own size, as an effect on an empty solid.
SceneLayer* effectLayer(const Composition& comp, const EffectSpec& spec, Scene& scene, const CompSettings& settings) {
  // A layer named in the file is never replaced by another: a missing one, or one without pixels,
  // is an error.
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
  // Ids start at 1 and move up to the first one the scene does not use yet.
  l->id = 1;
  while (scene.byId(l->id)) ++l->id;
  l->name = "Effect layer";
  l->kind = LayerKind::Solid;
  l->colour = {0, 0, 0, 0};
  // The layer's end is set to the composition's duration.
  l->outPoint = settings.duration;
  l->pixels = std::make_shared<World>(settings.width, settings.height, PF_PixelFormat_ARGB32);
  // The scene owns the layer and callers get a plain pointer. Because the layer has pixels, a
  // later effect without a "layer" finds it in the loop above and shares it instead of adding
  // another.
  scene.layers.push_back(std::move(l));
  return scene.layers.back().get();
}

// Serves the file's root and each further composition alike; `base` is the pointer of `obj`. A
// missing "effects" key means an empty list.
std::vector<EffectSpec> parseEffects(const JsonDocument& doc, const std::string& base, const json& obj) {
  std::vector<EffectSpec> out;
  if (!obj.contains("effects")) return out;
  const std::string ep = child(base, "effects");
  if (!obj["effects"].is_array()) fail(doc, ep, "\"effects\" must be a list");
  for (std::size_t i = 0; i < obj["effects"].size(); ++i) out.push_back(parseEffect(doc, child(ep, i), obj["effects"][i]));
  return out;
}

std::vector<FurtherComp> parseFurther(const Composition& c) {
  std::vector<FurtherComp> out;
  const json& root = c.doc.root();
  if (!root.contains("compositions")) return out;
  if (!root["compositions"].is_array()) fail(c.doc, "/compositions", "\"compositions\" must be a list");
  // Seeded with the main composition's name so that no further composition can repeat it; c.comp
  // must therefore be filled in before this runs.
  std::set<std::string> names{c.comp.name};
  for (std::size_t i = 0; i < root["compositions"].size(); ++i) {
    const std::string ptr = child("/compositions", i);
    const json& o = root["compositions"][i];
    if (!o.is_object()) fail(c.doc, ptr, "a further composition is an object with \"composition\", \"layers\" and \"effects\"");
    checkKeys(c.doc, ptr, o, {"composition", "layers", "effects"}, "a further composition");
    const json& settings = member(c.doc, ptr, o, "composition");
    // Queue items and precomposition layers name compositions: every one needs a name of its own.
    if (!settings.is_object() || !settings.contains("name"))
      fail(c.doc, child(ptr, "composition"), "a further composition needs a \"name\"");
    FurtherComp f{ptr, parseSettings(c.doc, child(ptr, "composition"), settings), parseEffects(c.doc, ptr, o)};
    if (!names.insert(f.comp.name).second)
      fail(c.doc, child(child(ptr, "composition"), "name"), "two compositions are named \"" + f.comp.name + "\"");
    out.push_back(std::move(f));
  }
  return out;
}

const std::map<std::string, AEGP_RenderItemStatus> kStatuses = {{"queued", AEGP_RenderItemStatus_QUEUED},
                                                                 {"unqueued", AEGP_RenderItemStatus_UNQUEUED},
                                                                 {"needs_output", AEGP_RenderItemStatus_NEEDS_OUTPUT},
                                                                 {"done", AEGP_RenderItemStatus_DONE}};

// Reads the queue entries but only checks their form. Whether a named composition exists is
// decided in linkProject, once the scenes are built. Without a "render_queue" the result is empty,
// whereas an empty list in the file is an error.
std::vector<QueueSetting> parseQueue(const JsonDocument& doc) {
  std::vector<QueueSetting> out;
  const json& root = doc.root();
  if (!root.contains("project") || !root["project"].is_object() || !root["project"].contains("render_queue")) return out;
  const std::string qp = "/project/render_queue";
  const json& q = root["project"]["render_queue"];
  if (!q.is_array() || q.empty()) fail(doc, qp, "\"render_queue\" must be a non-empty list of items");
  for (std::size_t i = 0; i < q.size(); ++i) {
    const std::string ip = child(qp, i);
    if (!q[i].is_object()) fail(doc, ip, "a queue item is an object with \"composition\" and \"status\"");
    checkKeys(doc, ip, q[i], {"composition", "status"}, "a queue item");
    QueueSetting item{ip, "", AEGP_RenderItemStatus_QUEUED};
    const json& name = member(doc, ip, q[i], "composition");
    if (!name.is_string()) fail(doc, child(ip, "composition"), "\"composition\" names a composition of the file");
    item.composition = name.get<std::string>();
    if (q[i].contains("status")) {
      const json& st = q[i]["status"];
      // A status that is not text takes the same path as an unknown word and gets the same
      // message.
      auto it = st.is_string() ? kStatuses.find(st.get<std::string>()) : kStatuses.end();
      if (it == kStatuses.end())
        fail(doc, child(ip, "status"), "\"status\" is \"queued\", \"unqueued\", \"needs_output\" or \"done\"");
      item.status = it->second;
    }
    out.push_back(item);
  }
  return out;
}

// The scenes of the file by name, the file's own first.
struct ProjectScenes {
  // A vector keeps the order of the file: entry 0 is the main composition and entry i belongs to
  // further[i - 1], which linkProject uses for its messages. The scenes are not owned here.
  std::vector<std::pair<std::string, Scene*>> named;
  // Returns null for an unknown name.
  Scene* find(const std::string& name) const {
    for (const auto& [n, s] : named)
      if (n == name) return s;
    return nullptr;
  }
};

// Follows precomposition layers from `scene`; fails when they lead back to `start`.
void checkNesting(const Composition& c, const ProjectScenes& all, const Scene* start, const Scene* scene,
                  std::set<const Scene*>* seen) {
  // Stops at a scene already visited, which also ends loops that do not pass through `start`. If A
  // holds B, and B and C hold each other, the walk from A ends quietly and the walk from B reports
  // the loop.
  if (!seen->insert(scene).second) return;
  for (const auto& l : scene->layers) {
    if (l->kind != LayerKind::Composition) continue;
    // Not null here, because linkProject has resolved the source names of all scenes before it
    // starts these walks.
    const Scene* inner = all.find(l->sourceComposition);
    if (inner == start)
      fail(c.doc, l->sourcePointer, "composition \"" + l->sourceComposition + "\" would contain itself");
    checkNesting(c, all, start, inner, seen);
  }
}

// Ties the separately built scenes into one project: unique composition ids, project-wide item
// ids, precomposition layers pointing at their sources, then the nesting check and the queue.
void linkProject(const Composition& c, const ProjectScenes& all, std::vector<HostServices::QueueItem>* queue) {
  std::set<int32_t> ids;
  int32_t nextItem = 1001;
  for (std::size_t i = 0; i < all.named.size(); ++i) {
    Scene* scene = all.named[i].second;
    // The first insertion goes into an empty set and succeeds, so i is at least 1 inside this
    // branch and further[i - 1] exists.
    if (!ids.insert(scene->compItem.id).second) {
      const std::string at = child(c.further[i - 1].pointer, "composition");  // the file's own is first
      // The message points at "id" if the file gives one, otherwise at the composition, since
      // there is no such key to point to.
      const bool given = c.doc.root().at(nlohmann::json::json_pointer(at)).contains("id");
      fail(c.doc, given ? child(at, "id") : at, "two compositions have the id " + std::to_string(scene->compItem.id));
    }
    // Source items are numbered across the project, as a host's items are.
    for (auto& item : scene->items) item->id = nextItem++;
    for (auto& l : scene->layers) {
      if (l->kind != LayerKind::Composition) continue;
      Scene* source = all.find(l->sourceComposition);
      if (!source) fail(c.doc, l->sourcePointer, "the file has no composition \"" + l->sourceComposition + "\"");
      // Points into another scene, so scenes must not move or be replaced while layers refer to
      // them.
      l->source = &source->compItem;
    }
  }
  // A separate pass, because the walk follows names that the loop above must first have resolved
  // in every scene.
  for (const auto& [name, scene] : all.named) {
    std::set<const Scene*> seen;
    checkNesting(c, all, scene, scene, &seen);
  }
  if (!queue) return;
  queue->clear();
  for (const QueueSetting& q : c.queue) {
    const Scene* scene = all.find(q.composition);
    if (!scene) fail(c.doc, child(q.pointer, "composition"), "the file has no composition \"" + q.composition + "\"");
    // The queue stores the composition's id, not its name.
    queue->push_back({scene->compItem.id, q.status});
  }
}

void buildScenes(const Composition& c, Scene* main, std::vector<std::unique_ptr<ProjectComp>>* further,
                 std::vector<HostServices::QueueItem>* queue) {
  *main = Scene{};
  buildScene(c.doc, c.comp, main);
  ProjectScenes all;
  // The main scene must go in first; linkProject counts on that order.
  all.named.push_back({c.comp.name, main});
  further->clear();
  for (const FurtherComp& f : c.further) {
    // Allocated on its own so that the scene's address holds while the list grows; layers and
    // `all` keep pointers to it.
    auto pc = std::make_unique<ProjectComp>();
    pc->comp = f.comp;
    buildScene(c.doc, f.comp, &pc->scene, f.pointer);
    // Bit depth and disk cache are taken from the main scene, so all compositions share them.
    pc->scene.bitDepth = main->bitDepth;
    pc->scene.diskCache = main->diskCache;
    all.named.push_back({f.comp.name, &pc->scene});
    further->push_back(std::move(pc));
  }
  // Last, since a layer may name a composition that stands later in the file.
  linkProject(c, all, queue);
}

// Either the effect's name or its match name is accepted.
void checkEffectName(const Composition& comp, const EffectSpec& spec, const EffectModule& module) {
  if (spec.effect != module.name && spec.effect != module.matchName)
    fail(comp.doc, child(spec.pointer, "effect"),
         "effect \"" + spec.effect + "\" is not the loaded effect \"" + module.name + "\"");
}

// Set-up, the file's values, then the controls brought up to date, as after a project opens.
void setUpInstance(EffectInstance& fx, const Composition& comp, const EffectSpec& spec) {
  // Set before setup() runs, so the flag is already in place during the effect's set-up.
  fx.setOldProject(spec.oldProject);
  if (PF_Err err = fx.setup())
    throw CompositionError(comp.doc.fileName() + ": the effect's parameter set-up failed (error " +
                           std::to_string(err) + "): " + fx.lastError());
  // Names and types are looked up among the registered parameters, so values can only follow
  // setup(); the control update then runs with those values in place.
  applyParams(fx, comp, spec);
  if (PF_Err err = fx.updateParamsUi(0))
    throw CompositionError(comp.doc.fileName() + ": the effect's control update failed (error " + std::to_string(err) +
                           "): " + fx.lastError());
}

}  // namespace

// Replaces the host's scenes, compositions and queue. Layers of the previous main scene are
// destroyed, so layer pointers must be taken after this call.
void buildProject(Host& host, const Composition& comp) {
  host.comp = comp.comp;
  buildScenes(comp, &host.scene, &host.compositions, &host.services.queue);
}

Composition parseComposition(const std::string& text, const std::string& fileName) {
  Composition c;
  // JSON errors are rethrown as CompositionError, so callers see a malformed file as a composition
  // error.
  try {
    c.doc = JsonDocument::parse(text, fileName);
  } catch (const JsonError& e) {
    throw CompositionError(e.what());
  }
  const json& root = c.doc.root();
  if (!root.is_object()) fail(c.doc, "", "a composition file holds one JSON object");
  checkKeys(c.doc, "", root, {"project", "composition", "layers", "effects", "compositions"}, "the composition file");
  // The settings come before parseFurther, which compares names with c.comp.name.
  c.comp = parseSettings(c.doc, "/composition", member(c.doc, "", root, "composition"));
  c.effects = parseEffects(c.doc, "", root);
  c.further = parseFurther(c);
  c.queue = parseQueue(c.doc);
  // Scene, nesting and queue errors surface when the file is read.
  Scene check;
  std::vector<std::unique_ptr<ProjectComp>> further;
  std::vector<HostServices::QueueItem> queue;
  buildScenes(c, &check, &further, &queue);
  return c;
}

namespace {

// Why a composition file does not open, in the words a user looks for.
std::string openFailure(const std::string& path, int error) {
  // The error-code form of status() does not throw; a path it cannot examine falls through to the
  // saved errno.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return "no such file";
  if (st.type() == std::filesystem::file_type::directory) return "it is a folder";
  if (error == EACCES) return "no permission to read it";
  return error ? std::strerror(error) : "unknown reason";
}

}  // namespace

Composition loadComposition(const std::string& path) {
  // Cleared first so that a value left by an earlier call is not reported, and saved right after
  // the open because later calls may change it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const int error = errno;
  // A folder opens as a stream on some systems and fails only when read.
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec))
    throw CompositionError(path + ": cannot open the composition file: " + openFailure(path, error));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CompositionError(path + ": cannot read the composition file");
  return parseComposition(text.str(), path);
}

// Resolves the name, reads the value at the setting's pointer and passes it to the instance, then
// returns the parameter's index. `doc` must be the document the setting was parsed from, since the
// pointer is looked up there.
int applyParamSetting(EffectInstance& fx, const JsonDocument& doc, const ParamSetting& s) {
  const int index = resolve(fx, doc, s);
  ValueContext c{fx, doc, index,
                 "parameter \"" + s.key + "\" (" + fx.params().pathText(index) + ", #" + std::to_string(index) + ")"};
  const json& v = doc.root().at(nlohmann::json::json_pointer(s.pointer));
  // Arbitrary-data values are objects too, so the "keyframes" key, and not the object type, tells
  // an animated value apart.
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

// Reads one plain value for an index already known; a "keyframes" object is not treated specially
// here.
ParamValue paramValueFromJson(EffectInstance& fx, const JsonDocument& doc, const std::string& pointer, int index) {
  ValueContext c{fx, doc, index, "parameter " + fx.params().pathText(index) + " (#" + std::to_string(index) + ")"};
  return plainValue(c, pointer, doc.root().at(nlohmann::json::json_pointer(pointer)));
}

void applyParams(EffectInstance& fx, const Composition& comp, const EffectSpec& effect) {
  // The first setting that fails ends the loop, leaving those before it applied.
  for (const ParamSetting& s : effect.params) applyParamSetting(fx, comp.doc, s);
}

EffectInstance& instantiateEffect(Host& host, const EffectModule& module, const Composition& comp,
                                  std::size_t effectIndex, Instances every) {
  // Checked, together with the effect names below, before buildProject changes anything in the
  // host.
  if (effectIndex >= comp.effects.size())
    throw CompositionError(comp.doc.fileName() + ": the composition has no effect number " + std::to_string(effectIndex) +
                           " (effects are numbered from 0 in its \"effects\" list, which holds " +
                           std::to_string(comp.effects.size()) + ")");
  const EffectSpec& spec = comp.effects[effectIndex];
  checkEffectName(comp, spec, module);
  for (const FurtherComp& f : comp.further)
    for (const EffectSpec& e : f.effects) checkEffectName(comp, e, module);
  buildProject(host, comp);
  // The host's own application id stays when the file names none.
  if (!host.scene.application.empty()) host.services.applicationId = host.scene.application;
  EffectInstance& fx = host.addEffect(module);
  // The layer is assigned before set-up, so it is already there when the effect's parameters are
  // set up and updated.
  fx.setLayer(effectLayer(comp, spec, host.scene, host.comp));
  setUpInstance(fx, comp, spec);
  // The chosen effect is always added first and the rest follow in file order: with three effects
  // and index 1 the order is 1, 0, 2.
  if (every == Instances::Every)
    for (std::size_t i = 0; i < comp.effects.size(); ++i) {
      if (i == effectIndex) continue;
      EffectInstance& more = host.addEffect(module);
      more.setLayer(effectLayer(comp, comp.effects[i], host.scene, host.comp));
      setUpInstance(more, comp, comp.effects[i]);
    }
  for (std::size_t i = 0; i < comp.further.size(); ++i) {
    // buildScenes fills host.compositions in the order of comp.further, so one index serves both.
    // These effects are added whatever `every` says.
    ProjectComp& pc = *host.compositions[i];
    for (const EffectSpec& e : comp.further[i].effects) {
      EffectInstance& more = host.addEffect(module);
      // Must come before setUpInstance: layer names and frame times in the parameters are read
      // against the instance's own scene and settings.
      more.setComposition(&pc.scene, &pc.comp);
      more.setLayer(effectLayer(comp, e, pc.scene, pc.comp));
      setUpInstance(more, comp, e);
    }
  }
  return fx;
}

}  // namespace aehost
