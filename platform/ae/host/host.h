// The stand-in host: its handle table, its suites behind the basic suite, its utility callbacks,
// the composition's size and time base, and the effect instances it drives. One Host is current
// per process at a time, because the handle and basic-suite callbacks carry no context.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ae/api/aegp_suites.h"
#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_suites.h"
#include "platform/ae/host/effect_module.h"
#include "platform/ae/host/faults.h"
#include "platform/ae/host/handle_table.h"
#include "platform/ae/host/host_calls.h"
#include "platform/ae/host/journal.h"
#include "platform/ae/host/param_stream.h"
#include "platform/ae/host/scene.h"
#include "platform/ae/host/world.h"

namespace aehost {

class EffectInstance;

struct CompSettings {
  std::string name = "Comp 1";
  int32_t width = 1920;
  int32_t height = 1080;
  uint32_t timeScale = 2400;  // host time units per second
  int32_t timeStep = 100;     // units per frame
  double duration = 10;       // seconds
  double frameRate() const { return timeStep > 0 ? static_cast<double>(timeScale) / timeStep : 0; }
};

// A further composition of the project, beside the host's own: its settings and its scene.
struct ProjectComp {
  CompSettings comp;
  Scene scene;
};

// The composition viewer that custom-UI events of the composition window see: its resolution
// (downsample 1/2 is Half) and zoom, and the last picture rendered, shown under the effect's
// drawing. At a reduced resolution the effect's point parameters are reported in the reduced
// layer's pixels, as the render at that resolution sees them.
struct CompViewer {
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  double zoom = 1;  // viewer pixels per composition pixel
  std::shared_ptr<World> picture;  // the composite of the last frame rendered, if any
  double pictureSeconds = -1;
};

// Host time units for a frame rate: whole rates get 100 units per frame, others 1000.
std::pair<uint32_t, int32_t> timeBaseForFrameRate(double fps);

class SuiteRegistry {
 public:
  void add(const char* name, int32_t version, const void* table);
  void remove(const std::string& name, int32_t version);
  SPErr acquire(const char* name, int32_t version, const void** suite);
  SPErr release(const char* name, int32_t version);
  int acquires() const { return acquires_; }
  int releases() const { return releases_; }
  FaultCounter& acquireFaults() { return acquireFaults_; }

