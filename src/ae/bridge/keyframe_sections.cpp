// Encoding keyframed parameters as per-component tracks in the record's units for the viewer,
// and reading the viewer's tracks back into host keyframes.
#include "src/ae/bridge/keyframe_sections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/global.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"
#include "src/helpers/host_scopes.h"
#include "src/helpers/scope_guard.h"

namespace smoke {

namespace {

// One parameter the sections carry. `remapped`: the record keeps the popup zero-based.
struct KeyedParam {
  uint64_t offset;
  ParamKind kind;
  uint64_t groupBase;
  std::string name;
  int index;
  bool remapped;
};

// The order both directions visit: the global fields, the remapped popups, the emitter slots'
// fields, then the collider values.
const std::vector<KeyedParam>& keyedParams() {
  static const std::vector<KeyedParam> list = [] {
    std::vector<KeyedParam> out;
    for (const ParamKey& k : kParamKeys) out.push_back({k.offset, k.kind, k.offset, "", static_cast<int>(k.index), false});
    for (const RemappedPopup& p : kRemappedGlobalPopups)
      out.push_back({p.offset, ParamKind::Int, p.offset, p.name, static_cast<int>(p.index), true});
    for (int k = 0; k < kEmitterSlots; ++k) {
      const uint64_t slot = kEmitterSlotBytes * static_cast<uint64_t>(k);
      for (const EmitterFieldKey& f : kEmitterFieldKeys)
        out.push_back({slot + f.offset, f.kind, slot + f.groupBase, "E" + std::to_string(k + 1) + " " + f.name,
                       emitterParam(k, f.field), emitterFieldIsRemappedPopup(f.field)});
    }
    static const char* const kColliderNames[3] = {" Position", " Box Half-Size", " Velocity Boost"};
    for (int row = 0; row < static_cast<int>(kColliderParamIds.size()); ++row) {
      const uint64_t at = colliderParamOffset(row);
      out.push_back({at, colliderParamKind(row), at, "C" + std::to_string(row / 3 + 1) + kColliderNames[row % 3],
                     static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]), false});
    }
    return out;
  }();
  return list;
}

