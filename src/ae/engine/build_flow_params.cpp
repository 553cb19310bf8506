// Turning the effect's parameter record into the engine's parameters: unit scale applied,
// emitters, forces, noise, dynamics, look and colour map filled per frame step.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "src/ae/engine/flow_params.h"

namespace smoke {
namespace {

using Slot = SmokeParams::EmitterSlot;

// The controls' noise frequencies are per 200 world units; the noise kernels take cycles per unit.
constexpr float kNoiseFrequencyScale = 0.005f;

void copy3(float* to, const float* from) { std::memcpy(to, from, 3 * sizeof(float)); }
void scale3(float* v, float s) {
  for (int i = 0; i < 3; ++i) v[i] *= s;
}

// Lengths times u, frequencies divided by u; positions and directions stay.
void applyUnitScale(SmokeParams& p) {
  // Read once before any field changes, so every value gets the same factor. With u = 2 a radius
  // of 50 becomes 100 and a frequency of 4 becomes 2, which keeps the number of noise cycles
  // across the emitter.
  const float u = unitLengthScale(p);
  if (u == 1.0f) return;
  p.densityCellSize *= u;
  p.velocityCellSize *= u;
  for (Slot& s : p.emitters) {
    s.radius *= u;
    scale3(s.halfSize, u);
    s.cylinderHeight *= u;
    s.torusTube *= u;
    scale3(s.velocity, u);
    for (float* f : {&s.particleSizeMin, &s.particleSizeMax, &s.particleSpeedMin, &s.particleSpeedMax,
                     &s.particleGravity, &s.particleTurbulence, &s.bumpAmount})
      *f *= u;
    for (float* f : {&s.maskFrequency, &s.bumpInvSize, &s.particleTurbulenceScale}) *f /= u;
  }
  for (float* f : {&p.turbulenceStrength, &p.pressureNoiseIntensity, &p.bumpAmount, &p.heatRise, &p.smokeWeight,
                   &p.gravity, &p.windSpeed, &p.windChaos, &p.motionFieldSpeed, &p.ringSize, &p.ringStrength,
                   &p.blastStrength})
    *f *= u;
  // fastDrag is divided along with the frequencies, so its product with a speed that was
  // multiplied by u stays the same.
  for (float* f : {&p.turbulenceFrequency, &p.detailFrequency, &p.maskFrequency, &p.bumpInvSize,
                   &p.pressureNoiseScale, &p.windChaosFrequency, &p.fastDrag, &p.motionFieldFrequency,
                   &p.detailNoiseFrequency})
    *f /= u;
  for (ForceSlot& f : p.forces) {
    for (float* v : {&f.strength, &f.size, &f.falloff, &f.regionRadius, &f.regionFeather}) *v *= u;
    f.frequency /= u;
  }
  for (SmokeParams::ColliderSlot& c : p.colliders) scale3(c.halfSize, u);
}

// Half extents of the emitter's bounding box, taken after unit scaling. The cylinder stands along
// y, hence half its height there; a torus of radius 40 and tube 10 gives 50, 10, 50. Types without
// a shape of their own give zero.
void extentOf(const Slot& s, float* e) {
  const float r = s.radius;
  switch (s.type) {
    case kEmitterSphere: e[0] = e[1] = e[2] = r; break;
    case kEmitterBox: copy3(e, s.halfSize); break;
    case kEmitterCylinder: e[0] = r, e[1] = s.cylinderHeight * 0.5f, e[2] = r; break;
    case kEmitterTorus: e[0] = r + s.torusTube, e[1] = s.torusTube, e[2] = r + s.torusTube; break;
    default: e[0] = e[1] = e[2] = 0.0f; break;
  }
}

// Relies on the sphere, box, cylinder and torus enumerators being consecutive, as does the shape
// code in fillParticles.
bool isPrimitive(int type) { return type >= kEmitterSphere && type <= kEmitterTorus; }

// Expects a primitive type and the extent that extentOf made for it, so radius is the half width
// in x for a box and the outer radius for a torus. Lengths and speeds in s are already
// unit-scaled.
void fillParticles(const Slot& s, const float* extent, particle::EmitterParams& e) {
  e.rate = s.particleRate;
  e.burstCount = s.particleBurstCount;
  e.shape = s.type + 1;  // 1 sphere, 2 box, 3 cylinder, 4 torus
  e.radius = extent[0];
  e.halfExtentY = extent[1];
  e.halfExtentZ = extent[2];
  e.lifetimeMin = s.particleLifeMin;
  e.lifetimeMax = s.particleLifeMax;
  e.sizeMin = s.particleSizeMin;
  e.sizeMax = s.particleSizeMax;
  e.sizeEndScale = s.particleSizeEnd;
  const float* v = s.velocity;
  // Particles leave along the emitter's velocity. An emitter that is practically at rest has no
  // usable direction, so negative y stands in; the vector is passed on without being normalised.
  if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) > 0.001f)
    e.direction = {v[0], v[1], v[2]};
  else
    e.direction = {0.0f, -1.0f, 0.0f};
  e.coneAngle = s.particleSpread;
  e.speedMin = s.particleSpeedMin;
  e.speedMax = s.particleSpeedMax;
  e.inheritVelocity = s.particleInheritMotion;
  e.gravity = {0.0f, s.particleGravity, 0.0f};
  e.drag = s.particleDrag;
  e.turbulenceStrength = s.particleTurbulence;
  e.turbulenceFrequency = s.particleTurbulenceScale;
  e.density = s.smoke;
  e.temperature = s.temperature;
  e.densityFade = s.particleFade;
  e.color = {s.colorThin[0], s.colorThin[1], s.colorThin[2]};
  // Adding a half before the truncating cast rounds to nearest: 41.6 becomes 42. The range is
  // checked before the cast because converting a float that does not fit uint32_t is undefined;
  // negative values and NaN end at 0. Seeds 0 and 1 both yield 1, so the result is never zero.
  const float seed = s.particleSeed + 0.5f;
  const uint32_t n = seed > 0.0f ? (seed >= 4294967295.0f ? 4294967295u : uint32_t(seed)) : 0u;
  e.seed = n < 2u ? 1u : n;
}

