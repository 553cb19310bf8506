// Pushing parameter changes to the viewer's file within a time window, and pulling the edits it
// saves back into the host once the launching instance can take them.
#include "src/ae/bridge/live_sync.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>

#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/app/layer_effects.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"

namespace smoke {

namespace {

constexpr int64_t kPushGapNs = 100'000'000;
constexpr int64_t kRestNs = 250'000'000;
constexpr int64_t kWaitLogGapNs = 2'000'000'000;
constexpr int64_t kAppliedLogGapNs = 1'000'000'000;

struct LiveSyncTiming {
  int64_t lastPushNs = 0;
  bool pushed = false;
  // A change the throttle held back, with the token it was read for.
  std::optional<SmokeParams> pending;
  uint64_t pendingToken = 0;
  bool seen = false;  // a live file's time was seen (any time, 0 included)
  int64_t seenWriteNs = 0;
  int64_t seenAtNs = 0;
  int64_t lastWaitLogNs = 0;
  bool waitLogged = false;
  uint64_t waitLogToken = 0;  // the session the last waiting line was for
  int64_t lastAppliedLogNs = 0;
  bool appliedLogged = false;
  uint64_t goneLoggedToken = 0;  // the session whose instance was said to be gone
};

LiveSyncTiming& timing() {
  static LiveSyncTiming t;
  return t;
}

bool liveSessionOn() {
  const RealtimeSession& rt = realtimeSession();
  return rt.armed && rt.liveSync;
}

// Writes the record to the viewer's parameter file; the pull then takes values the viewer only
// echoes back from it for no edits.
void writeToViewer(const SmokeParams& record, uint64_t token) {
  LiveSyncTiming& t = timing();
  t.lastPushNs = velmoran::monotonicNs();
  t.pushed = true;
  t.pending.reset();
  const std::string path = realtimeAeToViewerPathFor(token);
  if (path.empty()) return;
  if (!writeFileAtomically(path, encodeRealtimeParams(record, token))) return;
  RealtimeSession& rt = realtimeSession();
  // What the host had before each edit this push gives the viewer.
  noteHostEdits(rt.lastPushedValid ? rt.lastPushed : rt.lastApplied, record, rt.hostBefore);
  rt.lastPushed = record;
  rt.lastPushedValid = true;
  // On the file clock, as the viewer's files are stamped: its later files can have seen this one.
  int64_t stamp = 0;
  rt.lastPushedTime = exchangeFileWriteNs(path, &stamp) ? stamp : 0;
}

bool pushWindowOpen(int64_t now) {
  const LiveSyncTiming& t = timing();
  return !t.pushed || now - t.lastPushNs > kPushGapNs - 1;
}

// The line for a rested live file that cannot be applied yet, at most every 2 s; once per
// session when the instance is gone, as nothing will change that.
void logWaiting(ArmedEffectMiss miss, int64_t now) {
  LiveSyncTiming& t = timing();
  if (miss == ArmedEffectMiss::InstanceGone) {
    const uint64_t token = realtimeSession().token;
    if (t.goneLoggedToken == token) return;
    t.goneLoggedToken = token;
    VELMORAN_LOG(warn) << "[RealtimeSim] live: the Velmoran instance that launched the viewer is gone; the "
                          "viewer's edits are not applied.";
    return;
  }
  // At most every 2 s within a session; a new session's first wait is said at once.
  const uint64_t token = realtimeSession().token;
  if (t.waitLogged && t.waitLogToken == token && now - t.lastWaitLogNs <= kWaitLogGapNs) return;
  t.waitLogged = true;
  t.waitLogToken = token;
  t.lastWaitLogNs = now;
  if (miss == ArmedEffectMiss::InstanceUnknown)
    VELMORAN_LOG(warn) << "[RealtimeSim] live: viewer edits waiting, but the Velmoran instance that launched the "
                          "viewer cannot be told apart from the others on its layer; not applying.";
  else
    VELMORAN_LOG(info) << "[RealtimeSim] live: viewer edits waiting, but the armed Velmoran effect is not the "
                          "foreground comp -- click its layer to live-sync.";
}

bool flaggedChanged(PF_InData* in, PF_ParamDef** params, int index) {
  return index >= 0 && index < in->num_params && params[index] &&
         (params[index]->uu.change_flags & PF_ChangeFlag_CHANGED_VALUE);
}

// The reaction's write-backs over the record read from the host.
void overlayWriteBacks(PF_InData* in, PF_ParamDef** params, SmokeParams& rec) {
  auto* bytes = reinterpret_cast<uint8_t*>(&rec);
  for (const ParamKey& k : kParamKeys) {
    const int index = static_cast<int>(k.index);
    if ((k.kind != ParamKind::Float && k.kind != ParamKind::Int) || !flaggedChanged(in, params, index)) continue;
    const PF_ParamDef& d = *params[index];
    double v = 0;
    switch (d.param_type) {
      case PF_Param_FLOAT_SLIDER: v = d.u.fs_d.value; break;
      case PF_Param_SLIDER: v = d.u.sd.value; break;
      case PF_Param_POPUP: v = d.u.pd.value; break;
      case PF_Param_CHECKBOX: v = d.u.bd.value; break;
      default: continue;
    }
    if (k.kind == ParamKind::Int) {
      const auto i = static_cast<int32_t>(v);
      std::memcpy(bytes + k.offset, &i, 4);
    } else {
      const auto f = static_cast<float>(v);
      std::memcpy(bytes + k.offset, &f, 4);
    }
  }
  if (!flaggedChanged(in, params, kParamFireGradient) || !in->utils) return;
  PF_Handle h = params[kParamFireGradient]->u.arb_d.value;
  if (!h || in->utils->host_get_handle_size(h) < sizeof(FireGradientArb)) return;
  const auto* arb = static_cast<const FireGradientArb*>(in->utils->host_lock_handle(h));
  if (!arb) return;
  const int32_t n = usableStopCount(arb->count);
  std::memcpy(bytes + kFireGradientCountOffset, &n, 4);
  for (int i = 0; i < n; ++i) {
    const float stop[4] = {arb->stops[i].r, arb->stops[i].g, arb->stops[i].b, arb->stops[i].x};
    std::memcpy(bytes + kFireGradientStopsOffset + 16 * static_cast<uint64_t>(i), stop, sizeof stop);
  }
  in->utils->host_unlock_handle(h);
}

}  // namespace

void pushAeParamsToViewer(PF_InData* in_data, PF_ParamDef** params) {
  if (!liveSessionOn() || !in_data || !in_data->effect_ref) return;
  // Another instance's change is not the viewer's business: it shows the launching instance.
  if (!realtimeSessionOwnsThisEffect(in_data)) return;
  const uint64_t token = realtimeSession().token;
  SmokeParams record = FetchAtTime(in_data, in_data->current_time, in_data->time_step);
  if (params) overlayWriteBacks(in_data, params, record);
  if (pushWindowOpen(velmoran::monotonicNs())) {
    writeToViewer(record, token);
    return;
  }
  timing().pending = record;
  timing().pendingToken = token;
}

void pushPendingParamsToViewer() {
  LiveSyncTiming& t = timing();
  if (!t.pending) return;
  if (!liveSessionOn() || realtimeSession().token != t.pendingToken) {
    t.pending.reset();
    return;
  }
  if (pushWindowOpen(velmoran::monotonicNs())) writeToViewer(*t.pending, t.pendingToken);
}

namespace {

// The instance key an effect reports through its general command; false when it does not answer.
bool askInstanceKey(AEGP_SuiteHandler& suites, AEGP_PluginID id, AEGP_EffectRefH e, uint64_t* key) {
  InstanceQuery q = makeInstanceQuery();
  const A_Time zero{0, 1};
  if (suites.EffectSuite4()->AEGP_EffectCallGeneric(id, e, &zero, PF_Cmd_COMPLETELY_GENERAL, &q) != A_Err_NONE ||
      q.effectKey == 0)
    return false;
  *key = q.effectKey;
  return true;
}

// The session's instance among this effect's instances on its layer. A lone instance that does
// not answer is taken as the session's: there is nothing to confuse it with. When others answer
// and none is the session's, the session's instance is gone.
AEGP_EffectRefH owningInstance(AEGP_SuiteHandler& suites, AEGP_PluginID id, velmoran::EffectRefs& found,
                               ArmedEffectMiss* miss) {
  bool anyAnswered = false, anySilent = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    uint64_t key = 0;
    if (!askInstanceKey(suites, id, found.refs()[i], &key)) {
      anySilent = true;
      continue;
    }
    anyAnswered = true;
    if (key == realtimeSession().effectKey) return found.release(i);
  }
  if (!anyAnswered && found.size() == 1) return found.releaseFirst();
  const bool gone = found.size() == 0 || (anyAnswered && !anySilent);
  *miss = gone ? ArmedEffectMiss::InstanceGone : ArmedEffectMiss::InstanceUnknown;
  return nullptr;
}

}  // namespace

