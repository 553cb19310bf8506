// The suites through which the effect sees the composition: its own layer and camera, the
// layers with their streams, the composition and project items, footage, cameras and lights.
#include <cmath>
#include <cstring>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/stream_values.h"
#include "platform/ae/host/suite_tables.h"

namespace aehost {

namespace {


// Answers the effect's questions about its composition by turning opaque handles back into scene
// objects and copying values out of them. Layer, item, footage and composition handles are scene
// pointers under another type, so an entry point has the host recognise a handle before it reads
// through it. Stream and effect references are instead keys from services.newRef() into tables in
// host->services. A stream runs through getNewLayerStream, getNewStreamValue, disposeStreamValue
// and disposeStream, in that order, because releasing a value looks its stream up again. The
// functions reach the effect through the constant suite tables that addSceneSuites registers.
SceneItem* itemOf(AEGP_ItemH h) { return reinterpret_cast<SceneItem*>(h); }
AEGP_ItemH handleOf(SceneItem* i) { return reinterpret_cast<AEGP_ItemH>(i); }
// A composition handle is its scene.
AEGP_CompH compOf(Scene* scene) { return reinterpret_cast<AEGP_CompH>(scene); }
// The handle is resolved by the host rather than cast back, so callers need only test the result
// for null; a null handle gives null without a lookup.
Scene* sceneOf(Host* host, AEGP_CompH comp) { return comp ? host->sceneOfComp(comp) : nullptr; }
// Dereferences the lookup without a test, so call it only after known() has accepted the layer.
Scene& sceneOfKnown(Host* host, AEGP_LayerH layer) { return *host->sceneOfLayer(layerOf(layer)); }

// Layer time equals composition time minus nothing: layers here start at composition time 0.
double timeIn(AEGP_LTimeMode, const A_Time* t) { return seconds(t); }

// ---- PF interface ----
A_Err getEffectLayer(PF_ProgPtr ref, AEGP_LayerH* layer) {
  AEHOST_ENTER("AEGP_GetEffectLayer");
  EffectInstance* fx = host->findEffect(ref);
  // An effect without a layer is refused, so the handle given on success is never null.
  if (!fx || !layer || !fx->layer()) return A_Err_PARAMETER;
  *layer = handleOf(fx->layer());
  return A_Err_NONE;
}
A_Err getNewEffectForEffect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
  AEHOST_ENTER("AEGP_GetNewEffectForEffect");
  if (!host->findEffect(ref) || !effect) return A_Err_PARAMETER;
  // The reference is a key into services.effectRefs, not the address of the instance; code that
  // receives it must look it up there.
  const void* key = host->services.newRef();
  host->services.effectRefs[key] = host->findEffect(ref);
  *effect = reinterpret_cast<AEGP_EffectRefH>(const_cast<void*>(key));
  return A_Err_NONE;
}
A_Err convertEffectToCompTime(PF_ProgPtr ref, int32_t what, uint32_t scale, A_Time* out) {
  AEHOST_ENTER("AEGP_ConvertEffectToCompTime");
  // The scale becomes the denominator of the resulting time, so zero is refused. The value itself
  // passes through unchanged: 50 at scale 25 gives {50, 25}, two seconds.
  if (!host->findEffect(ref) || !out || !scale) return A_Err_PARAMETER;
  *out = {what, scale};
  return A_Err_NONE;
}
A_Err getEffectCamera(PF_ProgPtr ref, const A_Time* t, AEGP_LayerH* camera) {
  AEHOST_ENTER("AEGP_GetEffectCamera");
  EffectInstance* fx = host->findEffect(ref);
  // The camera found by activeCamera is passed on without a null test, so A_Err_NONE alone does
  // not promise the caller a camera.
  if (!fx || !camera) return A_Err_PARAMETER;
  *camera = handleOf(fx->scene().activeCamera(seconds(t)));
  return A_Err_NONE;
}

// ---- layers ----
A_Err getCompNumLayers(AEGP_CompH comp, A_long* count) {
  AEHOST_ENTER("AEGP_GetCompNumLayers");
  Scene* scene = sceneOf(host, comp);
  if (!scene || !count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(scene->layers.size());
  return A_Err_NONE;
}
A_Err getCompLayerByIndex(AEGP_CompH comp, A_long index, AEGP_LayerH* layer) {
  AEHOST_ENTER("AEGP_GetCompLayerByIndex");
  Scene* scene = sceneOf(host, comp);
  // Indices count from zero: with three layers, 0 to 2 pass while -1 and 3 are refused and leave
  // *layer untouched.
  if (!scene || !layer || index < 0 || index >= static_cast<A_long>(scene->layers.size())) return A_Err_PARAMETER;
  *layer = handleOf(scene->layers[static_cast<std::size_t>(index)].get());
  return A_Err_NONE;
}
A_Err getLayerFromLayerID(AEGP_CompH comp, int32_t id, AEGP_LayerH* layer) {
  AEHOST_ENTER("AEGP_GetLayerFromLayerID");
  Scene* scene = sceneOf(host, comp);
  if (!scene || !layer) return A_Err_PARAMETER;
  SceneLayer* l = scene->byId(id);
  // An id that no layer carries is an error here, whereas getLayerParent reports a missing parent
  // as a null handle and success.
  if (!l) return A_Err_PARAMETER;
  *layer = handleOf(l);
  return A_Err_NONE;
}
A_Err getLayerID(AEGP_LayerH layer, int32_t* id) {
  AEHOST_ENTER("AEGP_GetLayerID");
  // known() has to stand first: the test stops there for a foreign handle, so layerOf(layer) is
  // read only once the host has recognised it. The other layer queries follow the same order.
  if (!known(host, layer) || !id) return A_Err_PARAMETER;
  *id = layerOf(layer)->id;
  return A_Err_NONE;
}
A_Err getLayerIndex(AEGP_LayerH layer, A_long* index) {
  AEHOST_ENTER("AEGP_GetLayerIndex");
  // The position is looked up in the layer's own scene, which need not be host->scene.
  if (!known(host, layer) || !index) return A_Err_PARAMETER;
  *index = sceneOfKnown(host, layer).indexOf(layerOf(layer));
  return A_Err_NONE;
}
A_Err getLayerName(AEGP_LayerH layer, A_char* name, A_long capacity) {
  AEHOST_ENTER("AEGP_GetLayerName");
  // A capacity of at least 1 leaves room for the terminator that snprintf writes.
  if (!known(host, layer) || !name || capacity < 1) return A_Err_PARAMETER;
  // A longer name is cut to fit: "Camera" with capacity 5 becomes "Came". The cut is not reported
  // to the caller.
  std::snprintf(name, static_cast<std::size_t>(capacity), "%s", layerOf(layer)->name.c_str());
  return A_Err_NONE;
}
A_Err getLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
  AEHOST_ENTER("AEGP_GetLayerParentComp");
  if (!known(host, layer) || !comp) return A_Err_PARAMETER;
  *comp = compOf(&sceneOfKnown(host, layer));
  return A_Err_NONE;
}
A_Err getLayerObjectType(AEGP_LayerH layer, AEGP_ObjectType* type) {
  AEHOST_ENTER("AEGP_GetLayerObjectType");
  if (!known(host, layer) || !type) return A_Err_PARAMETER;
  switch (layerOf(layer)->kind) {
    case LayerKind::Camera: *type = AEGP_ObjectType_CAMERA; break;
    case LayerKind::Light: *type = AEGP_ObjectType_LIGHT; break;
    case LayerKind::Text: *type = AEGP_ObjectType_TEXT; break;
    case LayerKind::Shape: *type = AEGP_ObjectType_VECTOR; break;
    // Kinds without a case of their own count as AV layers, LayerKind::Null among them;
    // getLayerFlags is what tells a null layer apart.
    default: *type = AEGP_ObjectType_AV;
  }
  return A_Err_NONE;
}
A_Err getLayerFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
  AEHOST_ENTER("AEGP_GetLayerFlags");
  if (!known(host, layer) || !flags) return A_Err_PARAMETER;
  // The bits are independent, so an enabled 3D null with its effects off gives VIDEO_ACTIVE,
  // NULL_LAYER and LAYER_IS_3D together. VIDEO_ACTIVE here reflects only the layer's switch;
  // isVideoActive answers for a given time.
  const SceneLayer* l = layerOf(layer);
  *flags = (l->enabled ? AEGP_LayerFlag_VIDEO_ACTIVE : 0) | (l->kind == LayerKind::Null ? AEGP_LayerFlag_NULL_LAYER : 0) |
           (l->effectsActive ? AEGP_LayerFlag_EFFECTS_ACTIVE : 0) | (l->threeD ? AEGP_LayerFlag_LAYER_IS_3D : 0) |
           (l->guide ? AEGP_LayerFlag_GUIDE_LAYER : 0);
  return A_Err_NONE;
}
A_Err getLayerParent(AEGP_LayerH layer, AEGP_LayerH* parent) {
  AEHOST_ENTER("AEGP_GetLayerParent");
  if (!known(host, layer) || !parent) return A_Err_PARAMETER;
  // A parentId of 0 means no parent and yields a null handle with success. Other ids are resolved
  // within the layer's own scene.
  const SceneLayer* l = layerOf(layer);
  *parent = handleOf(l->parentId ? sceneOfKnown(host, layer).byId(l->parentId) : nullptr);
  return A_Err_NONE;
}
A_Err getLayerSourceItem(AEGP_LayerH layer, AEGP_ItemH* item) {
  AEHOST_ENTER("AEGP_GetLayerSourceItem");
  // A layer with no source is a parameter error, not a null item, so callers must expect this call
  // to fail on such layers.
  if (!known(host, layer) || !item || !layerOf(layer)->source) return A_Err_PARAMETER;
  *item = handleOf(layerOf(layer)->source);
  return A_Err_NONE;
}
A_Err isVideoActive(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* t, A_Boolean* active) {
  AEHOST_ENTER("AEGP_IsVideoActive");
  // The mode does not change the answer, since timeIn reads layer time and composition time alike.
  if (!known(host, layer) || !active || !t) return A_Err_PARAMETER;
  *active = layerOf(layer)->activeAt(timeIn(mode, t)) ? 1 : 0;
  return A_Err_NONE;
}
// In the time base of the layer's composition.
A_Time hostTimeOf(Host* host, AEGP_LayerH layer, double s) {
  // Precondition: known() has accepted the layer, because sceneOfKnown dereferences its result.
  const uint32_t scale = host->settingsOf(sceneOfKnown(host, layer)).timeScale;
  // Seconds are rounded to the nearest tick of that scale: at 24, 1.5 s becomes {36, 24} and 0.1
  // s, being 2.4 ticks, becomes {2, 24}.
  return {static_cast<int32_t>(std::llround(s * scale)), scale};
}
A_Err getLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode, A_Time* in) {
  AEHOST_ENTER("AEGP_GetLayerInPoint");
  if (!known(host, layer) || !in) return A_Err_PARAMETER;
  *in = hostTimeOf(host, layer, layerOf(layer)->inPoint);
  return A_Err_NONE;
}
A_Err getLayerDuration(AEGP_LayerH layer, AEGP_LTimeMode, A_Time* d) {
  AEHOST_ENTER("AEGP_GetLayerDuration");
  // The difference is taken in seconds and rounded once: a layer from 1.0 to 3.5 s at scale 24
  // lasts 60 ticks.
  if (!known(host, layer) || !d) return A_Err_PARAMETER;
  *d = hostTimeOf(host, layer, layerOf(layer)->outPoint - layerOf(layer)->inPoint);
  return A_Err_NONE;
}
A_Err getLayerToWorldXform(AEGP_LayerH layer, const A_Time* t, A_Matrix4* xform) {
  AEHOST_ENTER("AEGP_GetLayerToWorldXform");
  if (!known(host, layer) || !xform || !t) return A_Err_PARAMETER;
  *xform = layerToWorld(sceneOfKnown(host, layer), *layerOf(layer), seconds(t));
  return A_Err_NONE;
}

