// One instance of an effect on a layer: its registered parameters, their streams over time, the
// parameter callbacks the effect calls (add_param, checkout_param, checkin_param), and the
// arbitrary-data requests the host makes of the effect.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/host/effect_module.h"
#include "platform/ae/host/faults.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/host/param_registry.h"
#include "platform/ae/host/param_stream.h"
#include "platform/ae/host/scene.h"
#include "platform/ae/host/world.h"
#include "platform/ae/api/aegp_suites.h"
#include <memory>

namespace aehost {

class Host;
struct CompSettings;

struct InstanceStats {
  int addParamCalls = 0;
  int checkouts = 0;         // checkout calls, failed ones included
  int checkoutFailures = 0;
  int checkins = 0;
  int badCheckins = 0;       // check-in of a definition that is not checked out
};

class EffectInstance {
 public:
  EffectInstance(Host& host, EffectModule module);
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  PF_ProgPtr ref() const;
  Host& host() { return host_; }
  const EffectModule& module() const { return module_; }

  // Projects saved before a parameter existed open with its `value` instead of its default
  // where it registered PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS.
  void setOldProject(bool old) { oldProject_ = old; }

  // GLOBAL_SETUP (once per module in this host), then PARAMS_SETUP; checks the declared count.
  PF_Err setup();
  const std::string& lastError() const { return lastError_; }

  // An input record for a call at `time` (host units) with the given frame step.
  PF_InData inData(int32_t time, int32_t step) const;
  int32_t hostTime(double seconds) const;
  // One command with the parameter array at the input's time (index 0: the input layer) and
  // the output world; the output record is kept as lastOut().
  PF_Err call(PF_Cmd cmd, PF_InData* in, PF_OutData* out, void* extra, PF_EffectWorld* output = nullptr);
  const PF_OutData& lastOut() const { return lastOut_; }

  // The user changed parameter `index` at `seconds`: USER_CHANGED_PARAM with its extra record;
  // values the effect marked changed in the array are written back (as a keyframe at the time
  // where the parameter has keyframes). `written` gets the indices written back.
  PF_Err userChangedParam(int index, double seconds, std::vector<int>* written = nullptr);
  // UPDATE_PARAMS_UI at `seconds`, sent when the effect asked for it at global set-up: after
  // set-up and after every parameter change.
  PF_Err updateParamsUi(double seconds);
  // A custom-UI event (PF_Cmd_EVENT) at `seconds`; values the effect writes into the parameter
  // array come back as a change's do.
  PF_Err event(PF_EventExtra& extra, double seconds, std::vector<int>* written = nullptr);
  // What global set-up reported (version, flags); zero before it ran.
  const PF_OutData& setupOut() const { return setupOut_; }
  // What parameter set-up reported (the declared count).
  const PF_OutData& paramsSetupOut() const { return paramsSetupOut_; }
  // The effect's message of the last command that set one, with the display-error flag.
  const std::string& lastMessage() const { return lastMessage_; }
  bool lastMessageIsError() const { return lastMessageIsError_; }

  // The world a layer parameter holding `layerId` sees (index 0: the effect's own layer);
  // an empty record when the layer has no pixels.
  PF_EffectWorld layerWorld(int32_t layerId) const;

  // Flags of the parameters' streams in the effect controls (hidden, disabled ...).
  AEGP_DynStreamFlags streamFlags(int index) const {
    auto it = streamFlags_.find(index);
    return it == streamFlags_.end() ? 0 : it->second;
  }
  void setStreamFlags(int index, AEGP_DynStreamFlags flags) { streamFlags_[index] = flags; }
  // The UI flags the effect last reported for a parameter (PF_UpdateParamUI); the parameter
  // array carries them from then on.
  PF_ParamUIFlags uiFlags(int index) const {
    auto it = uiFlags_.find(index);
    return it == uiFlags_.end() ? registry_.at(index).def.ui_flags : it->second;
  }
  void setUiFlags(int index, PF_ParamUIFlags flags) { uiFlags_[index] = flags; }

  // A summary of parameter `index` (or all, for negative indices) over a time span.
  PF_State stateOver(PF_ParamIndex index, const A_Time& start, const A_Time& duration) const;

  // The layer the effect is applied to; its pixels are the effect's input.
  void setLayer(SceneLayer* layer) { layer_ = layer; }
  SceneLayer* layer() const { return layer_; }
  // The composition the effect's layer lies in: the host's own unless set to a further one of
  // the project (its settings give the effect its size and time base).
  void setComposition(Scene* scene, const CompSettings* settings) {
    scene_ = scene;
    comp_ = settings;
  }
  Scene& scene() const;
  const CompSettings& comp() const;

  const ParamRegistry& params() const { return registry_; }
  const ParamStream& stream(int index) const { return streams_.at(static_cast<std::size_t>(index)); }

