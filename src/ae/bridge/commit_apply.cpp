// Applying a viewer's commit to the host: the commit read and checked against its session,
// animated parameters left alone and reported, the rest written into the button's parameter
// array or, on a draw, through streams.
#include "src/ae/bridge/commit_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/app/layer_effects.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/live_sync.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/bridge/standalone_text.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"
#include "src/helpers/host_scopes.h"

namespace smoke {

namespace {

constexpr int64_t kPollLogGapNs = 1'000'000'000;

const uint8_t* at(const SmokeParams& p, uint64_t offset) { return reinterpret_cast<const uint8_t*>(&p) + offset; }

void changed(PF_ParamDef* d) { d->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE; }

PF_ParamDef* paramAt(PF_InData* in, PF_ParamDef** params, int index) {
  return index >= 0 && index < in->num_params ? params[index] : nullptr;
}

// Which parameters are animated, asked of the host once each as the commit reaches them; none
// without a host to ask.
class KeyedLookup {
 public:
  explicit KeyedLookup(PF_InData* in) {
    if (!in->effect_ref || !in->pica_basicP) return;
    try {
      suites_.emplace(in->pica_basicP);
      effect_.emplace(*suites_, Global::get().pluginId, in->effect_ref);
    } catch (const AEGP_MissingSuiteError&) {
      effect_.reset();
    }
  }
  bool operator()(int index) {
    if (!effect_ || !effect_->get() || index < 0) return false;
    if (static_cast<std::size_t>(index) >= known_.size()) known_.resize(static_cast<std::size_t>(index) + 1, -1);
    int8_t& k = known_[static_cast<std::size_t>(index)];
    if (k < 0) {
      try {
        k = paramHasKeyframes(*suites_, Global::get().pluginId, effect_->get(), index) ? 1 : 0;
      } catch (const AEGP_MissingSuiteError&) {
        k = 0;
      }
    }
    return k == 1;
  }

 private:
  std::optional<AEGP_SuiteHandler> suites_;
  std::optional<velmoran::EffectHandle> effect_;
  std::vector<int8_t> known_;
};

// One button commit: the record, the record the viewer was given (when known), what the
// record's derived rows were made with, which parameters are animated, and the edits left
// because they are.
struct ButtonCommit {
  PF_InData* in;
  PF_ParamDef** params;
  const SmokeParams& rec;
  const SmokeParams* given;
  RowContext ctx;
  KeyedLookup& keyed;
  std::vector<int>& animated;

  // The parameter a row at `offset` is written to; null when the row is as the viewer was
  // given it (a derived or narrowed value written back would change the project, and a host
  // edit made meanwhile would be undone), or the parameter is absent or animated (it changes
  // only through the commit's keyframes, never by a value written at the time of the press).
  PF_ParamDef* target(int index, uint64_t offset, std::size_t bytes) const {
    if (given && !recordBytesDiffer(rec, *given, offset, bytes)) return nullptr;
    return edit(index);
  }
  // The parameter of an edit; null (the edit noted) when it is animated.
  PF_ParamDef* edit(int index) const {
    if (keyed(index)) {
      animated.push_back(index);
      return nullptr;
    }
    return paramAt(in, params, index);
  }
};

// The parameter's one-dimensional value; false for types that hold none.
bool scalarOf(const PF_ParamDef* d, double* out) {
  switch (d->param_type) {
    case PF_Param_SLIDER: *out = d->u.sd.value; return true;
    case PF_Param_POPUP: *out = d->u.pd.value; return true;
    case PF_Param_CHECKBOX: *out = d->u.bd.value; return true;
    case PF_Param_FLOAT_SLIDER: *out = d->u.fs_d.value; return true;
    case PF_Param_ANGLE: *out = PF_DoubleFromFixed(d->u.ad.value); return true;
    default: return false;
  }
}

// Writes a one-dimensional value by the parameter's type, made safe as the stream writers make
// it (finite, within the registered range and choices, angles bounded); false when refused or
// the type holds no such value. Only values that differ by 1e-6 or more when `onlyChanged`.
bool writeScalar(PF_ParamDef* d, int index, double v, bool onlyChanged) {
  double safe = 0, now = 0;
  if (!hostScalarValue(index, v, &safe) || !scalarOf(d, &now)) return false;
  if (onlyChanged && std::fabs(now - safe) < 1e-6) return false;
  switch (d->param_type) {
    case PF_Param_SLIDER: d->u.sd.value = static_cast<int32_t>(std::round(safe)); break;
    case PF_Param_POPUP: d->u.pd.value = static_cast<int32_t>(std::round(safe)); break;
    case PF_Param_CHECKBOX: d->u.bd.value = safe != 0 ? 1 : 0; break;
    case PF_Param_FLOAT_SLIDER: d->u.fs_d.value = safe; break;
    default: d->u.ad.value = PF_FixedFromDouble(std::clamp(safe, -kAngleLimitDegrees, kAngleLimitDegrees)); break;
  }
  changed(d);
  return true;
}

int writePoint(PF_ParamDef* d, const float xyz[3]) {
  if (d->param_type != PF_Param_POINT_3D || !finite3(xyz)) return 0;
  PF_Point3DDef& p = d->u.point3d_d;
  if (static_cast<float>(p.x_value) == xyz[0] && static_cast<float>(p.y_value) == xyz[1] &&
      static_cast<float>(p.z_value) == xyz[2])
    return 0;
  p.x_value = xyz[0];
  p.y_value = xyz[1];
  p.z_value = xyz[2];
  changed(d);
  return 1;
}

uint8_t channel(float v) { return static_cast<uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f) + 0.5f); }

