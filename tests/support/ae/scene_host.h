// A composition served by the stand-in host to a small effect with one layer parameter
// ("Pick", index 1), applied to the solid "Plate" at the bottom of the layer list.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"

namespace scene_test {

inline constexpr int kPick = 1;
// The id the samplers pass to the host's stream calls; the test effect never registers.
inline constexpr AEGP_PluginID kPlugin = 0;

inline PF_Err pickEntry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, void*) {
  if (cmd != PF_Cmd_PARAMS_SETUP) return PF_Err_NONE;
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = PF_Param_LAYER;
  std::strcpy(d.name, "Pick");
  d.uu.id = 2;
  out->num_params = 2;
  return in->inter.add_param(in->effect_ref, -1, &d);
}

inline aehost::EffectModule pickModule() {
  aehost::EffectModule m;
  m.name = "Picker";
  m.matchName = "TestPicker";
  m.entry = &pickEntry;
  return m;
}

// `layers` is the JSON text of the layers above "Plate" (each followed by a comma), `pick` the
// name of the picked layer (empty: nothing picked).
inline std::string compText(const std::string& layers, const std::string& pick, int width = 200, int height = 100,
                            double cameraDistance = 500) {
  const std::string params = pick.empty() ? "{}" : "{\"Pick\": \"" + pick + "\"}";
  return R"({"composition": {"name": "Scene", "width": )" + std::to_string(width) + R"(, "height": )" +
         std::to_string(height) + R"(, "frame_rate": 10, "duration": 4, "camera_distance": )" +
         std::to_string(cameraDistance) + R"(},
  "layers": [)" + layers + R"(
    {"name": "Plate", "kind": "solid", "source": {"color": [0.2, 0.2, 0.2], "size": [)" +
         std::to_string(width) + ", " + std::to_string(height) + R"(]}}],
  "effects": [{"effect": "Picker", "layer": "Plate", "params": )" + params + "}]}";
}

class SceneHost {
 public:
  explicit SceneHost(const std::string& text) {
    comp = aehost::parseComposition(text, "scene.json");
    fx = &aehost::instantiateEffect(host, pickModule(), comp, 0);
  }
  // The effect call's input record at `seconds`.
  PF_InData in(double seconds = 0) const { return fx->inData(fx->hostTime(seconds), host.comp.timeStep); }
  A_Time at(double seconds) const { return {fx->hostTime(seconds), host.comp.timeScale}; }
  aehost::SceneLayer& layer(const std::string& name) const { return *host.scene.byName(name); }

  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* fx = nullptr;
};

inline bool negativeZero(float v) { return v == 0.0f && std::signbit(v); }

}  // namespace scene_test
