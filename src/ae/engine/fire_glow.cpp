// The fire's glow range and look from the engine's parameters, and its brightness at a
// temperature.
#include "src/ae/engine/fire_glow.h"

#include <algorithm>
#include <cmath>

namespace smoke {

// `hottest` starts at 1, so cooler emitters leave the range as it is. An emitter at 4 turns a
// range of 0.05 to 6 into 0.0125 to 1.5. Non-finite temperatures are ignored, since an infinite
// one would collapse the range to 0.
FireGlowRange fireGlowRange(const FlowEngineParams& p) {
  float hottest = 1.0f;
  for (const FlowEngineParams::Emitter& e : p.emitters)
    if (e.active && e.fireMode != 0 && std::isfinite(e.temperature)) hottest = std::max(hottest, e.temperature);
  return {p.simulationMode == 1, p.fireTempMin / hottest, p.fireTempMax / hottest};
}

FireLook fireLook(const FlowEngineParams& p) {
  FireLook look;
  look.glow = fireGlowRange(p);
  look.absorption = p.lightAbsorption;
  look.densityMultiplier = p.density;
  look.fireIntensity = p.fireIntensity;
  look.exposure = p.exposure;
  look.brightnessRamp = p.fireBrightnessRamp;
  look.physicalBlend = p.firePhysical;
  look.independent = p.fireComposite;
  return look;
}

// Blends the user's ramp into a fourth power with a gain of 10. At `bbT` 0.5 and ramp 1, blend 0
// gives 0.5 and blend 1 gives 0.0625 x 10 = 0.625.
float fireBrightnessAt(const FireLook& look, float bbT) {
  const float physical = std::clamp(look.physicalBlend, 0.0f, 1.0f);
  const float exponent = std::lerp(std::max(look.brightnessRamp, 0.001f), 4.0f, physical);
  return std::pow(std::clamp(bbT, 0.0f, 1.0f), exponent) * std::lerp(1.0f, 10.0f, physical);
}

}  // namespace smoke
