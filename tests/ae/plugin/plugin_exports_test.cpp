// Registration, command dispatch and global set-up of the real plug-in through its exports.
#include <cstdio>
#include <filesystem>
#include <set>

#include <sys/wait.h>

#include "platform/ae/api/pf_smart.h"
#include "platform/ae/host/image_files.h"
#include "platform/ae/host/smart_render.h"
#include "plugin_host.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

// The lines the plug-in logged from `from` on that hold `text`.
std::vector<std::string> loggedLines(std::size_t from, const std::string& text) {
  std::istringstream log(pluginLog().substr(from));
  std::vector<std::string> out;
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

TEST(PluginLibrary, RegistersWithTheHostsValues) {
  const aehost::EffectModule& m = velmoranLibrary();
  EXPECT_EQ(m.name, "Velmoran");
  EXPECT_EQ(m.matchName, "QuorbaltVelmoran");
  EXPECT_EQ(m.category, "Quorbalt");
  EXPECT_EQ(m.entryName, "EffectMain");
  EXPECT_EQ(m.kind, PF_FourCC('e', 'F', 'K', 'T'));
  EXPECT_EQ(m.apiVersion, 13);
  EXPECT_EQ(m.apiSubversion, 28);
  EXPECT_EQ(m.reserved, 8);
  ASSERT_NE(m.entry, nullptr);
}

TEST(PluginLibrary, ExportsOnlyTheThreeEntryPoints) {
  int status = 0;
  std::istringstream lines(runProgram(std::string("nm -D --defined-only '") + VELMORAN_PLUGIN_LIBRARY + "'", &status));
  ASSERT_EQ(status, 0);
  std::set<std::string> code;
  for (std::string line; std::getline(lines, line);) {
    char type = 0;
    char name[400];
    if (std::sscanf(line.c_str(), "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W')) code.insert(name);
  }
  code.erase("_init");
  code.erase("_fini");
  EXPECT_EQ(code, (std::set<std::string>{"EffectMain", "PluginDataEntryFunction2", "VelmoranAEGPMain"}));
}

TEST_F(PluginHost, GlobalSetupReportsVersionFlagsAndRegistersHooks) {
  env.set("VELMORAN_WIDETIME", nullptr);
  env.set("VELMORAN_STATE_VALIDITY", nullptr);
  aehost::EffectInstance& fx = add();
  velmoranLibrary();
  const LogMark log;
  ASSERT_EQ(fx.setup(), PF_Err_NONE) << fx.lastError();
  EXPECT_EQ(fx.setupOut().my_version, 0x28e01u);
  EXPECT_EQ(fx.setupOut().out_flags, 0x6008400);
  EXPECT_EQ(fx.setupOut().out_flags2, 0x120140e);
  ASSERT_EQ(host.services.registeredPlugins, std::vector<std::string>{"Velmoran"});
  ASSERT_EQ(host.services.idleHooks.size(), 1u);
  ASSERT_EQ(host.services.commandHooks.size(), 1u);
  EXPECT_EQ(host.services.idleHooks[0].plugin, 1);
  EXPECT_EQ(host.services.commandHooks[0].priority, AEGP_HP_BeforeAE);
  EXPECT_EQ(host.services.commandHooks[0].command, AEGP_Command_ALL);
  host.pumpIdleHooks();
  EXPECT_EQ(log.count("[AUTOBAKE] command hook registered (aegpId=1)"), 1);
  EXPECT_EQ(log.count("Velmoran v0.5.1b1 — GlobalSetup"), 1);
  EXPECT_EQ(log.count("Crash handler installed (SIGSEGV/SIGBUS/SIGILL/SIGFPE/SIGABRT)"), 1);
  EXPECT_EQ(log.count("WebGPU init failed: "), 0) << "the software device is there";
}

TEST_F(PluginHost, WideTimeSwitchesAddTheirFlags) {
  struct Case {
    const char* widetime;
    const char* validity;
    bool wide;
  };
  const Case cases[] = {{nullptr, nullptr, false}, {"", nullptr, true}, {nullptr, "1", true},
                        {nullptr, "0", false},     {nullptr, "", false}};
  aehost::EffectInstance& fx = add();
  for (const Case& c : cases) {
    env.set("VELMORAN_WIDETIME", c.widetime);
    env.set("VELMORAN_STATE_VALIDITY", c.validity);
    PF_OutData out{};
    ASSERT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(out.out_flags, 0x6008400 | (c.wide ? PF_OutFlag_WIDE_TIME_INPUT : 0));
    EXPECT_EQ(out.out_flags2, 0x120140e | (c.wide ? PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT : 0));
  }
}

TEST_F(PluginHost, RefusedRegistrationEndsSetupBeforeTheHooks) {
  aehost::EffectInstance& fx = add();
  const LogMark log;
  host.calls().failAt("AEGP_RegisterWithAEGP", 21);
  EXPECT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_TRUE(host.services.idleHooks.empty());
  EXPECT_TRUE(host.services.commandHooks.empty());
  EXPECT_EQ(log.count("AEGP_RegisterWithAEGP failed (err=21), CUI live refresh disabled"), 1);

  host.calls().failAt("AEGP_RegisterIdleHook", 22);
  EXPECT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_TRUE(host.services.idleHooks.empty());
  EXPECT_EQ(host.services.commandHooks.size(), 1u) << "the command hook is still registered";
  EXPECT_EQ(log.count("AEGP_RegisterIdleHook failed (err=22)"), 1);
}

// A host that sets the effect up again, with or without a set-down between, keeps one
// registration and one of each hook (each Render press bakes once), and the panel picture of
// the earlier set-up is freed, not left behind.
TEST_F(PluginHost, RepeatedGlobalSetupRegistersOnceAndFreesThePictureItReplaces) {
  env.set("VK_ICD_FILENAMES", "/nonexistent/icd.json");  // no device needed here
  aehost::EffectInstance& fx = add();
  const LogMark log;
  ASSERT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  ASSERT_EQ(log.count("CUI image loaded: "), 1) << "the panel picture is there to be replaced";
  const std::size_t handles = host.handles().liveCount();
  ASSERT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), handles) << "set-up after set-up";
  ASSERT_EQ(command(fx, PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), handles - 1);
  ASSERT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), handles) << "set-down, then set-up";
  EXPECT_EQ(log.count("CUI image loaded: "), 3);
  EXPECT_EQ(host.services.registeredPlugins, std::vector<std::string>{"Velmoran"});
  EXPECT_EQ(host.services.idleHooks.size(), 1u);
  EXPECT_EQ(host.services.commandHooks.size(), 1u);
  EXPECT_EQ(log.count("[AUTOBAKE] command hook registered (aegpId=1)"), 1);
}

