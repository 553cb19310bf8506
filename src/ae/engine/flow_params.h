// The solver parameters of one frame: the effect parameters turned into the solver's terms
// (unit scale applied, frame counts in seconds, substeps derived, enabled emitters packed in slot
// order). Built once per simulated or rendered frame; the light mapping and the frame render
// complete the sun and frustum fields; the commit, the stepping and the engine render read it.
#pragma once

#include <cstdint>

#include "src/ae/params/smoke_params.h"
#include "src/ae/particles/particle_sim.h"

namespace smoke {

// Holds one frame's simulation and look settings in a single record, so stepping and rendering
// read the same values rather than the effect parameters. Emitters, forces and colliders sit
// inline in fixed arrays beside the global fields. buildFlowParams makes the record, later stages
// complete its light and view fields, and the engine then takes it by const reference.
// rotationBasis gives the axes for Euler angles in degrees, the unit emitter rotations use. A
// record that was never built has no emitters and a substep length of zero, so it describes no
// progress in time.
struct FlowEngineParams {
  float primaryPosition[3] = {0, 0, 0};
  float primaryExtent[3] = {0, 0, 0};
  float primaryVelocity[3] = {0, 0, 0};
  float primaryTemperature = 0;
  float primarySmoke = 0;
  float primaryVelocityStrength = 0;
  float primaryTemperatureStrength = 0;
  float primarySmokeStrength = 0;
  float densityCellSize = 0;
  float velocityCellSize = 0;
  float densitySharpness = 0;
  bool primaryIsRound = false;
  float halfDensityCellSize = 0;

  // One packed emitter. The array index is not the slot number once a lower slot is disabled, so
  // anything kept per slot has to be found through sourceSlot.
  struct Emitter {
    bool active = false;
    float position[3] = {0, 0, 0};
    float extent[3] = {250, 50, 250};
    float velocity[3] = {0, 0, 0};
    int velocityIgnoresRotation = 0;
    float rotation[3] = {0, 0, 0};  // degrees
    float motionVelocity[3] = {0, 0, 0};
    float inheritMotion = 0;
    // The other end of the frame's motion: with position and rotation it gives the path a substep
    // can sweep a share of. Values equal to the current ones describe an emitter that stands
    // still.
    float prevPosition[3] = {0, 0, 0};
    float prevRotation[3] = {0, 0, 0};
    float temperature = 0;
    float smoke = 0;
    float colorThin[3] = {0, 0, 0};
    float colorMid[3] = {0, 0, 0};
    float colorThick[3] = {0, 0, 0};
    // Counts the valid leading entries of smokeGradient and must stay within kMaxGradientStops.
    // The default of 0 means no stop is valid, although the array itself is zero-filled.
    int smokeGradientCount = 0;
    GradientStop smokeGradient[kMaxGradientStops] = {};
    int sourceSlot = 0;
    float velocityStrength = 0;
    float temperatureStrength = 0;
    float smokeStrength = 0;
    // The shape is spread over four independent fields, and nothing in the struct keeps them
    // exclusive, so code that sets one must leave the others consistent.
    int isSphere = 0;
    int roundShape = 0;  // 3 cylinder, 4 torus
    int isMesh = 0;
    int isVdb = 0;
    float vdbSmokeScale = 50;
    float vdbTemperatureScale = 5;
    float vdbDensityGamma = 1;
    int fireMode = 0;
    float maskAmount = 0;
    // Frequency, octaves and softness start at non-zero values while the amount starts at 0. The
    // global mask fields of the same names further down start at zero throughout, so the two sets
    // of defaults are not interchangeable.
    float maskFrequency = 0.0075f;
    int maskOctaves = 3;
    float maskSoftness = 0.1f;
    float maskSpeed = 0;
    float bumpAmount = 0;
    float bumpInvSize = 0.03f;
    float bumpSpeed = 0;
    float burstStart = 0;  // seconds
    float burstDuration = 0;
    float burstInterval = 0;
    int burstLoop = 0;
    bool particlesActive = false;
    particle::EmitterParams particles{};
  };
  Emitter emitters[4];
  // Entries from 0 up to this count are in use; it must not exceed the four array places.
  int emitterCount = 0;
  // Centre and half size, so the full box is twice as large: the defaults span x from 460 to 1460,
  // y from -460 to 1540 and z from -500 to 500. The box is filled in even while volumeClipEnabled
  // is false, so test the flag and not the size.
  float volumeClipCenter[3] = {960, 540, 0};
  float volumeClipHalfSize[3] = {500, 1000, 500};
  bool volumeClipEnabled = false;

