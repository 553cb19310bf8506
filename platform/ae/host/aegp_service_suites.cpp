// The host's service suites: registration with the general plug-in interface, hooks, script
// execution, memory handles, the project and render queue, worlds, parameter utilities and the
// application's progress dialog.
#include <cstring>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/suite_tables.h"
#include "platform/ae/host/world.h"

namespace aehost {

namespace {


// Serves the plug-in's requests to the application mainly by recording them in host->services as
// counters, lists and journal entries, and by answering from values set there beforehand. A
// plug-in id is the one-based position in registeredPlugins, so registerWithAEGP has to come
// before scripts and hooks, which check the id. Memory blocks and worlds belong to maps in
// host->services from their creation until the plug-in gives them back. The project's handle is
// the address of host->scene, while queue item references are computed from indices.
// addServiceSuites publishes the tables that hold these functions.
bool knownPlugin(Host* host, AEGP_PluginID id) {
  return id >= 1 && id <= static_cast<AEGP_PluginID>(host->services.registeredPlugins.size());
}

// ---- utility ----
A_Err registerWithAEGP(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
  AEHOST_ENTER("AEGP_RegisterWithAEGP");
  if (!name || !id) return A_Err_PARAMETER;
  // The size after the push is the new id, so the first plug-in gets 1 and 0 is never valid.
  // Registering the same name again adds another entry with its own id.
  host->services.registeredPlugins.push_back(name);
  *id = static_cast<AEGP_PluginID>(host->services.registeredPlugins.size());
  return A_Err_NONE;
}
A_Err causeIdleRoutinesToBeCalled() {
  AEHOST_ENTER("AEGP_CauseIdleRoutinesToBeCalled");
  // Only counts the request; the registered idle hooks are not run from here.
  ++host->services.idleWakeCalls;
  return A_Err_NONE;
}
// The extra byte takes in the terminator: "ok" becomes three bytes and an empty string one.
std::vector<uint8_t> textBytes(const std::string& s) { return std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1); }
A_Err executeScript(AEGP_PluginID id, const A_char* script, A_Boolean, AEGP_MemHandle* result, AEGP_MemHandle* error) {
  AEHOST_ENTER("AEGP_ExecuteScript");
  if (!knownPlugin(host, id) || !script) return A_Err_PARAMETER;
  // The script is noted, not run. Its outcome comes from scriptError and scriptResult, which must
  // be set before the call.
  host->services.scripts.push_back(script);
  // With an error set, the result is an empty string and scriptResult is held back. A block is
  // still handed out, and the caller has to free it.
  if (result) *result = host->services.newMemory(textBytes(host->services.scriptError.empty() ? host->services.scriptResult : ""));
  // The error block is made on success too, holding just the terminator, so a caller that passes
  // both pointers has two blocks to free either way.
  if (error) *error = host->services.newMemory(textBytes(host->services.scriptError));
  return host->services.scriptError.empty() ? A_Err_NONE : A_Err_GENERIC;
}
A_Err startUndoGroup(const A_char* name) {
  AEHOST_ENTER("AEGP_StartUndoGroup");
  if (!name) return A_Err_PARAMETER;
  // The names pile up as a history, while openUndoGroups tracks the depth and goes down again in
  // endUndoGroup.
  host->services.undoGroups.push_back(name);
  ++host->services.openUndoGroups;
  host->services.journal.add({{"call", "AEGP_StartUndoGroup"}, {"name", name}});
  return A_Err_NONE;
}
A_Err endUndoGroup() {
  AEHOST_ENTER("AEGP_EndUndoGroup");
  // An end without an open group is refused, which keeps the depth from going negative. Two starts
  // and one end leave it at 1.
  if (host->services.openUndoGroups < 1) return A_Err_PARAMETER;
  --host->services.openUndoGroups;
  host->services.journal.add({{"call", "AEGP_EndUndoGroup"}});
  return A_Err_NONE;
}

// ---- hooks ----
A_Err registerIdleHook(AEGP_PluginID id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
  AEHOST_ENTER("AEGP_RegisterIdleHook");
  if (!knownPlugin(host, id) || !hook) return A_Err_PARAMETER;
  // The refcon is stored beside the hook so that whoever calls the hook later can hand it back.
  host->services.idleHooks.push_back({id, hook, refcon});
  return A_Err_NONE;
}
A_Err registerCommandHook(AEGP_PluginID id, AEGP_HookPriority priority, AEGP_Command command, AEGP_CommandHook hook,
                          AEGP_CommandRefcon refcon) {
  AEHOST_ENTER("AEGP_RegisterCommandHook");
  if (!knownPlugin(host, id) || !hook) return A_Err_PARAMETER;
  host->services.commandHooks.push_back({id, priority, command, hook, refcon});
  return A_Err_NONE;
}

// ---- render-queue monitor ----
A_Err registerListener(AEGP_PluginID id, AEGP_RQM_Refcon refcon, const AEGP_RQM_FunctionBlock1* callbacks) {
  AEHOST_ENTER("AEGP_RegisterListener");
  if (!callbacks) return A_Err_PARAMETER;
  // The callback block is copied, so the caller's structure may go away after this call. The id
  // and refcon together are what deregisterListener matches.
  host->services.queueListeners.push_back({id, refcon, *callbacks});
  host->services.journal.add({{"call", "AEGP_RegisterListener"}, {"plugin", id}});
  return A_Err_NONE;
}
A_Err deregisterListener(AEGP_PluginID id, AEGP_RQM_Refcon refcon) {
  AEHOST_ENTER("AEGP_DeregisterListener");
  auto& ls = host->services.queueListeners;
  for (auto it = ls.begin(); it != ls.end(); ++it)
    if (it->plugin == id && it->refcon == refcon) {
      // Erasing invalidates the iterator, so the function must return at once. A listener
      // registered twice with the same pair therefore needs two calls to disappear.
      ls.erase(it);
      return A_Err_NONE;
    }
  return A_Err_PARAMETER;
}

// ---- memory ----
A_Err newMemHandle(AEGP_PluginID, const A_char*, uint64_t size, int32_t, AEGP_MemHandle* mem) {
  AEHOST_ENTER("AEGP_NewMemHandle");
  // Sizes up to and including 4 GiB pass, and zero is allowed. The block starts out filled with
  // zeros.
  if (!mem || size > (uint64_t{1} << 32)) return A_Err_PARAMETER;
  *mem = host->services.newMemory(std::vector<uint8_t>(size, 0));
  return A_Err_NONE;
}
A_Err freeMemHandle(AEGP_MemHandle mem) {
  AEHOST_ENTER("AEGP_FreeMemHandle");
  // erase gives the number of entries removed, so freeing an unknown or already freed handle gives
  // 0 and is reported as an error.
  return host->services.memory.erase(mem) ? A_Err_NONE : A_Err_PARAMETER;
}
A_Err lockMemHandle(AEGP_MemHandle mem, void** ptr) {
  AEHOST_ENTER("AEGP_LockMemHandle");
  auto it = host->services.memory.find(mem);
  // The pointer leads into the block's own storage and is good until the handle is freed. Locks
  // are not counted, so a lock does not hold off freeMemHandle.
  if (it == host->services.memory.end() || !ptr) return A_Err_PARAMETER;
  *ptr = it->second.data();
  return A_Err_NONE;
}
A_Err unlockMemHandle(AEGP_MemHandle mem) {
  AEHOST_ENTER("AEGP_UnlockMemHandle");
  // There is no lock state to undo; the call only confirms that the handle still exists.
  return host->services.memory.count(mem) ? A_Err_NONE : A_Err_PARAMETER;
}
A_Err getMemHandleSize(AEGP_MemHandle mem, uint64_t* size) {
  AEHOST_ENTER("AEGP_GetMemHandleSize");
  auto it = host->services.memory.find(mem);
  if (it == host->services.memory.end() || !size) return A_Err_PARAMETER;
  *size = it->second.size();
  return A_Err_NONE;
}

// ---- project and render queue ----
A_Err getNumProjects(A_long* count) {
  AEHOST_ENTER("AEGP_GetNumProjects");
  if (!count) return A_Err_PARAMETER;
  *count = host->services.projects;
  return A_Err_NONE;
}
// The host holds one project; its handle is the scene it serves.
A_Err getProjectByIndex(A_long index, AEGP_ProjectH* project) {
  AEHOST_ENTER("AEGP_GetProjectByIndex");
  // Every index below services.projects gets the same handle, since there is just one scene to
  // stand for a project.
  if (!project || index < 0 || index >= host->services.projects) return A_Err_PARAMETER;
  *project = reinterpret_cast<AEGP_ProjectH>(&host->scene);
  return A_Err_NONE;
}
A_Err getProjectBitDepth(AEGP_ProjectH project, AEGP_ProjBitDepth* depth) {
  AEHOST_ENTER("AEGP_GetProjectBitDepth");
  // The only valid project is the handle given by getProjectByIndex. It is compared as an address
  // and not read through.
  if (!depth || project != reinterpret_cast<AEGP_ProjectH>(&host->scene)) return A_Err_PARAMETER;
  // Depths other than 32 and 16 are reported as 8 bits.
  const int32_t bits = host->scene.bitDepth;
  *depth = bits == 32 ? AEGP_ProjBitDepth_32 : bits == 16 ? AEGP_ProjBitDepth_16 : AEGP_ProjBitDepth_8;
  return A_Err_NONE;
}
A_Err getProjectPath(AEGP_ProjectH project, AEGP_MemHandle* path) {
  AEHOST_ENTER("AEGP_GetProjectPath");
  // The path goes out as single bytes with a terminator, unlike the UTF-16 of getFootagePath. An
  // empty path still gives a one-byte block, and the caller frees it.
  if (!path || project != reinterpret_cast<AEGP_ProjectH>(&host->scene)) return A_Err_PARAMETER;
  *path = host->services.newMemory(textBytes(host->scene.projectPath));
  return A_Err_NONE;
}
A_Err getRenderQueueState(AEGP_RenderQueueState* state) {
  AEHOST_ENTER("AEGP_GetRenderQueueState");
  if (!state) return A_Err_PARAMETER;
  *state = host->services.queueState;
  return A_Err_NONE;
}
A_Err getNumRQItems(A_long* count) {
  AEHOST_ENTER("AEGP_GetNumRQItems");
  if (!count) return A_Err_PARAMETER;
  *count = static_cast<A_long>(host->services.queue.size());
  return A_Err_NONE;
}
// Queue items are addressed by references well above the first 64 KiB, as real handles are.
constexpr uintptr_t kQueueRefBase = 0x7a0000;
// References lie 16 apart, so index 2 becomes 0x7a0020. They are numbers to be decoded by
// queueItem and must not be dereferenced.
AEGP_RQItemRefH queueRef(std::size_t index) { return reinterpret_cast<AEGP_RQItemRefH>(kQueueRefBase + index * 16); }
HostServices::QueueItem* queueItem(Host* host, AEGP_RQItemRefH ref) {
  const auto v = reinterpret_cast<uintptr_t>(ref);
  // The lower bound is tested first because the unsigned subtraction would wrap below it. A value
  // between two slots is refused as well: 0x7a0020 decodes to 2, but 0x7a0028 to nothing.
  if (v < kQueueRefBase || (v - kQueueRefBase) % 16) return nullptr;
  const std::size_t index = (v - kQueueRefBase) / 16;
  // The index is checked against the queue as it is now. A reference names a position rather than
  // an item, and the pointer returned should be used before the queue changes.
  return index < host->services.queue.size() ? &host->services.queue[index] : nullptr;
}
A_Err getRQItemByIndex(A_long index, AEGP_RQItemRefH* item) {
  AEHOST_ENTER("AEGP_GetRQItemByIndex");
  if (!item || index < 0 || index >= static_cast<A_long>(host->services.queue.size())) return A_Err_PARAMETER;
  *item = queueRef(static_cast<std::size_t>(index));
  return A_Err_NONE;
}
A_Err getCompFromRQItem(AEGP_RQItemRefH item, AEGP_CompH* comp) {
  AEHOST_ENTER("AEGP_GetCompFromRQItem");
  // May be null for a bad reference; the scene then stays null too, and a single test below covers
  // both cases.
  const HostServices::QueueItem* q = queueItem(host, item);
  // Items of compositions the project does not hold have none to give.
  Scene* scene = q ? host->sceneById(q->compId) : nullptr;
  if (!comp || !scene) return A_Err_PARAMETER;
  *comp = reinterpret_cast<AEGP_CompH>(scene);
  return A_Err_NONE;
}
A_Err getRenderState(AEGP_RQItemRefH item, AEGP_RenderItemStatus* status) {
  AEHOST_ENTER("AEGP_GetRenderState");
  const HostServices::QueueItem* q = queueItem(host, item);
  if (!status || !q) return A_Err_PARAMETER;
  *status = q->status;
  return A_Err_NONE;
}
PF_Err refreshAllWindows() {
  AEHOST_ENTER("PF_RefreshAllWindows");
  // The request is counted and journalled; no window is redrawn here.
  ++host->services.windowRefreshes;
  host->services.journal.add({{"call", "PF_RefreshAllWindows"}});
  return PF_Err_NONE;
}

// ---- worlds ----
PF_Err newWorld(PF_ProgPtr ref, int32_t w, int32_t h, uint8_t, PF_PixelFormat format, PF_EffectWorld* world) {
  AEHOST_ENTER("PF_NewWorld");
  // A format with zero bytes per pixel is one the host does not know. Each side must lie between 1
  // and 30000, and all of this is checked before any pixels are allocated.
  if (!host->findEffect(ref) || !world || PF_BytesPerPixel(format) == 0 || w < 1 || h < 1 || w > 30000 || h > 30000)
    return PF_Err_BAD_CALLBACK_PARAM;
  auto made = std::make_unique<World>(w, h, format);  // always cleared
  *world = made->view();
  // The pixel pointer is the key by which disposeWorld finds the world again, so the plug-in must
  // leave data unchanged. Moving the unique_ptr does not move the World, so the view filled in
  // above stays valid.
  host->services.worlds[world->data] = std::move(made);
  ++host->services.worldsMade;
  return PF_Err_NONE;
}
PF_Err disposeWorld(PF_ProgPtr, PF_EffectWorld* world) {
  AEHOST_ENTER("PF_DisposeWorld");
  // Erasing the entry destroys the world and its pixels. A world that newWorld did not register is
  // refused.
  if (!world || !host->services.worlds.erase(world->data)) return PF_Err_BAD_CALLBACK_PARAM;
  // Together with worldsMade this shows whether worlds were given back: the two agree once none is
  // outstanding. The view is cleared next, so it no longer points at the freed pixels.
  ++host->services.worldsDisposed;
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}
PF_Err getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  AEHOST_ENTER("PF_GetPixelFormat");
  if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
  *format = world->pixel_format;
  // The format is written even when it is unknown, so the caller must go by the return code and
  // not by the output.
  return PF_BytesPerPixel(*format) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// ---- parameter utilities ----
PF_Err updateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  AEHOST_ENTER("PF_UpdateParamUI");
  EffectInstance* fx = host->findEffect(ref);
  if (!fx || !def || index < 0 || index >= fx->params().size()) return PF_Err_BAD_CALLBACK_PARAM;
  host->services.uiUpdates.push_back(index);
  // Of the definition passed in, only ui_flags is taken over; a changed value or name in it has no
  // effect through this call.
  fx->setUiFlags(index, def->ui_flags);
  host->services.journal.add({{"call", "PF_UpdateParamUI"}, {"param", index}, {"ui_flags", def->ui_flags}});
  return PF_Err_NONE;
}
PF_Err getCurrentState(PF_ProgPtr ref, PF_ParamIndex index, const A_Time* start, const A_Time* duration, PF_State* state) {
  AEHOST_ENTER("PF_GetCurrentState");
  EffectInstance* fx = host->findEffect(ref);
  // The start and duration are both required, since the state describes the parameter over that
  // span. Two such states are meant for areStatesIdentical.
  if (!fx || !state || !start || !duration) return PF_Err_BAD_CALLBACK_PARAM;
  *state = fx->stateOver(index, *start, *duration);
  return PF_Err_NONE;
}
PF_Err areStatesIdentical(PF_ProgPtr, const PF_State* a, const PF_State* b, A_Boolean* same) {
  AEHOST_ENTER("PF_AreStatesIdentical");
  // The states are compared byte by byte as opaque data, so a difference anywhere in them makes
  // them differ.
  if (!a || !b || !same) return PF_Err_BAD_CALLBACK_PARAM;
  *same = std::memcmp(a, b, sizeof *a) == 0;
  return PF_Err_NONE;
}