int writeColour(PF_ParamDef* d, const float rgb[3]) {
  if (d->param_type != PF_Param_COLOR || !finite3(rgb)) return 0;
  PF_Pixel& px = d->u.cd.value;
  const uint8_t now[3] = {px.red, px.green, px.blue};
  bool differs = false;
  for (int c = 0; c < 3; ++c) differs |= std::fabs(rgb[c] - now[c] / 255.0f) >= 1.0f / 255.0f;
  if (!differs) return 0;
  px.alpha = 255;
  px.red = channel(rgb[0]);
  px.green = channel(rgb[1]);
  px.blue = channel(rgb[2]);
  changed(d);
  return 1;
}

// A point, colour or one-dimensional row of `kind` at `offset`; 1 when it was written.
int writeRow(const ButtonCommit& c, PF_ParamDef* d, int index, uint64_t offset, ParamKind kind, double shift) {
  float v[3] = {0, 0, 0};
  std::memcpy(v, at(c.rec, offset), rowBytes(kind));
  switch (kind) {
    case ParamKind::Point: return writePoint(d, v);
    case ParamKind::Colour: return writeColour(d, v);
    case ParamKind::Int: {
      int32_t i;
      std::memcpy(&i, v, 4);
      return writeScalar(d, index, i + shift, true) ? 1 : 0;
    }
    default: return writeScalar(d, index, v[0] + shift, true) ? 1 : 0;
  }
}

// Rows written count, those left as they were do not.
int applyGlobalRows(const ButtonCommit& c) {
  int n = 0;
  for (const ParamKey& k : kParamKeys) {
    const int index = static_cast<int>(k.index);
    PF_ParamDef* d = c.target(index, k.offset, rowBytes(k.kind));
    if (!d) continue;
    double v = 0;
    if (k.kind != ParamKind::Float && k.kind != ParamKind::Int) n += writeRow(c, d, index, k.offset, k.kind, 0);
    else if (hostValueOfRow(k, c.rec, c.ctx, &v)) n += writeScalar(d, index, v, true) ? 1 : 0;
  }
  return n;
}

// A gradient kept in the record as a count and sixteen stops at `countOffset`.
int applyGradient(const ButtonCommit& c, int index, uint64_t countOffset) {
  if (!c.target(index, countOffset, 4 + sizeof(GradientStop) * kMaxGradientStops)) return 0;
  int32_t count = 0;
  std::memcpy(&count, at(c.rec, countOffset), 4);
  return commitGradArb(c.in, c.params, index, count, reinterpret_cast<const float(*)[4]>(at(c.rec, countOffset + 4)));
}