int components(ParamKind kind) { return kind == ParamKind::Colour || kind == ParamKind::Point ? 3 : 1; }

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}
template <class T>
T load(const std::vector<uint8_t>& in, std::size_t at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

// What the record's units of a track depend on: the record (the auto-scale switch and
// reference height) and the layer height of the launch.
struct TrackUnits {
  const SmokeParams& record;
  RowContext ctx;
};

// The key values of one host keyframe, per component, in the record's units (the popup shift, a
// reciprocal or auto-scaled row).
bool componentValues(const KeyedParam& p, const AEGP_StreamVal2& v, const TrackUnits& units, float out[3]) {
  switch (p.kind) {
    case ParamKind::Point: out[0] = float(v.three_d.x), out[1] = float(v.three_d.y), out[2] = float(v.three_d.z); break;
    case ParamKind::Colour: out[0] = float(v.color.redF), out[1] = float(v.color.greenF), out[2] = float(v.color.blueF); break;
    case ParamKind::Float: out[0] = recordValueOfHostValue(p.offset, v.one_d, units.record, units.ctx); break;
    default: out[0] = static_cast<float>(v.one_d - (p.remapped ? 1 : 0)); break;
  }
  for (int c = 0; c < components(p.kind); ++c)
    if (!std::isfinite(out[c])) return false;
  return true;
}

// A key time's frame as the gathering gives it (integer division of the layer time).
int32_t frameOfTime(int64_t value, int64_t step) { return static_cast<int32_t>(value / step); }

void gatherOne(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, const KeyedParam& p, int64_t step,
               const TrackUnits& units, std::vector<OutTrack>& tracks) {
  const AEGP_PluginID id = Global::get().pluginId;
  const AEGP_KeyframeSuite4* keys = suites.KeyframeSuite4();
  const AEGP_StreamSuite6* streams = suites.StreamSuite6();
  velmoran::ParamStreamHandle stream(suites, id, effect, p.index);
  if (!stream.get()) return;
  A_long count = 0;
  if (keys->AEGP_GetStreamNumKFs(stream.get(), &count) != A_Err_NONE || count <= 0) return;
  std::vector<TrackKey> lists[3];
  for (A_long i = 0; i < count; ++i) {
    A_Time time{};
    AEGP_StreamValue2 value{};
    if (keys->AEGP_GetKeyframeTime(stream.get(), i, AEGP_LTimeMode_LayerTime, &time) != A_Err_NONE) continue;
    if (keys->AEGP_GetNewKeyframeValue(id, stream.get(), i, &value) != A_Err_NONE) continue;
    ScopeGuard dispose([&] { streams->AEGP_DisposeStreamValue(&value); });
    float v[3];
    if (!componentValues(p, value.val, units, v)) continue;
    const int32_t frame = frameOfTime(time.value, step);
    for (int c = 0; c < components(p.kind); ++c) lists[c].push_back({frame, v[c]});
  }
  for (int c = 0; c < components(p.kind); ++c)
    if (!lists[c].empty())
      tracks.push_back({static_cast<uint32_t>(p.offset + 4 * c), p.kind, static_cast<uint32_t>(p.groupBase), p.name,
                        std::move(lists[c])});
}

// The host value of one parameter from its component values in the record's units; false when
// it cannot be made safe for the host. `clamped` says whether the parameter's range changed it.
bool hostValueOf(const KeyedParam& p, const float c[3], const TrackUnits& units, AEGP_StreamVal2* out,
                 bool* clamped) {
  *clamped = false;
  for (int i = 0; i < components(p.kind); ++i)
    if (!std::isfinite(c[i])) return false;
  *out = {};
  switch (p.kind) {
    case ParamKind::Point: out->three_d = {c[0], c[1], c[2]}; return true;
    case ParamKind::Colour: {
      const auto channel = [&](float v) {
        const double held = std::clamp(double(v), 0.0, 1.0);
        *clamped |= held != double(v);
        return held;
      };
      out->color = {1.0, channel(c[0]), channel(c[1]), channel(c[2])};
      return true;
    }
    case ParamKind::Float: {
      double v = 0;
      return hostValueOfRecordValue(p.offset, c[0], units.record, units.ctx, &v) &&
             hostScalarValue(p.index, v, &out->one_d, clamped);
    }
    default: return hostScalarValue(p.index, double(c[0]) + (p.remapped ? 1 : 0), &out->one_d, clamped);
  }
}

// A host value as the log shows it: one number, or three in brackets.
std::string valueText(ParamKind kind, const AEGP_StreamVal2& v) {
  std::ostringstream os;
  os << std::setprecision(9);
  if (kind == ParamKind::Point) os << "(" << v.three_d.x << ", " << v.three_d.y << ", " << v.three_d.z << ")";
  else if (kind == ParamKind::Colour) os << "(" << v.color.redF << ", " << v.color.greenF << ", " << v.color.blueF << ")";
  else os << v.one_d;
  return os.str();
}

bool sameHostValue(ParamKind kind, const AEGP_StreamVal2& a, const AEGP_StreamVal2& b) {
  if (kind == ParamKind::Point) return a.three_d.x == b.three_d.x && a.three_d.y == b.three_d.y && a.three_d.z == b.three_d.z;
  if (kind == ParamKind::Colour)
    return a.color.redF == b.color.redF && a.color.greenF == b.color.greenF && a.color.blueF == b.color.blueF;
  return a.one_d == b.one_d;
}

// Where returned keys land: the host's time base.
struct ReturnedTimes {
  int64_t step;
  uint32_t scale;
};

// The last key of a track at exactly `frame` (the one the hold rule takes); null when none.
const TrackKey* keyAtFrame(const std::vector<TrackKey>& keys, int32_t frame) {
  const TrackKey* at = nullptr;
  for (const TrackKey& k : keys)
    if (k.frame == frame) at = &k;
  return at;
}

bool sameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameKey(const TrackKey* a, const TrackKey* b) {
  if (!a || !b) return a == b;
  return sameValue(a->value, b->value);
}

bool sameTrack(const std::vector<TrackKey>& a, const std::vector<TrackKey>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TrackKey& x, const TrackKey& y) {
    return x.frame == y.frame && sameValue(x.value, y.value);
  });
}

