#include "src/ae/bridge/commit_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/app/layer_effects.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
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
float floatAt(const SmokeParams& p, uint64_t offset) {
  float v;
  std::memcpy(&v, at(p, offset), 4);
  return v;
}
double scalarAt(const SmokeParams& p, uint64_t offset, ParamKind kind) {
  if (kind == ParamKind::Int) {
    int32_t v;
    std::memcpy(&v, at(p, offset), 4);
    return v;
  }
  return floatAt(p, offset);
}

void changed(PF_ParamDef* d) { d->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE; }

PF_ParamDef* paramAt(PF_InData* in, PF_ParamDef** params, int index) {
  return index >= 0 && index < in->num_params ? params[index] : nullptr;
}

// Writes a one-dimensional value by the parameter's type; false for types that hold none.
bool writeScalar(PF_ParamDef* d, double v) {
  switch (d->param_type) {
    case PF_Param_SLIDER: d->u.sd.value = static_cast<int32_t>(std::round(v)); break;
    case PF_Param_POPUP: d->u.pd.value = static_cast<int32_t>(std::round(v)); break;
    case PF_Param_CHECKBOX: d->u.bd.value = v != 0 ? 1 : 0; break;
    case PF_Param_FLOAT_SLIDER: d->u.fs_d.value = v; break;
    default: return false;
  }
  changed(d);
  return true;
}

int32_t intValueOf(const PF_ParamDef* d) {
  switch (d->param_type) {
    case PF_Param_SLIDER: return d->u.sd.value;
    case PF_Param_POPUP: return d->u.pd.value;
    default: return d->u.bd.value;
  }
}

// A scalar written only when it differs by 1e-6 or more.
int writeScalarIfChanged(PF_ParamDef* d, double v) {
  if (!std::isfinite(v)) return 0;
  if (d->param_type == PF_Param_FLOAT_SLIDER) {
    if (std::fabs(d->u.fs_d.value - v) < 1e-6) return 0;
  } else if (d->param_type == PF_Param_SLIDER || d->param_type == PF_Param_POPUP || d->param_type == PF_Param_CHECKBOX) {
    if (std::fabs(intValueOf(d) - v) < 1e-6) return 0;
  } else {
    return 0;
  }
  return writeScalar(d, v) ? 1 : 0;
}

int writePoint(PF_ParamDef* d, const float xyz[3]) {
  if (d->param_type != PF_Param_POINT_3D) return 0;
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

uint8_t channel(float v) {
  const float scaled = std::isfinite(v) ? v * 255.0f : 0.0f;
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f) + 0.5f);
}

int writeColour(PF_ParamDef* d, const float rgb[3]) {
  if (d->param_type != PF_Param_COLOR) return 0;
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

int applyGlobalRows(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec) {
  int n = 0;
  for (const ParamKey& k : kParamKeys) {
    PF_ParamDef* d = paramAt(in, params, static_cast<int>(k.index));
    float xyz[3];
    std::memcpy(xyz, at(rec, k.offset), sizeof xyz);
    if (k.kind == ParamKind::Point) {
      if (d) n += writePoint(d, xyz);
    } else if (k.kind == ParamKind::Colour) {
      if (d) n += writeColour(d, xyz);
    } else {
      const double v = scalarAt(rec, k.offset, k.kind);
      if (d && std::isfinite(v)) writeScalar(d, v);
      ++n;  // every scalar row counts, written or not
    }
  }
  return n;
}

int applyEmitters(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec) {
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    const uint64_t slot = static_cast<uint64_t>(k) * kEmitterSlotBytes;
    for (const EmitterFieldKey& f : kEmitterFieldKeys) {
      PF_ParamDef* d = paramAt(in, params, 10 + 100 * k + f.field);
      if (!d || f.kind == ParamKind::Int) continue;
      float xyz[3];
      std::memcpy(xyz, at(rec, slot + f.offset), f.kind == ParamKind::Float ? 4 : sizeof xyz);
      if (f.kind == ParamKind::Point) n += writePoint(d, xyz);
      else if (f.kind == ParamKind::Colour) n += writeColour(d, xyz);
      else n += writeScalarIfChanged(d, xyz[0] + (emitterFieldIsRemappedPopup(f.field) ? 1 : 0));
    }
    int32_t count = 0;
    std::memcpy(&count, at(rec, slot + kSmokeGradientCountOffset), 4);
    n += commitGradArb(in, params, 34 + 100 * k, count,
                       reinterpret_cast<const float(*)[4]>(at(rec, slot + kSmokeGradientStopsOffset)));
  }
  return n;
}

int applyColliders(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec) {
  int n = 0;
  for (int row = 0; row < static_cast<int>(kColliderParamIds.size()); ++row) {
    PF_ParamDef* d = paramAt(in, params, static_cast<int>(kColliderParamIds[static_cast<std::size_t>(row)]));
    if (!d) continue;
    float xyz[3] = {};
    const uint64_t offset = colliderParamOffset(row);
    if (colliderParamKind(row) == ParamKind::Point) {
      std::memcpy(xyz, at(rec, offset), sizeof xyz);
      n += writePoint(d, xyz);
    } else if (d->param_type == PF_Param_FLOAT_SLIDER) {
      const double v = floatAt(rec, offset);
      if (std::isfinite(v) && std::fabs(d->u.fs_d.value - v) > 1e-6) {
        d->u.fs_d.value = v;
        changed(d);
        ++n;
      }
    }
  }
  return n;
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

int applyCommittedRecord(PF_InData* in, PF_ParamDef** params, const SmokeParams& rec) {
  if (!in || !params) return 0;
  int n = applyGlobalRows(in, params, rec);
  n += applyEmitters(in, params, rec);
  int32_t fireCount = 0;
  std::memcpy(&fireCount, at(rec, kFireGradientCountOffset), 4);
  n += commitGradArb(in, params, kParamFireGradient, fireCount,
                     reinterpret_cast<const float(*)[4]>(at(rec, kFireGradientStopsOffset)));
  return n + applyColliders(in, params, rec);
}

int applyCommittedParams(PF_InData* in, PF_ParamDef** params, const std::string& commitPath) {
  std::vector<uint8_t> bytes;
  if (!in || !params || !readExchangeFile(commitPath, bytes)) return 0;
  SmokeParams rec{};
  if (decodeRealtimeParams(bytes, rec)) return applyCommittedRecord(in, params, rec);
  return applyTextCommitText(std::string(bytes.begin(), bytes.end()), params, in->num_params);
}

int applyCommittedNativeAEGP(AEGP_SuiteHandler& suites, int pluginId, AEGP_EffectRefH effect,
                             const SmokeParams& committed, const SmokeParams& current) {
  const auto id = static_cast<AEGP_PluginID>(pluginId);
  // Every global row, colours and points included: the record holds them all.
  StreamWrites w = commitGlobalRowsAEGP(suites, id, effect, committed, nullptr);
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
    VELMORAN_LOG(warn) << "[RealtimeSim] commit waiting but identity MISMATCH got(" << me.itemId << ","
                       << me.layerIndex << ") want(" << rt.itemId << "," << rt.layerIndex << "); not applying.";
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
    n = applyCommittedNativeAEGP(suites, g.pluginId, effect.get(), committed, current);
  }
  const int keyed = applyCommittedKeyframes(in, path);
  std::remove(path.c_str());
  rt.armed = false;
  VELMORAN_LOG(info) << "[RealtimeSim] auto-applied " << n << " params + keyed " << keyed
                     << " streams on viewer close (no second click needed).";
  return n;
}

}  // namespace smoke
