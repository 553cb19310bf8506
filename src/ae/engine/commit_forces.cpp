// The commit's extension settings: volume and frustum clip, noise masks, turbulence, typed
// forces, the vorticity gate, detail shredding, wind, colliders, drag, emitter pressure noise,
// additional pressure and the emitter velocity shape.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "solver/runtime/EnvSwitch.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/commit.h"

namespace smoke {
namespace {

FlowFloat3 f3(const float* v) { return {v[0], v[1], v[2]}; }
FlowFloat3 splat(float v) { return {v, v, v}; }
// Turbulence, the typed forces and the vorticity gate all take their gate scale from here, so one
// mode number means one scale in the three of them.
float gateScaleFor(int mode) { return mode == 3 || mode == 4 ? 0.002f : 1.0f; }

float lastPressureRate = 0.0f;  // the additional-pressure rate last logged

// Both clips are sent on each commit, switched off or not, so that a clip the user turns off does
// not stay in force in the context.
void commitClips(FlowContext* ctx, const FlowEngineParams& p) {
  FlowVolumeClip volume{};
  volume.enabled = p.volumeClipEnabled ? 1u : 0u;
  volume.center = f3(p.volumeClipCenter);
  volume.halfExtents = f3(p.volumeClipHalfSize);
  FlowContextWgpu_setVolumeClip(ctx, &volume);

  FlowFrustumClip frustum{};
  // The planes are copied either way; only a wanted clip with valid planes is enabled.
  frustum.enabled = p.frustumApply && p.frustumValid ? 1u : 0u;
  frustum.margin = p.frustumMargin;
  // The planes lie flat, four floats to a plane: plane 2 is read from elements 8 to 11.
  for (int i = 0; i < 6; ++i)
    frustum.planes[i] = {p.frustumPlanes[4 * i], p.frustumPlanes[4 * i + 1], p.frustumPlanes[4 * i + 2],
                         p.frustumPlanes[4 * i + 3]};
  FlowContextWgpu_setFrustumClip(ctx, &frustum);
  if (velmoran::frustumLogOn())
    VELMORAN_LOG(info) << "[FRUSTUMSET] enabled=" << frustum.enabled << " cullParam=" << p.frustumApply
                       << " planesValid=" << p.frustumValid << " margin=" << p.frustumMargin << " plane0=("
                       << p.frustumPlanes[0] << "," << p.frustumPlanes[1] << "," << p.frustumPlanes[2] << ","
                       << p.frustumPlanes[3] << ")";
}

void commitNoiseMasks(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  FlowEmitterNoiseMaskExtern mask{};
  // The amount is both switch and threshold. The bump has no say in this flag: with an amount of 0
  // its fields still travel, but in a record whose enabled is 0.
  mask.enabled = p.maskAmount > 0.0f ? 1u : 0u;
  // A negative count is raised to 0 before the cast, since -1 as unsigned would ask for 4294967295
  // octaves.
  mask.octaves = uint32_t(std::max(p.maskOctaves, 0));
  mask.scale = p.maskFrequency;
  mask.lacunarity = 2.0f;
  mask.gain = 0.5f;
  mask.threshold = p.maskAmount;
  mask.softness = p.maskSoftness;
  mask.animSpeed = p.maskSpeed;
  mask.simTime = simTime;
  mask.bumpAmplitude = p.bumpAmount;
  mask.bumpScale = p.bumpInvSize;
  mask.bumpAnimSpeed = p.bumpSpeed;
  mask.shapeCenter = f3(p.primaryPosition);
  mask.shapeSoftness = p.halfDensityCellSize;
  mask.shapeHalfSize = f3(p.primaryExtent);
  FlowContextWgpu_setEmitterNoiseMaskParams(ctx, &mask);

  // At least one slot is sent, even for an emitter count of 0, and at most the four the array
  // holds.
  const int m = std::clamp(p.emitterCount, 1, 4);
  FlowEmitterNoiseMaskExtern slots[4];
  for (int k = 0; k < m; ++k) {
    const FlowEngineParams::Emitter& b = p.emitters[k];
    // Each slot starts as the shared mask, so lacunarity, gain, time and the primary emitter's
    // shape stay common to all slots even where a block brings its own values.
    slots[k] = mask;
    // One positive amount replaces the mask and the bump settings together: a block with only a
    // bump switches its own mask off, even while the shared mask is on.
    if (b.maskAmount > 0.0f || b.bumpAmount > 0.0f) {
      slots[k].enabled = b.maskAmount > 0.0f ? 1u : 0u;
      slots[k].octaves = uint32_t(std::max(b.maskOctaves, 0));
      slots[k].scale = b.maskFrequency;
      slots[k].threshold = b.maskAmount;
      slots[k].softness = b.maskSoftness;
      slots[k].animSpeed = b.maskSpeed;
      slots[k].bumpAmplitude = b.bumpAmount;
      slots[k].bumpScale = b.bumpInvSize;
      slots[k].bumpAnimSpeed = b.bumpSpeed;
    }
  }
  FlowContextWgpu_setEmitterNoiseMaskSlots(ctx, slots, FlowUint(m));
}

void commitTurbulence(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  FlowNoiseForceExtern n{};
  n.enabled = p.turbulenceStrength > 0.0f ? 1u : 0u;
  n.curlMode = 1;
  n.octaves = uint32_t(std::max(p.turbulenceOctaves, 0));
  n.scale = p.turbulenceFrequency;
  n.lacunarity = 2.0f;
  n.gain = 0.5f;
  // A strength of 0.5 becomes an amplitude of 200; the factor equals the default scale in
  // typedForceStrength.
  n.amplitude = p.turbulenceStrength * 400.0f;
  n.simTime = simTime;
  n.timeScale = p.turbulenceSpeed;
  n.deltaTime = p.substepDt;
  n.constantMask = 1.0f;
  n.gateMode = float(p.turbulenceGateMode);
  n.gateThreshold = p.turbulenceGateThreshold;
  n.gateFeather = p.turbulenceGateFeather;
  n.cellSize = splat(p.densityCellSize);
  n.gateScale = gateScaleFor(p.turbulenceGateMode);
  FlowContextWgpu_setNoiseForceParams(ctx, &n);
}

// All eight slots are sent in place, empty ones included. An empty slot is marked by type 0 and by
// the 0 in the last component of gateScaleRegion.
void commitTypedForces(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  FlowForcesExtern f{};
  f.deltaTime = p.substepDt;
  f.simTime = simTime;
  f.numForces = 8;
  f.cellSize = splat(p.densityCellSize);
  for (int i = 0; i < 8; ++i) {
    const FlowEngineParams::Force& s = p.forces[i];
    // The record starts at zero, so the pass is enabled as soon as one slot has a type and stays
    // off when none has.
    if (s.type != 0) f.enabled = 1;
    FlowForceGpu& g = f.forces[i];
    g.centerAndType = {s.position[0], s.position[1], s.position[2], float(s.type)};
    const float len = std::sqrt(s.direction[0] * s.direction[0] + s.direction[1] * s.direction[1] +
                                s.direction[2] * s.direction[2]);
    // A direction too short to normalise falls back to straight down, which also avoids dividing
    // by zero. Otherwise (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
    const FlowFloat3 axis = len < 0.0001f ? FlowFloat3{0.0f, -1.0f, 0.0f}
                                          : FlowFloat3{s.direction[0] / len, s.direction[1] / len, s.direction[2] / len};
    g.axisAndStrength = {axis.x, axis.y, axis.z, typedForceStrength(s.type, s.strength)};
    g.sizeFalloffFreqOct = {s.size, s.falloff, s.frequency, float(s.octaves)};
    g.animGate = {s.speed, float(s.gateMode), s.gateThreshold, s.gateFeather};
    g.gateScaleRegion = {gateScaleFor(s.gateMode), s.regionRadius, s.regionFeather, s.type != 0 ? 1.0f : 0.0f};
    g.extraA = {s.randomIntensity, float(s.seed), 0.0f, 0.0f};
  }
  FlowContextWgpu_setForcesParams(ctx, &f);

  const FlowVorticityGate gate{float(p.vorticityGateMode), p.vorticityGateThreshold, p.vorticityGateFeather,
                               gateScaleFor(p.vorticityGateMode)};
  FlowContextWgpu_setVorticityGate(ctx, &gate);
}

void commitShreddingAndWind(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  FlowShreddingSlot shred{};
  const bool on = p.detailStrength > 0.0f;
  shred.enabled = on ? 1u : 0u;
  shred.octaves = uint32_t(std::max(p.detailOctaves, 0));
  shred.scale = p.detailFrequency;
  shred.lacunarity = 2.0f;
  shred.gain = 0.5f;
  shred.amplitude = p.detailStrength;
  shred.simTime = simTime;
  shred.timeScale = p.detailSpeed;
  shred.deltaTime = p.substepDt;
  shred.constantMask = 1.0f;
  shred.cellSize = splat(p.densityCellSize);
  // When shredding is off the slot count is 0, on top of the cleared flag in the slot.
  FlowContextWgpu_setShreddingSlots(ctx, &shred, on ? 1u : 0u);

  FlowWindForceParams wind{};
  // Either value alone turns the wind on, so chaos works at zero speed.
  wind.enabled = std::max(p.windSpeed, p.windChaos) > 0.0f ? 1u : 0u;
  wind.octaves = 3;
  wind.direction = f3(p.windDirection);
  wind.speed = p.windSpeed;
  wind.chaos = p.windChaos;
  wind.chaosScale = p.windChaosFrequency;
  wind.animSpeed = 1.0f;
  wind.simTime = simTime;
  wind.deltaTime = p.substepDt;
  wind.cellSize = splat(p.densityCellSize);
  FlowContextWgpu_setWindForceParams(ctx, &wind);
}

void commitCollidersAndDrag(FlowSession& s, const FlowEngineParams& p) {
  FlowCollider records[4];
  FlowUint count = 0;
  for (int c = 0; c < 4; ++c) {
    const FlowEngineParams::Collider& in = p.colliders[c];
    if (in.shape == 0 || in.shape == 3) continue;  // off, or a mesh carried by the mesh instances
    // Records are packed without gaps: shapes 1, 0, 3, 2 give two records, from colliders 0 and 3.
    FlowCollider& r = records[count++];
    r = FlowCollider{};
    r.shapeType = uint32_t(in.shape);
    r.activeSlot = 1;
    r.velocityInherit = 1;
    r.killsDensity = uint32_t(in.killDensity);
    r.position = f3(in.position);
    r.velocityBoost = in.velocityBoost;
    r.halfSize = f3(in.halfSize);
    // The reserved field carries the substep's time.
    r.reserved = p.substepDt;
    // Indexed by the collider's own slot, not by the packed record, so a skipped collider does not
    // shift the velocities of those after it.
    r.velocity = s.colliderVelocities[c];
    r.cellSize = splat(p.densityCellSize);
  }
  // A count of 0 is sent as well, so that removed colliders do not linger.
  FlowContextWgpu_setColliders(s.context, records, count);

  FlowVelocityDrag drag{};
  // Only the main strength switches drag on; the constant and fast terms have no effect on this
  // flag.
  drag.enabled = p.drag > 0.0f ? 1u : 0u;
  drag.strength = p.drag;
  drag.base = p.constantDrag;
  drag.velocityCoeff = p.fastDrag;
  drag.deltaTime = p.substepDt;
  FlowContextWgpu_setVelocityDrag(s.context, &drag);
}

void commitPressure(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  const FlowEmitterPressureNoiseExtern off{};
  FlowContextWgpu_setEmitterPressureNoiseParams(ctx, &off);

  FlowNoiseForceExtern n{};
  // Any non-zero rate counts, because a negative one is valid and keeps its sign through the limit
  // below.
  n.enabled = p.pressureRate != 0.0f ? 1u : 0u;
  n.curlMode = 2;
  n.octaves = uint32_t(std::max(p.pressureNoiseOctaves, 1));
  n.seed = uint32_t(p.pressureNoiseSeed);
  n.scale = std::max(p.pressureNoiseScale, 0.0f);
  n.lacunarity = 2.0f;
  n.gain = 0.5f;
  const float intensity = std::clamp(p.pressureNoiseIntensity, 0.0f, 1.0f);
  // The pad field carries the noise intensity.
  n.pad3 = intensity;
  // The coherent part is what the noise leaves over, and only that part is limited. With the
  // default gain 80 and limit 650, a rate of 20 gives 1600; at intensity 0.5 its coherent part is
  // 800, so the rate drops to 650 / 0.5 = 1300. The floor of 0.001 keeps that division finite at
  // intensity 1.
  const float coherent = std::max(1.0f - intensity, 0.001f);
  float rate = p.pressureRate * pressureGain();
  if (std::fabs(rate * coherent) > pressureCoherentMax()) rate = std::copysign(pressureCoherentMax() / coherent, rate);
  n.amplitude = rate;
  n.simTime = simTime;
  n.timeScale = p.pressureNoiseSpeed;
  n.deltaTime = p.substepDt;
  n.densityMask = 1.0f;
  n.cellSize = splat(p.densityCellSize);
  n.gateScale = 0.0f;
  FlowContextWgpu_setPressureForceParams(ctx, &n);
  // Compared with the last logged rate, not the last substep's, so a slow drift is logged once it
  // adds up to more than 0.25.
  if (n.enabled && std::fabs(rate - lastPressureRate) > 0.25f) {
    lastPressureRate = rate;
    VELMORAN_LOG(info) << "[PRESSURE-GLOBAL] UI=" << p.pressureRate << " gain=" << pressureGain() << " -> rate=" << rate
                       << " intensity=" << intensity;
  }
}

void commitVelocityShape(FlowContext* ctx, const FlowEngineParams& p, float simTime) {
  FlowEmitterVelocityShapeExtern v{};
  v.mode = uint32_t(p.motionFieldEnabled);
  v.blend = p.motionFieldBlend;
  v.curlOctaves = uint32_t(std::max(p.motionFieldOctaves, 0));
  v.curlScale = p.motionFieldFrequency;
  v.curlAmplitude = p.motionFieldSpeed;
  v.curlAnimSpeed = 1.0f;
  v.simTime = simTime;
  // Ring and blast share the primary emitter's position as their centre, and the ring's axis is
  // fixed to +Y.
  const float* c = p.primaryPosition;
  v.torusCenterAndRadius = {c[0], c[1], c[2], p.ringSize};
  v.torusAxisAndMag = {0.0f, 1.0f, 0.0f, p.ringStrength};
  v.radialCenterAndMag = {c[0], c[1], c[2], p.blastStrength};
  v.radialFalloffPad = {p.blastFalloff, 0.0f, 0.0f, 0.0f};
  FlowContextWgpu_setEmitterVelocityShapeParams(ctx, &v);
}

}  // namespace

// The clamp comes before the scale, so the limits are in the units of the setting: type 1 at 100
// is cut to 80 and gives 32000, type 7 at 2000 gives 15, and type 6 turns a negative strength into
// 0.
float typedForceStrength(int type, float strength) {
  float lo = -8000.0f, hi = 8000.0f, scale = 400.0f;
  switch (type) {
    case 1: lo = -80.0f, hi = 80.0f; break;
    case 2: lo = -12.0f, hi = 12.0f; break;
    case 3: lo = -1500.0f, hi = 1500.0f; break;
    case 7: lo = -1500.0f, hi = 1500.0f, scale = 0.01f; break;
    case 4:
    case 5: lo = -3000.0f, hi = 3000.0f; break;
    case 6: lo = 0.0f, hi = 2000.0f, scale = 0.05f; break;
    default: break;
  }
  return std::clamp(strength, lo, hi) * scale;
}

// commitLayerParams passes the substep's end as simTime, while burst windows and combustion go by
// its start. The session's collider velocities must be up to date before this call, as the
// collider step copies them.
void commitExtensionSettings(FlowSession& session, const FlowEngineParams& params, float simTime) {
  FlowContext* ctx = session.context;
  commitClips(ctx, params);
  commitNoiseMasks(ctx, params, simTime);
  commitTurbulence(ctx, params, simTime);
  commitTypedForces(ctx, params, simTime);
  commitShreddingAndWind(ctx, params, simTime);
  commitCollidersAndDrag(session, params);
  commitPressure(ctx, params, simTime);
  commitVelocityShape(ctx, params, simTime);
}

}  // namespace smoke
