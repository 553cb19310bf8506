// This effect's instances on a layer, found through the host's effect suite by match name, and
// a holder that disposes of effect references on every way out (hooks and draws run outside
// any command, where a reference left behind would live as long as the host).
#pragma once

#include <vector>

#include "platform/ae/api/suite_handler.h"

namespace velmoran {

// The match name the effect registers with (the command entry's registration uses the same).
inline constexpr const char* kVelmoranMatchName = "QuorbaltVelmoran";

// The effect suite, acquired while a holder is made: a destructor that had to ask the host for
// it could be refused and leave its references behind. Null when the host refused it then (the
// destructor asks once more).
const AEGP_EffectSuite4* effectSuiteOrNull(AEGP_SuiteHandler& suites);

// Owns effect references; disposes of each one still held when it goes.
class EffectRefs {
 public:
  explicit EffectRefs(AEGP_SuiteHandler& suites) : suites_(suites), fx_(effectSuiteOrNull(suites)) {}
  ~EffectRefs();
  EffectRefs(const EffectRefs&) = delete;
  EffectRefs& operator=(const EffectRefs&) = delete;

  void add(AEGP_EffectRefH e) { refs_.push_back(e); }
  const std::vector<AEGP_EffectRefH>& refs() const { return refs_; }
  std::size_t size() const { return refs_.size(); }
  // Gives up the first reference to the caller, who disposes of it.
  AEGP_EffectRefH releaseFirst() { return release(0); }
  // Gives up reference `i` (null when there is none).
  AEGP_EffectRefH release(std::size_t i);

 private:
  AEGP_SuiteHandler& suites_;
  const AEGP_EffectSuite4* fx_;
  std::vector<AEGP_EffectRefH> refs_;
};

// Disposes of the reference when it goes, unless released.
class EffectRefGuard {
 public:
  EffectRefGuard(AEGP_SuiteHandler& suites, AEGP_EffectRefH e)
      : suites_(suites), fx_(effectSuiteOrNull(suites)), effect_(e) {}
  ~EffectRefGuard();
  EffectRefGuard(const EffectRefGuard&) = delete;
  EffectRefGuard& operator=(const EffectRefGuard&) = delete;
  AEGP_EffectRefH get() const { return effect_; }
  AEGP_EffectRefH release() {
    AEGP_EffectRefH e = effect_;
    effect_ = nullptr;
    return e;
  }

 private:
  AEGP_SuiteHandler& suites_;
  const AEGP_EffectSuite4* fx_;
  AEGP_EffectRefH effect_;
};

// Closes an undo group on every way out once it was opened.
class UndoGroup {
 public:
  UndoGroup(AEGP_SuiteHandler& suites, const char* name);
  ~UndoGroup();
  UndoGroup(const UndoGroup&) = delete;
  UndoGroup& operator=(const UndoGroup&) = delete;

 private:
  AEGP_SuiteHandler& suites_;
  bool open_ = false;
};

// Adds this effect's instances on the layer to `out` in the layer's effect order (stopping after
// the first when `firstOnly`); every other effect's reference is disposed of at once.
void takeVelmoranEffects(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_LayerH layer, EffectRefs& out,
                         bool firstOnly);

}  // namespace velmoran