// Fills one packed block b from record slot `slot`. p must already be unit-scaled; dt is the frame
// step in seconds and q the frequency factor for the mask noise.
void fillEmitter(const SmokeParams& p, int slot, float dt, float q, FlowEngineParams::Emitter& b) {
  const Slot& s = p.emitters[slot];
  b.active = true;
  copy3(b.position, s.position);
  extentOf(s, b.extent);
  copy3(b.velocity, s.velocity);
  b.velocityIgnoresRotation = s.velocityIgnoresRotation;
  copy3(b.rotation, s.rotation);
  b.inheritMotion = s.inheritMotion;
  copy3(b.prevPosition, s.prevPosition);
  copy3(b.prevRotation, s.prevRotation);
  // Turns the distance moved since the previous position into a velocity: 3 units with
  // inheritMotion 0.5 at 30 frames per second give 45 units per second. A step that is not
  // positive counts as 1/30 s, which avoids a division by zero.
  if (s.inheritMotion != 0.0f) {
    const float frame = dt > 0.0f ? dt : 1.0f / 30.0f;
    for (int i = 0; i < 3; ++i) b.motionVelocity[i] = (s.position[i] - s.prevPosition[i]) * s.inheritMotion / frame;
  }
  b.temperature = s.temperature;
  b.smoke = s.smoke;
  copy3(b.colorThin, s.colorThin);
  copy3(b.colorMid, s.colorMid);
  copy3(b.colorThick, s.colorThick);
  // Only the count is clamped; the copy below takes the whole array whatever the count, so both
  // arrays must keep the same size and layout.
  b.smokeGradientCount = std::clamp(s.smokeGradientCount, 0, kMaxGradientStops);
  std::memcpy(b.smokeGradient, s.smokeGradient, sizeof b.smokeGradient);
  // Blocks are packed, so the block index can differ from the slot: if only slot 2 is enabled, it
  // lands in block 0 and keeps 2 here.
  b.sourceSlot = slot;
  b.velocityStrength = s.velocityStrength;
  b.temperatureStrength = s.temperatureStrength;
  b.smokeStrength = s.smokeStrength;
  // Shape flags for the block. A box leaves all four at zero, and roundShape uses the same codes
  // as the particle shape, 3 for a cylinder and 4 for a torus.
  b.isSphere = s.type == kEmitterSphere ? 1 : 0;
  b.roundShape = s.type == kEmitterCylinder ? 3 : s.type == kEmitterTorus ? 4 : 0;
  b.isMesh = s.type == kEmitterLayerOrMesh ? 1 : 0;
  b.isVdb = s.type == kEmitterVdb ? 1 : 0;
  if (b.isVdb) {
    b.vdbSmokeScale = s.vdbSmokeScale;
    b.vdbTemperatureScale = s.vdbTemperatureScale;
    b.vdbDensityGamma = s.vdbDensityGamma;
  }
  b.fireMode = s.fireMode;
  // From solver level 4 each emitter brings its own mask, bump and burst settings. Below that the
  // mask and bump fields of the block keep their defaults and the burst comes from the shared
  // controls. buildFlowParams clears the shared mask and bump from the same level on, so the two
  // thresholds must move together.
  const bool own = p.solverLevel >= 4;
  if (own) {
    b.maskAmount = s.maskAmount;
    b.maskFrequency = s.maskFrequency * q;
    b.maskOctaves = s.maskOctaves;
    b.maskSoftness = s.maskSoftness;
    b.maskSpeed = s.maskSpeed;
    b.bumpAmount = s.bumpAmount;
    b.bumpInvSize = s.bumpInvSize;
    b.bumpSpeed = s.bumpSpeed;
  }
  // Burst times are given in frames and become seconds here: 12 frames at 24 per second are 0.5 s.
  b.burstStart = (own ? s.burstStart : p.burstStart) * dt;
  b.burstDuration = (own ? s.burstDuration : p.burstDuration) * dt;
  b.burstInterval = (own ? s.burstInterval : p.burstInterval) * dt;
  b.burstLoop = own ? s.burstLoop : p.burstLoop;
  // Other emitter types have a zero extent and no particle shape code, so they get no particles
  // even when the switch is on.
  b.particlesActive = s.emitParticles == 1 && isPrimitive(s.type);
  if (b.particlesActive) fillParticles(s, b.extent, b.particles);
}

