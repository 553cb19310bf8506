// The record's defaults (globals, emitter slots, look) and the length scale of its units.
#include "src/ae/params/smoke_params.h"

#include <cstring>

namespace smoke {

namespace {

// Writes exactly three consecutive floats, so v must point at a three-element field of the record.
void set3(float* v, float x, float y, float z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// Writes only the values that differ from zero, so it relies on the record having been cleared
// first. Fields it skips keep a meaningful zero: type stays kEmitterSphere, smokeGradientCount
// means no gradient, and vdbPath is an empty string.
void defaultEmitter(SmokeParams::EmitterSlot& e, bool enabled) {
  e.enabled = enabled ? 1 : 0;
  // The centre of a 1920 x 1080 composition.
  set3(e.position, 960, 540, 0);
  e.radius = 100;
  // Half sizes, so the default box measures 400 x 200 x 200.
  set3(e.halfSize, 200, 100, 100);
  e.cylinderHeight = 300;
  e.torusTube = 30;
  set3(e.velocity, 0, -3000, 0);
  e.inheritMotion = 4;
  // Must equal position above: a differing previous position would read as movement during the
  // first time step. The rotation pair needs no such line because both are left at zero.
  set3(e.prevPosition, 960, 540, 0);
  e.smoke = 1;
  e.temperature = 2;
  set3(e.colorThin, 0.5f, 0.5f, 0.5f);
  set3(e.colorMid, 0.5f, 0.5f, 0.5f);
  set3(e.colorThick, 0.5f, 0.5f, 0.5f);
  e.smokeStrength = 3;
  e.temperatureStrength = 3;
  e.velocityStrength = 2;
  e.meshEmitSmoke = 1;
  e.meshPixelsPerUnit = 2000;
  e.meshScale = 1;
  e.meshInheritMotion = 1;
  e.meshSurfaceThickness = 30;
  e.meshMotionSubsteps = 1;
  e.meshDetail = 3;
  e.meshPushStrength = 1;
  e.meshExtrudeDepth = 50;
  e.maskAmount = 0.4f;
  e.maskFrequency = 1.5f;
  e.maskOctaves = 3;
  e.maskSoftness = 0.1f;
  // Stored as a reciprocal: 0.03 stands for a bump size of about 33.3.
  e.bumpInvSize = 0.03f;
  e.burstInterval = 30;
  e.fireMode = 2;
  e.particleRate = 300;
  e.particleLifeMin = 0.6f;
  e.particleLifeMax = 1.6f;
  e.particleSizeMin = 12;
  e.particleSizeMax = 28;
  e.particleSizeEnd = 0.4f;
  e.particleSpeedMin = 80;
  e.particleSpeedMax = 250;
  e.particleSpread = 30;
  e.particleGravity = 150;
  e.particleDrag = 0.3f;
  e.particleTurbulence = 40;
  e.particleTurbulenceScale = 0.01f;
  e.particleFade = 1;
  e.particleSeed = 1;
  e.vdbSmokeScale = 50;
  e.vdbTemperatureScale = 5;
  e.vdbDensityGamma = 1;
  e.vdbPlaybackSpeed = 1;
}

void defaultGlobals(SmokeParams& p) {
  p.turbulenceFrequency = 2;
  p.turbulenceOctaves = 3;
  p.turbulenceSpeed = 1;
  p.turbulenceGateThreshold = 0.5f;
  p.turbulenceGateFeather = 0.1f;
  p.detailFrequency = 2;
  p.detailOctaves = 3;
  p.detailSpeed = 1;
  p.maskAmount = 0.4f;
  p.maskFrequency = 3;
  p.maskOctaves = 3;
  p.maskSoftness = 0.1f;
  p.bumpInvSize = 0.03f;
  p.vorticityStrength = 0.8f;
  p.vorticityDensityBoost = 0.5f;
  p.vorticityHeatBoost = 0.3f;
  p.vorticityGateThreshold = 0.5f;
  p.vorticityGateFeather = 0.1f;
  p.pressureNoiseIntensity = 0.5f;
  p.pressureNoiseScale = 0.3f;
  p.pressureNoiseOctaves = 2;
  p.pressureNoiseSpeed = 1;
  // Each velocity cell spans two density cells along an axis, 20 px against 10 px.
  p.densityCellSize = 10;
  p.velocityCellSize = 20;
  p.densitySharpness = 0.9f;
  p.unitScale = 1;
  p.autoScale = 1;
  p.referenceHeight = 1080;
  p.maxBlocks = 4096;
  p.stepsPerSecond = 60;
  // Raw popup values start at 1, so the cleared zero would match no choice; 1 is Final here and
  // Off for the particle preview below.
  p.viewportMode = 1;
  p.particlePreview = 1;
  // These two must hold 1 in every record, which the clearing alone would not give.
  p.reserved6840 = 1;
  p.reserved6844 = 1;
  p.modelTimeOffset = 0.25f;
  p.heatRise = 10;
  p.gravity = 100;
  p.coolingRate = 1.2f;
  p.dissolveRate = 0.02f;
  p.wispCleanup = 0.55f;
  set3(p.windDirection, 0, 1, 0);
  p.windChaosFrequency = 2;
  p.fastDrag = 1;
}

// Shapes and types are left at zero, so every collider starts Off and every force None; the values
// here give a slot its starting settings once it is switched on. Force strength also stays zero.
void defaultSlots(SmokeParams& p) {
  for (SmokeParams::ColliderSlot& c : p.colliders) {
    set3(c.halfSize, 200, 200, 200);
    c.velocityBoost = 1;
  }
  for (ForceSlot& f : p.forces) {
    set3(f.position, 50, 50, 0);
    set3(f.direction, 0, -1, 0);
    f.size = 200;
    f.frequency = 2;
    f.octaves = 3;
    f.speed = 1;
    f.randomIntensity = 1;
    f.gateThreshold = 0.5f;
    f.gateFeather = 0.1f;
    f.regionRadius = 200;
    f.regionFeather = 50;
  }
}

void defaultLook(SmokeParams& p) {
  p.density = 1;
  p.lightAbsorption = 0.03f;
  set3(p.lightDirection, 1, -1, 0);
  set3(p.lightColor, 1, 1, 1);
  p.lightIntensity = 1;
  set3(p.ambientColor, 1, 1, 1);
  p.ambientIntensity = 0.5f;
  p.shadowsEnabled = 1;
  p.shadowQuality = 16;
  p.shadowDarkness = 1;
  p.depthMax = 20000;
  p.cullingMargin = 10;
  // The highest level, "0.1.5"; a cleared record would select "0.1.0".
  p.solverLevel = 5;
  p.ignitionTemperature = 0.05f;
  p.flammability = 4;
  p.fuelConsumption = 0.25f;
  p.heatOutput = 5;
  p.smokeOutput = 3;
  p.fuelAmount = 1;
  p.fuelInjectionSpeed = 2;
  p.burstInterval = 30;
  p.motionFieldBlend = 1;
  p.motionFieldFrequency = 2;
  p.motionFieldSpeed = 1000;
  p.motionFieldOctaves = 3;
  p.ringSize = 200;
  // Counts from zero, so 1 is Ember Gradient, whereas fireCompositing below is a raw popup value
  // and its 1 is Flame In Smoke.
  p.firePalette = 1;
  p.fireIntensity = 1;
  p.fireCompositing = 1;
  p.fireTempMin = 0.05f;
  p.fireTempMax = 6;
  p.fireColorRamp = 1;
  p.fireBrightnessRamp = 1;
  p.firePhysical = 0.5f;
  set3(p.fireTint, 1, 1, 1);
  set3(p.fireColorCool, 0.95f, 0.1f, 0.02f);
  set3(p.fireColorMid, 1, 0.4f, 0.04f);
  set3(p.fireColorHot, 1, 0.75f, 0.2f);
  p.detailNoiseFrequency = 0.5f;
  p.detailNoiseOctaves = 3;
  p.pathSamples = 4;
  p.pathBounces = 3;
  p.fireGlow = 1;
  p.fireGlowRadius = 30;
  p.fireGlowStrength = 1;
  p.denoise = 1;
  p.exposure = 1;
  p.maxRaymarchSteps = 1024;
  p.raymarchStepSize = 0.2f;
}

}  // namespace

SmokeParams defaultParams() {
  SmokeParams p;
  // Cleared byte for byte first: records are compared and hashed as bytes.
  std::memset(&p, 0, sizeof p);
  // Only the first slot starts enabled; the other three get identical settings.
  for (int k = 0; k < 4; ++k) defaultEmitter(p.emitters[k], k == 0);
  defaultGlobals(p);
  defaultSlots(p);
  defaultLook(p);
  return p;
}

float unitLengthScale(const SmokeParams& params) {
  const float u = params.unitScale;
  // A scale of 1.00005 becomes exactly 1, so multiplying by it leaves lengths bit for bit
  // unchanged, while 1.001 is returned as is. Zero and negative scales also pass through, as does
  // NaN, which fails both comparisons.
  return u >= 0.9999f && u <= 1.0001f ? 1.0f : u;
}

}  // namespace smoke