// One parameter's tracks: as returned (a component the viewer did not return, or returned
// without keys, keeps the track it was given) and as given, with what they say: the frames to
// key and the frames the viewer dropped. An untouched component (not returned, returned empty or
// as given) takes the host's own curve wherever a key is written.
struct ParamTracks {
  const std::vector<TrackKey>* now[3];
  const std::vector<TrackKey>* given[3];
  bool untouched[3] = {true, true, true};
  bool returned = false, returnedKeys = false;
  std::vector<int> emptied;  // components returned without keys where keys were given
  std::set<int32_t> returnedFrames, givenFrames, write;
};

ParamTracks tracksOf(const KeyedParam& p, const std::map<uint32_t, std::vector<TrackKey>>& returned,
                     const GivenKeys& given) {
  static const std::vector<TrackKey> kEmpty;
  ParamTracks t;
  for (int c = 0; c < components(p.kind); ++c) {
    const auto offset = static_cast<uint32_t>(p.offset + 4 * c);
    const auto g = given.tracks.find(offset);
    t.given[c] = g == given.tracks.end() ? &kEmpty : &g->second;
    const auto r = returned.find(offset);
    const bool keyed = r != returned.end() && !r->second.empty();
    t.returned |= r != returned.end();
    t.returnedKeys |= keyed;
    if (r != returned.end() && !keyed && given.known && !t.given[c]->empty()) t.emptied.push_back(c);
    t.now[c] = keyed ? &r->second : t.given[c];
    t.untouched[c] = !keyed || (given.known && sameTrack(r->second, *t.given[c]));
    for (const TrackKey& k : *t.now[c]) t.returnedFrames.insert(k.frame);
    for (const TrackKey& k : *t.given[c]) t.givenFrames.insert(k.frame);
  }
  for (int32_t f : t.returnedFrames) {
    bool same = given.known && t.givenFrames.count(f);
    for (int c = 0; same && c < components(p.kind); ++c)
      same = sameKey(keyAtFrame(*t.now[c], f), keyAtFrame(*t.given[c], f));
    if (!same) t.write.insert(f);  // a key the viewer changed or added
  }
  return t;
}

// What the host holds before the returned keys go in: its keys by frame (the last of a frame)
// and, at each frame to key, its curve's values in the record's units (for untouched components).
struct HostView {
  std::map<int32_t, AEGP_StreamVal2> keys;
  std::map<int32_t, std::array<float, 3>> curve;
};

HostView hostViewOf(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream, const KeyedParam& p, const ParamTracks& t,
                    ReturnedTimes times, const TrackUnits& units) {
  const AEGP_PluginID id = Global::get().pluginId;
  const AEGP_KeyframeSuite4* keys = suites.KeyframeSuite4();
  const AEGP_StreamSuite6* streams = suites.StreamSuite6();
  HostView h;
  A_long count = 0;
  if (keys->AEGP_GetStreamNumKFs(stream, &count) != A_Err_NONE) count = 0;
  for (A_long i = 0; i < count; ++i) {
    A_Time time{};
    AEGP_StreamValue2 value{};
    if (keys->AEGP_GetKeyframeTime(stream, i, AEGP_LTimeMode_LayerTime, &time) != A_Err_NONE) continue;
    if (keys->AEGP_GetNewKeyframeValue(id, stream, i, &value) != A_Err_NONE) continue;
    h.keys[frameOfTime(time.value, times.step)] = value.val;
    streams->AEGP_DisposeStreamValue(&value);
  }
  if (std::all_of(t.untouched, t.untouched + components(p.kind), [](bool u) { return !u; })) return h;
  for (int32_t frame : t.write) {
    const int64_t at = static_cast<int64_t>(frame) * times.step;
    if (at < std::numeric_limits<int32_t>::min() || at > std::numeric_limits<int32_t>::max()) continue;
    const A_Time time{static_cast<int32_t>(at), times.scale};
    AEGP_StreamValue2 value{};
    if (streams->AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_LayerTime, &time, 0, &value) != A_Err_NONE)
      continue;
    std::array<float, 3> c{};
    if (componentValues(p, value.val, units, c.data())) h.curve[frame] = c;
    streams->AEGP_DisposeStreamValue(&value);
  }
  return h;
}

