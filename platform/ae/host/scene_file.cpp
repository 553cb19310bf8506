// Reading the project and layers of a composition file: animated streams, sources, sizes,
// masks, text and background, each value checked where it stands in the file.
#include "platform/ae/host/scene_file.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "platform/ae/host/composition_values.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/image_files.h"

namespace aehost {

namespace {

using namespace file_values;

// Passed to the readers below so that they can name the place in the document when a value is
// wrong and fall back on the composition's size and duration. It holds references, so both objects
// must outlive it.
struct Reader {
  const JsonDocument& doc;
  const CompSettings& comp;
};

// `ptr` is the JSON pointer of `v` and appears in the failure. Here and in the other readers the
// code after a check relies on fail not returning.
std::string text(const Reader& r, const std::string& ptr, const json& v, const std::string& what) {
  if (!v.is_string()) fail(r.doc, ptr, what + " must be text");
  return v.get<std::string>();
}

// A value of `dims` numbers (1 for a plain number); colours take 3 and get alpha 1.
ParamValue fixedValue(const Reader& r, const std::string& ptr, const json& v, int dims, const std::string& what) {
  // The numbers beyond `dims` stay 0. For colour streams readStreams writes the alpha of 1
  // afterwards; other callers deal with alpha themselves.
  ParamValue out;
  if (dims == 1) {
    out.num[0] = number(r.doc, ptr, v, what);
    return out;
  }
  // The count must match exactly: a 3-D position given as [10, 20] is refused and not padded with
  // a zero.
  if (!v.is_array() || static_cast<int>(v.size()) != dims)
    fail(r.doc, ptr, what + " takes " + std::to_string(dims) + " numbers");
  for (int i = 0; i < dims; ++i) out.num[static_cast<std::size_t>(i)] = number(r.doc, child(ptr, static_cast<std::size_t>(i)), v[static_cast<std::size_t>(i)], what);
  return out;
}

// A constant or {"keyframes": [...]}.
ParamStream animated(const Reader& r, const std::string& ptr, const json& v, int dims, const std::string& what) {
  ParamStream s;
  // The shape decides the case: an object must hold keyframes, and anything else is read as a
  // constant of `dims` numbers.
  if (!v.is_object()) {
    s.setConstant(fixedValue(r, ptr, v, dims, what));
    return s;
  }
  checkKeys(r.doc, ptr, v, {"keyframes"}, "an animated value");
  const std::string kp = child(ptr, "keyframes");
  const json& keys = member(r.doc, ptr, v, "keyframes");
  if (!keys.is_array() || keys.empty()) fail(r.doc, kp, "\"keyframes\" must be a non-empty list");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string ip = child(kp, i);
    const json& k = keys[i];
    if (!k.is_object()) fail(r.doc, ip, "a keyframe is an object with \"time\" and \"value\"");
    checkKeys(r.doc, ip, k, {"time", "value", "interpolation"}, "a keyframe");
    Keyframe key;
    key.seconds = number(r.doc, child(ip, "time"), member(r.doc, ip, k, "time"), "a keyframe time");
    // setKeyframe would quietly replace a keyframe at the same time, so a duplicate has to be
    // caught before the insertion. The keyframes may otherwise stand in the file in any order, as
    // setKeyframe sorts them.
    for (const Keyframe& e : s.keyframes())
      if (e.seconds == key.seconds) fail(r.doc, ip, "two keyframes at the same time");
    key.value = fixedValue(r, child(ip, "value"), member(r.doc, ip, k, "value"), dims, what);
    if (k.contains("interpolation")) {
      const std::string in = text(r, child(ip, "interpolation"), k["interpolation"], "\"interpolation\"");
      if (in != "linear" && in != "hold") fail(r.doc, child(ip, "interpolation"), "\"interpolation\" is \"linear\" or \"hold\"");
      // Without "interpolation" a keyframe is linear. "hold" keeps its value until the next
      // keyframe.
      key.hold = in == "hold";
    }
    s.setKeyframe(key);
  }
  // sample ignores the constant while there are keyframes; it is set to the value of the earliest
  // one so that it is not left at zero.
  s.setConstant(s.keyframes().front().value);
  return s;
}

// Looks a word up in a table of permitted names. The function ends in fail without returning a
// value, so fail must not return.
template <class T>
T choice(const Reader& r, const std::string& ptr, const json& v, const std::map<std::string, T>& names,
         const std::string& what) {
  const std::string t = text(r, ptr, v, what);
  auto it = names.find(t);
  if (it != names.end()) return it->second;
  // The message lists the names in the map's order, which is alphabetical: a wrong "tangents" is
  // told that it is one of "absolute", "relative".
  std::string list;
  for (const auto& [name, value] : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  fail(r.doc, ptr, what + " is one of " + list + ", not \"" + t + "\"");
}

// Ties a key in the file to the layer stream it fills and to the number of values it takes.
// readStreams works through tables of these, so a further plain stream needs just a further row.
struct StreamKey {
  const char* key;
  AEGP_LayerStream which;
  int dims;
};
// readLayer also builds the list of keys accepted in "transform" from this table, so the two
// cannot drift apart.
constexpr StreamKey kTransform[] = {
    {"anchor", AEGP_LayerStream_ANCHORPOINT, 3},   {"position", AEGP_LayerStream_POSITION, 3},
    {"scale", AEGP_LayerStream_SCALE, 3},          {"orientation", AEGP_LayerStream_ORIENTATION, 3},
    {"rotation_x", AEGP_LayerStream_ROTATE_X, 1},  {"rotation_y", AEGP_LayerStream_ROTATE_Y, 1},
    {"rotation_z", AEGP_LayerStream_ROTATION, 1},  {"opacity", AEGP_LayerStream_OPACITY, 1},
};
// "type" and "falloff" are missing here because they are words, not numbers; readLayer reads them
// itself. The keys accepted in "light" are listed there separately, so a new row also needs its
// name in that list.
constexpr StreamKey kLight[] = {
    {"intensity", AEGP_LayerStream_INTENSITY, 1},
    {"color", AEGP_LayerStream_COLOR, 3},
    {"falloff_start", AEGP_LayerStream_LIGHT_FALLOFF_START, 1},
    {"falloff_distance", AEGP_LayerStream_LIGHT_FALLOFF_DISTANCE, 1},
    {"cone_angle", AEGP_LayerStream_CONE_ANGLE, 1},
    {"cone_feather", AEGP_LayerStream_CONE_FEATHER, 1},
    {"shadow_darkness", AEGP_LayerStream_SHADOW_DARKNESS, 1},
};

// A key that is absent leaves its stream untouched, so the defaults must already be in place when
// this is called.
template <std::size_t N>
void readStreams(const Reader& r, const std::string& ptr, const json& obj, const StreamKey (&keys)[N], SceneLayer* l) {
  for (const StreamKey& k : keys) {
    if (!obj.contains(k.key)) continue;
    ParamStream s = animated(r, child(ptr, k.key), obj[k.key], k.dims, std::string("\"") + k.key + "\"");
    // The file gives three channels and the stream carries four, so the alpha is set to 1 in the
    // constant and in each keyframe; otherwise it would be 0 from fixedValue.
    if (k.which == AEGP_LayerStream_COLOR) {
      ParamValue c = s.constant();
      c.num[3] = 1;
      s.setConstant(c);
      // This must be a copy, since keyframes() returns a reference to the very list that
      // clearKeyframes empties. Inserting the changed copies again keeps their times and holds.
      std::vector<Keyframe> keys2 = s.keyframes();
      s.clearKeyframes();
      for (Keyframe key : keys2) {
        key.value.num[3] = 1;
        s.setKeyframe(key);
      }
    }
    l->streams[static_cast<std::size_t>(k.which)] = s;
  }
}

// Relative names are resolved against the composition file's folder, not the working directory:
// "tex/a.png" in "/work/scene.json" becomes "/work/tex/a.png".
std::string resolvePath(const Reader& r, const std::string& name) {
  std::filesystem::path p(name);
  if (p.is_absolute()) return name;
  return (std::filesystem::path(r.doc.fileName()).parent_path() / p).string();
}

void readSize(const Reader& r, const std::string& ptr, const json& v, SceneItem* item) {
  if (!v.is_array() || v.size() != 2) fail(r.doc, ptr, "\"size\" takes [width, height]");
  for (std::size_t i = 0; i < 2; ++i) {
    const int64_t n = integer(r.doc, child(ptr, i), v[i], "a size");
    // The range is checked on the 64-bit number, before it is narrowed to 32 bits.
    if (n < 1 || n > 30000) fail(r.doc, child(ptr, i), "a size must lie in 1..30000");
    (i ? item->height : item->width) = static_cast<int32_t>(n);
  }
}

// Fills the layer's source from what the object contains: another composition, a PNG, a footage
// file or, when it has none of these, a plain colour. Each form is tied to one layer kind, so a
// source on a text, shape, null, camera or light layer fails.
void readSource(const Reader& r, const std::string& ptr, const json& v, Scene* scene, SceneLayer* l) {
  if (!v.is_object()) fail(r.doc, ptr, "\"source\" must be an object");
  checkKeys(r.doc, ptr, v, {"color", "size", "png", "file", "composition"}, "a layer source");
  if (l->kind == LayerKind::Composition || v.contains("composition")) {
    if (l->kind != LayerKind::Composition || v.size() != 1)
      fail(r.doc, ptr, "a composition source stands alone and belongs to a composition layer");
    // No item is made in this case and l->source stays null; the name and its place in the file
    // are kept for the linking step.
    l->sourcePointer = child(ptr, "composition");
    l->sourceComposition = text(r, l->sourcePointer, v["composition"], "\"composition\"");
    return;  // linked once every composition of the file is read
  }
  auto item = std::make_unique<SceneItem>();
  // Source ids start at 1001 and rise by one per item, since each new item is appended to the list
  // at the end of this function.
  item->id = 1000 + static_cast<int32_t>(scene->items.size()) + 1;
  // The composition's size stands in when the source gives none.
  item->width = r.comp.width;
  item->height = r.comp.height;
  if (v.contains("size")) readSize(r, child(ptr, "size"), v["size"], item.get());
  if (v.contains("png")) {
    if (l->kind != LayerKind::Image) fail(r.doc, child(ptr, "png"), "a PNG source belongs to an image layer");
    item->type = AEGP_ItemType_FOOTAGE;
    item->path = resolvePath(r, text(r, child(ptr, "png"), v["png"], "\"png\""));
    // An unreadable image is reported at its "png" entry in the composition file, with the
    // reader's own message as the text.
    try {
      l->pixels = readPng(item->path);
    } catch (const std::exception& e) {
      fail(r.doc, child(ptr, "png"), e.what());
    }
    // The image's real size wins over any "size" given beside it, so that the item and its pixels
    // agree.
    item->width = l->pixels->width();
    item->height = l->pixels->height();
  } else if (v.contains("file")) {
    if (l->kind != LayerKind::Footage) fail(r.doc, child(ptr, "file"), "a model or volume file belongs to a footage layer");
    // Nothing is loaded for a footage file: the item keeps its path, and the layer's pixels stay
    // null.
    item->type = AEGP_ItemType_FOOTAGE;
    item->path = resolvePath(r, text(r, child(ptr, "file"), v["file"], "\"file\""));
  } else {
    // An image or footage layer whose source lacks its "png" or "file" also ends up here and
    // fails.
    if (l->kind != LayerKind::Solid) fail(r.doc, ptr, "a colour source belongs to a solid layer");
    item->type = AEGP_ItemType_SOLID;
    if (v.contains("color")) {
      // Three channels are read and the layer's alpha keeps its initial 1. Without "color" the
      // solid is white, the initial value of `colour`.
      const ParamValue c = fixedValue(r, child(ptr, "color"), v["color"], 3, "\"color\"");
      for (std::size_t i = 0; i < 3; ++i) {
        if (c.num[i] < 0 || c.num[i] > 1) fail(r.doc, child(child(ptr, "color"), i), "colour channels lie in 0..1");
        l->colour[i] = c.num[i];
      }
    }
  }
  if (l->kind == LayerKind::Solid) {
    l->pixels = std::make_shared<World>(item->width, item->height, PF_PixelFormat_ARGB32);
    // The fill takes alpha first, then red, green and blue, whereas `colour` stores alpha last.
    l->pixels->fill({1, static_cast<float>(l->colour[0]), static_cast<float>(l->colour[1]), static_cast<float>(l->colour[2])});
  }
  // The plain pointer is taken before the item is moved into the scene, which owns it. The item
  // itself stays at its address on the heap, so the pointer remains good while the list grows.
  l->source = item.get();
  scene->items.push_back(std::move(item));
}

// [x, y] or [x, y, in x, in y, out x, out y] per vertex; tangents are offsets from the vertex.
std::vector<AEGP_MaskVertex> readVertices(const Reader& r, const std::string& ptr, const json& v) {
  if (!v.is_array() || v.empty()) fail(r.doc, ptr, "\"vertices\" must be a non-empty list");
  std::vector<AEGP_MaskVertex> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string vp = child(ptr, i);
    if (!v[i].is_array() || (v[i].size() != 2 && v[i].size() != 6))
      fail(r.doc, vp, "a vertex is [x, y] or [x, y, in x, in y, out x, out y]");
    // The tangents start at zero, so a vertex given as [10, 20] becomes 10, 20, 0, 0, 0, 0: a
    // corner without handles.
    double n[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < v[i].size(); ++k) n[k] = number(r.doc, child(vp, k), v[i][k], "a vertex coordinate");
    out.push_back({n[0], n[1], n[2], n[3], n[4], n[5]});
  }
  return out;
}

// An outline that does not say otherwise is closed; a "closed" that is not a boolean is refused.
bool closedFlag(const Reader& r, const std::string& ptr, const json& v) {
  if (!v.contains("closed")) return true;
  if (!v["closed"].is_boolean()) fail(r.doc, child(ptr, "closed"), "\"closed\" must be true or false");
  return v["closed"].get<bool>();
}

MaskTrack readMask(const Reader& r, const std::string& ptr, const json& v) {
  if (!v.is_object()) fail(r.doc, ptr, "a mask is an object with \"vertices\" or \"keyframes\"");
  checkKeys(r.doc, ptr, v, {"closed", "vertices", "keyframes"}, "a mask");
  // Equal answers mean that both are present or both are missing, and either is an error.
  if (v.contains("vertices") == v.contains("keyframes")) fail(r.doc, ptr, "a mask has either \"vertices\" or \"keyframes\"");
  // The flag is read from the mask itself and applies to all its keyframes, so an outline does not
  // open or close over time.
  const bool closed = closedFlag(r, ptr, v);
  MaskTrack track;
  if (v.contains("vertices")) {
    // A still outline becomes a single key. Its time of 0 does not matter, as MaskTrack::at
    // returns a lone key's outline for any time.
    track.keys.push_back({0, {closed, readVertices(r, child(ptr, "vertices"), v["vertices"])}, false});
    return track;
  }
  const std::string kp = child(ptr, "keyframes");
  const json& keys = v["keyframes"];
  if (!keys.is_array() || keys.empty()) fail(r.doc, kp, "\"keyframes\" must be a non-empty list");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string ip = child(kp, i);
    const json& k = keys[i];
    if (!k.is_object()) fail(r.doc, ip, "a mask keyframe is an object with \"time\" and \"vertices\"");
    checkKeys(r.doc, ip, k, {"time", "vertices", "interpolation"}, "a mask keyframe");
    MaskTrack::Key key;
    key.seconds = number(r.doc, child(ip, "time"), member(r.doc, ip, k, "time"), "a keyframe time");
    // The file's order is kept as it is, unlike in animated, so it must be strictly increasing:
    // MaskTrack::at searches the keys in order and divides by the gap between two of them.
    if (!track.keys.empty() && key.seconds <= track.keys.back().seconds)
      fail(r.doc, ip, "mask keyframes must come in increasing time");
    key.outline = {closed, readVertices(r, child(ip, "vertices"), member(r.doc, ip, k, "vertices"))};
    if (k.contains("interpolation")) {
      const std::string in = text(r, child(ip, "interpolation"), k["interpolation"], "\"interpolation\"");
      if (in != "linear" && in != "hold") fail(r.doc, child(ip, "interpolation"), "\"interpolation\" is \"linear\" or \"hold\"");
      key.hold = in == "hold";
    }
    track.keys.push_back(key);
  }
  return track;
}

