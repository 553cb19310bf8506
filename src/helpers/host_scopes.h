// Host objects that must be given back on every path, returns and exceptions alike: an effect
// reference, a parameter stream and an undo group. Each acquires in its constructor and releases
// in its destructor; a failed acquisition leaves it empty with the host's error.
#pragma once

#include "platform/ae/api/suite_handler.h"

namespace velmoran {

// The effect reference of the calling instance (AEGP_GetNewEffectForEffect).
class EffectHandle {
 public:
  EffectHandle(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, PF_ProgPtr effectRef);
  ~EffectHandle();
  EffectHandle(const EffectHandle&) = delete;
  EffectHandle& operator=(const EffectHandle&) = delete;
  AEGP_EffectRefH get() const { return effect_; }
  A_Err error() const { return err_; }

 private:
  AEGP_SuiteHandler& suites_;
  AEGP_EffectRefH effect_ = nullptr;
  A_Err err_ = A_Err_NONE;
};

// A parameter's stream on an effect reference (AEGP_GetNewEffectStreamByIndex).
class ParamStreamHandle {
 public:
  ParamStreamHandle(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect, int index);
  ~ParamStreamHandle();
  ParamStreamHandle(const ParamStreamHandle&) = delete;
  ParamStreamHandle& operator=(const ParamStreamHandle&) = delete;
  AEGP_StreamRefH get() const { return stream_; }

 private:
  AEGP_SuiteHandler& suites_;
  AEGP_StreamRefH stream_ = nullptr;
};

// An undo group named `name`, closed when the scope ends.
class UndoGroupScope {
 public:
  UndoGroupScope(AEGP_SuiteHandler& suites, const char* name);
  ~UndoGroupScope();
  UndoGroupScope(const UndoGroupScope&) = delete;
  UndoGroupScope& operator=(const UndoGroupScope&) = delete;
  bool open() const { return open_; }

 private:
  AEGP_SuiteHandler& suites_;
  bool open_ = false;
};

}  // namespace velmoran