int applyEmitters(const ButtonCommit& c) {
  int n = 0;
  for (int k = 0; k < kEmitterSlots; ++k) {
    const uint64_t slot = static_cast<uint64_t>(k) * kEmitterSlotBytes;
    for (const EmitterFieldKey& f : kEmitterFieldKeys) {
      const int index = emitterParam(k, f.field);
      PF_ParamDef* d = c.target(index, slot + f.offset, rowBytes(f.kind));
      if (!d) continue;
      n += writeRow(c, d, index, slot + f.offset, f.kind, emitterFieldIsRemappedPopup(f.field) ? 1 : 0);
    }
    n += applyGradient(c, emitterParam(k, EmitterField::SmokeGradient), slot + kSmokeGradientCountOffset);
  }
  return n;
}

int applyColliders(const ButtonCommit& c) {
  int n = 0;
  for (int row = 0; row < static_cast<int>(kColliderParamIds.size()); ++row) {
    const int index = static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]);
    const ParamKind kind = colliderParamKind(row);
    PF_ParamDef* d = c.target(index, colliderParamOffset(row), rowBytes(kind));
    if (!d) continue;
    if (kind == ParamKind::Point || d->param_type == PF_Param_FLOAT_SLIDER)
      n += writeRow(c, d, index, colliderParamOffset(row), kind, 0);
  }
  return n;
}

int applyRecord(const ButtonCommit& c) {
  int n = applyGlobalRows(c);
  n += applyEmitters(c);
  n += applyGradient(c, kParamFireGradient, kFireGradientCountOffset);
  return n + applyColliders(c);
}

struct PollLog {
  int64_t lastNs = 0;
  bool logged = false;
};

}  // namespace

int commitGradArb(PF_InData* in, PF_ParamDef** params, int paramIndex, int stopCount, const float stops[][4]) {
  PF_ParamDef* d = paramAt(in, params, paramIndex);
  if (!d || d->param_type != PF_Param_ARBITRARY_DATA || !d->u.arb_d.value || !in->utils) return 0;
  // Checked and mended as the stream writers make a gradient: no stop that is not a number.
  FireGradientArb next{};
  if (!gradientValueFromRecord(stopCount, stops, &next)) return 0;
  PF_Handle h = d->u.arb_d.value;
  if (in->utils->host_get_handle_size && in->utils->host_get_handle_size(h) < sizeof(FireGradientArb)) return 0;
  auto* arb = static_cast<FireGradientArb*>(in->utils->host_lock_handle(h));
  if (!arb) return 0;
  const int n = next.count;
  bool same = arb->count == n;
  for (int i = 0; i < n && same; ++i) {
    const FireGradientArb::Stop &s = arb->stops[i], &t = next.stops[i];
    same = std::fabs(s.x - t.x) <= 1e-4f && std::fabs(s.r - t.r) <= 1e-4f && std::fabs(s.g - t.g) <= 1e-4f &&
           std::fabs(s.b - t.b) <= 1e-4f;
  }
  if (!same) {
    arb->version = 1;
    arb->count = n;
    if (arb->selected >= n) arb->selected = -1;
    std::copy(next.stops, next.stops + n, arb->stops);  // stops beyond n keep their bytes
  }
  in->utils->host_unlock_handle(h);
  if (same) return 0;
  changed(d);
  return 1;
}

int applyCommittedRecord(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec, const SmokeParams* given,
                         const RowContext& ctx, std::vector<int>* animated) {
  if (!in || !params) return 0;
  KeyedLookup keyed(in);
  std::vector<int> left;
  return applyRecord({in, params, rec, given, ctx.orCall(in->height), keyed, animated ? *animated : left});
}

namespace {

// Within the parameter's registered range: a text key outside it is more likely in other units
// than meant, and is refused rather than clamped.
bool withinRange(int index, double v) {
  const ParamRange& r = registeredRange(index);
  switch (r.type) {
    case PF_Param_FLOAT_SLIDER: return v >= r.min && v <= r.max;
    case PF_Param_SLIDER:
    case PF_Param_POPUP: return std::round(v) >= r.min && std::round(v) <= r.max;
    default: return true;
  }
}

}  // namespace