// Reads glyph outlines for a text layer. The vertices are stored as given in both tangent forms;
// the flag tells later users which form they are in.
void readText(const Reader& r, const std::string& ptr, const json& v, SceneLayer* l) {
  if (!v.is_object()) fail(r.doc, ptr, "\"text\" must be an object");
  checkKeys(r.doc, ptr, v, {"tangents", "outlines"}, "\"text\"");
  if (v.contains("tangents"))
    l->textTangentsAbsolute = choice<bool>(r, child(ptr, "tangents"), v["tangents"], {{"relative", false}, {"absolute", true}},
                                           "\"tangents\"");
  // A text layer may come without outlines and then simply has none.
  if (!v.contains("outlines")) return;
  const std::string op = child(ptr, "outlines");
  if (!v["outlines"].is_array()) fail(r.doc, op, "\"outlines\" must be a list");
  for (std::size_t i = 0; i < v["outlines"].size(); ++i) {
    const std::string ip = child(op, i);
    const json& o = v["outlines"][i];
    if (!o.is_object()) fail(r.doc, ip, "an outline is an object with \"vertices\"");
    checkKeys(r.doc, ip, o, {"closed", "vertices"}, "an outline");
    l->textOutlines.push_back({closedFlag(r, ip, o), readVertices(r, child(ip, "vertices"), member(r.doc, ip, o, "vertices"))});
  }
}

