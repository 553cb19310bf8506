// What layers hold besides their transform: masks and their outlines, text outlines and their
// paths, the effects applied to them, and the effects' parameter streams with their flags.
#include <cstdio>
#include <cstring>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/stream_values.h"
#include "platform/ae/host/suite_tables.h"

namespace aehost {

namespace {

// ---- masks ----
A_Err getLayerNumMasks(AEGP_LayerH layer, A_long* count) {
  AEHOST_ENTER("AEGP_GetLayerNumMasks");
  // known is asked before layerOf, so a handle that is not one of the host's layers is refused
  // before it is used as one.
  if (!known(host, layer) || !count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(layerOf(layer)->masks.size());
  return A_Err_NONE;
}
A_Err getLayerMaskByIndex(AEGP_LayerH layer, A_long index, AEGP_MaskRefH* mask) {
  AEHOST_ENTER("AEGP_GetLayerMaskByIndex");
  if (!known(host, layer) || !mask || index < 0 || index >= static_cast<A_long>(layerOf(layer)->masks.size()))
    return A_Err_PARAMETER;
  *mask = newRefOf<AEGP_MaskRefH>(host);
  // A mask ref is the layer and an index, not a copy of the mask. Each call makes a new ref, even
  // for the same mask, and it stays in the map until AEGP_DisposeMask.
  host->services.masks[*mask] = {layerOf(layer), index};
  return A_Err_NONE;
}
A_Err disposeMask(AEGP_MaskRefH mask) {
  AEHOST_ENTER("AEGP_DisposeMask");
  // erase returns the number of entries removed, so disposing of a ref twice gives A_Err_PARAMETER
  // the second time.
  return host->services.masks.erase(mask) ? A_Err_NONE : A_Err_PARAMETER;
}
A_Err getNewMaskStream(AEGP_PluginID, AEGP_MaskRefH mask, AEGP_MaskStream which, AEGP_StreamRefH* stream) {
  AEHOST_ENTER("AEGP_GetNewMaskStream");
  auto it = host->services.masks.find(mask);
  // The outline is the one mask stream offered. Other kinds are refused before a handle is made,
  // so an error leaves nothing to dispose of.
  if (it == host->services.masks.end() || which != AEGP_MaskStream_OUTLINE || !stream) return A_Err_PARAMETER;
  *stream = newRefOf<AEGP_StreamRefH>(host);
  // The effect is not set, and that is how effectStream tells a mask stream from a parameter
  // stream and refuses it. Layer and index are copied, so the stream does not need its mask ref
  // any longer.
  HostServices::StreamRef r;
  r.layer = it->second.first;
  r.mask = it->second.second;
  host->services.streams[*stream] = r;
  return A_Err_NONE;
}

// Vertex `which` of an outline; a closed outline's segment count wraps to its first vertex.
A_Err vertexOf(const Outline& o, A_long which, AEGP_MaskVertex* vertex) {
  const auto n = static_cast<A_long>(o.vertices.size());
  if (!vertex || which < 0 || n == 0) return A_Err_PARAMETER;
  // With four vertices, 0 to 3 are read directly. On a closed outline 4 gives vertex 0 again, so
  // that the last segment has an end point, and 5 is refused; on an open outline 4 is refused
  // already.
  if (which == n && o.closed) which = 0;
  if (which >= n) return A_Err_PARAMETER;
  *vertex = o.vertices[static_cast<std::size_t>(which)];
  return A_Err_NONE;
}

// The three questions asked of mask outlines and of paths alike.
A_Err askOpen(const Outline* o, A_Boolean* open) {
  // A null outline is what the lookups return for an unknown handle, so the callers can pass their
  // result on without a test of their own.
  if (!o || !open) return A_Err_PARAMETER;
  *open = o->closed ? 0 : 1;
  return A_Err_NONE;
}
A_Err askSegments(const Outline* o, A_long* segments) {
  if (!o || !segments) return A_Err_PARAMETER;
  *segments = o->segments();
  return A_Err_NONE;
}
A_Err askVertex(const Outline* o, A_long which, AEGP_MaskVertex* vertex) {
  return o ? vertexOf(*o, which, vertex) : A_Err_PARAMETER;
}

// Returns a pointer into the outline map, good for as long as the entry stays there.
const Outline* outlineOf(Host* host, AEGP_MaskOutlineValH h) {
  auto it = host->services.outlines.find(h);
  return it == host->services.outlines.end() ? nullptr : &it->second;
}
A_Err isMaskOutlineOpen(AEGP_MaskOutlineValH outline, A_Boolean* open) {
  AEHOST_ENTER("AEGP_IsMaskOutlineOpen");
  return askOpen(outlineOf(host, outline), open);
}
A_Err getMaskOutlineNumSegments(AEGP_MaskOutlineValH outline, A_long* segments) {
  AEHOST_ENTER("AEGP_GetMaskOutlineNumSegments");
  return askSegments(outlineOf(host, outline), segments);
}
A_Err getMaskOutlineVertexInfo(AEGP_MaskOutlineValH outline, A_long which, AEGP_MaskVertex* vertex) {
  AEHOST_ENTER("AEGP_GetMaskOutlineVertexInfo");
  return askVertex(outlineOf(host, outline), which, vertex);
}

// ---- text outlines and their paths ----
A_Err getNewTextOutlines(AEGP_LayerH layer, const A_Time*, AEGP_TextOutlinesH* outlines) {
  AEHOST_ENTER("AEGP_GetNewTextOutlines");
  // Layers of other kinds have no text outlines and are refused. The time argument is not used, so
  // the same outlines are returned for every time.
  if (!known(host, layer) || !outlines || layerOf(layer)->kind != LayerKind::Text) return A_Err_PARAMETER;
  const SceneLayer* l = layerOf(layer);
  *outlines = newRefOf<AEGP_TextOutlinesH>(host);
  // The set exists from here on, so a text layer without outlines yields a valid set with a count
  // of 0 and not an error.
  std::vector<const void*>& set = host->services.textOutlineSets[*outlines];
  // Each outline is copied by value, because the tangents are changed below. Working on the
  // layer's own outlines would add the vertex positions again at every call.
  for (Outline o : l->textOutlines) {
    if (l->textTangentsAbsolute)
      for (AEGP_MaskVertex& v : o.vertices) {
        // Moves the tangents from offsets to positions: a vertex at (100, 50) with an incoming
        // tangent of (-10, 0) reports (90, 50). Layers without the flag hand out the tangents as
        // they are stored.
        v.tan_in_x += v.x;
        v.tan_in_y += v.y;
        v.tan_out_x += v.x;
        v.tan_out_y += v.y;
      }
    // Every outline gets a ref of its own in the path map, and the set lists these refs in the
    // layer's order, which is the order getIndexedTextOutline counts in.
    const void* key = host->services.newRef();
    host->services.paths[key] = o;
    set.push_back(key);
  }
  return A_Err_NONE;
}
A_Err disposeTextOutlines(AEGP_TextOutlinesH outlines) {
  AEHOST_ENTER("AEGP_DisposeTextOutlines");
  auto it = host->services.textOutlineSets.find(outlines);
  if (it == host->services.textOutlineSets.end()) return A_Err_PARAMETER;
  // The paths go before their set, because the set holds the only list of them. Path pointers
  // taken from it are no longer found by pathOf afterwards.
  for (const void* p : it->second) host->services.paths.erase(p);
  host->services.textOutlineSets.erase(it);
  return A_Err_NONE;
}
A_Err getNumTextOutlines(AEGP_TextOutlinesH outlines, A_long* count) {
  AEHOST_ENTER("AEGP_GetNumTextOutlines");
  auto it = host->services.textOutlineSets.find(outlines);
  if (it == host->services.textOutlineSets.end() || !count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(it->second.size());
  return A_Err_NONE;
}
A_Err getIndexedTextOutline(AEGP_TextOutlinesH outlines, A_long index, PF_PathOutlinePtr* path) {
  AEHOST_ENTER("AEGP_GetIndexedTextOutline");
  auto it = host->services.textOutlineSets.find(outlines);
  // The index is checked against the set and not the layer, so it stays right for the outlines
  // that were copied when the set was made.
  if (it == host->services.textOutlineSets.end() || !path || index < 0 ||
      index >= static_cast<A_long>(it->second.size()))
    return A_Err_PARAMETER;
  *path = reinterpret_cast<PF_PathOutlinePtr>(const_cast<void*>(it->second[static_cast<std::size_t>(index)]));
  return A_Err_NONE;
}
// The path pointer a plug-in holds is a key made by newRef, not the address of an Outline. It may
// only be looked up here, never dereferenced.
const Outline* pathOf(Host* host, PF_PathOutlinePtr p) {
  auto it = host->services.paths.find(p);
  return it == host->services.paths.end() ? nullptr : &it->second;
}
PF_Err pathIsOpen(PF_PathOutlinePtr path, A_Boolean* open) {
  AEHOST_ENTER("PF_PathIsOpen");
  // The shared helpers return A_Err codes while this suite returns PF_Err, so every failure of
  // theirs becomes PF_Err_BAD_CALLBACK_PARAM. The two calls below do the same.
  return askOpen(pathOf(host, path), open) ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}
PF_Err pathNumSegments(PF_PathOutlinePtr path, A_long* segments) {
  AEHOST_ENTER("PF_PathNumSegments");
  return askSegments(pathOf(host, path), segments) ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}
PF_Err pathVertexInfo(PF_PathOutlinePtr path, A_long which, PF_PathVertex* vertex) {
  AEHOST_ENTER("PF_PathVertexInfo");
  return askVertex(pathOf(host, path), which, vertex) ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}

// ---- effects on layers ----
std::vector<EffectInstance*> effectsOn(Host* host, const SceneLayer* layer) {
  // Picks the layer's instances in the order of the host's list. With instances on layers A, B and
  // A, index 1 on A is the third instance of the host.
  std::vector<EffectInstance*> out;
  for (const auto& fx : host->effects())
    if (fx->layer() == layer) out.push_back(fx.get());
  return out;
}
EffectInstance* effectOf(Host* host, AEGP_EffectRefH h) {
  // A ref that is unknown or was disposed of gives null, which the callers answer with
  // A_Err_PARAMETER.
  auto it = host->services.effectRefs.find(h);
  return it == host->services.effectRefs.end() ? nullptr : it->second;
}
A_Err getLayerNumEffects(AEGP_LayerH layer, A_long* count) {
  AEHOST_ENTER("AEGP_GetLayerNumEffects");
  if (!known(host, layer) || !count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(effectsOn(host, layerOf(layer)).size());
  return A_Err_NONE;
}
A_Err getLayerEffectByIndex(AEGP_PluginID, AEGP_LayerH layer, A_long index, AEGP_EffectRefH* effect) {
  AEHOST_ENTER("AEGP_GetLayerEffectByIndex");
  if (!known(host, layer) || !effect) return A_Err_PARAMETER;
  // The list is built anew for each call, so an index refers to the instances the host has at that
  // moment.
  const std::vector<EffectInstance*> on = effectsOn(host, layerOf(layer));
  if (index < 0 || index >= static_cast<A_long>(on.size())) return A_Err_PARAMETER;
  *effect = newRefOf<AEGP_EffectRefH>(host);
  // The ref stores a plain pointer and does not own the instance.
  host->services.effectRefs[*effect] = on[static_cast<std::size_t>(index)];
  return A_Err_NONE;
}
// Installed effects are keyed by their place in the host's list of instances, plus one.
A_Err getInstalledKey(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key) {
  AEHOST_ENTER("AEGP_GetInstalledKeyFromLayerEffect");
  EffectInstance* fx = effectOf(host, effect);
  if (!fx || !key) return A_Err_PARAMETER;
  // The first instance gets key 1 and the third key 3, and getEffectMatchName subtracts the 1
  // again. Two instances of the same module therefore have different keys but the same match name.
  for (std::size_t i = 0; i < host->effects().size(); ++i)
    if (host->effects()[i].get() == fx) *key = static_cast<AEGP_InstalledEffectKey>(i + 1);
  return A_Err_NONE;
}
A_Err getEffectMatchName(AEGP_InstalledEffectKey key, A_char* name, A_long capacity) {
  AEHOST_ENTER("AEGP_GetEffectMatchName");
  // Key 0 is refused along with keys past the end, as the numbering starts at 1. The capacity must
  // leave room for at least the terminator.
  if (!name || capacity < 1 || key < 1 || key > static_cast<AEGP_InstalledEffectKey>(host->effects().size()))
    return A_Err_PARAMETER;
  // snprintf writes at most capacity - 1 characters and then the terminator, so a capacity of 5
  // keeps four characters of a longer name. A shortened name still returns A_Err_NONE.
  std::snprintf(name, static_cast<std::size_t>(capacity), "%s",
                host->effects()[static_cast<std::size_t>(key - 1)]->module().matchName.c_str());
  return A_Err_NONE;
}
A_Err disposeEffect(AEGP_EffectRefH effect) {
  AEHOST_ENTER("AEGP_DisposeEffect");
  // Drops the ref alone; the effect instance stays in the host's list.
  return host->services.effectRefs.erase(effect) ? A_Err_NONE : A_Err_PARAMETER;
}
A_Err effectCallGeneric(AEGP_PluginID, AEGP_EffectRefH effect, const A_Time* time, PF_Cmd cmd, void* extra) {
  AEHOST_ENTER("AEGP_EffectCallGeneric");
  EffectInstance* fx = effectOf(host, effect);
  if (!fx || !time) return A_Err_PARAMETER;
  // The command runs with input data made for the requested time, which goes from the caller's
  // scale to seconds and on to the effect's host time, with one frame as the step.
  PF_InData in = fx->inData(fx->hostTime(seconds(time)), fx->comp().timeStep);
  PF_OutData out{};
  const PF_Err err = fx->call(cmd, &in, &out, extra);
  // The message is kept whenever the effect asks for it to be shown, whatever error it returned.
  // strnlen stops at the size of the array, so a message that fills it without a terminator is not
  // read past its end.
  if (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
    host->services.shownErrors.emplace_back(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  return err;
}

// ---- effect parameter streams ----
HostServices::StreamRef* effectStream(Host* host, AEGP_StreamRefH stream) {
  // Unlike the lookup in the keyframe suite this one lets parameter 0 through, so a caller that
  // cannot work with it has to test for it, as setStreamValue does.
  auto it = host->services.streams.find(stream);
  return it == host->services.streams.end() || !it->second.effect ? nullptr : &it->second;
}
A_Err getNewEffectStreamByIndex(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_StreamRefH* stream) {
  AEHOST_ENTER("AEGP_GetNewEffectStreamByIndex");
  EffectInstance* fx = effectOf(host, effect);
  // Index 0 is accepted: such a stream answers the flag calls below, while setting its value is
  // refused.
  if (!fx || !stream || index < 0 || index >= fx->params().size()) return A_Err_PARAMETER;
  *stream = newRefOf<AEGP_StreamRefH>(host);
  HostServices::StreamRef r;
  r.effect = fx;
  r.param = index;
  host->services.streams[*stream] = r;
  return A_Err_NONE;
}
A_Err getDynamicStreamFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
  AEHOST_ENTER("AEGP_GetDynamicStreamFlags");
  const HostServices::StreamRef* r = effectStream(host, stream);
  if (!r || !flags) return A_Err_PARAMETER;
  *flags = r->effect->streamFlags(r->param);
  return A_Err_NONE;
}
A_Err setDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable, A_Boolean set) {
  AEHOST_ENTER("AEGP_SetDynamicStreamFlag");
  const HostServices::StreamRef* r = effectStream(host, stream);
  if (!r) return A_Err_PARAMETER;
  const AEGP_DynStreamFlags now = r->effect->streamFlags(r->param);
  // Changes the bits named in flag and keeps the others: from 0101, setting 0010 gives 0111 and
  // clearing 0001 gives 0100.
  r->effect->setStreamFlags(r->param, set ? now | flag : now & ~flag);
  // undoable has no influence on the flags here; it is passed to the journal alone.
  host->services.journal.add({{"call", "AEGP_SetDynamicStreamFlag"}, {"param", r->param}, {"flag", flag},
                              {"set", set != 0}, {"undoable", undoable != 0}});
  return A_Err_NONE;
}
A_Err setStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, const AEGP_StreamValue2* value) {
  AEHOST_ENTER("AEGP_SetStreamValue");
  const HostServices::StreamRef* r = effectStream(host, stream);
  if (!r || !value || r->param < 1) return A_Err_PARAMETER;
  EffectInstance& fx = *r->effect;
  if (!fx.stream(r->param).keyframes().empty()) return A_Err_PARAMETER;  // a keyframed stream is set by keys
  ParamValue v;
  // The conversion's own error is returned, and up to this point the stream has not been changed.
  if (A_Err err = paramValueFromStream(fx, r->param, value->val, &v)) return err;
  if (fx.setValue(r->param, v) != PF_Err_NONE) return A_Err_PARAMETER;
  // Written after setValue has succeeded, so a refused value leaves no entry in the journal.
  host->services.journal.add({{"call", "AEGP_SetStreamValue"}, {"param", r->param}, {"value", valueJson(fx, r->param, v)}});
  return A_Err_NONE;
}

// This table and those below are filled by position, so the entries have to follow the member
// order of each suite's declaration.
const AEGP_MaskSuite6 kMask = {&getLayerNumMasks, &getLayerMaskByIndex, &disposeMask, &getNewMaskStream};
const AEGP_MaskOutlineSuite3 kMaskOutline = {&isMaskOutlineOpen, &getMaskOutlineNumSegments, &getMaskOutlineVertexInfo};
const AEGP_TextLayerSuite1 kText = {&getNewTextOutlines, &disposeTextOutlines, &getNumTextOutlines,
                                    &getIndexedTextOutline};
const PF_PathDataSuite1 kPathData = {&pathIsOpen, &pathNumSegments, &pathVertexInfo};
const AEGP_EffectSuite4 kEffect = {&getLayerNumEffects, &getLayerEffectByIndex, &getInstalledKey,
                                   &getEffectMatchName, &disposeEffect,        &effectCallGeneric};
const AEGP_DynamicStreamSuite4 kDynamicStream = {&getNewEffectStreamByIndex, &getDynamicStreamFlags,
                                                 &setDynamicStreamFlag, &setStreamValue};

}  // namespace

// The tables are constants at namespace scope and live as long as the program. A new table in this
// file becomes available through a line here.
void addLayerContentSuites(SuiteRegistry& r) {
  addSuite(r, kMask);
  addSuite(r, kMaskOutline);
  addSuite(r, kText);
  addSuite(r, kPathData);
  addSuite(r, kEffect);
  addSuite(r, kDynamicStream);
}

}  // namespace aehost
