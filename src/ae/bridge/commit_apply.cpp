#include "src/ae/bridge/commit_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/app/layer_effects.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/bridge/standalone_text.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"

namespace smoke {

namespace {

constexpr int64_t kPollLogGapNs = 1'000'000'000;

const uint8_t* at(const SmokeParams& p, uint64_t offset) { return reinterpret_cast<const uint8_t*>(&p) + offset; }

void changed(PF_ParamDef* d) { d->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE; }

PF_ParamDef* paramAt(PF_InData* in, PF_ParamDef** params, int index) {
  return index >= 0 && index < in->num_params ? params[index] : nullptr;
}

// One button commit: the record, what the parameters hold now as a record (when known), and what
// the record's derived rows were made with.
struct ButtonCommit {
  PF_InData* in;
  PF_ParamDef** params;
  const SmokeParams& rec;
  const SmokeParams* current;
  RowContext ctx;

  PF_ParamDef* param(int index) const { return paramAt(in, params, index); }
  // A row the viewer left as the host gave it is not written: a derived or narrowed value
  // written back would change the project.
  bool unchanged(uint64_t offset, std::size_t bytes) const {
    return current && !recordBytesDiffer(rec, *current, offset, bytes);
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

int applyGlobalRows(const ButtonCommit& c) {
  int n = 0;
  for (const ParamKey& k : kParamKeys) {
    const int index = static_cast<int>(k.index);
    const bool scalar = k.kind == ParamKind::Float || k.kind == ParamKind::Int;
    if (scalar) ++n;  // every scalar row counts, written or not
    PF_ParamDef* d = c.param(index);
    if (!d || c.unchanged(k.offset, rowBytes(k.kind))) continue;
    double v = 0;
    if (!scalar) n += writeRow(c, d, index, k.offset, k.kind, 0);
    else if (hostValueOfRow(k, c.rec, c.ctx, &v)) writeScalar(d, index, v, false);
  }
  return n;
}

int applyEmitters(const ButtonCommit& c) {
  int n = 0;
  for (int k = 0; k < kEmitterSlots; ++k) {
    const uint64_t slot = static_cast<uint64_t>(k) * kEmitterSlotBytes;
    for (const EmitterFieldKey& f : kEmitterFieldKeys) {
      const int index = emitterParam(k, f.field);
      PF_ParamDef* d = c.param(index);
      if (!d || c.unchanged(slot + f.offset, rowBytes(f.kind))) continue;
      n += writeRow(c, d, index, slot + f.offset, f.kind, emitterFieldIsRemappedPopup(f.field) ? 1 : 0);
    }
    int32_t count = 0;
    std::memcpy(&count, at(c.rec, slot + kSmokeGradientCountOffset), 4);
    n += commitGradArb(c.in, c.params, emitterParam(k, EmitterField::SmokeGradient), count,
                       reinterpret_cast<const float(*)[4]>(at(c.rec, slot + kSmokeGradientStopsOffset)));
  }
  return n;
}

int applyColliders(const ButtonCommit& c) {
  int n = 0;
  for (int row = 0; row < static_cast<int>(kColliderParamIds.size()); ++row) {
    const int index = static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]);
    const ParamKind kind = colliderParamKind(row);
    PF_ParamDef* d = c.param(index);
    if (!d || c.unchanged(colliderParamOffset(row), rowBytes(kind))) continue;
    if (kind == ParamKind::Point || d->param_type == PF_Param_FLOAT_SLIDER)
      n += writeRow(c, d, index, colliderParamOffset(row), kind, 0);
  }
  return n;
}

int applyRecord(const ButtonCommit& c) {
  int n = applyGlobalRows(c);
  n += applyEmitters(c);
  int32_t fireCount = 0;
  std::memcpy(&fireCount, at(c.rec, kFireGradientCountOffset), 4);
  n += commitGradArb(c.in, c.params, kParamFireGradient, fireCount,
                     reinterpret_cast<const float(*)[4]>(at(c.rec, kFireGradientStopsOffset)));
  return n + applyColliders(c);
}

struct PollLog {
  int64_t lastNs = 0;
  bool logged = false;
};

}  // namespace

int commitGradArb(PF_InData* in, PF_ParamDef** params, int paramIndex, int stopCount, const float stops[][4]) {
  PF_ParamDef* d = paramAt(in, params, paramIndex);
  if (!d || d->param_type != PF_Param_ARBITRARY_DATA || !d->u.arb_d.value || stopCount < 2 || !in->utils) return 0;
  PF_Handle h = d->u.arb_d.value;
  if (in->utils->host_get_handle_size && in->utils->host_get_handle_size(h) < sizeof(FireGradientArb)) return 0;
  auto* arb = static_cast<FireGradientArb*>(in->utils->host_lock_handle(h));
  if (!arb) return 0;
  const int n = std::min(stopCount, kMaxGradientStops);
  bool same = arb->count == n;
  for (int i = 0; i < n && same; ++i) {
    const FireGradientArb::Stop& s = arb->stops[i];
    same = std::fabs(s.x - stops[i][3]) <= 1e-4f && std::fabs(s.r - stops[i][0]) <= 1e-4f &&
           std::fabs(s.g - stops[i][1]) <= 1e-4f && std::fabs(s.b - stops[i][2]) <= 1e-4f;
  }
  if (!same) {
    arb->version = 1;
    arb->count = n;
    if (arb->selected >= n) arb->selected = -1;
    for (int i = 0; i < n; ++i) arb->stops[i] = {stops[i][3], stops[i][0], stops[i][1], stops[i][2]};
  }
  in->utils->host_unlock_handle(h);
  if (same) return 0;
  changed(d);
  return 1;
}

int applyCommittedRecord(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec, const SmokeParams* current) {
  if (!in || !params) return 0;
  return applyRecord({in, params, rec, current, RowContext{in->height}});
}

ButtonCommitOutcome applyCommittedBytes(PF_InData* in, PF_ParamDef** params, const std::vector<uint8_t>& bytes) {
  ButtonCommitOutcome out;
  if (!in || !params) return out;
  const std::string problem = realtimeParamsProblem(bytes);
  if (problem.empty()) {
    SmokeParams rec{};
    decodeRealtimeParams(bytes, rec);
    // What the parameters hold now, as the launch read them: rows equal to it were not edited.
    std::optional<SmokeParams> current;
    if (in->inter.checkout_param) current = FetchAtTime(in, in->current_time, in->time_step);
    out.count = applyCommittedRecord(in, params, rec, current ? &*current : nullptr);
    out.applied = true;
  } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "VMRS", 4) == 0) {
    out.refusal = problem;  // a damaged binary commit is no text commit
  } else {
    out.count = applyTextCommitText(std::string(bytes.begin(), bytes.end()), params, in->num_params);
    out.applied = true;
  }
  return out;
}