// Describes one emitter for the primary fields: slot 0 if enabled, else the first enabled slot
// after it. With no slot enabled, the values of slot 0 are used all the same.
void fillPrimary(const SmokeParams& p, FlowEngineParams& f) {
  int slot = 0;
  if (!p.emitters[0].enabled)
    for (int k = 1; k < 4; ++k)
      if (p.emitters[k].enabled) {
        slot = k;
        break;
      }
  const Slot& s = p.emitters[slot];
  copy3(f.primaryPosition, s.position);
  // Simpler than extentOf: everything but a box is treated as a ball of its radius, so a
  // cylinder's height and a torus's tube play no part, and primaryIsRound is set for all of them.
  if (s.type == kEmitterBox)
    copy3(f.primaryExtent, s.halfSize);
  else
    f.primaryExtent[0] = f.primaryExtent[1] = f.primaryExtent[2] = s.radius;
  copy3(f.primaryVelocity, s.velocity);
  f.primaryTemperature = s.temperature;
  f.primarySmoke = s.smoke;
  f.primaryVelocityStrength = s.velocityStrength;
  f.primaryTemperatureStrength = s.temperatureStrength;
  f.primarySmokeStrength = s.smokeStrength;
  f.primaryIsRound = s.type != kEmitterBox;
}

void fillForces(const SmokeParams& p, FlowEngineParams& f) {
  if (p.solverLevel < 2) return;  // every force stays type 0
  for (int i = 0; i < 8; ++i) {
    const ForceSlot& s = p.forces[i];
    FlowEngineParams::Force& o = f.forces[i];
    o.type = s.type;
    copy3(o.position, s.position);
    copy3(o.direction, s.direction);
    o.strength = s.strength;
    o.size = s.size;
    o.falloff = s.falloff;
    // A control value of 2 becomes 0.01 cycles per unit, one cycle every 100 units. The unit scale
    // has already been divided out.
    o.frequency = s.frequency * kNoiseFrequencyScale;
    o.octaves = s.octaves;
    o.speed = s.speed;
    o.randomIntensity = s.randomIntensity;
    o.seed = s.seed;
    o.gateMode = s.gateMode;
    o.gateThreshold = s.gateThreshold;
    o.gateFeather = s.gateFeather;
    // A disabled region is expressed as radius 0; no separate flag is passed on.
    o.regionRadius = s.regionEnabled ? s.regionRadius : 0.0f;
    o.regionFeather = s.regionFeather;
    o.previewGate = s.previewGate;
  }
}