// ---- composition, items, footage, project ----
A_Err getCompFromItem(AEGP_ItemH item, AEGP_CompH* comp) {
  AEHOST_ENTER("AEGP_GetCompFromItem");
  // Composition items are the ones that resolve to a scene. Other items give none and are refused,
  // though knownItem may still accept them.
  Scene* scene = host->sceneOfItem(itemOf(item));
  if (!scene || !comp) return A_Err_PARAMETER;
  *comp = compOf(scene);
  return A_Err_NONE;
}
A_Err getItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
  AEHOST_ENTER("AEGP_GetItemFromComp");
  Scene* scene = sceneOf(host, comp);
  // The item is a member of the scene, so its handle stays good for as long as the scene exists
  // and getCompFromItem can lead back from it.
  if (!scene || !item) return A_Err_PARAMETER;
  *item = handleOf(&scene->compItem);
  return A_Err_NONE;
}
A_Err getMostRecentlyUsedComp(AEGP_CompH* comp) {
  AEHOST_ENTER("AEGP_GetMostRecentlyUsedComp");
  // With no recent composition the call succeeds and gives null. Otherwise the answer is the
  // host's main scene, not one of the others it may hold.
  if (!comp) return A_Err_PARAMETER;
  *comp = host->services.recentComp ? compOf(&host->scene) : nullptr;
  return A_Err_NONE;
}
A_Err getCompFramerate(AEGP_CompH comp, double* fps) {
  AEHOST_ENTER("AEGP_GetCompFramerate");
  Scene* scene = sceneOf(host, comp);
  if (!scene || !fps) return A_Err_PARAMETER;
  *fps = host->settingsOf(*scene).frameRate();
  return A_Err_NONE;
}
bool knownItem(Host* host, AEGP_ItemH h) {
  if (!h) return false;
  if (host->sceneOfItem(itemOf(h))) return true;
  // The remaining items are matched by address alone, without reading through the handle, so a
  // pointer that belongs to no scene is rejected before anyone dereferences it.
  for (const Scene* s : host->scenes())
    for (const auto& i : s->items)
      if (i.get() == itemOf(h)) return true;
  return false;
}
A_Err getActiveItem(AEGP_ItemH* item) {
  AEHOST_ENTER("AEGP_GetActiveItem");
  // Having no composition in the foreground is not an error: the result is then null, and callers
  // must test for it.
  if (!item) return A_Err_PARAMETER;
  *item = host->services.compInForeground ? handleOf(&host->scene.compItem) : nullptr;
  return A_Err_NONE;
}
A_Err getItemID(AEGP_ItemH item, A_long* id) {
  AEHOST_ENTER("AEGP_GetItemID");
  if (!knownItem(host, item) || !id) return A_Err_PARAMETER;
  *id = itemOf(item)->id;
  return A_Err_NONE;
}
A_Err getItemType(AEGP_ItemH item, AEGP_ItemType* type) {
  AEHOST_ENTER("AEGP_GetItemType");
  if (!knownItem(host, item) || !type) return A_Err_PARAMETER;
  *type = itemOf(item)->type;
  return A_Err_NONE;
}
A_Err getItemDimensions(AEGP_ItemH item, A_long* w, A_long* h) {
  AEHOST_ENTER("AEGP_GetItemDimensions");
  if (!knownItem(host, item) || !w || !h) return A_Err_PARAMETER;
  *w = itemOf(item)->width;
  *h = itemOf(item)->height;
  return A_Err_NONE;
}
A_Err getItemDuration(AEGP_ItemH item, A_Time* duration) {
  AEHOST_ENTER("AEGP_GetItemDuration");
  if (!knownItem(host, item) || !duration) return A_Err_PARAMETER;
  // An item that is not a composition has no scene of its own. It borrows the main scene's time
  // scale so that the zero duration still has a valid denominator.
  const Scene* scene = host->sceneOfItem(itemOf(item));
  const CompSettings& c = host->settingsOf(scene ? *scene : host->scene);
  // Adding 0.5 before the cast rounds to the nearest tick: 10 s at scale 24 gives 240, and 2.02 s,
  // being 48.48 ticks, gives 48.
  const double ticks = scene ? c.duration * c.timeScale : 0.0;
  *duration = {static_cast<int32_t>(ticks + 0.5), c.timeScale};
  return A_Err_NONE;
}
A_Err getMainFootageFromItem(AEGP_ItemH item, AEGP_FootageH* footage) {
  AEHOST_ENTER("AEGP_GetMainFootageFromItem");
  // The footage handle is the item pointer itself, which lets getFootagePath cast it straight
  // back. The type test keeps compositions from being handed out as footage.
  if (!knownItem(host, item) || !footage || itemOf(item)->type != AEGP_ItemType_FOOTAGE) return A_Err_PARAMETER;
  *footage = reinterpret_cast<AEGP_FootageH>(item);
  return A_Err_NONE;
}