 private:
  std::map<std::pair<std::string, int32_t>, const void*> tables_;
  int acquires_ = 0;
  int releases_ = 0;
  FaultCounter acquireFaults_;
};

// What the host's service suites hold and what tests script: registrations, hooks, script
// answers, the render queue, progress dialogs, cancellation and memory handles.
struct HostServices {
  struct IdleHook {
    AEGP_PluginID plugin;
    AEGP_IdleHook hook;
    AEGP_IdleRefcon refcon;
  };
  struct CommandHook {
    AEGP_PluginID plugin;
    AEGP_HookPriority priority;
    AEGP_Command command;
    AEGP_CommandHook hook;
    AEGP_CommandRefcon refcon;
  };
  std::vector<std::string> registeredPlugins;  // index + 1 is the id given
  std::vector<IdleHook> idleHooks;
  std::vector<CommandHook> commandHooks;
  // Render-queue monitor listeners, registered through the monitor suite.
  struct QueueListener {
    AEGP_PluginID plugin;
    AEGP_RQM_Refcon refcon;
    AEGP_RQM_FunctionBlock1 callbacks;
  };
  std::vector<QueueListener> queueListeners;
  std::vector<AEGP_PluginInitFunc> companionsStarted;  // companion entries called, in order
  // The foreground item: the composition unless a test says there is none; and whether the
  // composition counts as the most recently used one.
  bool compInForeground = true;
  bool recentComp = true;
  int idleWakeCalls = 0;
  std::vector<std::string> scripts;  // every script run
  std::string scriptResult;          // the answer every script gets
  std::string scriptError;           // non-empty: scripts fail with this text
  AEGP_RenderQueueState queueState = AEGP_RenderQueueState_STOPPED;
  struct QueueItem {
    int32_t compId;  // the item's composition
    AEGP_RenderItemStatus status = AEGP_RenderItemStatus_QUEUED;
  };
  std::vector<QueueItem> queue;  // the render queue's items
  int windowRefreshes = 0;
  // The application id effects see in their input (four characters); some hosts offer no
  // colour dialog, which effects tell by this id.
  std::string applicationId = "VHST";
  // The colour dialog's answer (red, green, blue); none: the user cancels.
  std::optional<std::array<float, 3>> colorDialogAnswer;
  int colorDialogs = 0;     // dialogs opened
  int invalidatedRects = 0;  // PF_InvalidateRect calls
  A_long projects = 1;
  // Progress dialogs: the update number (1-based, counted over all dialogs) from which the
  // user has cancelled; 0 never.
  int cancelDialogAtUpdate = 0;
  int dialogUpdates = 0;
  int openDialogs = 0;
  // The instance whose command is running (the innermost), and the one whose command opened
  // the last progress dialog: what a dialog's progress is about.
  EffectInstance* inCommand = nullptr;
  EffectInstance* dialogOwner = nullptr;
  // abort(): the call number from which the user has cancelled; 0 never.
  int abortAtCall = 0;
  int abortCalls = 0;
  std::vector<std::pair<int32_t, int32_t>> progress;  // (count, total) per progress call
  // Called with (count, total) on every progress-dialog update, as a dialog would redraw.
  std::function<void(int32_t, int32_t)> onDialogProgress;
  // Called when a progress dialog is closed.
  std::function<void()> onDialogClosed;
  // Errors an effect asked the host to show (PF_OutFlag_DISPLAY_ERROR_MESSAGE) from commands a
  // plug-in sent it through AEGP_EffectCallGeneric, in order; the caller shows and clears them.
  std::vector<std::string> shownErrors;
  std::vector<PF_CustomUIInfo> customUi;              // every register_ui call
  std::vector<PF_ParamIndex> uiUpdates;               // PF_UpdateParamUI calls
  std::map<const void*, std::vector<uint8_t>> memory; // live memory handles
  // A stream reference: a layer's property, a mask's outline or an effect's parameter.
  struct StreamRef {
    const SceneLayer* layer = nullptr;
    AEGP_LayerStream which = 0;      // layer streams
    int mask = -1;                   // mask outlines
    EffectInstance* effect = nullptr;
    int param = -1;                  // effect parameters
  };
  std::map<const void*, StreamRef> streams;                               // live stream references
  std::map<const void*, std::pair<const SceneLayer*, int>> masks;         // live mask references
  std::map<const void*, Outline> outlines;                                // live mask outline values
  std::map<const void*, std::vector<const void*>> textOutlineSets;        // live text outlines, their paths
  std::map<const void*, Outline> paths;                                   // paths of live text outlines
  std::map<const void*, EffectInstance*> effectRefs;                      // live effect references
  // Keyframes being added through the keyframe suite, by session reference.
  struct AddKeySession {
    EffectInstance* effect = nullptr;
    int param = -1;
    std::vector<Keyframe> keys;  // in the order the times were added
    std::vector<bool> valueSet;
  };
  std::map<const void*, AddKeySession> addKeySessions;
  std::vector<std::string> undoGroups;  // every undo group started, by name
  int openUndoGroups = 0;
  // Everything the effect did to the host, and failures that escaped it (exceptions out of
  // commands or hooks): a host run with failures ends with a non-zero exit.
  Journal journal;
  std::vector<std::string> failures;
  std::map<const void*, std::shared_ptr<World>> worlds;  // made through the world suite, by data
  int worldsMade = 0;
  int worldsDisposed = 0;
  uintptr_t nextRef = 0x1000;  // opaque references are ids, never dereferenced