  struct Force {
    int type = 0;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    float strength = 0;
    float size = 0;
    float falloff = 0;
    float frequency = 0;
    int octaves = 0;
    float speed = 0;
    float randomIntensity = 0;
    int seed = 0;
    int gateMode = 0;
    float gateThreshold = 0;
    float gateFeather = 0;
    float regionRadius = 0;
    float regionFeather = 0;
    int previewGate = 0;
  };
  // No count goes with this array, unlike the emitters; an unfilled entry is recognisable by its
  // type and strength, both 0.
  Force forces[8];

  float turbulenceStrength = 0;
  float turbulenceFrequency = 0;
  int turbulenceOctaves = 0;
  float turbulenceSpeed = 0;
  int turbulenceGateMode = 0;
  float turbulenceGateThreshold = 0;
  float turbulenceGateFeather = 0;
  bool turbulenceGatePreview = false;
  float maskAmount = 0;
  float maskFrequency = 0;
  int maskOctaves = 0;
  float maskSoftness = 0;
  float maskSpeed = 0;
  float bumpAmount = 0;
  float bumpInvSize = 0;
  float bumpSpeed = 0;
  float vorticityStrength = 0;
  float vorticityDensityBoost = 0;
  float vorticityHeatBoost = 0;
  float vorticityBurnBoost = 0;
  int vorticityGateMode = 0;
  float vorticityGateThreshold = 0;
  float vorticityGateFeather = 0;
  bool vorticityGatePreview = false;
  float detailStrength = 0;
  float detailFrequency = 0;
  int detailOctaves = 0;
  float detailSpeed = 0;
  float pressureRate = 0;
  float pressureNoiseIntensity = 0;
  float pressureNoiseScale = 0;
  int pressureNoiseOctaves = 0;
  float pressureNoiseSpeed = 0;
  int pressureNoiseSeed = 0;

  struct Collider {
    int shape = 0;  // 0 off, 1 sphere, 2 box, 3 mesh
    float position[3] = {0, 0, 0};
    float halfSize[3] = {0, 0, 0};
    int killDensity = 0;
    float velocityBoost = 0;
  };
  // Also without a count: a shape of 0 marks an unused entry, so used and unused entries may
  // alternate.
  Collider colliders[4];

  float windDirection[3] = {0, 0, 0};
  float windSpeed = 0;
  float windChaos = 0;
  float windChaosFrequency = 0;
  float drag = 0;
  float constantDrag = 0;
  float fastDrag = 0;
  float dissolveRate = 0;
  float wispCleanup = 0;
  bool dissolvePreview = false;
  float heatRise = 0;
  float smokeWeight = 0;
  float gravity = 0;
  float coolingRate = 0;
  // Signed on purpose of the check in blockBudgetOf: zero or a negative value means no budget, and
  // the grid then gets kDefaultMaxBlocks locations.
  int maxBlocks = 0;
  int simulationMode = 0;
  bool fireEnabled = false;
  float ignitionTemperature = 0;
  float flammability = 0;
  float fuelConsumption = 0;
  float heatOutput = 0;
  float smokeOutput = 0;
  float blastExpansion = 0;
  float blastDuration = 0;  // seconds
  float fuelAmount = 0;
  float fuelInjectionSpeed = 0;
  float burstStart = 0;  // seconds
  float burstDuration = 0;
  float burstInterval = 0;
  int burstLoop = 0;
  int motionFieldEnabled = 0;
  float motionFieldBlend = 0;
  float motionFieldFrequency = 0;
  float motionFieldSpeed = 0;
  int motionFieldOctaves = 0;
  float ringSize = 0;
  float ringStrength = 0;
  float blastStrength = 0;
  float blastFalloff = 0;
  bool stepSim = true;
  // Length of one substep, not of the frame; a frame runs `substeps` of them. Changing one without
  // the other changes how much time a frame covers.
  float substepDt = 0;
  int substeps = 1;
  int preRollFrames = 0;