// ---- progress dialog ----
PF_Err newProgressDialog(const A_UTF16Char*, const A_UTF16Char*, A_Boolean, PF_AppProgressDialogP* dialog) {
  AEHOST_ENTER("PF_CreateNewAppProgressDialog");
  if (!dialog) return PF_Err_BAD_CALLBACK_PARAM;
  ++host->services.openDialogs;
  // Records whether a command was being handled at the moment the dialog opened; the next dialog
  // overwrites it.
  host->services.dialogOwner = host->services.inCommand;
  *dialog = reinterpret_cast<PF_AppProgressDialogP>(const_cast<void*>(host->services.newRef()));
  return PF_Err_NONE;
}
PF_Err progressDialogUpdate(PF_AppProgressDialogP dialog, A_long count, A_long total) {
  AEHOST_ENTER("PF_AppProgressDialogUpdate");
  if (!dialog) return PF_Err_BAD_CALLBACK_PARAM;
  HostServices& s = host->services;
  ++s.dialogUpdates;
  // Each step is kept as given, with no check that count stays within total.
  s.progress.push_back({count, total});
  // The listener runs before the cancel decision, so it can still change cancelDialogAtUpdate for
  // this very update.
  if (s.onDialogProgress) s.onDialogProgress(count, total);
  // Zero means never cancel. With 3, updates one and two return normally, while the third and all
  // later ones return the cancel code. The count is not restarted when a new dialog opens.
  return s.cancelDialogAtUpdate > 0 && s.dialogUpdates >= s.cancelDialogAtUpdate ? PF_Interrupt_CANCEL : PF_Err_NONE;
}
PF_Err disposeProgressDialog(PF_AppProgressDialogP dialog) {
  AEHOST_ENTER("PF_DisposeAppProgressDialog");
  // A close without an open dialog is refused, so the count cannot fall below zero.
  if (!dialog || host->services.openDialogs < 1) return PF_Err_BAD_CALLBACK_PARAM;
  --host->services.openDialogs;
  // Called after the count has dropped, so the listener already sees the dialog as closed.
  if (host->services.onDialogClosed) host->services.onDialogClosed();
  return PF_Err_NONE;
}

