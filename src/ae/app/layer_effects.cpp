// Collecting this effect's references on a layer, and the guards that dispose of them and close
// an undo group on every way out.
#include "src/ae/app/layer_effects.h"

#include <cstddef>
#include <cstring>

namespace velmoran {

// Turns the handler's throw into null, so constructors and destructors can ask for the suite
// without an exception leaving them.
const AEGP_EffectSuite4* effectSuiteOrNull(AEGP_SuiteHandler& suites) {
  try {
    return suites.EffectSuite4();
  } catch (...) {
    return nullptr;
  }
}

namespace {

void disposeAll(AEGP_SuiteHandler& suites, const AEGP_EffectSuite4* fx, const AEGP_EffectRefH* refs, std::size_t count) {
  if (count == 0) return;
  // A holder made while the suite was refused passes null here, which is why the suite is asked
  // for again.
  if (!fx) fx = effectSuiteOrNull(suites);
  // Without the suite at either time the host drops the references with it.
  if (!fx) return;
  for (std::size_t i = 0; i < count; ++i) fx->AEGP_DisposeEffect(refs[i]);
}

}  // namespace

EffectRefs::~EffectRefs() { disposeAll(suites_, fx_, refs_.data(), refs_.size()); }

AEGP_EffectRefH EffectRefs::release(std::size_t i) {
  if (i >= refs_.size()) return nullptr;
  AEGP_EffectRefH e = refs_[i];
  // Later references move down one place: after release(0) on three, the old second is at index 0.
  refs_.erase(refs_.begin() + static_cast<std::ptrdiff_t>(i));
  return e;
}

EffectRefGuard::~EffectRefGuard() {
  if (effect_) disposeAll(suites_, fx_, &effect_, 1);
}

UndoGroup::UndoGroup(AEGP_SuiteHandler& suites, const char* name) : suites_(suites) {
  // Stays false when the host reports an error, so the destructor never ends a group that was not
  // started.
  open_ = suites_.UtilitySuite13()->AEGP_StartUndoGroup(name) == A_Err_NONE;
}

UndoGroup::~UndoGroup() {
  if (!open_) return;
  // An exception leaving a destructor would end the process.
  try {
    suites_.UtilitySuite13()->AEGP_EndUndoGroup();
  } catch (...) {
  }
}

void takeVelmoranEffects(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_LayerH layer, EffectRefs& out,
                         bool firstOnly) {
  const AEGP_EffectSuite4* fx = suites.EffectSuite4();
  A_long count = 0;
  if (!layer || fx->AEGP_GetLayerNumEffects(layer, &count)) return;
  for (A_long i = 0; i < count; ++i) {
    AEGP_EffectRefH e = nullptr;
    if (fx->AEGP_GetLayerEffectByIndex(pluginId, layer, i, &e) || !e) continue;
    // Takes ownership before the lookups below, so each `continue` disposes of the reference.
    EffectRefGuard guard(suites, e);
    AEGP_InstalledEffectKey key = 0;
    char name[256] = {};
    if (fx->AEGP_GetInstalledKeyFromLayerEffect(e, &key) || fx->AEGP_GetEffectMatchName(key, name, sizeof name))
      continue;
    if (std::strcmp(name, kVelmoranMatchName) != 0) continue;
    // Ownership passes to `out`; the emptied guard then disposes of nothing, which avoids a double
    // disposal.
    out.add(guard.release());
    if (firstOnly) return;
  }
}

}  // namespace velmoran