// The spellings match those of layerKindName, which turns a kind back into its word for messages,
// so a new kind belongs in both.
const std::map<std::string, LayerKind> kKinds = {
    {"solid", LayerKind::Solid}, {"image", LayerKind::Image},   {"text", LayerKind::Text},
    {"shape", LayerKind::Shape}, {"null", LayerKind::Null},     {"camera", LayerKind::Camera},
    {"light", LayerKind::Light}, {"footage", LayerKind::Footage}, {"composition", LayerKind::Composition}};

// Reads one layer but does not add it to the scene, so the checks for a repeated name or id see
// just the layers before it. A parent is noted in `parents` with its place in the file, because it
// may be a layer that comes later; buildScene resolves it.
std::unique_ptr<SceneLayer> readLayer(const Reader& r, const std::string& ptr, const json& v, Scene* scene,
                                      std::map<SceneLayer*, std::pair<std::string, std::string>>* parents) {
  if (!v.is_object()) fail(r.doc, ptr, "a layer must be an object");
  checkKeys(r.doc, ptr, v,
            {"id", "name", "kind", "enabled", "effects", "guide", "parent", "3d", "in", "out", "transform", "source", "camera",
             "light", "masks", "text"},
            "a layer");
  auto l = std::make_unique<SceneLayer>();
  // The kind is read first, since the checks on the source, text, camera and light settings below
  // depend on it.
  l->kind = choice(r, child(ptr, "kind"), member(r.doc, ptr, v, "kind"), kKinds, "\"kind\"");
  l->name = text(r, child(ptr, "name"), member(r.doc, ptr, v, "name"), "\"name\"");
  if (l->name.empty()) fail(r.doc, child(ptr, "name"), "a layer needs a name");
  if (scene->byName(l->name)) fail(r.doc, child(ptr, "name"), "two layers are named \"" + l->name + "\"");
  if (v.contains("id")) {
    const int64_t id = integer(r.doc, child(ptr, "id"), v["id"], "\"id\"");
    if (id < 1) fail(r.doc, child(ptr, "id"), "a layer id is 1 or more");
    l->id = static_cast<int32_t>(id);
    // Earlier layers without an "id" still have 0 at this point and cannot clash; they get their
    // numbers in buildScene.
    if (scene->byId(l->id)) fail(r.doc, child(ptr, "id"), "two layers have the id " + std::to_string(id));
  }
  // An absent key leaves the value already in `out`, so each default must be set before its call.
  auto flag = [&](const char* key, bool* out) {
    if (!v.contains(key)) return;
    if (!v[key].is_boolean()) fail(r.doc, child(ptr, key), std::string("\"") + key + "\" must be true or false");
    *out = v[key].get<bool>();
  };
  flag("enabled", &l->enabled);
  flag("effects", &l->effectsActive);
  flag("guide", &l->guide);
  // Cameras and lights are three-dimensional unless "3d" says otherwise; other kinds are flat by
  // default.
  l->threeD = l->kind == LayerKind::Camera || l->kind == LayerKind::Light;
  flag("3d", &l->threeD);
  // A layer without "in" and "out" spans the whole composition, from 0 to its duration.
  l->outPoint = r.comp.duration;
  if (v.contains("in")) l->inPoint = number(r.doc, child(ptr, "in"), v["in"], "\"in\"");
  if (v.contains("out")) l->outPoint = number(r.doc, child(ptr, "out"), v["out"], "\"out\"");
  if (l->outPoint <= l->inPoint) fail(r.doc, ptr, "a layer's \"out\" must come after its \"in\"");
  if (v.contains("parent"))
    (*parents)[l.get()] = {child(ptr, "parent"), text(r, child(ptr, "parent"), v["parent"], "\"parent\"")};
  // Each stream gets its default before anything is read, because the readers below replace just
  // the streams the file names. The zoom default comes from the scene's camera distance, which
  // must be settled by then.
  for (int s = 1; s < AEGP_LayerStream_COUNT; ++s)
    l->streams[static_cast<std::size_t>(s)].setConstant(streamDefault(s, scene->cameraDistance));
  if (v.contains("transform")) {
    const std::string tp = child(ptr, "transform");
    if (!v["transform"].is_object()) fail(r.doc, tp, "\"transform\" must be an object");
    std::set<std::string> keys;
    for (const StreamKey& k : kTransform) keys.insert(k.key);
    checkKeys(r.doc, tp, v["transform"], keys, "\"transform\"");
    readStreams(r, tp, v["transform"], kTransform, l.get());
  }
  // The four kinds that draw from a source must have one. For the remaining kinds the branch is
  // skipped, and a layer without a source is complete.
  if (v.contains("source")) readSource(r, child(ptr, "source"), v["source"], scene, l.get());
  else if (l->kind == LayerKind::Solid || l->kind == LayerKind::Image || l->kind == LayerKind::Footage ||
           l->kind == LayerKind::Composition)
    fail(r.doc, ptr, std::string("a ") + layerKindName(l->kind) + " layer needs a \"source\"");
  if (v.contains("masks")) {
    const std::string mp = child(ptr, "masks");
    if (!v["masks"].is_array()) fail(r.doc, mp, "\"masks\" must be a list");
    for (std::size_t i = 0; i < v["masks"].size(); ++i) l->masks.push_back(readMask(r, child(mp, i), v["masks"][i]));
  }
  if (v.contains("text")) {
    // Settings that belong to another kind are refused, not ignored, so a misplaced block or a
    // wrong "kind" shows up at once. The camera and light blocks do the same.
    if (l->kind != LayerKind::Text) fail(r.doc, child(ptr, "text"), "only text layers have \"text\" outlines");
    readText(r, child(ptr, "text"), v["text"], l.get());
  }
  if (l->kind == LayerKind::Camera) {
    // A camera without settings is a perspective one whose zoom is the default set above.
    l->cameraType = AEGP_CameraType_PERSPECTIVE;
    if (v.contains("camera")) {
      const std::string cp = child(ptr, "camera");
      const json& c = v["camera"];
      if (!c.is_object()) fail(r.doc, cp, "\"camera\" must be an object");
      checkKeys(r.doc, cp, c, {"type", "zoom"}, "\"camera\"");
      if (c.contains("type"))
        l->cameraType = choice<AEGP_CameraType>(r, child(cp, "type"), c["type"],
                                                {{"perspective", AEGP_CameraType_PERSPECTIVE},
                                                 {"orthographic", AEGP_CameraType_ORTHOGRAPHIC}},
                                                "the camera \"type\"");
      if (c.contains("zoom"))
        l->streams[AEGP_LayerStream_ZOOM] = animated(r, child(cp, "zoom"), c["zoom"], 1, "\"zoom\"");
    }
  } else if (v.contains("camera")) {
    fail(r.doc, child(ptr, "camera"), "only camera layers have \"camera\" settings");
  }
  if (l->kind == LayerKind::Light) {
    // A light without settings is a point light with the default streams.
    l->lightType = AEGP_LightType_POINT;
    if (v.contains("light")) {
      const std::string lp = child(ptr, "light");
      const json& o = v["light"];
      if (!o.is_object()) fail(r.doc, lp, "\"light\" must be an object");
      checkKeys(r.doc, lp, o,
                {"type", "intensity", "color", "falloff", "falloff_start", "falloff_distance", "cone_angle",
                 "cone_feather", "shadow_darkness"},
                "\"light\"");
      if (o.contains("type"))
        l->lightType = choice<AEGP_LightType>(r, child(lp, "type"), o["type"],
                                              {{"parallel", AEGP_LightType_PARALLEL}, {"spot", AEGP_LightType_SPOT},
                                               {"point", AEGP_LightType_POINT}, {"ambient", AEGP_LightType_AMBIENT}},
                                              "the light \"type\"");
      if (o.contains("falloff")) {
        ParamValue f;
        // The words are stored as the menu's numbers counted from 1, so "smooth" becomes 2. The
        // value is a constant, as "falloff" takes a single word and no keyframes; without it the
        // default 1, "none", remains.
        f.num[0] = choice<double>(r, child(lp, "falloff"), o["falloff"], {{"none", 1}, {"smooth", 2}, {"inverse_square", 3}},
                                  "\"falloff\"");
        l->streams[AEGP_LayerStream_LIGHT_FALLOFF_TYPE].setConstant(f);
      }
      // "type" and "falloff" have no row in kLight, so this call passes over them.
      readStreams(r, lp, o, kLight, l.get());
    }
  } else if (v.contains("light")) {
    fail(r.doc, child(ptr, "light"), "only light layers have \"light\" settings");
  }
  return l;
}

