// The frame's lights folded into the solver's one sun and one ambient term.
#pragma once

#include <vector>

#include "src/ae/records/scene_records.h"

namespace smoke {

// The light fields of the solver parameters of a frame, by their names there.
struct FlowLightTerms {
  float sunDirection[3];
  float sunColor[3];
  float sunIntensity;
  float ambientColor[3];
  float ambientIntensity;  // the ambient multiplier
};

// The brightest parallel or spot light (by luminance; ties keep the earlier one) becomes the sun;
// ambient and environment lights add fully to the ambient term, every other light a quarter. An
// empty list leaves `terms` as it is (the manual light stays).
void mapAeLightsToFlow(const std::vector<GpuLight>& lights, FlowLightTerms& terms);

// Any solver parameter record that carries the light fields under the same names.
template <class Params>
concept HasFlowLightFields = requires(Params p) {
  p.sunDirection[2] = 0.0f;
  p.sunColor[2] = 0.0f;
  p.sunIntensity = 0.0f;
  p.ambientColor[2] = 0.0f;
  p.ambientIntensity = 0.0f;
};

template <class From, class To>
void copyLightFields(const From& from, To& to) {
  for (int i = 0; i < 3; ++i) {
    to.sunDirection[i] = from.sunDirection[i];
    to.sunColor[i] = from.sunColor[i];
    to.ambientColor[i] = from.ambientColor[i];
  }
  to.sunIntensity = from.sunIntensity;
  to.ambientIntensity = from.ambientIntensity;
}

template <HasFlowLightFields Params>
void mapAeLightsToFlow(const std::vector<GpuLight>& lights, Params& params) {
  FlowLightTerms terms{};
  copyLightFields(params, terms);
  mapAeLightsToFlow(lights, terms);
  copyLightFields(terms, params);
}

}  // namespace smoke
