#include "src/ae/engine/fire_glow.h"

#include <algorithm>
#include <cmath>

namespace smoke {

FireGlowRange fireGlowRange(const FlowEngineParams& p) {
  float hottest = 1.0f;
  for (const FlowEngineParams::Emitter& e : p.emitters)
    if (e.active && e.fireMode != 0 && std::isfinite(e.temperature)) hottest = std::max(hottest, e.temperature);
  return {p.simulationMode == 1, p.fireTempMin / hottest, p.fireTempMax / hottest};
}

}  // namespace smoke