void fillNoise(const SmokeParams& p, float q, FlowEngineParams& f) {
  f.turbulenceStrength = p.turbulenceStrength;
  f.turbulenceFrequency = p.turbulenceFrequency * kNoiseFrequencyScale;
  f.turbulenceOctaves = p.turbulenceOctaves;
  f.turbulenceSpeed = p.turbulenceSpeed;
  f.turbulenceGateMode = p.turbulenceGateMode;
  f.turbulenceGateThreshold = p.turbulenceGateThreshold;
  f.turbulenceGateFeather = p.turbulenceGateFeather;
  f.turbulenceGatePreview = p.turbulenceGatePreview != 0;
  f.maskAmount = p.maskAmount;
  // The mask follows q and so runs at half frequency on solver level 0, unlike the turbulence and
  // detail noise, whose factor is the same on every level.
  f.maskFrequency = p.maskFrequency * q;
  f.maskOctaves = p.maskOctaves;
  f.maskSoftness = p.maskSoftness;
  f.maskSpeed = p.maskSpeed;
  f.bumpAmount = p.bumpAmount;
  f.bumpInvSize = p.bumpInvSize;
  f.bumpSpeed = p.bumpSpeed;
  f.vorticityStrength = p.vorticityStrength;
  f.vorticityDensityBoost = p.vorticityDensityBoost;
  f.vorticityHeatBoost = p.vorticityHeatBoost;
  f.vorticityBurnBoost = p.vorticityBurnBoost;
  f.vorticityGateMode = p.vorticityGateMode;
  f.vorticityGateThreshold = p.vorticityGateThreshold;
  f.vorticityGateFeather = p.vorticityGateFeather;
  f.vorticityGatePreview = p.vorticityGatePreview != 0;
  f.detailStrength = p.detailStrength;
  f.detailFrequency = p.detailFrequency * kNoiseFrequencyScale;
  f.detailOctaves = p.detailOctaves;
  f.detailSpeed = p.detailSpeed;
  f.pressureRate = p.pressureRate;
  f.pressureNoiseIntensity = p.pressureNoiseIntensity;
  // Negative scales count as 0. Level 0 has a factor of its own that is larger than the usual one,
  // where q is smaller: a control value of 2 gives 0.015 there and 0.01 elsewhere.
  f.pressureNoiseScale = std::max(p.pressureNoiseScale, 0.0f) * (p.solverLevel == 0 ? 0.0075f : kNoiseFrequencyScale);
  f.pressureNoiseOctaves = p.pressureNoiseOctaves;
  f.pressureNoiseSpeed = p.pressureNoiseSpeed;
  f.pressureNoiseSeed = p.pressureNoiseSeed;
}

void fillDynamics(const SmokeParams& p, float dt, FlowEngineParams& f) {
  for (int i = 0; i < 4; ++i) {
    const SmokeParams::ColliderSlot& s = p.colliders[i];
    FlowEngineParams::Collider& c = f.colliders[i];
    c.shape = s.shape;
    copy3(c.position, s.position);
    copy3(c.halfSize, s.halfSize);
    c.killDensity = s.killDensity;
    c.velocityBoost = s.velocityBoost;
  }
  copy3(f.windDirection, p.windDirection);
  f.windSpeed = p.windSpeed;
  f.windChaos = p.windChaos;
  f.windChaosFrequency = p.windChaosFrequency * kNoiseFrequencyScale;
  f.drag = p.drag;
  f.constantDrag = p.constantDrag;
  f.fastDrag = p.fastDrag;
  f.dissolveRate = p.dissolveRate;
  f.wispCleanup = p.wispCleanup;
  f.dissolvePreview = p.dissolvePreview != 0;
  f.heatRise = p.heatRise;
  f.smokeWeight = p.smokeWeight;
  f.gravity = p.gravity;
  f.coolingRate = p.coolingRate;
  f.maxBlocks = p.maxBlocks;
  f.simulationMode = p.simulationMode;
  f.fireEnabled = p.simulationMode == 1;
  f.ignitionTemperature = p.ignitionTemperature;
  f.flammability = p.flammability;
  f.fuelConsumption = p.fuelConsumption;
  f.heatOutput = p.heatOutput;
  f.smokeOutput = p.smokeOutput;
  f.blastExpansion = p.blastExpansion;
  // Durations given in frames become seconds, here and for the shared burst below. That burst is
  // passed on at every level, though from level 4 the emitter blocks carry their own.
  f.blastDuration = p.blastDuration * dt;
  f.fuelAmount = p.fuelAmount;
  f.fuelInjectionSpeed = p.fuelInjectionSpeed;
  f.burstStart = p.burstStart * dt;
  f.burstDuration = p.burstDuration * dt;
  f.burstInterval = p.burstInterval * dt;
  f.burstLoop = p.burstLoop;
  // The motion field belongs to levels below 2, exactly those where fillForces leaves the force
  // slots empty; the two conditions complement each other.
  f.motionFieldEnabled = p.solverLevel < 2 ? p.motionFieldEnabled : 0;
  f.motionFieldBlend = p.motionFieldBlend;
  f.motionFieldFrequency = p.motionFieldFrequency * kNoiseFrequencyScale;
  f.motionFieldSpeed = p.motionFieldSpeed;
  f.motionFieldOctaves = p.motionFieldOctaves;
  f.ringSize = p.ringSize;
  f.ringStrength = p.ringStrength;
  f.blastStrength = p.blastStrength;
  f.blastFalloff = p.blastFalloff;
  // A negative pre-roll means none.
  f.preRollFrames = std::max(p.preRollFrames, 0);
}