// The host keys the returned tracks set, with the frames whose keys the host cannot hold (left
// out) and those the parameter's range clamped.
struct KeyPlan {
  std::map<int32_t, AEGP_StreamVal2> keys;
  std::vector<int32_t> unheld, clamped;
};

KeyPlan planKeys(const KeyedParam& p, const ParamTracks& t, const HostView& host, ReturnedTimes times,
                 const TrackUnits& units) {
  KeyPlan plan;
  for (int32_t frame : t.write) {
    // Frames times steps may leave the host's 32-bit time: such keys are left out.
    const int64_t at = static_cast<int64_t>(frame) * times.step;
    if (at < std::numeric_limits<int32_t>::min() || at > std::numeric_limits<int32_t>::max()) continue;
    const auto curve = host.curve.find(frame);
    float c[3] = {0, 0, 0};
    for (int i = 0; i < components(p.kind); ++i)
      c[i] = t.untouched[i] && curve != host.curve.end() ? curve->second[static_cast<std::size_t>(i)]
                                                          : holdValue(*t.now[i], frame);
    bool clamped = false;
    AEGP_StreamVal2 v{};
    if (!hostValueOf(p, c, units, &v, &clamped)) {
      plan.unheld.push_back(frame);
      continue;
    }
    if (clamped) plan.clamped.push_back(frame);
    plan.keys[frame] = v;
  }
  return plan;
}

std::string framesText(const std::vector<int32_t>& frames) {
  std::string s;
  for (int32_t f : frames) s += (s.empty() ? "" : ", ") + std::to_string(f);
  return s;
}

const char* componentName(ParamKind kind, int c) {
  static const char* const kPoint[3] = {"x", "y", "z"};
  static const char* const kColour[3] = {"red", "green", "blue"};
  return kind == ParamKind::Colour ? kColour[c] : kPoint[c];
}

void sayUnheldKeys(const KeyedParam& p, const KeyPlan& plan) {
  if (!plan.unheld.empty())
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer returned keys for " << registeredName(p.index)
                       << " that are not numbers it can hold at frame(s) " << framesText(plan.unheld)
                       << "; the host's keys there are kept as they are.";
  if (!plan.clamped.empty())
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer returned keys for " << registeredName(p.index)
                       << " outside its range at frame(s) " << framesText(plan.clamped)
                       << "; they are set to the nearest value it holds.";
}

void sayEmptiedComponents(const KeyedParam& p, const ParamTracks& t) {
  for (int c : t.emptied)
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer returned no keys for the " << componentName(p.kind, c) << " of "
                       << registeredName(p.index) << "; its " << componentName(p.kind, c)
                       << " is kept as the host has it.";
}

// The host's key at `frame` differs from the one the viewer was given (changed, added or removed
// here while the viewer was open).
bool hostChangedKey(const KeyedParam& p, const ParamTracks& t, const HostView& host, const TrackUnits& units,
                    int32_t frame) {
  const auto h = host.keys.find(frame);
  float now[3] = {0, 0, 0};
  const bool hasNow = h != host.keys.end() && componentValues(p, h->second, units, now);
  for (int c = 0; c < components(p.kind); ++c) {
    const TrackKey* was = keyAtFrame(*t.given[c], frame);
    if (!was != !hasNow || (was && !sameValue(was->value, now[c]))) return true;
  }
  return false;
}

// The given key at a frame as the host shows it.
std::string givenText(const KeyedParam& p, const ParamTracks& t, const TrackUnits& units, int32_t frame) {
  float c[3] = {0, 0, 0};
  for (int i = 0; i < components(p.kind); ++i) c[i] = holdValue(*t.given[i], frame);
  AEGP_StreamVal2 v{};
  bool clamped = false;
  return hostValueOf(p, c, units, &v, &clamped) ? valueText(p.kind, v) : "?";
}