// A host started after another in the same process, with the library still loaded, is asked for
// everything again: it has none of the first host's registration or hooks.
TEST(PluginHosts, EachHostInTurnGetsItsOwnRegistrationAndHooks) {
  const WithoutGpu noGpu;  // no device needed here
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    aehost::Host host;
    aehost::EffectInstance& fx = host.addEffect(velmoranLibrary());
    ASSERT_EQ(fx.setup(), PF_Err_NONE) << fx.lastError();
    EXPECT_EQ(host.services.registeredPlugins, std::vector<std::string>{"Velmoran"});
    EXPECT_EQ(host.services.idleHooks.size(), 1u);
    EXPECT_EQ(host.services.commandHooks.size(), 1u);
  }
}

TEST_F(PluginHost, ExceptionsBecomeTheInternalStructureError) {
  aehost::EffectInstance& fx = add();
  // A suite the host cannot give makes the suite handler throw inside set-up.
  host.suites().remove(AEGP_UtilitySuite13::kName, AEGP_UtilitySuite13::kVersion);
  const std::size_t from = pluginLog().size();
  EXPECT_EQ(command(fx, PF_Cmd_GLOBAL_SETUP), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The host only shows a generic error: the log says, as an error, which command failed and why.
  const auto lines = loggedLines(from, "the effect's GLOBAL_SETUP (1) failed: host suite not available: \"" +
                                           std::string(AEGP_UtilitySuite13::kName) + "\"");
  ASSERT_EQ(lines.size(), 1u) << pluginLog().substr(from);
  EXPECT_NE(lines[0].find("] [err] ["), std::string::npos) << lines[0];
  EXPECT_EQ(command(fx, PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
}


TEST_F(PluginHost, ParamsSetupDeclares824AndRegistersTheCustomUi) {
  aehost::EffectInstance& fx = add();
  ASSERT_EQ(fx.setup(), PF_Err_NONE) << fx.lastError();
  EXPECT_EQ(fx.params().size(), 824);
  EXPECT_EQ(fx.paramsSetupOut().num_params, 824);
  ASSERT_EQ(host.services.customUi.size(), 1u);
  const PF_CustomUIInfo& ui = host.services.customUi[0];
  EXPECT_EQ(ui.events, PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT);
  EXPECT_EQ(ui.comp_ui_width + ui.comp_ui_height + ui.layer_ui_width + ui.layer_ui_height + ui.preview_ui_width +
                ui.preview_ui_height + ui.comp_ui_alignment + ui.layer_ui_alignment + ui.preview_ui_alignment,
            0);
}

TEST_F(PluginHost, ParamsSetupReturnsTheFirstFailure) {
  {
    aehost::EffectInstance& fx = add();
    host.calls().failAt("register_ui", 33);
    EXPECT_EQ(fx.setup(), 33) << "the custom-UI registration's result";
  }
  {
    aehost::EffectInstance& fx = add();
    fx.addParamFaults().failAt(100);
    EXPECT_EQ(fx.setup(), PF_Err_OUT_OF_MEMORY) << "the parameter list's error";
  }
}

TEST_F(PluginHost, PrivateCommandAndOtherCommandsReturnZero) {
  aehost::EffectInstance& fx = add();
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  const LogMark log;
  uint32_t other[2] = {PF_FourCC('V', 'L', 'M', 'X'), 1};
  uint32_t two[2] = {PF_FourCC('V', 'L', 'M', 'R'), 2};
  uint32_t bake[2] = {PF_FourCC('V', 'L', 'M', 'R'), 1};
  EXPECT_EQ(command(fx, PF_Cmd_COMPLETELY_GENERAL, other), PF_Err_NONE);
  EXPECT_EQ(command(fx, PF_Cmd_COMPLETELY_GENERAL, two), PF_Err_NONE);
  EXPECT_EQ(command(fx, PF_Cmd_COMPLETELY_GENERAL, nullptr), PF_Err_NONE);
  EXPECT_EQ(log.count("[AUTOBAKE] COMPLETELY_GENERAL -> runBake (proven path)."), 0);
  EXPECT_EQ(command(fx, PF_Cmd_COMPLETELY_GENERAL, bake), PF_Err_NONE);
  EXPECT_EQ(log.count("[AUTOBAKE] COMPLETELY_GENERAL -> runBake (proven path)."), 1);
  for (PF_Cmd cmd : std::vector<PF_Cmd>{PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_EVENT, 2, 99})
    EXPECT_EQ(command(fx, cmd), PF_Err_NONE) << cmd;
  EXPECT_EQ(command(fx, PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
}

TEST_F(PluginHost, ArbitraryCallbacksRouteByReferenceConstant) {
  aehost::EffectInstance& fx = add();
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  PF_ArbitraryH made = nullptr;
  PF_ArbParamsExtra x{};
  x.which_function = PF_ArbFunc_NEW;
  x.refconPV = reinterpret_cast<void*>(uintptr_t{0x1234});  // neither gradient's: the VDB path value
  x.u.new_params.arbPH = &made;
  ASSERT_EQ(command(fx, PF_Cmd_ARBITRARY_CALLBACK, &x), PF_Err_NONE);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(host.handles().size(made), 1024u);
  host.handles().dispose(made);
}

// A white solid with the effect on it, on the smallest block budget.
const char* kWhitePlate = R"({"composition": {"name": "White", "width": 640, "height": 360, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [1, 1, 1]}}],
    "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {"Block Budget": 256}}]})";

// With the engine in the library every depth renders the simulation: no warning plate over it.
TEST_F(PluginHost, RenderDrawsTheSimulationWithoutAPlate) {
  aehost::Composition comp = aehost::parseComposition(kWhitePlate, "plate.json");
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranLibrary(), comp, 0);
  for (int depth : {8, 16, 32}) {
    const aehost::FrameRender r = aehost::renderFrame(fx, 0, depth);
    ASSERT_EQ(r.err, PF_Err_NONE) << depth << ": " << fx.lastError();
    // 640 x 360: a plate would stand at (45, 130) with an orange stripe 10 rows high.
    const PF_PixelFloat stripe = r.output->get(100, 131);
    EXPECT_FALSE(stripe.red > 0.99f && stripe.blue < 0.01f) << depth << ": no plate";
  }
}

// Global set-up routes the solver's snapshot-pool lines into the plug-in's log (at trace level):
// the purge button drops the live session after a rendered frame, which drains the pool, and the
// pool says so.
TEST_F(PluginHost, SnapshotPoolLinesReachTheLog) {
  constexpr int kPurgeButton = 3;
  env.set("VELMORAN_LOG_LEVEL", "trace");
  aehost::Composition comp = aehost::parseComposition(kWhitePlate, "plate.json");
  const LogMark log;
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranLibrary(), comp, 0);
  const aehost::FrameRender r = aehost::renderFrame(fx, 0, 32);
  const PF_Err purged = fx.userChangedParam(kPurgeButton, 0);
  env.set("VELMORAN_LOG_LEVEL", "info");
  ASSERT_EQ(r.err, PF_Err_NONE) << fx.lastError();
  ASSERT_EQ(purged, PF_Err_NONE) << fx.lastError();
  EXPECT_GT(log.count("[SNAP-POOL] drain "), 0);
}

// Without a usable device set-up still completes; the effect draws the plate for a failed GPU
// set-up and reports the frame failed, so the render stops with status 1, names the frame and
// the reason, and leaves no image that could pass for a rendered frame.
TEST(PluginProgram, NoDeviceSetsUpAndFailsTheRenderNamingTheFrame) {
  const testsupport::ScratchFolder scratch("velmoran_no_device");
  const std::string dir = scratch.string();
  { std::ofstream(dir + "/white.json") << kWhitePlate; }
  const std::string logs = dir + "/logs";
  int status = 0;
  const std::string out = runProgram("XDG_DATA_HOME='" + logs + "' VK_ICD_FILENAMES=/nonexistent/icd.json '" +
                                         VELMORAN_HOST_PROGRAM + "' render '" + dir + "/white.json' --frames 0 --out '" +
                                         dir + "' --plugin '" + VELMORAN_PLUGIN_LIBRARY + "'",
                                     &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("frame 0: the effect reported an error: Velmoran: frame 0 not rendered: WebGPU init failed"),
            std::string::npos)
      << out;
  std::ifstream logFile(logs + "/Quorbalt/Velmoran.log");
  std::stringstream log;
  log << logFile.rdbuf();
  EXPECT_NE(log.str().find("WebGPU init failed: wgpu: no adapters"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("[AUTOBAKE] command hook registered"), std::string::npos) << "set-up went on";
  EXPECT_FALSE(std::filesystem::exists(dir + "/White_0000.png"));
}

// The host program takes the renderer down at exit, after a full-size render with cached
// snapshots and after a bake, and ends normally at either log level.
TEST(PluginProgram, ExitTearsTheRendererDownAndEndsCleanlyAtEveryLogLevel) {
  struct Case {
    const char* name;
    const char* level;
    std::string arguments;
    const char* teardownLine;  // a line only the teardown writes at that level
  };
  const std::string samples = VELMORAN_SAMPLES_DIR;
  const Case cases[] = {
      {"render", "info", "render '" + samples + "/emitter_move.json' --frames 0-1 --out .", "[SS-CACHE] released 2 anchors"},
      {"bake", "debug", "bake '" + samples + "/bake_small.json'", "FlowEngine dtor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ScratchFolder scratch(std::string("velmoran_exit_") + c.name);
    const std::string dir = scratch.string();
    int status = 0;
    const std::string out = runProgram("cd '" + dir + "' && XDG_DATA_HOME='" + dir + "/logs' VELMORAN_LOG_LEVEL=" +
                                           c.level + " '" + VELMORAN_HOST_PROGRAM + "' " + c.arguments + " --plugin '" +
                                           VELMORAN_PLUGIN_LIBRARY + "'",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("[CRASH]"), std::string::npos) << out;
    std::ifstream logFile(dir + "/logs/Quorbalt/Velmoran.log");
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(log.str().find(c.teardownLine), std::string::npos) << "the renderer was really taken down";
  }
}

// A small composition with the effect on a layer of its own.
aehost::EffectInstance& smallComp(aehost::Host& host) {
  static const aehost::Composition comp = aehost::parseComposition(
      R"({"composition": {"width": 64, "height": 36, "frame_rate": 24, "duration": 1},
          "effects": [{"effect": "Velmoran", "params": {"Block Budget": 256}}]})",
      "small.json");
  return aehost::instantiateEffect(host, velmoranLibrary(), comp, 0);
}

TEST_F(PluginHost, ABakeThatThrowsLogsItsCommandAndReason) {
  aehost::EffectInstance& fx = smallComp(host);
  // The bake needs the world suite for its scratch frame once it has planned the bake.
  host.suites().remove(PF_WorldSuite2::kName, PF_WorldSuite2::kVersion);
  uint32_t payload[2] = {PF_FourCC('V', 'L', 'M', 'R'), 1};
  const std::size_t from = pluginLog().size();
  EXPECT_EQ(command(fx, PF_Cmd_COMPLETELY_GENERAL, payload), PF_Err_INTERNAL_STRUCT_DAMAGED);
  const auto lines = loggedLines(from, "the effect's COMPLETELY_GENERAL (17) failed: host suite not available: \"" +
                                           std::string(PF_WorldSuite2::kName) + "\"");
  ASSERT_EQ(lines.size(), 1u) << pluginLog().substr(from);
  EXPECT_NE(lines[0].find("] [err] ["), std::string::npos) << lines[0];
}

TEST_F(PluginHost, WideTimeAlsoChecksOutThePreviousFrame) {
  aehost::EffectInstance& fx = smallComp(host);
  const int32_t step = host.comp.timeStep;
  EXPECT_EQ(aehost::renderFrame(fx, 2 * step, 8).checkoutIds, std::vector<int32_t>{0});
  env.set("VELMORAN_WIDETIME", "");
  EXPECT_EQ(aehost::renderFrame(fx, 2 * step, 8).checkoutIds, (std::vector<int32_t>{0, 9000}));
  EXPECT_EQ(aehost::renderFrame(fx, 0, 8).checkoutIds, std::vector<int32_t>{0}) << "no frame before the first";
}

TEST_F(PluginHost, RenderWithoutTheWorldSuiteSaysSo) {
  aehost::EffectInstance& fx = smallComp(host);
  host.suites().remove(PF_WorldSuite2::kName, PF_WorldSuite2::kVersion);
  const aehost::FrameRender r = aehost::renderFrame(fx, 0, 8);
  EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(fx.lastMessage(), "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(fx.lastMessageIsError());
}

TEST_F(PluginHost, RenderReturnsHostFailuresAndCancellation) {
  aehost::EffectInstance& fx = smallComp(host);
  host.calls().failAt("checkout_layer", 61);
  EXPECT_EQ(aehost::renderFrame(fx, 0, 8).err, 61) << "pre-render returns its checkout's result";
  host.calls().failAt("checkout_output", 62);
  EXPECT_EQ(aehost::renderFrame(fx, 0, 8).err, 62);
  host.services.abortAtCall = host.services.abortCalls + 1;
  EXPECT_EQ(aehost::renderFrame(fx, 0, 8).err, PF_Interrupt_CANCEL);
}

}  // namespace