int applyTextCommitText(PF_InData* in, PF_ParamDef** params, const std::string& text, const SmokeParams* given,
                        int slot, std::vector<int>* animated) {
  if (!in || !params) return 0;
  KeyedLookup keyed(in);
  int n = 0;
  for (const TextCommitEdit& e : textCommitEdits(text, slot, given).edits) {
    if (keyed(e.index)) {
      if (animated) animated->push_back(e.index);
      continue;
    }
    PF_ParamDef* d = paramAt(in, params, e.index);
    if (!d) continue;
    if (!withinRange(e.index, e.value)) {
      VELMORAN_LOG(warn) << "[RealtimeSim] text commit: " << e.key << " = " << e.text
                         << " is outside the parameter's range; kept the current value.";
      continue;
    }
    n += writeScalar(d, e.index, e.value, true) ? 1 : 0;
  }
  return n;
}

void sayAnimatedEditsLeft(const std::vector<int>& animated, const std::vector<uint8_t>& commitBytes) {
  if (animated.empty()) return;
  const std::set<int> keyed = parametersWithReturnedTracks(commitBytes);
  std::set<int> left;
  for (int index : animated)
    if (!keyed.count(index)) left.insert(index);
  if (left.empty()) return;
  std::string names;
  for (int index : left) names += (names.empty() ? "" : ", ") + registeredName(index);
  VELMORAN_LOG(warn) << "[RealtimeSim] the viewer's edits of " << left.size()
                     << " animated parameter(s) were left as they are, as no keyframes came back for them: " << names
                     << ". Key them in the viewer, or remove their keyframes here, to take such edits.";
}

CommitOrigin commitOrigin(const ViewerHistory& history, int32_t layerHeight, const std::string& path,
                          const GivenKeys& keys) {
  CommitOrigin o;
  o.history = history;
  o.ctx.layerHeight = layerHeight;
  o.keys = keys;
  if (!exchangeFileWriteNs(path, &o.writtenNs)) o.writtenNs = 0;  // unknown: as if before any push
  return o;
}

ButtonCommitOutcome applyCommittedBytes(PF_InData* in, PF_ParamDef** params, const std::vector<uint8_t>& bytes,
                                        const CommitOrigin& origin) {
  ButtonCommitOutcome out;
  if (!in || !params) return out;
  const std::string problem = realtimeParamsProblem(bytes);
  if (problem.empty()) {
    SmokeParams rec{};
    decodeRealtimeParams(bytes, rec);
    // What the viewer was given: rows equal to it were not edited there.
    const SmokeParams given = viewerEditBaseline(rec, origin.writtenNs, origin.history);
    out.count = applyCommittedRecord(in, params, rec, &given, origin.ctx, &out.animatedLeft);
    out.applied = true;
    sayHostEditsPutBack(rec, given, origin.history, origin.ctx.orCall(in->height), out.animatedLeft);
  } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "VMRS", 4) == 0) {
    out.refusal = problem;  // a damaged binary commit is no text commit
    return out;
  } else {
    // A legacy viewer was given the snapshot of its launch record, for that record's emitter.
    const SmokeParams& given = origin.history.lastLive;
    out.count = applyTextCommitText(in, params, std::string(bytes.begin(), bytes.end()), &given,
                                    standaloneEmitterSlot(given), &out.animatedLeft);
    out.applied = true;
  }
  sayAnimatedEditsLeft(out.animatedLeft, bytes);
  return out;
}

int applyCommittedParams(PF_InData* in, PF_ParamDef** params, const std::string& commitPath) {
  std::vector<uint8_t> bytes;
  if (!in || !params || !readExchangeFile(commitPath, bytes)) return 0;
  const RealtimeSession& rt = realtimeSession();
  const CommitOrigin origin = commitOrigin(viewerHistory(rt), rt.layerHeight, commitPath, rt.givenKeys);
  return applyCommittedBytes(in, params, bytes, origin).count;
}

