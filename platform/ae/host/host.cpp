// The host's C entry points (handle callbacks, basic suite, colour callbacks) routed to the
// current host, its suite registry, and the scene lookups by comp, item, id and layer.
#include "platform/ae/host/host.h"

#include <algorithm>
#include <deque>

#include "platform/ae/host/drawing.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/ae/host/effect_instance.h"

namespace aehost {

namespace {

// Plain C functions forward to the host stored here, which the Host constructor sets and its
// destructor clears; with none set they return null, zero or an error, or do nothing. The
// constructor puts the same handle functions into the utility callbacks and the handle suite, so
// both routes reach one HandleTable. Calls the host makes into hooks, listeners and companions run
// through guard(), which turns an escaping exception into a recorded failure.
Host* g_current = nullptr;

// The handle callbacks of both routes (utility callbacks and handle suite).
PF_Handle newHandle(PF_HandleSize size) { return g_current ? g_current->handles().create(size) : nullptr; }
void* lockHandle(PF_Handle h) { return g_current ? g_current->handles().lock(h) : nullptr; }
void unlockHandle(PF_Handle h) {
  if (g_current) g_current->handles().unlock(h);
}
void disposeHandle(PF_Handle h) {
  if (g_current) g_current->handles().dispose(h);
}
PF_HandleSize handleSize(PF_Handle h) { return g_current ? g_current->handles().size(h) : 0; }
PF_Err resizeHandle(PF_HandleSize size, PF_Handle* h) {
  return g_current ? g_current->handles().resize(size, h) : PF_Err_INVALID_CALLBACK;
}

char* ansiStrcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

SPErr acquireSuite(const char* name, int32_t version, const void** suite) {
  return g_current ? g_current->suites().acquire(name, version, suite) : kSPSuiteNotFoundError;
}
SPErr releaseSuite(const char* name, int32_t version) {
  return g_current ? g_current->suites().release(name, version) : kSPBadParameterError;
}

PF_Err floatColorFromDef(PF_ProgPtr ref, const PF_ParamDef* def, PF_PixelFloat* out) {
  if (!g_current) return PF_Err_INVALID_CALLBACK;
  // The injected failure is decided before the effect is looked up, so a call with an unknown
  // reference counts too.
  if (g_current->colorSuiteFaults().next()) return g_current->colorSuiteFaultError;
  EffectInstance* fx = g_current->findEffect(ref);
  if (!fx) return PF_Err_BAD_CALLBACK_PARAM;
  return fx->floatColor(def, out);
}

// Each host its own basic suite, at an address no later host of the process reuses: effects
// tell one host from another by it, as they would two host applications.
const SPBasicSuite* newBasicSuite() {
  static std::deque<SPBasicSuite> tables;  // grows by one per host; never moves or frees one
  tables.push_back({&acquireSuite, &releaseSuite});
  return &tables.back();
}
// The initialisers are positional: their order must match the member order of the suite struct.
const PF_HandleSuite2 kHandleSuite = {&newHandle,  &lockHandle, &unlockHandle,
                                      &disposeHandle, &handleSize, &resizeHandle};
const PF_ColorParamSuite1 kColorParamSuite = {&floatColorFromDef};

}  // namespace

std::pair<uint32_t, int32_t> timeBaseForFrameRate(double fps) {
  // Written as a negated comparison so that NaN is rejected as well.
  if (!(fps > 0) || fps > 1000) throw std::invalid_argument("frame rate must lie in (0, 1000]");
  // 24 fps gives {2400, 100}; 29.97 is not whole and gives {29970, 1000} below. Dividing the first
  // by the second returns the rate.
  if (std::fabs(fps - std::round(fps)) < 1e-9) return {static_cast<uint32_t>(std::lround(fps * 100)), 100};
  return {static_cast<uint32_t>(std::lround(fps * 1000)), 1000};
}

std::vector<Scene*> Host::scenes() {
  std::vector<Scene*> out{&scene};
  // The compositions are held by unique_ptr, so these addresses survive further additions to the
  // vector.
  for (const auto& c : compositions) out.push_back(&c->scene);
  return out;
}

Scene* Host::sceneOfComp(const void* comp) {
  // A composition handle is the address of its Scene; it is only compared, so an unknown pointer
  // is simply not found.
  for (Scene* s : scenes())
    if (comp == s) return s;
  return nullptr;
}

Scene* Host::sceneOfItem(const SceneItem* item) {
  for (Scene* s : scenes())
    if (item == &s->compItem) return s;
  return nullptr;
}

Scene* Host::sceneById(int32_t compId) {
  // If two compositions share an id, the first in scenes() order wins, the host's own before the
  // others.
  for (Scene* s : scenes())
    if (s->compItem.id == compId) return s;
  return nullptr;
}

Scene* Host::sceneOfLayer(const SceneLayer* layer) {
  if (!layer) return nullptr;
  for (Scene* s : scenes())
    if (s->indexOf(layer) >= 0) return s;
  return nullptr;
}

const CompSettings& Host::settingsOf(const Scene& s) const {
  for (const auto& c : compositions)
    if (&c->scene == &s) return c->comp;
  // Reached for the host's own scene, and equally for a scene that belongs to no listed
  // composition.
  return comp;
}

void SuiteRegistry::add(const char* name, int32_t version, const void* table) {
  // Adding a name and version that already exist replaces the earlier table.
  tables_[{name, version}] = table;
}

void SuiteRegistry::remove(const std::string& name, int32_t version) { tables_.erase({name, version}); }

SPErr SuiteRegistry::acquire(const char* name, int32_t version, const void** suite) {
  if (!name || !suite) return kSPBadParameterError;
  *suite = nullptr;
  // An injected failure gives the same error as a missing suite, and the output is already null in
  // both cases.
  if (acquireFaults_.next()) return kSPSuiteNotFoundError;
  auto it = tables_.find({name, version});
  if (it == tables_.end()) return kSPSuiteNotFoundError;
  *suite = it->second;
  // Only successful acquisitions are counted, so the total can be compared with the releases.
  ++acquires_;
  return kSPNoError;
}

SPErr SuiteRegistry::release(const char* name, int32_t version) {
  // Checks only that the suite is registered, not that it was acquired before; after remove() a
  // release is refused and not counted.
  if (!name || tables_.find({name, version}) == tables_.end()) return kSPBadParameterError;
  ++releases_;
  return kSPNoError;
}

Host::Host() : basic_(newBasicSuite()) {
  // Throwing here leaves the first host current, because the destructor does not run for an object
  // whose constructor threw.
  if (g_current) throw std::logic_error("only one stand-in host may exist at a time");
  g_current = this;
  utils_.ansi.strcpy = &ansiStrcpy;
  utils_.host_new_handle = &newHandle;
  utils_.host_lock_handle = &lockHandle;
  utils_.host_unlock_handle = &unlockHandle;
  utils_.host_dispose_handle = &disposeHandle;
  utils_.host_get_handle_size = &handleSize;
  utils_.host_resize_handle = &resizeHandle;
  suites_.add(PF_HandleSuite2::kName, PF_HandleSuite2::kVersion, &kHandleSuite);
  suites_.add(PF_ColorParamSuite1::kName, PF_ColorParamSuite1::kVersion, &kColorParamSuite);
  addSceneSuites(suites_);
  addServiceSuites(suites_);
  addLayerContentSuites(suites_);
  addKeyframeSuites(suites_);
  addDrawingSuites(suites_);
}

void Host::pumpIdleHooks() {
  // Iterates over a copy: a hook may register further hooks while running, which could reallocate
  // the original vector. Those first run at the next pump.
  const std::vector<HostServices::IdleHook> hooks = services.idleHooks;
  for (const auto& h : hooks) {
    int32_t sleep = 0;
    if (h.hook) guard("the idle hook", [&] { h.hook(nullptr, h.refcon, &sleep); });
  }
}

void Host::startCompanion(const EffectModule& module) {
  if (!module.companion) return;
  auto& started = services.companionsStarted;
  if (std::find(started.begin(), started.end(), module.companion) != started.end()) return;
  // Recorded before the call, so an entry that fails or throws is not started again by the next
  // addEffect().
  started.push_back(module.companion);
  // A general plug-in gets its own id, apart from those handed out by registration.
  const auto id = static_cast<AEGP_PluginID>(1000 + started.size());
  // The list already includes this entry, so the first companion gets id 1001.
  AEGP_GlobalRefcon refcon = nullptr;
  guard("the companion entry", [&] {
    // A returned error goes to the journal alone, while an exception also lands in the failures
    // list through guard().
    if (A_Err err = module.companion(basicSuite(), 13, 28, id, &refcon))
      services.journal.add({{"call", "companion entry"}, {"err", err}});
  });
}

void Host::runCommandHooks(AEGP_Command command) {
  services.journal.add({{"call", "command hooks"}, {"command", command}});
  const std::vector<HostServices::CommandHook> hooks = services.commandHooks;
  for (const auto& h : hooks) {
    // Hooks run in list order; the priority is handed to the hook but does not sort the calls, and
    // one hook's handled answer does not stop the next.
    if (!h.hook || (h.command != AEGP_Command_ALL && h.command != command)) continue;
    A_Boolean handled = 0;
    guard("the command hook", [&] { h.hook(nullptr, h.refcon, command, h.priority, 0, &handled); });
  }
}

void Host::forEachQueueListener(const std::function<void(const AEGP_RQM_FunctionBlock1&, AEGP_RQM_BasicData&)>& f) {
  const std::vector<HostServices::QueueListener> listeners = services.queueListeners;
  for (const auto& l : listeners) {
    // Built afresh for each listener, so changes one makes to it do not reach the next.
    AEGP_RQM_BasicData data{basicSuite(), l.plugin, l.refcon};
    guard("a render-queue monitor callback", [&] { f(l.callbacks, data); });
  }
}

// Each call is guarded separately, so one throwing hook does not keep the later ones from running.
// A standard exception with text "bad state" out of an idle hook is recorded as "the idle hook
// threw: bad state".
std::string Host::guard(const std::string& what, const std::function<void()>& call) {
  std::string failure;
  try {
    call();
    return failure;
  } catch (const std::exception& e) {
    failure = what + " threw: " + e.what();
  } catch (...) {
    failure = what + " threw an exception of unknown type";
  }
  services.failures.push_back(failure);
  services.journal.add({{"failure", failure}});
  return failure;
}

// The current host must stay set while the effects are destroyed: without it disposeHandle() does
// nothing and their handles would stay live.
Host::~Host() {
  effects_.clear();  // instances dispose their values while the table still exists
  g_current = nullptr;
}

Host* Host::current() { return g_current; }

const SPBasicSuite* Host::basicSuite() const { return basic_; }

EffectInstance& Host::addEffect(const EffectModule& module) {
  // The companion starts before the instance is built, so whatever it registers is in place by
  // then.
  startCompanion(module);
  // Held by unique_ptr, so the returned reference stays valid when more effects are added.
  effects_.push_back(std::make_unique<EffectInstance>(*this, module));
  return *effects_.back();
}

EffectInstance* Host::findEffect(PF_ProgPtr ref) {
  for (auto& fx : effects_)
    if (fx->ref() == ref) return fx.get();
  return nullptr;
}

}  // namespace aehost
