// The host's service suites as the effect's set-up, hooks, bake and diagnostics use them, with
// the answers tests script.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "fake_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace {

// Drives the host's service suites against one fake effect on a default host. A test scripts an
// answer by setting fields of host.services, makes the suite calls, and then reads the counters
// and lists the host kept there. SetUp adds the effect and runs its set-up; if that fails, the
// ASSERT keeps the test body from running. The host belongs to the fixture, so scripted answers
// and counts start afresh for each test.
class ServiceSuites : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::control() = {};
    fx = &host.addEffect(fake::module());
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
  }
  // Takes over the handle: it locks it, copies the text, then unlocks and frees it, so the caller
  // must not use the handle again. The copy is made before the unlock because the pointer is meant
  // for use while locked. A null pointer gives an empty string.
  std::string text(AEGP_SuiteHandler& s, AEGP_MemHandle h) {
    void* p = nullptr;
    EXPECT_EQ(s.MemorySuite1()->AEGP_LockMemHandle(h, &p), A_Err_NONE);
    std::string out = p ? static_cast<const char*>(p) : "";
    s.MemorySuite1()->AEGP_UnlockMemHandle(h);
    s.MemorySuite1()->AEGP_FreeMemHandle(h);
    return out;
  }
  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
};

// Counts its calls in the int that was passed at registration, which must live until the last
// pump.
A_Err idleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon refcon, int32_t*) {
  ++*static_cast<int*>(refcon);
  return A_Err_NONE;
}

// Registers a plug-in, runs its idle hook, and executes one script that succeeds and one that
// fails.
TEST_F(ServiceSuites, RegistrationHooksAndScripts) {
  AEGP_SuiteHandler s(host.basicSuite());
  AEGP_PluginID id = 0;
  ASSERT_EQ(s.UtilitySuite13()->AEGP_RegisterWithAEGP(nullptr, "Fake", &id), A_Err_NONE);
  EXPECT_EQ(id, 1);
  int idles = 0;
  ASSERT_EQ(s.RegisterSuite5()->AEGP_RegisterIdleHook(id, &idleHook, &idles), A_Err_NONE);
  EXPECT_EQ(s.RegisterSuite5()->AEGP_RegisterIdleHook(7, &idleHook, &idles), A_Err_PARAMETER) << "unknown plug-in id";
  host.pumpIdleHooks();
  host.pumpIdleHooks();
  // Two pumps of one hook make 2. Had the refused registration for id 7 been kept, the count would
  // be 4.
  EXPECT_EQ(idles, 2);
  s.UtilitySuite13()->AEGP_CauseIdleRoutinesToBeCalled();
  EXPECT_EQ(host.services.idleWakeCalls, 1);

  host.services.scriptResult = "42";
  AEGP_MemHandle result = nullptr, error = nullptr;
  ASSERT_EQ(s.UtilitySuite13()->AEGP_ExecuteScript(id, "app.project.numItems", 0, &result, &error), A_Err_NONE);
  EXPECT_EQ(text(s, result), "42");
  // A successful script still returns an error handle, with empty text, and it has to be freed
  // like the other one.
  EXPECT_EQ(text(s, error), "");
  host.services.scriptError = "ReferenceError: nope";
  // The scripted result is still "42", but a failing script must return an empty one along with
  // the error text.
  EXPECT_EQ(s.UtilitySuite13()->AEGP_ExecuteScript(id, "nope()", 0, &result, &error), A_Err_GENERIC);
  EXPECT_EQ(text(s, error), "ReferenceError: nope");
  EXPECT_EQ(text(s, result), "");
  EXPECT_EQ(host.services.scripts, (std::vector<std::string>{"app.project.numItems", "nope()"}));
  // Works as a leak check because text() has freed all four handles by now.
  EXPECT_TRUE(host.services.memory.empty()) << "every handle freed";
}