void fillLook(const SmokeParams& p, float q, FlowEngineParams& f) {
  f.useHostLights = p.useHostLights;
  copy3(f.lightDirection, p.lightDirection);
  copy3(f.lightColor, p.lightColor);
  f.lightIntensity = p.lightIntensity;
  // With host lights in use sunDirection keeps its default here; only the effect's own light sets
  // it.
  if (p.useHostLights == 0) copy3(f.sunDirection, p.lightDirection);
  copy3(f.ambientColor, p.ambientColor);
  f.ambientIntensity = p.ambientIntensity;
  f.sunIntensity = 1.0f;
  f.raymarchDebugMode = p.raymarchDebugMode;
  // At least one step, and a step size that is zero, negative or NaN falls back to 0.2, so the
  // march can advance.
  f.maxRaymarchSteps = std::max(p.maxRaymarchSteps, 1);
  f.raymarchStepSize = p.raymarchStepSize > 0.0f ? p.raymarchStepSize : 0.2f;
  f.lightAbsorption = p.lightAbsorption;
  f.density = p.density;
  // Zero shadow steps stand for shadows switched off and also catch a negative quality.
  f.shadowSteps = p.shadowsEnabled && p.shadowQuality >= 0 ? p.shadowQuality : 0;
  f.lightScatter = p.lightScatter;
  f.shadowDarkness = std::clamp(p.shadowDarkness, 0.0f, 1.0f);
  copy3(f.shadowColor, p.shadowColor);
  f.depthMin = p.depthMin;
  f.depthMax = p.depthMax;
  f.firePalette = p.firePalette;
  f.fireIntensity = p.fireIntensity;
  // Modes 2 and up composite the fire, but only mode 3 passes the opacity on; the others get 0.
  f.fireComposite = p.fireCompositing > 1;
  f.fireSolidOpacity = p.fireCompositing == 3 ? p.fireOpacity : 0.0f;
  f.fireTempMin = p.fireTempMin;
  f.fireTempMax = p.fireTempMax;
  f.fireColorRamp = p.fireColorRamp;
  f.fireBrightnessRamp = p.fireBrightnessRamp;
  f.firePhysical = p.firePhysical;
  copy3(f.fireTint, p.fireTint);
  f.fireTintMix = p.fireTintMix;
  copy3(f.fireColorCool, p.fireColorCool);
  copy3(f.fireColorMid, p.fireColorMid);
  copy3(f.fireColorHot, p.fireColorHot);
  f.detailNoiseAmount = p.detailNoiseAmount;
  f.detailNoiseFrequency = p.detailNoiseFrequency * q;
  f.detailNoiseOctaves = p.detailNoiseOctaves;
  // The phase is computed from the model time rather than accumulated, so a frame gets the same
  // phase whichever frame was built before it.
  f.detailNoisePhase = p.detailNoiseSpeed * p.modelTime;
  f.fadeStart = p.fadeStart;
  f.fadeEnd = p.fadeEnd;
  f.renderEngine = p.renderEngine;
  f.pathSamples = p.pathSamples;
  f.pathBounces = p.pathBounces;
  f.fireGlow = p.fireGlow;
  f.fireGlowRadius = p.fireGlowRadius;
  f.fireGlowStrength = p.fireGlowStrength;
  f.ambientOcclusion = p.ambientOcclusion;
  f.exposure = p.exposure;
  f.tonemap = p.tonemap;
}

