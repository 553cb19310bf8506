// Applying the rules to every slot and global control through the host, skipped while an
// instance's deciding values are unchanged, and the fire-only controls greyed out.
#include "src/ae/ui/visibility.h"

#include <cstdint>
#include <unordered_map>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/app/global.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/scene/layer_geom.h"
#include "src/helpers/host_scopes.h"

namespace velmoran {

namespace {

constexpr int kFireOnlyField = 20;
constexpr int kParamFireCompositing = 767;
constexpr int kSmokeMode = 1;
constexpr int kLayerMeshShape = 5;  // emitter and collider popups alike: "Layer / Mesh (beta)" ...
constexpr int kColliderLayerMesh = 4;

// A popup's, checkbox's or slider's value in the array; `fallback` for a missing parameter.
int32_t intValue(PF_ParamDef* params[], int index, int32_t fallback) {
  const PF_ParamDef* d = params[index];
  if (!d) return fallback;
  switch (d->param_type) {
    case PF_Param_POPUP: return d->u.pd.value;
    case PF_Param_CHECKBOX: return d->u.bd.value;
    case PF_Param_SLIDER: return d->u.sd.value;
    default: return fallback;
  }
}

// Model footage counts as renderable when the host itself can import its file type.
bool renderableModel(PF_InData* in_data, int k) {
  smoke::ModelLayerInfo info;
  const int layer = smoke::emitterParam(k, smoke::EmitterField::Layer);
  return smoke::fetchModelLayer(in_data, Global::get().pluginId, layer, info) && smoke::isAERenderableFormat(info.path);
}

// What the emitter rules need to know of one slot.
struct EmitterFacts {
  int shape = 0;
  int32_t layerClass = 0;
  bool model = false;
  bool geometry = false;
  bool particles = false;
};

EmitterFacts emitterFacts(PF_InData* in_data, PF_ParamDef* params[], int k) {
  EmitterFacts e;
  const int32_t type = intValue(params, smoke::emitterParam(k, smoke::EmitterField::Type), 1);
  e.shape = type >= 1 && type <= 6 ? type - 1 : 0;
  e.particles = intValue(params, smoke::emitterParam(k, smoke::EmitterField::Emission), 1) == 2;
  if (e.shape == kLayerMeshShape - 1) {
    const int layer = smoke::emitterParam(k, smoke::EmitterField::Layer);
    e.layerClass = smoke::classifyPickedLayer(in_data, Global::get().pluginId, layer);
    e.geometry = e.layerClass == 2;
    if (e.layerClass == 1) e.model = renderableModel(in_data, k);
  }
  return e;
}

void mix(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

uint64_t signature(PF_ParamDef* params[], const EmitterFacts (&emitters)[smoke::kEmitterSlots]) {
  constexpr int32_t kMissing = -0x5151;
  uint64_t h = 0x14650fb0739d0383ull;
  auto add = [&](int index) { mix(h, static_cast<uint64_t>(static_cast<int64_t>(intValue(params, index, kMissing)))); };
  add(smoke::kParamSolverVersion);
  add(smoke::kParamSimulationMode);
  add(kParamFireCompositing);
  for (int k = 0; k < smoke::kEmitterSlots; ++k) {
    add(smoke::emitterParam(k, smoke::EmitterField::Type));
    add(smoke::emitterParam(k, smoke::EmitterField::Emission));
    // The picked layer's class alone cannot tell two model files apart: whether the host can
    // render the model decides between the model's and the mesh's rows.
    if (emitters[k].shape == kLayerMeshShape - 1) {
      mix(h, static_cast<uint64_t>(emitters[k].layerClass));
      mix(h, emitters[k].model ? 1 : 0);
    }
  }
  for (int k = 0; k < smoke::kColliderSlots; ++k) add(smoke::colliderParam(k, 1));
  for (int k = 0; k < smoke::kForceSlots; ++k) {
    add(smoke::forceParam(k, 1));
    add(smoke::forceParam(k, 16));
  }
  return h;
}

// The last signature applied per instance, for the life of the process.
std::unordered_map<PF_ProgPtr, uint64_t>& signatures() {
  static std::unordered_map<PF_ProgPtr, uint64_t> map = [] {
    std::unordered_map<PF_ProgPtr, uint64_t> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

class Hider {
 public:
  Hider(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect)
      : suites_(suites), dynamic_(suites.DynamicStreamSuite4()), effect_(effect), id_(Global::get().pluginId) {}

  // The hidden flag is written only where it changes, so the host redraws nothing needlessly.
  void set(int index, bool hidden) {
    ParamStreamHandle stream(suites_, id_, effect_, index);
    if (!stream.get()) return;
    AEGP_DynStreamFlags flags = 0;
    if (dynamic_->AEGP_GetDynamicStreamFlags(stream.get(), &flags) != A_Err_NONE) return;
    if (((flags & AEGP_DynStreamFlag_HIDDEN) != 0) != hidden)
      dynamic_->AEGP_SetDynamicStreamFlag(stream.get(), AEGP_DynStreamFlag_HIDDEN, 0, hidden ? 1 : 0);
  }

 private:
  AEGP_SuiteHandler& suites_;
  const AEGP_DynamicStreamSuite4* dynamic_;
  AEGP_EffectRefH effect_;
  AEGP_PluginID id_;
};

void showHideEmitters(Hider& hider, PF_ParamDef* params[], const EmitterFacts (&emitters)[smoke::kEmitterSlots]) {
  const int32_t version = intValue(params, smoke::kParamSolverVersion, 0);
  for (int k = 0; k < smoke::kEmitterSlots; ++k) {
    const EmitterFacts& e = emitters[k];
    for (int f = 1; f <= 98; ++f) {
      bool visible = smoke::emitterFieldVisible(f, e.shape, e.model, e.geometry, e.particles);
      if (f >= 21 && f <= 23) visible = visible && version <= 5;  // the three colours up to "0.1.4"
      if (f == 24) visible = visible && version == 6;              // the smoke gradient from "0.1.5"
      hider.set(smoke::emitterParam(k, f), !visible);
    }
  }
}

void showHideSlots(Hider& hider, PF_ParamDef* params[]) {
  for (int k = 0; k < smoke::kColliderSlots; ++k) {
    const bool mesh = intValue(params, smoke::colliderParam(k, 1), 1) == kColliderLayerMesh;
    for (int c : {2, 3, 8}) hider.set(smoke::colliderParam(k, c), !mesh);
  }
  for (int k = 0; k < smoke::kForceSlots; ++k) {
    int32_t type = intValue(params, smoke::forceParam(k, 1), 1);
    if (type < 1) type = 1;
    const bool region = intValue(params, smoke::forceParam(k, 16), 0) != 0;
    for (int g = 1; g <= 20; ++g)
      if (smoke::forceFieldRuled(g)) hider.set(smoke::forceParam(k, g), !smoke::forceFieldVisible(g, type, region));
  }
}

void showHideGlobals(Hider& hider, PF_ParamDef* params[]) {
  const int32_t version = intValue(params, smoke::kParamSolverVersion, 0);
  const int32_t compositing = intValue(params, kParamFireCompositing, 0);
  for (int i = 1; i < smoke::kParamCount; ++i) {
    bool ruled = false;
    const bool hidden = smoke::globalParamHidden(i, version, compositing, &ruled);
    if (ruled) hider.set(i, hidden);
  }
}

// The fire-only emitter control is greyed out while the simulation makes smoke only.
void greyFireOnly(AEGP_SuiteHandler& suites, PF_InData* in_data, PF_ParamDef* params[]) {
  const bool smoke = intValue(params, smoke::kParamSimulationMode, 0) == kSmokeMode;
  for (int k = 0; k < smoke::kEmitterSlots; ++k) {
    const int index = smoke::emitterParam(k, kFireOnlyField);
    PF_ParamDef* d = params[index];
    if (!d || ((d->ui_flags & PF_PUI_DISABLED) != 0) == smoke) continue;
    d->ui_flags = smoke ? (d->ui_flags | PF_PUI_DISABLED) : (d->ui_flags & ~PF_PUI_DISABLED);
    suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, index, d);
  }
}

}  // namespace

void emitterShowHide(PF_InData* in_data, PF_ParamDef* params[]) {
  if (!in_data || !params || !in_data->pica_basicP || !onMainThread()) return;
  EmitterFacts emitters[smoke::kEmitterSlots];
  for (int k = 0; k < smoke::kEmitterSlots; ++k) emitters[k] = emitterFacts(in_data, params, k);
  const uint64_t sig = signature(params, emitters);
  auto& known = signatures();
  auto it = known.find(in_data->effect_ref);
  if (it != known.end() && it->second == sig) return;
  known[in_data->effect_ref] = sig;

  AEGP_SuiteHandler suites(in_data->pica_basicP);
  suites.ParamUtilsSuite3();
  EffectHandle effect(suites, Global::get().pluginId, in_data->effect_ref);
  if (!effect.get()) return;
  Hider hider(suites, effect.get());
  showHideEmitters(hider, params, emitters);
  showHideSlots(hider, params);
  showHideGlobals(hider, params);
  greyFireOnly(suites, in_data, params);
}

}  // namespace velmoran
