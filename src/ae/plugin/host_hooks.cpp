// The command hook's bake and purge of queued compositions, the idle hook's refreshes and live
// sync, each hook's work guarded so a failure is logged and returned as an error code.
#include "src/ae/plugin/host_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "solver/runtime/ByteUnits.h"
#include "solver/runtime/EnvSwitch.h"
#include "src/ae/app/clock.h"
#include "src/ae/app/global.h"
#include "src/ae/app/layer_effects.h"
#include "src/ae/bridge/live_sync.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/plugin/plugin_info.h"
#include "src/backend/cache/sim_state_cache.h"
#include "src/helpers/ae_cache_purge.h"
#include "src/helpers/scope_guard.h"

namespace velmoran {

namespace {

// Bakes the effect's instances just before the host renders its queue, and keeps windows and live
// parameters fresh while the host is idle. A Render command passes commandHook's checks, then the
// queued compositions are gathered, searched with their nested ones for the effect, and each
// instance found is sent a private command that effect_main answers with runBake. The host's frame
// cache is purged last, so that the render reads the bake. This flag spans that whole path and
// turns away a second Render command that arrives while a bake runs. Both hooks do their work
// through guarded, which stops exceptions at the host boundary.
std::atomic<bool> g_autoBakeBusy{false};

constexpr int kMaxNesting = 32;
// Smaller values cannot be real item pointers: null or 0x1 is skipped, 0x10000 passes.
constexpr uintptr_t kLowestHandle = 0x10000;

const char* queueStateName(AEGP_RenderQueueState s) {
  return s == AEGP_RenderQueueState_RENDERING ? "RENDERING" : s == AEGP_RenderQueueState_PAUSED ? "PAUSED" : "STOPPED";
}

// Queue items the auto-bake bakes: queued ones only. The host's other states (unqueued, will
// continue, done ...) are not part of the render about to start.
bool bakesItem(AEGP_RenderItemStatus s) { return s == AEGP_RenderItemStatus_QUEUED; }

// Walks the queue by index and returns the compositions to bake in queue order. An item whose
// handle or composition cannot be read is passed over and the walk goes on.
std::vector<AEGP_CompH> queuedComps(AEGP_SuiteHandler& suites, A_long items) {
  std::vector<AEGP_CompH> comps;
  const AEGP_RQItemSuite3* rq = suites.RQItemSuite3();
  for (A_long i = 0; i < items; ++i) {
    AEGP_RQItemRefH item = nullptr;
    if (rq->AEGP_GetRQItemByIndex(i, &item)) continue;
    if (reinterpret_cast<uintptr_t>(item) < kLowestHandle) {
      VELMORAN_LOG(debug) << "[AUTOBAKE] RQ index " << i << " -> invalid handle " << static_cast<const void*>(item)
                          << " (skip)";
      continue;
    }
    // Initialised because the result of GetRenderState is not checked; the test and the log line
    // below read it either way.
    AEGP_RenderItemStatus status = -2;
    rq->AEGP_GetRenderState(item, &status);
    const bool bake = bakesItem(status);
    VELMORAN_LOG(info) << "[AUTOBAKE] RQ item #" << i << " status=" << status
                       << (bake ? " (active -> scan for Velmoran)" : " (skip)");
    if (!bake) continue;
    AEGP_CompH comp = nullptr;
    if (rq->AEGP_GetCompFromRQItem(item, &comp) || !comp) continue;
    // Two queue items may render the same composition, say with different output settings; it is
    // kept once.
    if (std::find(comps.begin(), comps.end(), comp) == comps.end()) comps.push_back(comp);
  }
  return comps;
}

void bakeAndPurge(AEGP_SuiteHandler& suites, Global& g, A_long items, bool purgeOnly) {
  VELMORAN_LOG(info) << "[AUTOBAKE] GetNumRQItems=" << items;
  std::vector<AEGP_CompH> comps = queuedComps(suites, items);
  VELMORAN_LOG(info) << "[AUTOBAKE] RQ total items=" << items << " active comps=" << comps.size();
  VELMORAN_LOG(info) << "[AUTOBAKE] queued comps (status=QUEUED) for this render: " << comps.size();
  // No stand-in composition: the hook runs only with items in the queue, and baking the
  // foreground composition when none of them is queued would be work for no render.
  if (comps.empty()) VELMORAN_LOG(info) << "[AUTOBAKE] RQ walk found 0 queued comps -> skip (no bake).";
  EffectRefs effects(suites);
  // Shared by all queued compositions: if A and B both nest C, C is searched under A and skipped
  // under B, so its effects are collected once.
  std::vector<AEGP_CompH> visited;
  for (AEGP_CompH comp : comps) collectVelmoranEffectsInComp(suites, comp, effects, visited, 0);
  if (effects.size() == 0) {
    VELMORAN_LOG(info) << "[AUTOBAKE] no queued comp contains our effect (QuorbaltVelmoran) -> not our render; "
                          "skipping entirely (no bake, no purge).";
    // Leaving before the purge keeps the host's cached frames for renders that do not use this
    // effect.
    return;
  }
  VELMORAN_LOG(info) << "[AUTOBAKE] found " << effects.size() << " Velmoran effect instance(s) across queued comps.";
  if (!purgeOnly) {
    for (AEGP_EffectRefH e : effects.refs()) {
      VELMORAN_LOG(info) << "[AUTOBAKE] driving runBake via EffectCallGeneric...";
      // Must match what completelyGeneral in effect_main tests for: this code with value 1. The
      // time below is 0 over a scale of 1, as a scale of 0 would be no valid time.
      VlmrCommand payload{kVlmrCode, 1};
      const A_Time zero{0, 1};
      const A_Err err = suites.EffectSuite4()->AEGP_EffectCallGeneric(g.pluginId, e, &zero,
                                                                      PF_Cmd_COMPLETELY_GENERAL, &payload);
      // An error is only logged, so one failing instance does not keep the others from being
      // baked.
      VELMORAN_LOG(info) << "[AUTOBAKE] EffectCallGeneric err=" << err;
    }
  }
  VELMORAN_LOG(info) << "[AUTOBAKE] purging AE frame cache"
                     << (purgeOnly ? " (PURGE_ONLY: no bake -- experiment)" : " so the render reads the bake") << "...";
  // Runs after the bakes: frames cached before them could otherwise be reused without asking the
  // effect again.
  ae_cache::purge(g.basicSuite, g.pluginId);
  VELMORAN_LOG(info) << "[PURGEDBG] post-purge SimStateCache=" << kq::SimStateCache::liveBytes() / velmoran::kMiB
                     << "MB (" << kq::SimStateCache::liveCount() << " snaps) purgeOnly=" << (purgeOnly ? 1 : 0);
}

void commandHook(AEGP_Command command) {
  // Read before Global::get, which creates the instance when there is none and would hide that
  // set-up has not run yet.
  const bool existed = Global::instance != nullptr;
  Global& g = Global::get();
  if (!existed || !g.basicSuite) return;
  AEGP_SuiteHandler suites(g.basicSuite);
  A_long projects = 0;
  if (suites.ProjSuite6()->AEGP_GetNumProjects(&projects) || projects == 0) return;
  AEGP_RenderQueueState state = AEGP_RenderQueueState_STOPPED;
  const A_Err stateErr = suites.RenderQueueSuite1()->AEGP_GetRenderQueueState(&state);
  A_long items = 0;
  suites.RQItemSuite3()->AEGP_GetNumRQItems(&items);
  VELMORAN_LOG(debug) << "[CMDPROBE] cmd=" << command << " rqState=" << queueStateName(state) << " (se=" << stateErr
                      << ")" << " nItems=" << items;
  // The hook is registered for all commands, so the lines above run for each one and only the two
  // Render commands go further.
  if (command != AEGP_Command_RENDER_QUEUE && command != AEGP_Command_RENDER_QUEUE_ALT) return;
  // A paused or running queue is left alone, so a bake starts only ahead of a fresh render, and
  // only once preRendered has been set.
  if (state != AEGP_RenderQueueState_STOPPED || items < 1 || !PreRenderFlags::Get().preRendered.load()) return;
  bool expected = false;
  // Test and set in one step: of two overlapping calls just one sees false and continues.
  if (!g_autoBakeBusy.compare_exchange_strong(expected, true)) return;
  // Released on every way out, exceptions included: a flag left set would stop every later bake.
  smoke::ScopeGuard busy([] { g_autoBakeBusy.store(false); });
  VELMORAN_LOG(info) << "[AUTOBAKE] render press cmd=" << command
                     << " @STOPPED -> baking (Pixel) before AE renders (no suppress)...";
  if (!g.basicSuite) return;
  const bool noAutoBake = velmoran::envSet("VELMORAN_NO_AUTOBAKE");
  const bool purgeOnly = PreRenderFlags::Get().purgeOnlyRequest.load() || velmoran::envSet("VELMORAN_PURGE_ONLY");
  // Returns before bakeAndPurge, so without an engine, or with the bake switched off, the purge is
  // skipped as well, even if a purge-only run was asked for.
  if (!g.engineReady() || noAutoBake) {
    VELMORAN_LOG(info) << "[AUTOBAKE] bake skipped (engineReady=" << (g.engineReady() ? 1 : 0)
                       << ", NO_AUTOBAKE=" << (noAutoBake ? 1 : 0) << ") -- rendering live.";
    return;
  }
  bakeAndPurge(suites, g, items, purgeOnly);
}

void refreshAllWindows(Global& g) {
  if (!g.basicSuite) return;
  AEGP_SuiteHandler suites(g.basicSuite);
  if (auto refresh = suites.AdvAppSuite2()->PF_RefreshAllWindows) refresh();
}

void idleHook() {
  Global& g = Global::get();
  // The refresh is handed over as a callback with the current time, leaving the progress record to
  // decide whether windows are redrawn on this call.
  SimProgressManager::Get().serviceIdleRefresh(monotonicMs(), [&g] { refreshAllWindows(g); });
  smoke::pushPendingParamsToViewer();
  smoke::pollAndApplyLive();
}

// Everything a hook does runs inside this: a failure is logged and ends the hook's work for
// this call, and the host gets an error code instead of an exception.
template <class Work>
A_Err guarded(const char* what, Work&& work) {
  try {
    work();
    return A_Err_NONE;
  } catch (const AEGP_MissingSuiteError& e) {
    // Caught first so that the suite's own error code is returned; the two handlers below fall
    // through to A_Err_GENERIC.
    VELMORAN_LOG(err) << what << ": " << e.what();
    return e.err();
  } catch (const std::exception& e) {
    VELMORAN_LOG(err) << what << " failed: " << e.what();
  } catch (...) {
    VELMORAN_LOG(err) << what << " failed";
  }
  return A_Err_GENERIC;
}

}  // namespace

void collectVelmoranEffectsInComp(AEGP_SuiteHandler& suites, AEGP_CompH comp, EffectRefs& effects,
                                  std::vector<AEGP_CompH>& visited, int depth) {
  // Queued compositions start at depth 0, so depth 32 is still searched and depth 33 is refused.
  // Marking the composition as visited before its layers are read also ends any cycle.
  if (!comp || depth > kMaxNesting || std::find(visited.begin(), visited.end(), comp) != visited.end()) return;
  visited.push_back(comp);
  const AEGP_LayerSuite9* layers = suites.LayerSuite9();
  A_long count = 0;
  if (layers->AEGP_GetCompNumLayers(comp, &count)) return;
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) || !layer) continue;
    AEGP_LayerFlags flags = 0;
    layers->AEGP_GetLayerFlags(layer, &flags);
    // A layer that fails this test is dropped whole: neither its own effects nor the composition
    // it nests are searched.
    const bool live = (flags & AEGP_LayerFlag_VIDEO_ACTIVE) && (flags & AEGP_LayerFlag_EFFECTS_ACTIVE) &&
                      !(flags & AEGP_LayerFlag_GUIDE_LAYER);
    if (!live) {
      VELMORAN_LOG(debug) << "[AUTOBAKE] skip layer " << i << " (video/effects off or guide; flags=0x" << std::hex
                          << flags << std::dec << ")";
      continue;
    }
    // Done before the source is looked up, because a layer without a source item can still carry
    // the effect.
    takeVelmoranEffects(suites, Global::get().pluginId, layer, effects, false);
    AEGP_ItemH source = nullptr;
    if (layers->AEGP_GetLayerSourceItem(layer, &source) || !source) continue;
    const AEGP_ItemSuite9* items = nullptr;
    try {
      items = suites.ItemSuite9();
    } catch (const AEGP_MissingSuiteError&) {
      return;
    }
    AEGP_ItemType type = AEGP_ItemType_NONE;
    // Only a composition can nest further layers; other sources end here.
    if (items->AEGP_GetItemType(source, &type) || type != AEGP_ItemType_COMP) continue;
    AEGP_CompH nested = nullptr;
    if (!suites.CompSuite11()->AEGP_GetCompFromItem(source, &nested) && nested)
      collectVelmoranEffectsInComp(suites, nested, effects, visited, depth + 1);
  }
}

bool autoBakeBusy() { return g_autoBakeBusy.load(); }

}  // namespace velmoran

A_Err VelmoranIdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, int32_t* max_sleep) {
  // Set before the guarded work, so the host gets the value even when that work fails.
  if (max_sleep) *max_sleep = 100;
  velmoran::guarded("idle hook", [] { velmoran::idleHook(); });
  return A_Err_NONE;
}

A_Err VelmoranCommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command command, AEGP_HookPriority, A_Boolean,
                          A_Boolean* handled) {
  // Never handled here: the host always runs the command afterwards.
  if (handled) *handled = 0;
  velmoran::guarded("command hook", [command] { velmoran::commandHook(command); });
  return A_Err_NONE;
}
