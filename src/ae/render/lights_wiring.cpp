// Folding the frame's lights into the solver's sun and ambient term.
#include "src/ae/render/lights_wiring.h"

#include <algorithm>
#include <cmath>

#include "src/ae/diagnostics/logger.h"

namespace smoke {
namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

struct AmbientSum {
  float weight = 0.0f;
  float colour[3] = {0.0f, 0.0f, 0.0f};

  void add(const GpuLight& light, float share) {
    // Colours are summed weighted by intensity, so dividing by `weight` later gives a weighted
    // mean: a white ambient light at 1 and a red point light at 2 weigh 1 and 0.5, giving (1,
    // 0.67, 0.67).
    const float w = share * light.ti_fs_fd[1];
    weight += w;
    for (int i = 0; i < 3; ++i) colour[i] += w * light.col_co[i];
  }
};

}  // namespace

void mapAeLightsToFlow(const std::vector<GpuLight>& lights, FlowLightTerms& terms) {
  if (lights.empty()) return;

  AmbientSum ambient;
  const GpuLight* sun = nullptr;
  // Starts below zero so that a black or zero-intensity light, with strength 0, can still become
  // the sun.
  float sunStrength = -1.0f;
  for (const GpuLight& light : lights) {
    const int kind = int(light.ti_fs_fd[0]);
    const float intensity = light.ti_fs_fd[1];
    if (kind == kLightAmbient || kind == kLightEnvironment) {
      ambient.add(light, 1.0f);
    } else if (kind == kLightParallel || kind == kLightSpot) {
      // Rec. 601 luma scaled by intensity: pure green at 2 scores 1.174 and beats pure red at 3,
      // which scores 0.897.
      const float strength =
          intensity * (0.299f * light.col_co[0] + 0.587f * light.col_co[1] + 0.114f * light.col_co[2]);
      // A replaced candidate contributes nothing further; a weaker light joins the ambient.
      if (strength > sunStrength) {
        sun = &light;
        sunStrength = strength;
      } else {
        ambient.add(light, 0.25f);
      }
    } else {
      ambient.add(light, 0.25f);
    }
  }

  if (sun != nullptr) {
    const float d[3] = {-sun->dir_ci[0], -sun->dir_ci[1], -sun->dir_ci[2]};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) {
      // A near-zero direction is kept unnormalised, which avoids dividing by zero.
      terms.sunDirection[i] = len > 1e-4f ? d[i] / len : d[i];
      terms.sunColor[i] = clamp01(sun->col_co[i]);
    }
    terms.sunIntensity = std::max(sun->ti_fs_fd[1], 0.0f);
  } else {
    // Without a candidate only the intensity is cleared; direction and colour keep the caller's
    // values.
    terms.sunIntensity = 0.0f;
  }

  if (ambient.weight > 1e-4f) {
    for (int i = 0; i < 3; ++i) terms.ambientColor[i] = clamp01(ambient.colour[i] / ambient.weight);
    // The cap limits only the multiplier: the colour is divided by the full weight, so a total
    // weight of 3 gives 2 and leaves the mean colour unchanged.
    terms.ambientIntensity = std::min(ambient.weight, 2.0f);
  } else {
    terms.ambientIntensity = 0.0f;
  }

  VELMORAN_LOG(debug) << "lights_wiring: sun=(" << terms.sunDirection[0] << "," << terms.sunDirection[1] << ","
                      << terms.sunDirection[2] << ") base=(" << terms.sunColor[0] << "," << terms.sunColor[1] << ","
                      << terms.sunColor[2] << ") ambMult=" << terms.ambientIntensity;
}

}  // namespace smoke