  int useHostLights = 0;
  float lightDirection[3] = {0, 0, 0};
  float lightColor[3] = {0, 0, 0};
  float lightIntensity = 0;
  // The default is not of unit length: 0.16 + 1 + 0.09 = 1.25, whose root is about 1.118. Code
  // that needs a unit vector has to normalise it.
  float sunDirection[3] = {0.4f, -1.0f, 0.3f};
  float ambientColor[3] = {0, 0, 0};
  float ambientIntensity = 0;
  float sunColor[3] = {1, 1, 1};
  float sunIntensity = 1;
  bool useCustomRaymarch = true;
  int raymarchDebugMode = 0;
  // Starts false because the planes below start as zeros, which describe no real view volume; the
  // planes mean something only once this is set.
  bool frustumValid = false;
  bool frustumApply = false;
  float frustumMargin = 0;
  float frustumPlanes[24] = {};
  int maxRaymarchSteps = 1;
  float raymarchStepSize = 0.2f;
  float lightAbsorption = 0;
  float density = 0;
  int shadowSteps = 0;
  float lightScatter = 0;
  float shadowDarkness = 0;
  float shadowColor[3] = {0, 0, 0};
  float depthMin = 0;
  float depthMax = 0;
  int firePalette = 0;
  float fireIntensity = 0;
  bool fireComposite = false;
  float fireSolidOpacity = 0;
  float fireTempMin = 0;
  float fireTempMax = 0;
  float fireColorRamp = 0;
  float fireBrightnessRamp = 0;
  float firePhysical = 0;
  float fireTint[3] = {0, 0, 0};
  float fireTintMix = 0;
  float fireColorCool[3] = {0, 0, 0};
  float fireColorMid[3] = {0, 0, 0};
  float fireColorHot[3] = {0, 0, 0};
  // Must match the number of stops filled in below. The fourth value of each stop is its position,
  // rising from 0 to 1 in steps of 0.25; entries beyond the fifth are zero-filled and must not be
  // read as stops.
  int colormapCount = 5;
  GradientStop colormap[kMaxGradientStops] = {
      {0.02f, 0.0f, 0.0f, 0.0f}, {0.45f, 0.05f, 0.0f, 0.25f}, {1.0f, 0.3f, 0.02f, 0.5f},
      {1.0f, 0.7f, 0.15f, 0.75f}, {1.0f, 0.95f, 0.7f, 1.0f}};
  float detailNoiseAmount = 0;
  float detailNoiseFrequency = 0;
  float detailNoiseOctaves = 0;
  float detailNoisePhase = 0;
  float fadeStart = 0;
  float fadeEnd = 0;
  int renderEngine = 0;
  int pathSamples = 0;
  int pathBounces = 0;
  int fireGlow = 0;
  float fireGlowRadius = 0;
  float fireGlowStrength = 0;
  float ambientOcclusion = 0;
  float exposure = 0;
  int tonemap = 0;
};

// The frame's solver parameters from the effect parameters; timeStep / timeScale is one frame in
// the host's time units. Reads "VELMORAN_RAYMARCH_DEBUG"; never fails.
FlowEngineParams buildFlowParams(const SmokeParams& params, int timeStep, int timeScale);

// The rotation of angles (degrees about x, then y, then z) as its three rotated basis vectors:
// basis[i] = R e_i, with R = Rz Ry Rx for column vectors.
struct RotationBasis {
  // The first index picks the axis, the second its x, y or z component. A local vector v becomes
  // v.x * basis[0] + v.y * basis[1] + v.z * basis[2]; for 90 degrees about z, basis[0] is (0, 1,
  // 0) and basis[1] is (-1, 0, 0).
  float basis[3][3];
};
// The order matters: with angles (90, 0, 90) the x axis is untouched by the first turn and then
// goes to y, so basis[0] is (0, 1, 0). Turning about z first would send it to z instead.
RotationBasis rotationBasis(const float degrees[3]);

}  // namespace smoke