// UTF-8 to NUL-terminated UTF-16 (the path a host gives through its memory suite).
std::vector<uint8_t> utf16Bytes(const std::string& text) {
  std::u16string out;
  // The step is left out of the loop header because each pass consumes a whole sequence of one to
  // four bytes.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    // The lead byte tells how many continuation bytes follow: 0xC3 announces one, 0xE2 two and
    // 0xF0 three. Bytes below 0xC0 stand alone.
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    // Strips the length marker from the lead byte, leaving its low 5, 4 or 3 bits for one, two or
    // three continuation bytes.
    if (extra) cp = c & (0x3f >> extra);
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9. The size
    // test keeps a sequence cut off at the end of the text from reading past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += 1 + extra;
    // Code points beyond 16 bits need a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction, whose upper part 0x3D gives D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // The terminator is counted in the block's size, so an empty text still yields two bytes.
  out += u'\0';
  std::vector<uint8_t> bytes(out.size() * 2);
  // Copies the units in the machine's own byte order, with no byte-order mark.
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

A_Err getFootagePath(AEGP_FootageH footage, A_long, A_long, AEGP_MemHandle* path) {
  AEHOST_ENTER("AEGP_GetFootagePath");
  // Undoes the cast of getMainFootageFromItem; knownItem must then accept the pointer before its
  // path is read. The path goes out as a host memory block that the caller releases with
  // AEGP_FreeMemHandle.
  auto item = reinterpret_cast<AEGP_ItemH>(footage);
  if (!knownItem(host, item) || !path) return A_Err_PARAMETER;
  *path = host->services.newMemory(utf16Bytes(itemOf(item)->path));
  return A_Err_NONE;
}

// ---- cameras and lights ----
A_Err getCameraType(AEGP_LayerH layer, AEGP_CameraType* type) {
  AEHOST_ENTER("AEGP_GetCameraType");
  // Asking about a layer that is not a camera succeeds with AEGP_CameraType_NONE; only an unknown
  // handle or a null output is an error. getLightType treats other layers in the same way.
  if (!known(host, layer) || !type) return A_Err_PARAMETER;
  *type = layerOf(layer)->kind == LayerKind::Camera ? layerOf(layer)->cameraType : AEGP_CameraType_NONE;
  return A_Err_NONE;
}
A_Err getDefaultCameraDistance(AEGP_CompH comp, double* distance) {
  AEHOST_ENTER("AEGP_GetDefaultCameraDistanceToImagePlane");
  Scene* scene = sceneOf(host, comp);
  if (!scene || !distance) return A_Err_PARAMETER;
  *distance = scene->cameraDistance;
  return A_Err_NONE;
}
A_Err getLightType(AEGP_LayerH layer, AEGP_LightType* type) {
  AEHOST_ENTER("AEGP_GetLightType");
  if (!known(host, layer) || !type) return A_Err_PARAMETER;
  *type = layerOf(layer)->kind == LayerKind::Light ? layerOf(layer)->lightType : AEGP_LightType_NONE;
  return A_Err_NONE;
}

// ---- streams ----
void fillStreamVal(const SceneLayer& l, AEGP_LayerStream which, double s, AEGP_StreamVal2* out) {
  // The value arrives as plain numbers in num; the stream's type decides which member of the
  // cleared output receives them.
  const ParamValue v = streamValue(l, which, s);
  *out = {};
  switch (streamType(which)) {
    case AEGP_StreamType_ThreeD: out->three_d = {v.num[0], v.num[1], v.num[2]}; break;
    // The colour output puts alpha first while num keeps it last: {0.2, 0.4, 0.6, 1} becomes {1,
    // 0.2, 0.4, 0.6}.
    case AEGP_StreamType_COLOR: out->color = {v.num[3], v.num[0], v.num[1], v.num[2]}; break;
    default: out->one_d = v.num[0];
  }
}
bool streamApplies(const SceneLayer& l, AEGP_LayerStream which) {
  // Zero, negative values and anything from COUNT upward name no stream, so they are refused
  // before the kind of layer matters.
  if (which <= 0 || which >= AEGP_LayerStream_COUNT) return false;
  if (which == AEGP_LayerStream_ZOOM) return l.kind == LayerKind::Camera;
  // This is a range test: every selector from INTENSITY up to COUNT is taken to belong to lights.
  // A new selector for other layers placed in that range would be refused for them.
  if (which >= AEGP_LayerStream_INTENSITY) return l.kind == LayerKind::Light;
  return true;
}
A_Err getNewLayerStream(AEGP_PluginID, AEGP_LayerH layer, AEGP_LayerStream which, AEGP_StreamRefH* stream) {
  AEHOST_ENTER("AEGP_GetNewLayerStream");
  if (!known(host, layer) || !stream || !streamApplies(*layerOf(layer), which)) return A_Err_PARAMETER;
  const void* key = host->services.newRef();
  // Only layer and which are filled in. getNewStreamValue reaches the layer's value only if effect
  // is null and mask is negative, so the defaults of those two fields matter here.
  HostServices::StreamRef r;
  r.layer = layerOf(layer);
  r.which = which;
  host->services.streams[key] = r;
  *stream = reinterpret_cast<AEGP_StreamRefH>(const_cast<void*>(key));
  return A_Err_NONE;
}
A_Err disposeStream(AEGP_StreamRefH stream) {
  AEHOST_ENTER("AEGP_DisposeStream");
  auto it = host->services.streams.find(stream);
  // A reference that was already disposed is no longer in the table, so disposing it twice is an
  // error.
  if (it == host->services.streams.end()) return A_Err_PARAMETER;
  host->services.streams.erase(it);
  return A_Err_NONE;
}

// An effect parameter's value at a time, as the stream suite gives it.
A_Err effectStreamValue(EffectInstance& fx, int index, double s, AEGP_StreamVal2* out) {
  const PF_ParamDef& d = fx.params().at(index).def;
  // Layer, popup and checkbox parameters hold a choice, for which a number between two keys means
  // nothing: halfway between popup entries 1 and 3 is not entry 2. The flag tells sample which
  // sort it has.
  const ParamValue v = blendNumbers(fx.stream(index).sample(s, d.param_type == PF_Param_LAYER ||
                                                                   d.param_type == PF_Param_POPUP ||
                                                                   d.param_type == PF_Param_CHECKBOX));
  return streamValueFromParam(fx, index, v, out);
}
A_Err getNewStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time* t, A_Boolean,
                        AEGP_StreamValue2* value) {
  AEHOST_ENTER("AEGP_GetNewStreamValue");
  auto it = host->services.streams.find(stream);
  if (it == host->services.streams.end() || !value || !t) return A_Err_PARAMETER;
  const HostServices::StreamRef& r = it->second;
  // The stream is noted in the value because disposeStreamValue finds out through it what has to
  // be released.
  value->streamH = stream;
  value->val = {};
  const double s = timeIn(mode, t);
  // The order of the tests decides the source: an effect parameter first, then a mask, and only
  // then a plain layer stream.
  if (r.effect) return effectStreamValue(*r.effect, r.param, s, &value->val);
  if (r.mask >= 0) {
    // The outline is evaluated at this time and kept in services.outlines under its own key. It
    // stays there until disposeStreamValue erases it.
    const void* key = host->services.newRef();
    host->services.outlines[key] = r.layer->masks[static_cast<std::size_t>(r.mask)].at(s);
    value->val.mask = reinterpret_cast<AEGP_MaskOutlineValH>(const_cast<void*>(key));
    return A_Err_NONE;
  }
  fillStreamVal(*r.layer, r.which, s, &value->val);
  return A_Err_NONE;
}
A_Err disposeStreamValue(AEGP_StreamValue2* value) {
  AEHOST_ENTER("AEGP_DisposeStreamValue");
  if (!value) return A_Err_PARAMETER;
  // Mask outline values and copies of arbitrary data are the host's until disposed.
  auto it = host->services.streams.find(value->streamH);
  // Works only while the stream is still listed, so a value has to be disposed before its stream.
  // With an unlisted stream the call releases nothing and still succeeds.
  if (it != host->services.streams.end() && it->second.mask >= 0) host->services.outlines.erase(value->val.mask);
  // Arbitrary data is freed only if its handle is still alive, and the field is then cleared, so a
  // second call for the same value does nothing. Plain numbers need no release.
  if (it != host->services.streams.end() && it->second.effect &&
      it->second.effect->params().at(it->second.param).def.param_type == PF_Param_ARBITRARY_DATA && value->val.arbH &&
      host->handles().alive(value->val.arbH)) {
    host->handles().dispose(value->val.arbH);
    value->val.arbH = nullptr;
  }
  return A_Err_NONE;
}
A_Err getLayerStreamValue(AEGP_LayerH layer, AEGP_LayerStream which, AEGP_LTimeMode mode, const A_Time* t, A_Boolean,
                          AEGP_StreamVal2* value, AEGP_StreamType* type) {
  AEHOST_ENTER("AEGP_GetLayerStreamValue");
  if (!known(host, layer) || !value || !t || !streamApplies(*layerOf(layer), which)) return A_Err_PARAMETER;
  // Writes the value straight to the caller without creating a stream reference, so there is
  // nothing to dispose afterwards.
  fillStreamVal(*layerOf(layer), which, timeIn(mode, t), value);
  // The type is optional; a caller that knows its stream may pass null.
  if (type) *type = streamType(which);
  return A_Err_NONE;
}