int applyCommittedParams(PF_InData* in, PF_ParamDef** params, const std::string& commitPath) {
  std::vector<uint8_t> bytes;
  if (!in || !params || !readExchangeFile(commitPath, bytes)) return 0;
  return applyCommittedBytes(in, params, bytes).count;
}

int applyCommittedNativeAEGP(AEGP_SuiteHandler& suites, int pluginId, AEGP_EffectRefH effect,
                             const SmokeParams& committed, const SmokeParams& current, const RowContext& ctx) {
  const auto id = static_cast<AEGP_PluginID>(pluginId);
  // Every global row the viewer changed, colours and points included: a row written back as the
  // host gave it could only change the project (derived rows, values narrowed to the record's).
  StreamWrites w = commitGlobalRowsAEGP(suites, id, effect, committed, &current, ctx);
  w += commitFireGradAEGP(suites, id, effect, committed, current, false);
  w += commitEmitterCollidersAEGP(suites, id, effect, committed, current, false);
  return w.count;
}

int pollAndAutoApplyCommit(PF_InData* in) {
  RealtimeSession& rt = realtimeSession();
  if (!rt.armed || !in || !in->effect_ref || !in->pica_basicP) return 0;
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
  uint64_t token = 0;
  if (!decodeRealtimeParams(bytes, committed, &token)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] commit file present but deserialize FAILED (" << bytes.size()
                       << " bytes); leaving it for the button path.";
    return 0;
  }
  if (token != rt.token) {
    VELMORAN_LOG(warn) << "[RealtimeSim] commit token mismatch (foreign/stale session); not applying.";
    return 0;
  }
  AEGP_SuiteHandler suites(in->pica_basicP);
  Global& g = Global::get();
  AEGP_EffectRefH handle = nullptr;
  if (suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(g.pluginId, in->effect_ref, &handle) || !handle) return 0;
  int n = 0;
  {
    velmoran::EffectRefGuard effect(suites, handle);
    const SmokeParams current = FetchAtTime(in, in->current_time, in->time_step);
    velmoran::UndoGroup undo(suites, "Velmoran Realtime");
    n = applyCommittedNativeAEGP(suites, g.pluginId, effect.get(), committed, current, RowContext{in->height});
  }
  const int keyed = applyCommittedKeyframes(in, bytes);
  std::remove(path.c_str());
  rt.armed = false;
  releaseRealtimeSessionLock(rt.token);  // nothing more comes back from this session
  VELMORAN_LOG(info) << "[RealtimeSim] auto-applied " << n << " params + keyed " << keyed
                     << " streams on viewer close (no second click needed).";
  return n;
}

}  // namespace smoke