// ---- application: window redraws and the colour dialog ----
PF_Err invalidateRect(PF_ContextH context, const PF_Rect* rect) {
  AEHOST_ENTER("PF_InvalidateRect");
  if (!context || !rect) return PF_Err_BAD_CALLBACK_PARAM;
  ++host->services.invalidatedRects;
  // Window types other than composition and layer are journalled as "effect".
  const char* window = context->w_type == PF_Window_COMP ? "comp" : context->w_type == PF_Window_LAYER ? "layer" : "effect";
  host->services.journal.add(
      {{"call", "PF_InvalidateRect"}, {"window", window}, {"rect", {rect->left, rect->top, rect->right, rect->bottom}}});
  return PF_Err_NONE;
}
PF_Err colorPickerDialog(const A_char* title, const PF_PixelFloat* sample, A_Boolean, PF_PixelFloat* result) {
  AEHOST_ENTER("PF_AppColorPickerDialog");
  if (!title || !sample || !result) return PF_Err_BAD_CALLBACK_PARAM;
  HostServices& s = host->services;
  ++s.colorDialogs;
  // The entry is started before the outcome is known, and each of the two paths below adds its
  // answer before storing it. The sample is written with alpha last, unlike the order inside the
  // pixel structure.
  nlohmann::json entry = {{"call", "PF_AppColorPickerDialog"},
                          {"title", title},
                          {"sample", {sample->red, sample->green, sample->blue, sample->alpha}}};
  // No prepared answer stands for the user cancelling: *result is left as it was and the caller
  // gets the interrupt code.
  if (!s.colorDialogAnswer) {
    entry["answer"] = "cancel";
    s.journal.add(std::move(entry));
    return PF_Interrupt_CANCEL;
  }
  // The answer holds only red, green and blue. The pixel structure starts with alpha, so 1.0 goes
  // in front: {0.2, 0.4, 0.6} becomes {1, 0.2, 0.4, 0.6}.
  const std::array<float, 3>& c = *s.colorDialogAnswer;
  *result = {1.0f, c[0], c[1], c[2]};
  entry["answer"] = {c[0], c[1], c[2]};
  s.journal.add(std::move(entry));
  return PF_Err_NONE;
}