// These tables are filled by position, so the order of the functions must follow the order of the
// fields in each suite structure. Two neighbours with the same signature could be swapped without
// the compiler noticing.
const AEGP_PFInterfaceSuite1 kPFInterface = {&getEffectLayer, &getNewEffectForEffect, &convertEffectToCompTime,
                                             &getEffectCamera};
const AEGP_LayerSuite9 kLayer = {&getCompNumLayers,   &getCompLayerByIndex, &getLayerFromLayerID, &getLayerID,
                                 &getLayerIndex,      &getLayerName,        &getLayerParentComp,  &getLayerObjectType,
                                 &getLayerFlags,      &getLayerParent,      &getLayerSourceItem,  &isVideoActive,
                                 &getLayerInPoint,    &getLayerDuration,    &getLayerToWorldXform};
const AEGP_CompSuite11 kComp = {&getCompFromItem, &getItemFromComp, &getMostRecentlyUsedComp, &getCompFramerate};
const AEGP_ItemSuite9 kItem = {&getActiveItem, &getItemID, &getItemType, &getItemDimensions, &getItemDuration};
const AEGP_FootageSuite5 kFootage = {&getMainFootageFromItem, &getFootagePath};
const AEGP_CameraSuite2 kCamera = {&getCameraType, &getDefaultCameraDistance};
const AEGP_LightSuite3 kLight = {&getLightType};
const AEGP_StreamSuite6 kStream = {&getNewLayerStream, &disposeStream, &getNewStreamValue, &disposeStreamValue,
                                   &getLayerStreamValue};

}  // namespace

// The tables are constants at namespace scope and outlive this call. A new suite needs both a
// table above and a line here before an effect can acquire it.
void addSceneSuites(SuiteRegistry& r) {
  addSuite(r, kPFInterface);
  addSuite(r, kLayer);
  addSuite(r, kComp);
  addSuite(r, kItem);
  addSuite(r, kFootage);
  addSuite(r, kCamera);
  addSuite(r, kLight);
  addSuite(r, kStream);
}

}  // namespace aehost