InstancePresence instanceOnLayer(AEGP_SuiteHandler& suites, int pluginId, AEGP_LayerH layer, uint64_t effectKey) {
  const auto id = static_cast<AEGP_PluginID>(pluginId);
  velmoran::EffectRefs found(suites);
  velmoran::takeVelmoranEffects(suites, id, layer, found, false);
  bool anySilent = false;
  for (AEGP_EffectRefH e : found.refs()) {
    uint64_t key = 0;
    if (!askInstanceKey(suites, id, e, &key)) anySilent = true;
    else if (key == effectKey) return InstancePresence::Present;
  }
  return anySilent ? InstancePresence::Unknown : InstancePresence::Gone;
}

AEGP_EffectRefH resolveArmedEffect(AEGP_SuiteHandler& suites, int pluginId, ArmedEffectMiss* miss) {
  if (miss) *miss = ArmedEffectMiss::NotInFront;
  const RealtimeSession& rt = realtimeSession();
  AEGP_ItemH item = nullptr;
  if (suites.ItemSuite9()->AEGP_GetActiveItem(&item) || !item) return nullptr;
  A_long itemId = 0;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  if (suites.ItemSuite9()->AEGP_GetItemID(item, &itemId) || itemId != rt.itemId) return nullptr;
  if (suites.ItemSuite9()->AEGP_GetItemType(item, &type) || type != AEGP_ItemType_COMP) return nullptr;
  AEGP_CompH comp = nullptr;
  AEGP_LayerH layer = nullptr;
  if (suites.CompSuite11()->AEGP_GetCompFromItem(item, &comp) || !comp) return nullptr;
  // By the layer's id, which survives the user reordering layers while the viewer runs.
  if (suites.LayerSuite9()->AEGP_GetLayerFromLayerID(comp, rt.layerId, &layer) || !layer) {
    if (miss) *miss = ArmedEffectMiss::InstanceGone;
    return nullptr;
  }
  const auto id = static_cast<AEGP_PluginID>(pluginId);
  velmoran::EffectRefs found(suites);
  velmoran::takeVelmoranEffects(suites, id, layer, found, false);
  ArmedEffectMiss why = ArmedEffectMiss::None;
  AEGP_EffectRefH e = owningInstance(suites, id, found, &why);
  if (miss) *miss = why;
  return e;
}