  const void* newRef() { return reinterpret_cast<const void*>(nextRef++ * 16); }
  // A memory handle holding the bytes, as the memory suite makes them.
  AEGP_MemHandle newMemory(std::vector<uint8_t> bytes) {
    const void* key = newRef();
    memory[key] = std::move(bytes);
    return reinterpret_cast<AEGP_MemHandle>(const_cast<void*>(key));
  }
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* current();

  HandleTable& handles() { return handles_; }
  SuiteRegistry& suites() { return suites_; }
  const SPBasicSuite* basicSuite() const;
  PF_UtilCallbacks* utils() { return &utils_; }

  // The host's own composition (the one a command renders or drives), and the project's
  // further compositions, which precomposition layers and queue items may name.
  CompSettings comp;
  CompViewer viewer;
  Scene scene;
  std::vector<std::unique_ptr<ProjectComp>> compositions;
  HostServices services;

  // Every composition of the project, the host's own first.
  std::vector<Scene*> scenes();
  // The scene behind a composition handle or a composition item; null when it is none of them.
  Scene* sceneOfComp(const void* comp);
  Scene* sceneOfItem(const SceneItem* item);
  Scene* sceneById(int32_t compId);
  // The scene holding the layer; null when no composition holds it.
  Scene* sceneOfLayer(const SceneLayer* layer);
  const CompSettings& settingsOf(const Scene& scene) const;
  HostCalls& calls() { return calls_; }

  // Runs every registered idle hook once, as the host does between frames; an exception out of
  // a hook is recorded as a failure.
  void pumpIdleHooks();

  // Calls the module's companion entry once per entry, as the host does when it starts.
  void startCompanion(const EffectModule& module);
  // Sends a command to every command hook registered for it (or for every command), before
  // the host runs it itself; an exception out of a hook is recorded as a failure.
  void runCommandHooks(AEGP_Command command);
  // Calls `f` with every render-queue listener's callbacks and basic data.
  void forEachQueueListener(const std::function<void(const AEGP_RQM_FunctionBlock1&, AEGP_RQM_BasicData&)>& f);

  // Runs a call into the effect; an exception escaping it becomes a recorded failure (its text
  // is returned, empty when the call returned normally).
  std::string guard(const std::string& what, const std::function<void()>& call);

  // Creates an instance of the module; call its setup() to register its parameters.
  EffectInstance& addEffect(const EffectModule& module);
  EffectInstance* findEffect(PF_ProgPtr ref);
  const std::vector<std::unique_ptr<EffectInstance>>& effects() const { return effects_; }

  bool globallySetUp(PF_EffectEntryFunc entry) const { return setUp_.count(entry) != 0; }
  // Records the out flags global set-up reported for the module.
  void markGloballySetUp(PF_EffectEntryFunc entry, int32_t outFlags = 0) { setUp_[entry] = outFlags; }
  int32_t setupOutFlags(PF_EffectEntryFunc entry) const {
    auto it = setUp_.find(entry);
    return it == setUp_.end() ? 0 : it->second;
  }

  // Failures of PF_GetFloatingPointColorFromColorDef.
  FaultCounter& colorSuiteFaults() { return colorFaults_; }
  PF_Err colorSuiteFaultError = PF_Err_BAD_CALLBACK_PARAM;

 private:
  const SPBasicSuite* basic_;
  HandleTable handles_;
  SuiteRegistry suites_;
  PF_UtilCallbacks utils_{};
  std::vector<std::unique_ptr<EffectInstance>> effects_;
  std::map<PF_EffectEntryFunc, int32_t> setUp_;
  FaultCounter colorFaults_;
  HostCalls calls_;
};

// The suite tables behind the basic suite, by concern.
void addSceneSuites(SuiteRegistry& suites);
void addServiceSuites(SuiteRegistry& suites);
void addLayerContentSuites(SuiteRegistry& suites);
void addKeyframeSuites(SuiteRegistry& suites);

}  // namespace aehost
