// The companion entry and the render-queue monitor: the monitor raises g_queueRendering for the
// length of a queue job so that queued frames take no snapshots and are never camera drafts.
#include <atomic>
#include <exception>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/plugin/host_hooks.h"

namespace velmoran {

namespace {

std::atomic<int> g_itemUpdatedLogs{0};

A_Err jobStarted(AEGP_RQM_BasicData*, AEGP_RQM_SessionId job) {
  g_queueRendering.store(true);
  VELMORAN_LOG(info) << "[RQMON] RenderJobStarted job=" << job
                     << "  -> g_queueRendering=1 (per-frame snapshot capture suppressed)";
  return A_Err_NONE;
}
A_Err jobEnded(AEGP_RQM_BasicData*, AEGP_RQM_SessionId job) {
  g_queueRendering.store(false);
  VELMORAN_LOG(info) << "[RQMON] RenderJobEnded job=" << job << "  -> g_queueRendering=0";
  return A_Err_NONE;
}
A_Err itemStarted(AEGP_RQM_BasicData*, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item) {
  VELMORAN_LOG(info) << "[RQMON] RenderJobItemStarted job=" << job << " item=" << item;
  return A_Err_NONE;
}
A_Err itemUpdated(AEGP_RQM_BasicData*, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item, AEGP_RQM_FrameId frame) {
  if (g_itemUpdatedLogs.fetch_add(1) < 8)
    VELMORAN_LOG(info) << "[RQMON] RenderJobItemUpdated job=" << job << " item=" << item << " frame=" << frame;
  return A_Err_NONE;
}
A_Err itemEnded(AEGP_RQM_BasicData*, AEGP_RQM_SessionId job, AEGP_RQM_ItemId item, AEGP_RQM_FinishedStatus status) {
  VELMORAN_LOG(info) << "[RQMON] RenderJobItemEnded job=" << job << " item=" << item << " status=" << status;
  return A_Err_NONE;
}
A_Err itemReportLog(AEGP_RQM_BasicData*, AEGP_RQM_SessionId, AEGP_RQM_ItemId, A_Boolean, const A_UTF16Char*) {
  return A_Err_NONE;
}

const AEGP_RQM_FunctionBlock1 kCallbacks = {&jobStarted, &jobEnded,  &itemStarted,
                                            &itemUpdated, &itemEnded, &itemReportLog};

}  // namespace

const AEGP_RQM_FunctionBlock1& queueMonitorCallbacks() { return kCallbacks; }

A_Err companionMain(const SPBasicSuite* basic, A_long, A_long, AEGP_PluginID plugin_id, AEGP_GlobalRefcon*) {
  if (!basic) return 1;
  try {
    // The host starts the companion before any effect set-up: its lines go to the plug-in's log.
    logger::set_folder("Quorbalt");
    logger::set_log_base("Velmoran");
    logger::apply_env_level();
    // Acquired straight from the basic suite and kept: the listener needs it for the process.
    const void* table = nullptr;
    const SPErr got = basic->AcquireSuite(AEGP_RenderQueueMonitorSuite1::kName, AEGP_RenderQueueMonitorSuite1::kVersion,
                                          &table);
    const auto* monitor = static_cast<const AEGP_RenderQueueMonitorSuite1*>(table);
    if (got == kSPNoError && monitor && monitor->AEGP_RegisterListener) {
      const A_Err err = monitor->AEGP_RegisterListener(plugin_id, nullptr, &kCallbacks);
      VELMORAN_LOG(info) << "[RQMON] (standalone AEGP) RegisterListener err=" << err << " aegpId=" << plugin_id;
    } else {
      VELMORAN_LOG(warn) << "[RQMON] (standalone AEGP) AcquireSuite failed err=" << got;
    }
  } catch (const std::exception& e) {
    VELMORAN_LOG(err) << "[RQMON] companion entry failed: " << e.what();
  } catch (...) {
    VELMORAN_LOG(err) << "[RQMON] companion entry failed";
  }
  return A_Err_NONE;
}

}  // namespace velmoran