// [r, g, b] (opaque) or [r, g, b, a], channels in 0..1.
void readBackground(const Reader& r, const std::string& ptr, const json& v, Scene* scene) {
  // Anything but a list of four is treated as three channels, so that a value of the wrong shape
  // fails in fixedValue with a message asking for 3 numbers.
  const int dims = v.is_array() && v.size() == 4 ? 4 : 3;
  const ParamValue c = fixedValue(r, ptr, v, dims, "\"background\"");
  for (int i = 0; i < dims; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (c.num[k] < 0 || c.num[k] > 1) fail(r.doc, child(ptr, k), "colour channels lie in 0..1");
    scene->background[k] = c.num[k];
  }
  // A colour given without alpha is opaque. Without this the alpha would keep the scene's initial
  // 0 and the background would stay transparent.
  if (dims == 3) scene->background[3] = 1;
}

}  // namespace

namespace {

// The normal form removes "." and ".." from the text of the path, so "a/../b.json" and "b.json"
// give the same result. When the absolute path cannot be found, the name is returned as given.
std::string absolutePath(const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(fileName, ec).lexically_normal();
  return ec ? fileName : abs.string();
}

}  // namespace

// The same path gives the same id in every run, which std::hash does not promise.
int32_t defaultCompositionId(const std::string& fileName) {
  const std::string text = absolutePath(fileName);
  uint32_t h = 2166136261u;  // 32-bit FNV-1a
  // The bytes are taken as unsigned so that those above 127 are not sign-extended, and the product
  // wraps modulo 2^32 as the hash requires.
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  // The remainder lies in 0..2147483645, so the id lies in 1..2147483646: it fits a signed 32-bit
  // number and is at least 1, as an "id" in the file must be.
  return static_cast<int32_t>(h % 2147483646u) + 1;
}