namespace {

// A row's value for the log, in the parameter's units where one number holds it.
std::string rowText(const SmokeParams& p, uint64_t offset, ParamKind kind, double shift, const RowContext& ctx) {
  std::ostringstream os;
  os << std::setprecision(9);
  const auto* at = reinterpret_cast<const uint8_t*>(&p) + offset;
  float v[3] = {0, 0, 0};
  std::memcpy(v, at, rowBytes(kind));
  if (kind == ParamKind::Int) {
    int32_t i;
    std::memcpy(&i, at, 4);
    os << i + shift;
  } else if (kind == ParamKind::Float) {
    double host = v[0];
    os << (hostValueOfRecordValue(offset, v[0], p, ctx, &host) ? host : v[0]);
  } else {
    os << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
  }
  return os.str();
}

}  // namespace

void sayHostEditsPutBack(const SmokeParams& next, const SmokeParams& baseline, const ViewerHistory& h,
                         const RowContext& ctx, const std::vector<int>& left) {
  // Only a push the viewer's last file is not taken as having seen holds host edits to compete with.
  if (!pushUnseen(h)) return;
  forEachValueRow([&](const ValueRow& r) {
    const std::size_t n = rowBytes(r.kind);
    const auto same = [&](const SmokeParams& other) { return !recordBytesDiffer(next, other, r.offset, n); };
    // The viewer's own value before the push, or the host's before its edit, over the host's edit.
    const bool putBack = (same(h.lastLive) || same(h.hostBefore)) && !same(h.lastPushed);
    if (!putBack || same(baseline) || std::find(left.begin(), left.end(), r.index) != left.end()) return;
    const std::string host = rowText(h.lastPushed, r.offset, r.kind, r.shift, ctx);
    VELMORAN_LOG(warn) << "[RealtimeSim] the viewer puts " << registeredName(r.index) << " back to "
                       << rowText(next, r.offset, r.kind, r.shift, ctx) << " over the host's " << host
                       << " (a later edit made here): the viewer saved after it was given " << host
                       << ", so this is taken as its edit. Set it again here if " << host << " was meant.";
  });
}