int applyCommittedNativeAEGP(AEGP_SuiteHandler& suites, int pluginId, AEGP_EffectRefH effect,
                             const SmokeParams& committed, const SmokeParams& given, const RowContext& ctx,
                             std::vector<int>* animated) {
  const auto id = static_cast<AEGP_PluginID>(pluginId);
  // Every global row the viewer changed, colours and points included: a row written back as the
  // viewer was given it could only change the project (derived rows, values narrowed to the
  // record's, a host edit made meanwhile).
  StreamWrites w = commitGlobalRowsAEGP(suites, id, effect, committed, &given, ctx);
  w += commitFireGradAEGP(suites, id, effect, committed, given, false);
  w += commitEmitterCollidersAEGP(suites, id, effect, committed, given, false);
  if (animated) *animated = std::move(w.animated);
  return w.count;
}

namespace {

// A commit of this instance's viewer through the stream interface, its keyframes after it; the
// file is deleted. False (file kept) when the effect cannot be reached.
bool applyOnDraw(PF_InData* in, const std::string& path, const std::vector<uint8_t>& bytes,
                 const SmokeParams& committed, const CommitOrigin& origin, int* applied) {
  AEGP_SuiteHandler suites(in->pica_basicP);
  Global& g = Global::get();
  AEGP_EffectRefH handle = nullptr;
  if (suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(g.pluginId, in->effect_ref, &handle) || !handle)
    return false;
  const RowContext ctx = origin.ctx.orCall(in->height);
  int n = 0;
  std::vector<int> animated;
  {
    velmoran::EffectRefGuard effect(suites, handle);
    const SmokeParams given = viewerEditBaseline(committed, origin.writtenNs, origin.history);
    {
      velmoran::UndoGroup undo(suites, "Velmoran Realtime");
      n = applyCommittedNativeAEGP(suites, g.pluginId, effect.get(), committed, given, ctx, &animated);
    }
    sayHostEditsPutBack(committed, given, origin.history, ctx, animated);
  }
  const int keyed = applyCommittedKeyframes(in, bytes, ctx, origin.keys);
  std::remove(path.c_str());
  VELMORAN_LOG(info) << "[RealtimeSim] auto-applied " << n << " params + keyed " << keyed
                     << " streams on viewer close (no second click needed).";
  sayAnimatedEditsLeft(animated, bytes);
  *applied = n;
  return true;
}

// The record and token of a commit the draw can apply; false (logged) for a legacy text commit,
// a damaged file or another launch's token, all left where they are.
bool drawableCommit(const std::vector<uint8_t>& bytes, uint64_t token, SmokeParams& committed) {
  uint64_t fileToken = 0;
  if (!decodeRealtimeParams(bytes, committed, &fileToken)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] commit file present but deserialize FAILED (" << bytes.size()
                       << " bytes); leaving it for the button path.";
    return false;
  }
  if (fileToken != token) {
    VELMORAN_LOG(warn) << "[RealtimeSim] commit token mismatch (foreign/stale session); not applying.";
    return false;
  }
  return true;
}

int applyArmedCommit(PF_InData* in) {
  RealtimeSession& rt = realtimeSession();
  const std::string path = realtimeCommitPath();
  std::vector<uint8_t> bytes;
  const bool present = !path.empty() && readExchangeFile(path, bytes);
  static PollLog log;
  const int64_t now = velmoran::monotonicNs();
  if (!log.logged || now - log.lastNs > kPollLogGapNs) {
    log.logged = true;
    log.lastNs = now;
    RealtimeOwner me;
    me.itemId = -9;
    me.layerIndex = -9;
    const bool ok = effectIdentity(in, me);
    VELMORAN_LOG(info) << "[RealtimeSim] poll: armed, commitFile=" << (present ? "YES" : "no")
                       << ", identity=" << (ok ? "ok" : "FAIL") << " got(item " << me.itemId << ",layer "
                       << me.layerIndex << ") want(item " << rt.itemId << ",layer " << rt.layerIndex << ")";
  }
  if (!present) return 0;
  RealtimeOwner me;
  if (!effectIdentity(in, me)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] commit waiting but effectIdentity FAILED; not applying.";
    return 0;
  }
  if (!realtimeSessionOwnedBy(me)) {
    // Two instances on one layer share item and layer: the instance keys tell them apart.
    VELMORAN_LOG(warn) << "[RealtimeSim] commit waiting but identity MISMATCH got(" << me.itemId << ","
                       << me.layerIndex << ",instance " << std::hex << me.effectKey << std::dec << ") want("
                       << rt.itemId << "," << rt.layerIndex << ",instance " << std::hex << rt.effectKey.load()
                       << std::dec << "); not applying.";
    return 0;
  }
  SmokeParams committed{};
  int n = 0;
  if (!drawableCommit(bytes, rt.token, committed) ||
      !applyOnDraw(in, path, bytes, committed, commitOrigin(viewerHistory(rt), rt.layerHeight, path, rt.givenKeys), &n))
    return 0;
  rt.armed = false;
  releaseRealtimeSessionLock(rt.token);  // nothing more comes back from this session
  return n;
}