// The tables are filled by position, so a function must stand where the suite structure declares
// its field. unlockMemHandle and freeMemHandle, for instance, share a signature and could trade
// places without a compile error.
const AEGP_UtilitySuite13 kUtility = {&registerWithAEGP, &causeIdleRoutinesToBeCalled, &executeScript, &startUndoGroup,
                                      &endUndoGroup};
const AEGP_RegisterSuite5 kRegister = {&registerIdleHook, &registerCommandHook};
const AEGP_RenderQueueMonitorSuite1 kQueueMonitor = {&registerListener, &deregisterListener};
const AEGP_MemorySuite1 kMemory = {&newMemHandle, &freeMemHandle, &lockMemHandle, &unlockMemHandle, &getMemHandleSize};
const AEGP_ProjSuite6 kProject = {&getNumProjects, &getProjectByIndex, &getProjectBitDepth, &getProjectPath};
const AEGP_RenderQueueSuite1 kQueue = {&getRenderQueueState};
const AEGP_RQItemSuite3 kQueueItems = {&getNumRQItems, &getRQItemByIndex, &getCompFromRQItem, &getRenderState};
const PF_AdvAppSuite2 kAdvApp = {&refreshAllWindows};
const PF_WorldSuite2 kWorld = {&newWorld, &disposeWorld, &getPixelFormat};
const PF_ParamUtilsSuite3 kParamUtils = {&updateParamUI, &getCurrentState, &areStatesIdentical};
// The colour dialog is not in this table but in the older suite version below, so a plug-in has to
// acquire both to use progress dialogs and the picker.
const PF_AppSuite6 kApp = {&newProgressDialog, &progressDialogUpdate, &disposeProgressDialog, &invalidateRect};
const PF_AppSuite1 kAppColor = {&colorPickerDialog};

}  // namespace

// Each table must be added here to become available. The two versions of the application suite are
// registered side by side, and neither replaces the other.
void addServiceSuites(SuiteRegistry& r) {
  addSuite(r, kUtility);
  addSuite(r, kRegister);
  addSuite(r, kMemory);
  addSuite(r, kProject);
  addSuite(r, kQueue);
  addSuite(r, kQueueItems);
  addSuite(r, kQueueMonitor);
  addSuite(r, kWorld);
  addSuite(r, kParamUtils);
  addSuite(r, kApp);
  addSuite(r, kAppColor);
  addSuite(r, kAdvApp);
}

}  // namespace aehost