// A key the viewer sets or drops over a host edit made while it was open: taken as the viewer's
// edit, as a row value is, and said at warning level.
void sayKeyConflicts(const KeyedParam& p, const ParamTracks& t, const HostView& host, const KeyPlan& plan,
                     const std::vector<int32_t>& gone, const TrackUnits& units) {
  const std::string& name = registeredName(p.index);
  for (const auto& [frame, value] : plan.keys) {
    const auto h = host.keys.find(frame);
    if ((h != host.keys.end() && sameHostValue(p.kind, h->second, value)) || !hostChangedKey(p, t, host, units, frame))
      continue;
    const std::string was = t.givenFrames.count(frame) ? givenText(p, t, units, frame) : "no key";
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer sets " << name << " at frame " << frame << " to "
                       << valueText(p.kind, value) << " over the host's "
                       << (h != host.keys.end() ? valueText(p.kind, h->second) : "removal of its key")
                       << " (a later edit made here; the viewer was given " << was
                       << "): this is taken as its edit. Set the key again here if the host's was meant.";
  }
  for (int32_t frame : gone) {
    const auto h = host.keys.find(frame);
    if (h == host.keys.end() || !hostChangedKey(p, t, host, units, frame)) continue;
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer removes " << name << "'s key at frame " << frame
                       << " (it was given " << givenText(p, t, units, frame) << ") over the host's "
                       << valueText(p.kind, h->second)
                       << " (a later edit made here): this is taken as its edit. Set the key again here if the "
                          "host's was meant.";
  }
}

// Removes the host keys the returned track replaces: within the frames the viewer was given, those
// at frames it no longer keys (of those it was given, when known), and those off a frame's start
// where it sets a key. True when any went; `gone` gets the frames the viewer no longer keys.
bool dropReplacedKeys(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream, const ParamTracks& t, const GivenKeys& given,
                      int64_t step, std::vector<int32_t>& gone) {
  const AEGP_KeyframeSuite4* keys = suites.KeyframeSuite4();
  A_long count = 0;
  if (keys->AEGP_GetStreamNumKFs(stream, &count) != A_Err_NONE) return false;
  bool dropped = false;
  for (A_long i = count - 1; i >= 0; --i) {
    A_Time time{};
    if (keys->AEGP_GetKeyframeTime(stream, i, AEGP_LTimeMode_LayerTime, &time) != A_Err_NONE) continue;
    const int32_t f = frameOfTime(time.value, step);
    const bool inSpan = !given.known || (f >= 0 && f <= given.lastFrame);
    const bool isGone = inSpan && !t.returnedFrames.count(f) && (!given.known || t.givenFrames.count(f));
    const bool offStart = t.write.count(f) && static_cast<int64_t>(f) * step != time.value;
    if ((isGone || offStart) && keys->AEGP_DeleteKeyframe(stream, i) == A_Err_NONE) {
      dropped = true;
      if (isGone && (gone.empty() || gone.back() != f)) gone.push_back(f);
    }
  }
  return dropped;
}

// The planned keys into the stream; true when any was added.
bool addPlannedKeys(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream, const KeyPlan& plan, ReturnedTimes times) {
  if (plan.keys.empty()) return false;
  const AEGP_KeyframeSuite4* keys = suites.KeyframeSuite4();
  AEGP_AddKeyframesInfoH info = nullptr;
  if (keys->AEGP_StartAddKeyframes(stream, &info) != A_Err_NONE || !info) return false;
  ScopeGuard end([&] { keys->AEGP_EndAddKeyframes(1, info); });
  bool added = false;
  for (const auto& [frame, v] : plan.keys) {
    AEGP_StreamValue2 value{};
    value.streamH = stream;
    value.val = v;
    const A_Time time{static_cast<int32_t>(static_cast<int64_t>(frame) * times.step), times.scale};
    A_long index = 0;
    if (keys->AEGP_AddKeyframes(info, AEGP_LTimeMode_LayerTime, &time, &index) != A_Err_NONE) continue;
    added |= keys->AEGP_SetAddKeyframe(info, index, &value) == A_Err_NONE;
  }
  return added;
}

