// Global set-up: the renderer made through the registered engine hooks, the idle wake call
// saved, and each host's hooks registered once; set-down tears it down again.
#include "src/ae/plugin/global_setup.h"

#include "platform/ae/api/suite_handler.h"
#include "solver/grid/FlowGridSnapshot.h"
#include "src/ae/app/global.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/diagnostics/crash_handler.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/plugin/host_hooks.h"
#include "src/ae/plugin/plugin_info.h"
#include "src/ae/render/renderer.h"
#include "src/ae/ui/cui_image.h"

#ifndef VELMORAN_BUILD_COMMIT
#define VELMORAN_BUILD_COMMIT "unknown"
#endif
#ifndef VELMORAN_BUILD_TIMESTAMP
#define VELMORAN_BUILD_TIMESTAMP "1970-01-01T00:00:00Z"
#endif

namespace velmoran {

const char* buildCommit() { return VELMORAN_BUILD_COMMIT; }
const char* buildTimeStamp() { return VELMORAN_BUILD_TIMESTAMP; }

namespace {

// The snapshot pool's lines; called under the pool's lock, so it only logs.
void logSnapshotPoolMessage(const char* text) {
  if (text) VELMORAN_LOG(trace) << text;
}

// The renderer makes the WebGPU device and the engine, found through the hooks registered here
// (unless a test has put a fake engine's in the seam first); a failure leaves it null and its
// message as the init error, which renders show on the warning plate.
void createRenderer(Global& g) {
  g.renderer.reset();
  g.initError.clear();
  if (smoke::engineHooks().create == nullptr) smoke::registerFlowEngineHooks();
  try {
    g.renderer = std::make_unique<Renderer>();
  } catch (const std::exception& e) {
    g.initError = e.what();
    VELMORAN_LOG(critical) << "WebGPU init failed: " << e.what();
  }
}

// Straight from the basic suite, released at once: the render path calls the saved function
// outside any command, through the progress record that replays and previews share.
void saveIdleWakeCall(const SPBasicSuite* basic) {
  const void* table = nullptr;
  if (basic->AcquireSuite(AEGP_UtilitySuite13::kName, AEGP_UtilitySuite13::kVersion, &table) != kSPNoError || !table)
    return;
  if (auto wake = static_cast<const AEGP_UtilitySuite13*>(table)->AEGP_CauseIdleRoutinesToBeCalled)
    SimProgressManager::Get().idleWake.store(wake);
  basic->ReleaseSuite(AEGP_UtilitySuite13::kName, AEGP_UtilitySuite13::kVersion);
}

// What the host, known by its basic suite, accepted so far. Hooks are never unregistered, so a
// later set-up by the same host (after another set-up or a set-down) only asks again for what it
// refused: twice registered, each Render press would bake twice. Another host (one started anew
// in this process, with the library still loaded) has none of them, and is asked for all.
struct HostRegistration {
  const SPBasicSuite* host = nullptr;
  bool plugin = false;
  bool idleHook = false;
  bool commandHook = false;
};
HostRegistration g_registered;

void trackRegistrationOf(const SPBasicSuite* host) {
  if (g_registered.host != host) g_registered = HostRegistration{host};
}

void registerHooks(Global& g, AEGP_SuiteHandler& suites) {
  const AEGP_RegisterSuite5* reg = suites.RegisterSuite5();
  if (!g_registered.idleHook) {
    if (A_Err err = reg->AEGP_RegisterIdleHook(g.pluginId, &VelmoranIdleHook, nullptr))
      VELMORAN_LOG(err) << "AEGP_RegisterIdleHook failed (err=" << err << ")";
    else
      g_registered.idleHook = true;
  }
  if (g_registered.commandHook) return;
  A_Err err = reg->AEGP_RegisterCommandHook(g.pluginId, AEGP_HP_BeforeAE, AEGP_Command_ALL, &VelmoranCommandHook,
                                            nullptr);
  if (err) {
    VELMORAN_LOG(err) << "AEGP_RegisterCommandHook failed (err=" << err << ")";
    return;
  }
  g_registered.commandHook = true;
  VELMORAN_LOG(info) << "[AUTOBAKE] command hook registered (aegpId=" << g.pluginId << ")";
}

// The plug-in id the hooks and every later host call use; asked for once per host.
bool registerWithHost(Global& g, AEGP_SuiteHandler& suites) {
  if (g_registered.plugin) return true;
  if (A_Err err = suites.UtilitySuite13()->AEGP_RegisterWithAEGP(nullptr, kPluginName, &g.pluginId)) {
    VELMORAN_LOG(err) << "AEGP_RegisterWithAEGP failed (err=" << err << "), CUI live refresh disabled";
    return false;
  }
  g_registered.plugin = true;
  VELMORAN_LOG(info) << "AEGP plugin id: " << g.pluginId;
  return true;
}

}  // namespace

void GlobalSetup(PF_InData* in_data) {
  recordMainThread();
  logger::set_folder("Quorbalt");
  logger::set_log_base("Velmoran");
  logger::apply_env_level();
  VELMORAN_LOG(info) << kPluginName << " v" << kVersionText << " — GlobalSetup";
  VELMORAN_LOG(info) << "Build: commit=" << buildCommit() << " ts=" << buildTimeStamp() << " stage=" << kStage
                     << " bundle=" << kBundleId << " category=" << kCategory;
  VELMORAN_LOG(info) << "Log file: " << logger::detail::log_path().string();
  smoke::sweepStaleRealtimeFiles();
  crash_handler::install();
  VELMORAN_LOG(info) << "Crash handler installed (SIGSEGV/SIGBUS/SIGILL/SIGFPE/SIGABRT)";
  FlowGrid_setSnapshotPoolLogCallback(&logSnapshotPoolMessage);

  Global& g = Global::get();
  createRenderer(g);
  prepareRendererTeardown(g);
  // A picture still held from an earlier set-up is freed before its replacement is loaded.
  DisposeCuiImage(in_data, &g.panelImage);
  if (PF_Err err = LoadCuiImage(in_data, &g.panelImage))
    VELMORAN_LOG(err) << "LoadCuiImage failed (err=" << err << "), CUI panel will render without brand image";
  g.basicSuite = in_data ? in_data->pica_basicP : nullptr;

  AEGP_SuiteHandler suites(g.basicSuite);
  trackRegistrationOf(g.basicSuite);
  if (!registerWithHost(g, suites)) return;
  saveIdleWakeCall(g.basicSuite);
  registerHooks(g, suites);
}

void GlobalSetdown(PF_InData* in_data) {
  // Only the panel image goes; the renderer, the logger and the hooks stay until the process ends.
  DisposeCuiImage(in_data, &Global::get().panelImage);
}

}  // namespace velmoran