// Only palette 2 uses a custom colour map; for the others the map keeps its defaults. Fewer than
// two gradient stops cannot form a ramp, so the cool, mid and hot colours are placed at 0, 0.5 and
// 1 instead.
void fillColormap(const SmokeParams& p, FlowEngineParams& f) {
  if (p.firePalette != 2) return;
  if (p.fireGradientCount < 2) {
    std::memset(f.colormap, 0, sizeof f.colormap);
    const float* colours[3] = {p.fireColorCool, p.fireColorMid, p.fireColorHot};
    for (int i = 0; i < 3; ++i) f.colormap[i] = {colours[i][0], colours[i][1], colours[i][2], 0.5f * float(i)};
    f.colormapCount = 3;
    return;
  }
  // Capped to what the map can hold. Clearing the map first leaves zeros beyond the last stop, and
  // the raw copy needs the map's entries to have the layout of GradientStop.
  f.colormapCount = std::min(p.fireGradientCount, kMaxGradientStops);
  std::memset(f.colormap, 0, sizeof f.colormap);
  std::memcpy(f.colormap, p.fireGradient, sizeof(GradientStop) * size_t(f.colormapCount));
}

}  // namespace

// Row i is axis i after turning about x, then y, then z. For 90 degrees about z alone, row 0 is
// (0, 1, 0) and row 1 is (-1, 0, 0), up to rounding. The order of the three turns is built into
// the products, so changing one term breaks the basis.
RotationBasis rotationBasis(const float degrees[3]) {
  const float x = degrees[0] * 0.017453292f, y = degrees[1] * 0.017453292f, z = degrees[2] * 0.017453292f;
  const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
              sz = std::sin(z);
  return RotationBasis{{{cy * cz, cy * sz, -sy},
                        {sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy},
                        {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy}}};
}

// Builds everything from a unit-scaled copy, so the caller's record stays unchanged. The fill
// functions expect that copy, and the overrides at the end must follow them because they replace
// values the fills have written.
FlowEngineParams buildFlowParams(const SmokeParams& params, int timeStep, int timeScale) {
  FlowEngineParams f;
  // Frame duration and unit scale.
  float dt = float(timeStep) / float(timeScale);
  // A time scale below 1 has no usable quotient, so the frame counts as 1/30 s.
  if (timeScale < 1) dt = 1.0f / 30.0f;
  SmokeParams p = params;
  applyUnitScale(p);
  // Level 0 uses half the usual frequency factor for the emitter masks, the shared mask and the
  // detail noise of the look.
  const float q = p.solverLevel == 0 ? 0.0025f : kNoiseFrequencyScale;

  fillPrimary(p, f);
  f.densityCellSize = p.densityCellSize;
  f.velocityCellSize = p.velocityCellSize;
  f.densitySharpness = p.densitySharpness;
  f.halfDensityCellSize = p.densityCellSize * 0.5f;

  // Enabled slots packed into consecutive blocks in slot order.
  for (int slot = 0; slot < 4 && f.emitterCount < 4; ++slot)
    if (p.emitters[slot].enabled) fillEmitter(p, slot, dt, q, f.emitters[f.emitterCount++]);

  // Substeps: round half away from zero.
  const int stepsPerSecond = p.stepsPerSecond < 1 ? 30 : p.stepsPerSecond;
  // A frame of 1/24 s at 60 steps per second gives 2.5, rounded to 3 substeps of 1/72 s. The
  // minimum of one below keeps the division valid when the frame is shorter than half a step or
  // has no length.
  const int n = int(std::round(double(dt) * double(stepsPerSecond)));
  f.substeps = std::max(n, 1);
  f.substepDt = dt / float(f.substeps);

  fillForces(p, f);
  fillNoise(p, q, f);
  fillDynamics(p, dt, f);
  fillLook(p, q, f);
  fillColormap(p, f);

  // A non-empty variable overrides the mode set by fillLook. Text that does not start with a
  // number parses as 0.
  if (const char* debug = std::getenv("VELMORAN_RAYMARCH_DEBUG"); debug != nullptr && debug[0] != '\0')
    f.raymarchDebugMode = int(std::strtol(debug, nullptr, 10));

  // Compatibility rules of the solver level, applied last.
  if (p.solverLevel >= 3) {
    // From level 3 the shared turbulence, detail, wind, drag and pressure rate are silenced, while
    // the force slots filled by fillForces stay in effect.
    f.turbulenceStrength = f.detailStrength = f.windSpeed = f.windChaos = f.drag = f.pressureRate = 0.0f;
  }
  if (p.solverLevel >= 4) {
    // The emitter blocks hold their own mask and bump at this level, so the shared ones are
    // cleared.
    f.maskAmount = 0.0f;
    f.bumpAmount = 0.0f;
  }
  return f;
}

}  // namespace smoke
