// The keyframe suite over effect parameter streams: counting and reading keys, adding keys in a
// session that commits on its end, and deleting keys. Every added or deleted key is journaled.
#include <cmath>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/stream_values.h"
#include "platform/ae/host/suite_tables.h"

namespace aehost {

namespace {

// Finds the stream behind a handle, or null if the handle is unknown, the stream belongs to no
// effect, or the parameter is 0, which in After Effects is the effect's input layer. The handle is
// only a search key and is not dereferenced, so callers can turn a stale one into A_Err_PARAMETER.
const HostServices::StreamRef* paramStream(Host* host, AEGP_StreamRefH stream) {
  auto it = host->services.streams.find(stream);
  return it == host->services.streams.end() || !it->second.effect || it->second.param < 1 ? nullptr : &it->second;
}

// The pointer leads into the session map and is good until endAddKeyframes erases the entry.
HostServices::AddKeySession* session(Host* host, AEGP_AddKeyframesInfoH info) {
  auto it = host->services.addKeySessions.find(info);
  return it == host->services.addKeySessions.end() ? nullptr : &it->second;
}

A_Err getStreamNumKFs(AEGP_StreamRefH stream, A_long* count) {
  // AEHOST_ENTER brings the name host into scope, so it has to stand before the first use of it.
  AEHOST_ENTER("AEGP_GetStreamNumKFs");
  const HostServices::StreamRef* r = paramStream(host, stream);
  if (!r || !count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(r->effect->stream(r->param).keyframes().size());
  return A_Err_NONE;
}

// The pointer leads into the stream's own key list, so it must not be used after keys have been
// added or deleted.
const Keyframe* keyAt(const HostServices::StreamRef& r, A_long index) {
  const std::vector<Keyframe>& keys = r.effect->stream(r.param).keyframes();
  return index < 0 || index >= static_cast<A_long>(keys.size()) ? nullptr : &keys[static_cast<std::size_t>(index)];
}

// Layer time equals composition time here: layers start at 0.
A_Err getKeyframeTime(AEGP_StreamRefH stream, A_long index, AEGP_LTimeMode, A_Time* time) {
  AEHOST_ENTER("AEGP_GetKeyframeTime");
  const HostServices::StreamRef* r = paramStream(host, stream);
  const Keyframe* k = r ? keyAt(*r, index) : nullptr;
  if (!k || !time) return A_Err_PARAMETER;
  // The time is given in the composition's scale: a key at 0.5 seconds with scale 24000 reads
  // {12000, 24000}. Rounding keeps a product that lands just below a whole number from losing a
  // unit.
  const uint32_t scale = r->effect->comp().timeScale;
  *time = {static_cast<int32_t>(std::llround(k->seconds * scale)), scale};
  return A_Err_NONE;
}

A_Err getNewKeyframeValue(AEGP_PluginID, AEGP_StreamRefH stream, A_long index, AEGP_StreamValue2* value) {
  AEHOST_ENTER("AEGP_GetNewKeyframeValue");
  const HostServices::StreamRef* r = paramStream(host, stream);
  const Keyframe* k = r ? keyAt(*r, index) : nullptr;
  if (!k || !value) return A_Err_PARAMETER;
  value->streamH = stream;
  return streamValueFromParam(*r->effect, r->param, k->value, &value->val);
}

A_Err startAddKeyframes(AEGP_StreamRefH stream, AEGP_AddKeyframesInfoH* info) {
  AEHOST_ENTER("AEGP_StartAddKeyframes");
  const HostServices::StreamRef* r = paramStream(host, stream);
  if (!r || !info) return A_Err_PARAMETER;
  // Refused before a session exists, so the caller has nothing to end after this error.
  if (r->effect->params().at(r->param).def.flags & PF_ParamFlag_CANNOT_TIME_VARY) return A_Err_PARAMETER;
  *info = newRefOf<AEGP_AddKeyframesInfoH>(host);
  // Indexing the map creates the empty session. It keeps the effect and the parameter itself, so
  // the later calls need only the info handle and not the stream.
  HostServices::AddKeySession& s = host->services.addKeySessions[*info];
  s.effect = r->effect;
  s.param = r->param;
  return A_Err_NONE;
}

A_Err addKeyframes(AEGP_AddKeyframesInfoH info, AEGP_LTimeMode, const A_Time* time, A_long* index) {
  AEHOST_ENTER("AEGP_AddKeyframes");
  HostServices::AddKeySession* s = session(host, info);
  // A time with scale 0 has no value in seconds, so it is refused before the conversion.
  if (!s || !time || !time->scale || !index) return A_Err_PARAMETER;
  Keyframe k;
  k.seconds = seconds(time);
  k.value = *s->effect->stream(s->param).sample(k.seconds, true).left;
  // The sampled copy would otherwise share its data handle with the stream, and the dispose calls
  // in setAddKeyframe and endAddKeyframes would then free a value that is not the session's.
  k.value.arb = nullptr;  // a key of data gets its own value when it is set
  s->keys.push_back(k);
  // valueSet runs parallel to keys, with the flag of a key at the same index; both lists must grow
  // together.
  s->valueSet.push_back(false);
  *index = static_cast<A_long>(s->keys.size() - 1);
  return A_Err_NONE;
}

A_Err setAddKeyframe(AEGP_AddKeyframesInfoH info, A_long index, const AEGP_StreamValue2* value) {
  AEHOST_ENTER("AEGP_SetAddKeyframe");
  HostServices::AddKeySession* s = session(host, info);
  if (!s || !value || index < 0 || index >= static_cast<A_long>(s->keys.size())) return A_Err_PARAMETER;
  ParamValue v;
  // Converted into a local first, so that on an error the key keeps its earlier value and flag.
  if (A_Err err = paramValueFromStream(*s->effect, s->param, value->val, &v)) return err;
  Keyframe& k = s->keys[static_cast<std::size_t>(index)];
  // Setting a key twice replaces its data value, so the old one is disposed of here. The alive
  // test skips a handle that is already gone.
  if (k.value.arb && host->handles().alive(k.value.arb)) host->handles().dispose(k.value.arb);
  k.value = v;
  s->valueSet[static_cast<std::size_t>(index)] = true;
  return A_Err_NONE;
}

// Keys whose value was never set take the stream's value at their time; data keys without a
// value are dropped.
A_Err endAddKeyframes(A_Boolean add, AEGP_AddKeyframesInfoH info) {
  AEHOST_ENTER("AEGP_EndAddKeyframes");
  auto it = host->services.addKeySessions.find(info);
  if (it == host->services.addKeySessions.end()) return A_Err_PARAMETER;
  // The session is moved out and erased before any key is written. The info handle is therefore
  // spent whatever happens below, and ending it twice gives A_Err_PARAMETER.
  HostServices::AddKeySession s = std::move(it->second);
  host->services.addKeySessions.erase(it);
  A_Err result = A_Err_NONE;
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    Keyframe& k = s.keys[i];
    const bool data = s.effect->params().at(s.param).def.param_type == PF_Param_ARBITRARY_DATA;
    // With add false no key is written and the loop only disposes of the data values the session
    // holds.
    if (!add || (data && !s.valueSet[i])) {
      if (k.value.arb && host->handles().alive(k.value.arb)) host->handles().dispose(k.value.arb);
      continue;
    }
    // One failure does not stop the rest: if the second of three keys fails, the first and third
    // are still added and the call returns A_Err_PARAMETER.
    if (s.effect->setKeyframe(s.param, k.seconds, k.value, false) != PF_Err_NONE) {
      result = A_Err_PARAMETER;
      continue;
    }
    host->services.journal.add({{"call", "AEGP_AddKeyframes"},
                                {"param", s.param},
                                {"time", k.seconds},
                                {"value", valueJson(*s.effect, s.param, k.value)}});
  }
  return result;
}

A_Err deleteKeyframe(AEGP_StreamRefH stream, A_long index) {
  AEHOST_ENTER("AEGP_DeleteKeyframe");
  const HostServices::StreamRef* r = paramStream(host, stream);
  const Keyframe* k = r ? keyAt(*r, index) : nullptr;
  if (!k) return A_Err_PARAMETER;
  // Read before the deletion, because k points into the list that the deletion changes.
  const double at = k->seconds;
  if (r->effect->deleteKeyframe(r->param, static_cast<std::size_t>(index)) != PF_Err_NONE) return A_Err_PARAMETER;
  host->services.journal.add({{"call", "AEGP_DeleteKeyframe"}, {"param", r->param}, {"time", at}});
  return A_Err_NONE;
}

// The entries are matched to the suite's members by position, so their order has to follow the
// declaration of AEGP_KeyframeSuite4.
const AEGP_KeyframeSuite4 kKeyframe = {&getStreamNumKFs, &getKeyframeTime, &getNewKeyframeValue, &startAddKeyframes,
                                       &addKeyframes,    &setAddKeyframe,  &endAddKeyframes,    &deleteKeyframe};

}  // namespace

void addKeyframeSuites(SuiteRegistry& r) { addSuite(r, kKeyframe); }

}  // namespace aehost