// One parameter's returned tracks into its host keys; true when its keys changed.
bool applyOne(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, const KeyedParam& p,
              const std::map<uint32_t, std::vector<TrackKey>>& returned, ReturnedTimes times, const TrackUnits& units,
              const GivenKeys& given) {
  const ParamTracks t = tracksOf(p, returned, given);
  if (!t.returned) return false;
  if (!t.returnedKeys) {
    // Every key gone at once is more likely a viewer that lost them than an edit: never taken.
    if (given.known && !t.givenFrames.empty())
      VELMORAN_LOG(warn) << "[RealtimeSim] the viewer returned no keys for " << registeredName(p.index)
                         << "; its keyframes are kept as they are.";
    return false;
  }
  sayEmptiedComponents(p, t);
  velmoran::ParamStreamHandle stream(suites, Global::get().pluginId, effect, p.index);
  if (!stream.get()) return false;
  const HostView host = hostViewOf(suites, stream.get(), p, t, times, units);
  const KeyPlan plan = planKeys(p, t, host, times, units);
  std::vector<int32_t> gone;
  const bool dropped = dropReplacedKeys(suites, stream.get(), t, given, times.step, gone);
  if (given.known) sayKeyConflicts(p, t, host, plan, gone, units);
  sayUnheldKeys(p, plan);
  return addPlannedKeys(suites, stream.get(), plan, times) || dropped;
}

// `count` keys of a track from `at` on (advanced past them); false, with none read, when they do
// not all fit.
bool readKeys(const std::vector<uint8_t>& in, uint32_t count, std::size_t& at, std::vector<TrackKey>& keys) {
  if (count > (in.size() - at) / 8) return false;
  for (uint32_t k = 0; k < count; ++k, at += 8) keys.push_back({load<int32_t>(in, at), load<float>(in, at + 4)});
  return true;
}

}  // namespace

std::vector<uint8_t> serializeVsk2(const std::vector<OutTrack>& tracks) {
  std::vector<uint8_t> out = {'V', 'S', 'K', '2'};
  putU32(out, static_cast<uint32_t>(tracks.size()));
  for (const OutTrack& t : tracks) {
    putU32(out, t.offset);
    putU32(out, static_cast<uint32_t>(t.kind));
    putU32(out, t.groupBase);
    putU32(out, static_cast<uint32_t>(t.name.size()));
    out.insert(out.end(), t.name.begin(), t.name.end());
    putU32(out, static_cast<uint32_t>(t.keys.size()));
    for (const TrackKey& k : t.keys) {
      put(out, k.frame);
      put(out, k.value);
    }
  }
  return out;
}

std::map<uint32_t, std::vector<TrackKey>> parseVskf(const std::vector<uint8_t>& file) {
  std::map<uint32_t, std::vector<TrackKey>> tracks;
  const std::size_t base = kReturnedSectionOffset;
  if (file.size() <= base + 7 || std::memcmp(file.data() + base, "VSKF", 4) != 0) return tracks;
  const auto count = load<uint32_t>(file, base + 4);
  std::size_t at = base + 8;
  for (uint32_t t = 0; t < count; ++t) {
    if (file.size() - at < 8) break;
    const auto offset = load<uint32_t>(file, at);
    const auto keyCount = load<uint32_t>(file, at + 4);
    at += 8;
    // A track cut short by the end of the file is not applied: half a track is not the animation.
    if (!readKeys(file, keyCount, at, tracks[offset])) break;
  }
  // Every later step walks a track in time: keys out of order, or appended by a second track of
  // the same offset, are put in frame order (at one frame, the later in the file is kept last).
  for (auto& [offset, keys] : tracks)
    std::stable_sort(keys.begin(), keys.end(), [](const TrackKey& a, const TrackKey& b) { return a.frame < b.frame; });
  return tracks;
}

std::map<uint32_t, std::vector<TrackKey>> parseVsk2(const std::vector<uint8_t>& section) {
  std::map<uint32_t, std::vector<TrackKey>> tracks;
  if (section.size() < 8 || std::memcmp(section.data(), "VSK2", 4) != 0) return tracks;
  const auto count = load<uint32_t>(section, 4);
  std::size_t at = 8;
  for (uint32_t t = 0; t < count; ++t) {
    if (section.size() - at < 16) break;
    const auto offset = load<uint32_t>(section, at);
    const auto nameLength = load<uint32_t>(section, at + 12);
    at += 16;
    if (nameLength > section.size() - at || section.size() - at - nameLength < 4) break;
    at += nameLength;
    const auto keyCount = load<uint32_t>(section, at);
    at += 4;
    if (!readKeys(section, keyCount, at, tracks[offset])) break;
  }
  return tracks;
}

