// The guards' acquisitions and releases, each suite taken before the object it will release.
#include "src/helpers/host_scopes.h"

namespace velmoran {

// Suites are acquired before the object they release: a missing suite (an exception) then
// leaves nothing behind.
EffectHandle::EffectHandle(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, PF_ProgPtr effectRef) : suites_(suites) {
  suites.EffectSuite4();
  err_ = suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(pluginId, effectRef, &effect_);
  if (err_ != A_Err_NONE) effect_ = nullptr;
  else if (!effect_) err_ = A_Err_GENERIC;
}

EffectHandle::~EffectHandle() {
  if (effect_) suites_.EffectSuite4()->AEGP_DisposeEffect(effect_);
}

ParamStreamHandle::ParamStreamHandle(AEGP_SuiteHandler& suites, AEGP_PluginID pluginId, AEGP_EffectRefH effect,
                                     int index)
    : suites_(suites) {
  suites.StreamSuite6();
  if (suites.DynamicStreamSuite4()->AEGP_GetNewEffectStreamByIndex(pluginId, effect, index, &stream_) != A_Err_NONE)
    stream_ = nullptr;
}

ParamStreamHandle::~ParamStreamHandle() {
  if (stream_) suites_.StreamSuite6()->AEGP_DisposeStream(stream_);
}

UndoGroupScope::UndoGroupScope(AEGP_SuiteHandler& suites, const char* name) : suites_(suites) {
  open_ = suites.UtilitySuite13()->AEGP_StartUndoGroup(name) == A_Err_NONE;
}

UndoGroupScope::~UndoGroupScope() {
  if (open_) suites_.UtilitySuite13()->AEGP_EndUndoGroup();
}

}  // namespace velmoran
