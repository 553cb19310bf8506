// What a fire volume (a NanoVDB file with a temperature grid on a slot that emits fire) needs to
// read as fire, measured from the file as the ray march will draw it: the line of sight through
// the volume's centre, its smoke in front of the hottest point and the fire light that gets out.
#pragma once

#include <vector>

#include "src/ae/engine/fire_glow.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/vdb/nanovdb_reader.h"

namespace smoke {

// The file's values along the line of sight through the centre of its density box, front to
// back (the composition camera looks along +z), in world units of the placed grid.
struct FireLine {
  std::vector<float> density;
  std::vector<float> temperature;
  float step = 0.0f;  // world length of one sample
};

// The line of a grid whose maps already place it in the scene; empty without a temperature grid.
FireLine sampleFireLine(const NanoVdbGrid& grid);

// Fire light along the line that reaches the eye, per unit of palette colour, at the given
// slot scales and fire intensity: what the ray march adds before the palette tints it.
float fireLightThrough(const FireLine& line, float smokeScale, float temperatureScale, float fireIntensity,
                       const FireLook& look);

// The values a user sets for the volume to read as fire: its hottest voxel at the fire colours'
// hot end, thin enough smoke in front of it to see it, and a core that stays below full scale.
struct FireVolumeAdvice {
  bool valid = false;
  float temperatureScale = 0.0f;
  float smokeScale = 0.0f;
  float fireIntensity = 0.0f;
};

// `hottest` is the file's highest temperature over the whole grid.
FireVolumeAdvice adviseFireVolume(const FireLine& line, float hottest, const FireLook& look);

// Says once, on the first load of a slot path, when the fire of a volume would draw as one flat
// colour or hide under its own smoke at the slot's settings, with the values that show it.
void warnOfFireVolume(const NanoVdbGrid& grid, const SmokeParams::EmitterSlot& slot, int slotIndex,
                      const FireLook* look);

}  // namespace smoke