int pollAndApplyLive() {
  RealtimeSession& rt = realtimeSession();
  Global& g = Global::get();
  if (!liveSessionOn() || !g.basicSuite) return 0;
  const std::string path = realtimeLivePath();
  if (path.empty()) return 0;
  int64_t written = 0;
  if (!exchangeFileWriteNs(path, &written) || (rt.lastLiveKnown && written == rt.lastLiveTime)) return 0;
  LiveSyncTiming& t = timing();
  const int64_t now = velmoran::monotonicNs();
  if (!t.seen || written != t.seenWriteNs) {
    t.seen = true;
    t.seenWriteNs = written;
    t.seenAtNs = now;
    return 0;
  }
  if (now - t.seenAtNs < kRestNs) return 0;
  std::vector<uint8_t> bytes;
  SmokeParams next{};
  uint64_t token = 0;
  if (!readExchangeFile(path, bytes) || !decodeRealtimeParams(bytes, next, &token) || token != rt.token) return 0;

  AEGP_SuiteHandler suites(g.basicSuite);
  ArmedEffectMiss miss = ArmedEffectMiss::None;
  velmoran::EffectRefGuard effect(suites, resolveArmedEffect(suites, g.pluginId, &miss));
  if (!effect.get()) {
    logWaiting(miss, now);
    return 0;
  }
  const AEGP_PluginID id = static_cast<AEGP_PluginID>(g.pluginId);
  const bool force = !rt.lastAppliedValid;
  // Only what the viewer changed: a host edit made meanwhile (and pushed to the viewer) is not
  // reverted by a file written before the viewer saw it.
  const ViewerHistory history = viewerHistory(rt);
  const SmokeParams last = viewerEditBaseline(next, written, history);
  StreamWrites w;
  {
    velmoran::UndoGroup undo(suites, "");
    w += commitGlobalRowsAEGP(suites, id, effect.get(), next, force ? nullptr : &last, RowContext{rt.layerHeight});
    w += commitFireGradAEGP(suites, id, effect.get(), next, last, force);
    w += commitEmitterCollidersAEGP(suites, id, effect.get(), next, last, force);
  }
  if (!force) sayHostEditsPutBack(next, last, history, RowContext{rt.layerHeight}, w.animated);
  // A file that had not seen the push: the push stays unseen, and the edits it brought are given.
  if (!force && pushUnseen(history) && !viewerSawPush(written, history))
    noteViewerEditsBeforePush(next, last, rt.lastPushed);
  rt.lastApplied = next;
  rt.lastAppliedValid = true;
  rt.lastLiveTime = written;
  rt.lastLiveKnown = true;
  if (w.count > 0 && (!t.appliedLogged || now - t.lastAppliedLogNs > kAppliedLogGapNs)) {
    t.appliedLogged = true;
    t.lastAppliedLogNs = now;
    VELMORAN_LOG(info) << "[RealtimeSim] live: applied " << w.count << " changed param(s) from the viewer.";
  }
  return w.count;
}

void resetLiveSyncForTest() { timing() = LiveSyncTiming{}; }

}  // namespace smoke