GivenKeys givenKeysOf(const std::vector<uint8_t>& vsk2, int32_t lastFrame, const SmokeParams& launched) {
  GivenKeys g;
  g.known = true;
  g.tracks = parseVsk2(vsk2);
  g.lastFrame = lastFrame;
  g.units = launched;
  return g;
}

float holdValue(const std::vector<TrackKey>& keys, int32_t frame) {
  float v = 0;
  for (const TrackKey& k : keys) {
    if (k.frame > frame) break;
    v = k.value;
  }
  return v;
}

std::vector<uint8_t> gatherAEKeyframesVskf(PF_InData* in_data) {
  if (!in_data || !in_data->effect_ref || !in_data->pica_basicP) return {};
  return gatherAEKeyframesVskf(in_data, FetchAtTime(in_data, in_data->current_time, in_data->time_step));
}

std::vector<uint8_t> gatherAEKeyframesVskf(PF_InData* in_data, const SmokeParams& launched) {
  if (!in_data || !in_data->effect_ref || !in_data->pica_basicP) return {};
  try {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.KeyframeSuite4();
    suites.StreamSuite6();
    velmoran::EffectHandle effect(suites, Global::get().pluginId, in_data->effect_ref);
    if (!effect.get()) return {};
    const int64_t step = std::max<int64_t>(1, in_data->time_step);
    std::vector<OutTrack> tracks;
    const TrackUnits units{launched, RowContext{in_data->height}};
    for (const KeyedParam& p : keyedParams()) gatherOne(suites, effect.get(), p, step, units, tracks);
    if (tracks.empty()) return {};
    VELMORAN_LOG(info) << "[RealtimeSim] gathered " << tracks.size() << " keyframe track(s) from AE for viewer import.";
    return serializeVsk2(tracks);
  } catch (const AEGP_MissingSuiteError&) {
    return {};
  }
}

std::set<int> parametersWithReturnedTracks(const std::vector<uint8_t>& commitBytes) {
  const std::map<uint32_t, std::vector<TrackKey>> returned = parseVskf(commitBytes);
  std::set<int> out;
  for (const KeyedParam& p : keyedParams())
    for (int c = 0; c < components(p.kind); ++c)
      if (returned.count(static_cast<uint32_t>(p.offset + 4 * c))) out.insert(p.index);
  return out;
}

int applyCommittedKeyframes(PF_InData* in_data, const std::string& commitPath) {
  std::vector<uint8_t> bytes;
  if (!readExchangeFile(commitPath, bytes)) return 0;
  return applyCommittedKeyframes(in_data, bytes);
}

int applyCommittedKeyframes(PF_InData* in_data, const std::vector<uint8_t>& commitBytes) {
  return applyCommittedKeyframes(in_data, commitBytes, RowContext{in_data ? in_data->height : 0});
}

int applyCommittedKeyframes(PF_InData* in_data, const std::vector<uint8_t>& commitBytes, const RowContext& ctx,
                            const GivenKeys& given) {
  if (!in_data || !in_data->effect_ref || !in_data->pica_basicP) return 0;
  const std::map<uint32_t, std::vector<TrackKey>> returned = parseVskf(commitBytes);
  if (returned.empty()) return 0;
  try {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.KeyframeSuite4();
    suites.StreamSuite6();
    velmoran::EffectHandle effect(suites, Global::get().pluginId, in_data->effect_ref);
    if (!effect.get()) return 0;
    velmoran::UndoGroupScope undo(suites, "Velmoran Realtime Keyframes");
    const ReturnedTimes times{std::max<int64_t>(1, in_data->time_step), in_data->time_scale ? in_data->time_scale : 30};
    // The tracks are in the units they were given in: a "Reference Height" changed while the
    // viewer was open does not rescale them. Without the launch's, the commit record's.
    SmokeParams record = given.units;
    if (!given.known && !decodeRealtimeParams(commitBytes, record))
      record = FetchAtTime(in_data, in_data->current_time, in_data->time_step);
    const TrackUnits units{record, ctx.orCall(in_data->height)};
    int applied = 0;
    for (const KeyedParam& p : keyedParams())
      applied += applyOne(suites, effect.get(), p, returned, times, units, given) ? 1 : 0;
    return applied;
  } catch (const AEGP_MissingSuiteError&) {
    return 0;
  }
}

}  // namespace smoke