// Fills the scene in an order that matters: size and camera distance first, since the layers'
// defaults use them, then the layers, their missing ids, their parents and last the check for
// loops. `base` is the JSON pointer of the object that holds the composition, empty for the file's
// main one.
void buildScene(const JsonDocument& doc, const CompSettings& comp, Scene* scene, const std::string& base) {
  const Reader r{doc, comp};
  const json& root = base.empty() ? doc.root() : doc.root().at(nlohmann::json::json_pointer(base));
  // Without an "id", two composition files must not pass for one composition (bakes are kept
  // per composition and layer id): the default follows the file's absolute path, and a further
  // composition's its name too.
  const std::string idSource = base.empty() ? doc.fileName() : doc.fileName() + "#" + comp.name;
  scene->compItem = SceneItem{defaultCompositionId(idSource), AEGP_ItemType_COMP, comp.width, comp.height, ""};
  scene->projectPath = absolutePath(doc.fileName());
  // The host's default: the distance at which a 39.6-degree horizontal view spans the width.
  scene->cameraDistance = comp.width / 2.0 / std::tan(39.5978 * 3.14159265358979323846 / 360.0);
  // Project settings are read for the main composition alone; for a further one the bit depth,
  // disk cache and application keep the values the scene came with.
  if (base.empty() && root.contains("project")) {
    const json& p = root["project"];
    if (!p.is_object()) fail(doc, "/project", "\"project\" must be an object");
    checkKeys(doc, "/project", p, {"bit_depth", "disk_cache", "render_queue", "application"}, "\"project\"");
    if (p.contains("application")) {
      scene->application = text(r, "/project/application", p["application"], "\"application\"");
      if (scene->application.size() != 4) fail(doc, "/project/application", "\"application\" is four characters");
    }
    if (p.contains("disk_cache"))
      scene->diskCache = resolvePath(r, text(r, "/project/disk_cache", p["disk_cache"], "\"disk_cache\""));
    if (p.contains("bit_depth")) {
      const int64_t d = integer(doc, "/project/bit_depth", p["bit_depth"], "\"bit_depth\"");
      if (d != 8 && d != 16 && d != 32) fail(doc, "/project/bit_depth", "\"bit_depth\" is 8, 16 or 32");
      scene->bitDepth = static_cast<int32_t>(d);
    }
  }
  const std::string cp = child(base, "composition");
  const json& c = root.at("composition");
  if (c.contains("id")) {
    const int64_t id = integer(doc, child(cp, "id"), c["id"], "\"id\"");
    if (id < 1) fail(doc, child(cp, "id"), "the composition id is 1 or more");
    scene->compItem.id = static_cast<int32_t>(id);
  }
  // Replaces the default distance, which for a width of 1920 is about 2667. This must come before
  // the layers are read, because a camera without its own zoom takes it from here.
  if (c.contains("camera_distance")) {
    scene->cameraDistance = number(doc, child(cp, "camera_distance"), c["camera_distance"], "\"camera_distance\"");
    // Written as a negated comparison so that a value that is not a number would be refused as
    // well.
    if (!(scene->cameraDistance > 0)) fail(doc, child(cp, "camera_distance"), "\"camera_distance\" must be positive");
  }
  if (c.contains("background")) readBackground(r, child(cp, "background"), c["background"], scene);
  // A composition without layers is valid and leaves the scene's list as it was.
  if (!root.contains("layers")) return;
  const std::string lp = child(base, "layers");
  if (!root["layers"].is_array()) fail(doc, lp, "\"layers\" must be a list");
  // Keyed by the layer's address, which stays the same when its owning pointer moves into the
  // scene's list.
  std::map<SceneLayer*, std::pair<std::string, std::string>> parents;
  for (std::size_t i = 0; i < root["layers"].size(); ++i)
    scene->layers.push_back(readLayer(r, child(lp, i), root["layers"][i], scene, &parents));
  // Layers without an id get the next free ones, in stacking order.
  int32_t next = 1;
  // This runs once all explicit ids are known, so that a given number cannot collide with one from
  // the file. With a first layer of id 2 and two without, those two get 1 and 3.
  for (auto& l : scene->layers) {
    if (l->id) continue;
    while (scene->byId(next)) ++next;
    l->id = next;
  }
  for (auto& [layer, parent] : parents) {
    const SceneLayer* p = scene->byName(parent.second);
    if (!p) fail(doc, parent.first, "the composition has no layer \"" + parent.second + "\"");
    // The parent's id must be final here, as a parentId of 0 means no parent; that is why the
    // numbering comes first.
    layer->parentId = p->id;
  }
  for (auto& l : scene->layers) {
    const SceneLayer* p = l.get();
    // Follows the parents upwards and counts the steps. Without a loop there are fewer steps than
    // layers, so reaching that number proves one: when A and B are each other's parent, the third
    // step fails. layerToWorld relies on this for files read here.
    for (std::size_t n = 0; p && p->parentId; ++n) {
      if (n >= scene->layers.size()) fail(doc, parents[l.get()].first, "layer \"" + l->name + "\" is its own ancestor");
      p = scene->byId(p->parentId);
    }
  }
}

}  // namespace aehost
