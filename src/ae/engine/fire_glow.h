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

// What of a frame's look decides how a fire volume shows through its own smoke: the ray march
// dims light by exp(-absorption x density multiplier x smoke) per unit length and adds fire at
// brightness x intensity per unit length where the smoke is.
struct FireLook {
  FireGlowRange glow;
  float absorption = 0.03f;        // "Light Absorption"
  float densityMultiplier = 1.0f;  // "Density"
  float fireIntensity = 1.0f;      // "Fire Intensity"
  float exposure = 1.0f;           // "Exposure"
  float brightnessRamp = 1.0f;     // "Brightness Ramp"
  float physicalBlend = 0.0f;      // physical fire brightness
  bool independent = false;        // "Fire Compositing" past "Flame In Smoke": fire glows without smoke
};

FireLook fireLook(const FlowEngineParams& params);

// The ray march's fire brightness at palette position `bbT` (0 to 1), before the intensity.
float fireBrightnessAt(const FireLook& look, float bbT);

}  // namespace smoke