// Commits of viewers this instance launched before a later launch replaced them, as the button
// applies them: only the launching instance's draw, only with the launch's token.
// The commit of a viewer launched from the drawing instance's layer by an instance that is gone
// (the project was opened again, or the effect deleted): no instance can apply it. Said once,
// with where the file is, and the session's hold on its folder released; true then.
bool leftByGoneInstance(PF_InData* in, const EarlierRealtimeSession& e, const RealtimeOwner& me,
                        const std::string& path, const std::vector<uint8_t>& bytes) {
  if (e.owner.itemId != me.itemId || e.owner.layerId != me.layerId || !commitBytesBelongTo(bytes, e.token, e.legacyText))
    return false;
  try {
    AEGP_SuiteHandler suites(in->pica_basicP);
    AEGP_LayerH layer = nullptr;
    if (suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in->effect_ref, &layer) || !layer ||
        instanceOnLayer(suites, Global::get().pluginId, layer, e.owner.effectKey) != InstancePresence::Gone)
      return false;
  } catch (const AEGP_MissingSuiteError&) {
    return false;
  }
  VELMORAN_LOG(warn) << "[RealtimeSim] left the commit of an earlier viewer of this layer (session " << std::hex
                     << e.token << std::dec << "): the Velmoran instance that launched it is gone (the project was "
                                               "opened again, or the effect removed), so nothing of it is applied. "
                                               "The file is kept as "
                     << path << " until ended sessions' files are swept at a later start.";
  forgetEarlierRealtimeSession(e.token);
  return true;
}

int applyEarlierCommits(PF_InData* in) {
  const std::vector<EarlierRealtimeSession> sessions = earlierRealtimeSessions();
  RealtimeOwner me;
  if (sessions.empty() || !effectIdentity(in, me)) return 0;
  int total = 0;
  for (const EarlierRealtimeSession& e : sessions) {
    const std::string path = realtimeCommitPathFor(e.token);
    std::vector<uint8_t> bytes;
    if (path.empty() || !readExchangeFile(path, bytes)) continue;
    // Another instance's viewer waits for that instance, while it is there.
    if (!e.owner.sameInstance(me)) {
      leftByGoneInstance(in, e, me, path, bytes);
      continue;
    }
    SmokeParams committed{};
    int n = 0;
    if (!drawableCommit(bytes, e.token, committed) ||
        !applyOnDraw(in, path, bytes, committed, commitOrigin(e.history, e.layerHeight, path, e.givenKeys), &n))
      continue;
    forgetEarlierRealtimeSession(e.token);
    total += n;
  }
  return total;
}

}  // namespace

int pollAndAutoApplyCommit(PF_InData* in) {
  if (!in || !in->effect_ref || !in->pica_basicP) return 0;
  const int n = realtimeSession().armed ? applyArmedCommit(in) : 0;
  return n + applyEarlierCommits(in);
}

}  // namespace smoke