  // The host's side of the effect controls. Arbitrary values hand their handle to the host.
  PF_Err setValue(int index, const ParamValue& value);
  PF_Err setKeyframe(int index, double seconds, const ParamValue& value, bool hold);
  // Removes keyframe `key` of parameter `index`; the last one's value stays as the constant.
  PF_Err deleteKeyframe(int index, std::size_t key);
  ParamValue defaultValue(int index) const;

  // Arbitrary-data requests, made of the effect through PF_Cmd_ARBITRARY_CALLBACK.
  PF_Err arbNew(int index, PF_ArbitraryH* out);
  PF_Err arbDispose(int index, PF_ArbitraryH value);
  PF_Err arbCopy(int index, PF_ArbitraryH src, PF_ArbitraryH* dst);
  PF_Err arbFlatSize(int index, PF_ArbitraryH value, uint32_t* size);
  PF_Err arbFlatten(int index, PF_ArbitraryH value, std::vector<uint8_t>* flat);
  PF_Err arbFlattenInto(int index, PF_ArbitraryH value, void* buffer, uint32_t size);
  PF_Err arbUnflatten(int index, const void* flat, uint32_t size, PF_ArbitraryH* out);
  PF_Err arbInterpolate(int index, PF_ArbitraryH left, PF_ArbitraryH right, double t, PF_ArbitraryH* out);
  PF_Err arbCompare(int index, PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult* result);

  // The callbacks behind PF_InData::inter and the colour suite.
  PF_Err addParam(PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err checkout(PF_ParamIndex index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef* def);
  PF_Err checkin(PF_ParamDef* def);
  PF_Err floatColor(const PF_ParamDef* def, PF_PixelFloat* out) const;

  // Failure injection and what the effect did.
  FaultCounter& addParamFaults() { return addParamFaults_; }
  PF_Err addParamFaultError = PF_Err_OUT_OF_MEMORY;
  void failCheckout(int index, PF_Err err) { checkoutFaults_[index] = err; }
  void failAllCheckouts(PF_Err err) { allCheckoutsFail_ = err; }
  void clearCheckoutFaults() {
    checkoutFaults_.clear();
    allCheckoutsFail_.reset();
  }
  const InstanceStats& stats() const { return stats_; }
  const std::vector<int>& checkoutLog() const { return checkoutLog_; }
  void clearCheckoutLog() { checkoutLog_.clear(); }
  std::size_t outstandingCheckouts() const { return outstanding_.size(); }

 private:
  struct Outstanding {
    const PF_ParamDef* def;
    int index;
    PF_ArbitraryH temp;  // interpolated value made for this checkout
    PF_PixelFloat color;
  };
  PF_Err fillValue(int index, double seconds, PF_ParamDef* def, Outstanding* entry);
  void fillNumbers(const ParamValue& v, PF_ParamDef* def, Outstanding* entry);
  PF_Err callArbitrary(int index, PF_ArbParamsExtra& extra);
  void release(int index, const ParamValue& value);
  PF_Err checkSettable(int index) const;

  void fillArray(int32_t time, uint32_t scale, std::vector<PF_ParamDef>* defs) const;
  PF_Err writeBack(const std::vector<PF_ParamDef>& defs, double seconds, std::vector<int>* written);

  Host& host_;
  PF_ProgPtr ref_ = nullptr;
  SceneLayer* layer_ = nullptr;
  Scene* scene_ = nullptr;              // null: the host's composition
  const CompSettings* comp_ = nullptr;  // null: the host's composition
  PF_OutData lastOut_{};
  PF_OutData setupOut_{};
  std::string lastMessage_;
  bool lastMessageIsError_ = false;
  std::unique_ptr<World> commandOutput_;
  std::map<int, AEGP_DynStreamFlags> streamFlags_;
  std::map<int, PF_ParamUIFlags> uiFlags_;
  PF_OutData paramsSetupOut_{};
  std::vector<int>* pendingWritten_ = nullptr;
  // Point parameters are scaled by this (x; y and z) while a composition-window event runs at
  // a reduced viewer resolution, and values written back are scaled up again.
  std::array<double, 2> pointScale_{1, 1};
  EffectModule module_;
  ParamRegistry registry_;
  std::vector<ParamStream> streams_;
  std::set<PF_ArbitraryH> owned_;  // handles the host holds: defaults and set values
  bool oldProject_ = false;
  std::string lastError_;
  FaultCounter addParamFaults_;
  std::map<int, PF_Err> checkoutFaults_;
  std::optional<PF_Err> allCheckoutsFail_;
  InstanceStats stats_;
  std::vector<int> checkoutLog_;
  std::vector<Outstanding> outstanding_;
};

}  // namespace aehost