// Fills the render queue by hand and reads it back through the suites.
TEST_F(ServiceSuites, RenderQueueItemsAndStates) {
  AEGP_SuiteHandler s(host.basicSuite());
  host.services.queueState = AEGP_RenderQueueState_RENDERING;
  // The first item refers to the host's own composition. The id 99 belongs to no composition here,
  // so asking for the second item's composition fails below.
  host.services.queue = {{host.scene.compItem.id, AEGP_RenderItemStatus_QUEUED}, {99, AEGP_RenderItemStatus_DONE}};
  AEGP_RenderQueueState state = 0;
  s.RenderQueueSuite1()->AEGP_GetRenderQueueState(&state);
  EXPECT_EQ(state, AEGP_RenderQueueState_RENDERING);
  A_long n = 0;
  s.RQItemSuite3()->AEGP_GetNumRQItems(&n);
  ASSERT_EQ(n, 2);
  AEGP_RQItemRefH first = nullptr, second = nullptr;
  ASSERT_EQ(s.RQItemSuite3()->AEGP_GetRQItemByIndex(0, &first), A_Err_NONE);
  ASSERT_EQ(s.RQItemSuite3()->AEGP_GetRQItemByIndex(1, &second), A_Err_NONE);
  // Rules out a plain index cast to a pointer, which would be a small number.
  EXPECT_GE(reinterpret_cast<uintptr_t>(first), 0x10000u) << "handles look like real ones";
  AEGP_RenderItemStatus status = -2;
  s.RQItemSuite3()->AEGP_GetRenderState(second, &status);
  EXPECT_EQ(status, AEGP_RenderItemStatus_DONE);
  AEGP_CompH comp = nullptr;
  EXPECT_EQ(s.RQItemSuite3()->AEGP_GetCompFromRQItem(first, &comp), A_Err_NONE);
  EXPECT_NE(comp, nullptr);
  EXPECT_EQ(s.RQItemSuite3()->AEGP_GetCompFromRQItem(second, &comp), A_Err_PARAMETER) << "another composition";
  EXPECT_EQ(s.RQItemSuite3()->AEGP_GetRQItemByIndex(2, &first), A_Err_PARAMETER);
}

// Scripts a cancel in the progress dialog and then one in the effect's interaction callbacks.
TEST_F(ServiceSuites, ProgressDialogCancelsWhenScripted) {
  AEGP_SuiteHandler s(host.basicSuite());
  host.services.cancelDialogAtUpdate = 3;
  PF_AppProgressDialogP dialog = nullptr;
  const A_UTF16Char title[] = {'B', 'a', 'k', 'e', 0};
  ASSERT_EQ(s.AppSuite6()->PF_CreateNewAppProgressDialog(title, title, 0, &dialog), PF_Err_NONE);
  EXPECT_EQ(s.AppSuite6()->PF_AppProgressDialogUpdate(dialog, 1, 10), PF_Err_NONE);
  EXPECT_EQ(s.AppSuite6()->PF_AppProgressDialogUpdate(dialog, 2, 10), PF_Err_NONE);
  EXPECT_EQ(s.AppSuite6()->PF_AppProgressDialogUpdate(dialog, 3, 10), PF_Interrupt_CANCEL);
  // A cancelled dialog stays open until it is disposed of, which the count of open dialogs
  // confirms.
  EXPECT_EQ(s.AppSuite6()->PF_DisposeAppProgressDialog(dialog), PF_Err_NONE);
  EXPECT_EQ(host.services.openDialogs, 0);
  // The cancelled update is recorded too, so the last entry is 3 of 10.
  EXPECT_EQ(host.services.progress.back(), (std::pair<int32_t, int32_t>{3, 10}));
  s.AdvAppSuite2()->PF_RefreshAllWindows();
  EXPECT_EQ(host.services.windowRefreshes, 1);

  // The interaction callbacks: abort from the scripted call on.
  PF_InData in = fx->inData(0, host.comp.timeStep);
  // Abort and progress share one call counter: abort is call 1 and passes, progress is call 2 and
  // is cancelled.
  host.services.abortAtCall = 2;
  EXPECT_EQ(in.inter.abort(in.effect_ref), PF_Err_NONE);
  EXPECT_EQ(in.inter.progress(in.effect_ref, 5, 9), PF_Interrupt_CANCEL);
}

// Creates and disposes of a world in each of the three pixel formats, then tries an unknown one.
TEST_F(ServiceSuites, WorldsOfEveryDepth) {
  AEGP_SuiteHandler s(host.basicSuite());
  for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    PF_EffectWorld w{};
    ASSERT_EQ(s.WorldSuite2()->PF_NewWorld(fx->ref(), 7, 3, 1, format, &w), PF_Err_NONE);
    PF_PixelFormat got = 0;
    s.WorldSuite2()->PF_GetPixelFormat(&w, &got);
    EXPECT_EQ(got, format);
    EXPECT_EQ(w.width, 7);
    // A row may be longer than its pixels, so this is a lower bound: 28, 56 and 112 bytes for 4, 8
    // and 16 bytes per pixel.
    EXPECT_GE(w.rowbytes, 7 * PF_BytesPerPixel(format));
    std::memset(w.data, 0x7f, static_cast<std::size_t>(w.rowbytes) * w.height);  // all of it is writable
    EXPECT_EQ(s.WorldSuite2()->PF_DisposeWorld(fx->ref(), &w), PF_Err_NONE);
  }
  PF_EffectWorld bad{};
  EXPECT_EQ(s.WorldSuite2()->PF_NewWorld(fx->ref(), 7, 3, 1, PF_FourCC('r', 'g', 'b', 'x'), &bad), PF_Err_BAD_CALLBACK_PARAM);
  // The refused world was never created, so disposing of it is an error, and neither failed call
  // adds to the counts below.
  EXPECT_EQ(s.WorldSuite2()->PF_DisposeWorld(fx->ref(), &bad), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.services.worldsMade, 3);
  EXPECT_EQ(host.services.worldsDisposed, 3);
}

