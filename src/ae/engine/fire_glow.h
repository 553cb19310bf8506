// Where the render's fire glows: the temperatures, in the grid's own unit, at which the palette
// begins and at which it reaches its hot end. Above the hot end every temperature draws alike.
#pragma once

#include "src/ae/engine/flow_params.h"

namespace smoke {

struct FireGlowRange {
  bool drawn = false;      // "Simulation Mode" is Fire: the render draws the fire at all
  float ignition = 0.0f;   // palette position 0
  float fullGlow = 0.0f;   // palette position 1, the hot end
};

// The range of a frame's solver parameters. The solver holds temperatures in the fire emitters'
// unit (1 is the hottest fire emitter's "Temperature", at least 1), and "Temp Range: Min/Max" are
// read in that unit.
FireGlowRange fireGlowRange(const FlowEngineParams& params);

}  // namespace smoke