// Takes parameter states before and after a change and compares them, then reports a changed
// parameter UI.
TEST_F(ServiceSuites, ParameterStatesTellChangesApart) {
  AEGP_SuiteHandler s(host.basicSuite());
  // Covers one second from time 0, since a value equal to the scale is one second.
  const A_Time start{0, host.comp.timeScale}, span{static_cast<int32_t>(host.comp.timeScale), host.comp.timeScale};
  PF_State a{}, b{}, c{};
  ASSERT_EQ(s.ParamUtilsSuite3()->PF_GetCurrentState(fx->ref(), PF_ParamIndex_CHECK_ALL_HONOR_EXCLUDE, &start, &span, &a),
            PF_Err_NONE);
  s.ParamUtilsSuite3()->PF_GetCurrentState(fx->ref(), PF_ParamIndex_CHECK_ALL_HONOR_EXCLUDE, &start, &span, &b);
  aehost::ParamValue v;
  v.num[0] = 7;
  ASSERT_EQ(fx->setKeyframe(fake::kAmount, 5, v, false), PF_Err_NONE);  // a lone keyframe holds at every time
  s.ParamUtilsSuite3()->PF_GetCurrentState(fx->ref(), PF_ParamIndex_CHECK_ALL_HONOR_EXCLUDE, &start, &span, &c);
  A_Boolean same = 0;
  // The comparison comes after the parameter changed, so a and b match only if each state keeps
  // what it saw when it was taken.
  s.ParamUtilsSuite3()->PF_AreStatesIdentical(fx->ref(), &a, &b, &same);
  EXPECT_EQ(same, 1);
  s.ParamUtilsSuite3()->PF_AreStatesIdentical(fx->ref(), &a, &c, &same);
  EXPECT_EQ(same, 0) << "the value changed within the span";
  // Works on a copy, so the host learns of the new flag through PF_UpdateParamUI and not from the
  // edit itself.
  PF_ParamDef def = fx->params().at(fake::kAmount).def;
  def.ui_flags |= PF_PUI_DISABLED;
  EXPECT_EQ(s.ParamUtilsSuite3()->PF_UpdateParamUI(fx->ref(), fake::kAmount, &def), PF_Err_NONE);
  EXPECT_EQ(host.services.uiUpdates, std::vector<PF_ParamIndex>{fake::kAmount});
  EXPECT_EQ(fx->uiFlags(fake::kAmount), PF_PUI_DISABLED) << "the array carries the reported flags from now on";
}

// Ignores its arguments, so it can be registered with a null refcon.
A_Err throwingHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, int32_t*) { throw std::runtime_error("idle went wrong"); }

// An exception out of a hook is the host's recorded failure; the host goes on.
TEST_F(ServiceSuites, AnExceptionOutOfAHookIsRecordedNotFatal) {
  AEGP_SuiteHandler s(host.basicSuite());
  AEGP_PluginID id = 0;
  ASSERT_EQ(s.UtilitySuite13()->AEGP_RegisterWithAEGP(nullptr, "Thrower", &id), A_Err_NONE);
  int calls = 0;
  ASSERT_EQ(s.RegisterSuite5()->AEGP_RegisterIdleHook(id, &throwingHook, nullptr), A_Err_NONE);
  // The counting hook is registered after the throwing one; the other way round it would run first
  // and prove nothing about going on.
  ASSERT_EQ(s.RegisterSuite5()->AEGP_RegisterIdleHook(id, &idleHook, &calls), A_Err_NONE);
  host.pumpIdleHooks();
  EXPECT_EQ(calls, 1) << "the next hook still runs";
  ASSERT_EQ(host.services.failures.size(), 1u);
  // Searches for the exception's message within the entry, which leaves the host free to add text
  // around it.
  EXPECT_NE(host.services.failures[0].find("idle went wrong"), std::string::npos);
  // The newest journal entry must carry the same text as the failure list.
  EXPECT_EQ(host.services.journal.entries().back()["failure"], host.services.failures[0]);
}

}  // namespace
