// The commit's order and its simulate-layer steps: cell sizes, the velocity level, advection and
// combustion, the block budget, summary allocation, the sun of the two drawing layers and
// vorticity.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/grid/FlowGrid.h"
#include "solver/runtime/EnvSwitch.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/commit.h"

namespace smoke {
namespace {

float gainFromEnvironment(const char* name, float fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  return end != text && v > 0.0f ? v : fallback;
}

// The fixed-point figures of the burst trace, as the trace has always printed them.
std::string blastDebugText(double t, const FlowEngineParams& params, bool blastOn, float divergencePerBurn) {
  char text[160];
  std::snprintf(text, sizeof text, "t=%.4f dur=%.4f on=%d exp=%.3f gain=%.2f divPerBurn=%.3f", t,
                double(params.blastDuration), blastOn ? 1 : 0, double(params.blastExpansion), double(blastGain()),
                double(divergencePerBurn));
  return text;
}

void setChannel(FlowAdvectionChannelParams& c, float damping, float fade) {
  c.damping = damping;
  c.fade = fade;
}

void commitCombustion(FlowAdvectionCombustionParams& a, const FlowEngineParams& params, double t) {
  if (params.fireEnabled) {
    a.combustionEnabled = 1;
    a.ignitionTemp = params.ignitionTemperature;
    a.burnPerTemp = params.flammability;
    a.fuelPerBurn = params.fuelConsumption;
    a.tempPerBurn = params.heatOutput;
    a.smokePerBurn = params.smokeOutput;
    const bool blastOn = params.blastDuration <= 0.0f || t < double(params.blastDuration);
    a.divergencePerBurn = (blastOn ? params.blastExpansion : 0.0f) * blastGain();
    if (velmoran::envSet("VELMORAN_BLAST_DEBUG"))
      VELMORAN_LOG(info) << "[blast] " << blastDebugText(t, params, blastOn, a.divergencePerBurn);
    setChannel(a.fuel, 0.0f, 0.0f);
  } else {
    a.combustionEnabled = 0;
    setChannel(a.fuel, params.dissolveRate, params.wispCleanup);
  }
  setChannel(a.burn, params.dissolveRate, params.wispCleanup);
}

}  // namespace

float blastGain() {
  static const float gain = gainFromEnvironment("VELMORAN_BLAST_GAIN", 8.0f);
  return gain;
}
float pressureGain() {
  static const float gain = gainFromEnvironment("VELMORAN_PRESSURE_GLOBAL_GAIN", 80.0f);
  return gain;
}
float pressureCoherentMax() {
  static const float gain = gainFromEnvironment("VELMORAN_PRESSURE_COHERENT_MAX", 650.0f);
  return gain;
}

unsigned velocityLevelIndex(float densityCellSize, float velocityCellSize) {
  const float d = densityCellSize > 0.1f ? densityCellSize : 10.0f;
  const float ratio = velocityCellSize <= d ? 1.0f : velocityCellSize / d;
  return ratio >= 6.0f ? 3u : ratio >= 3.0f ? 2u : ratio >= 1.5f ? 1u : 0u;
}

void commitSimulateLayer(FlowSession& session, const FlowEngineParams& params, bool forceClear, double t) {
  FlowGridSimulateLayerParams& layer = session.simulateLayer;
  layer.forceClear = forceClear ? 1u : 0u;
  layer.densityCellSize = params.densityCellSize;
  // The engine cuts a frame into its substeps itself and simulates once per substep, so each
  // call is one grid step of the substep's time. The grid's own fixed clock (60 steps a second)
  // would take 2 and 3 steps in turn where a substep is not 1/60 s (24 fps: 3 x 1/72 s).
  layer.enableVariableTimeStep = 1u;
  layer.maxStepsPerSimulate = 1u;
  layer.timeScale = 1.0f;
  FlowGrid_setVelocityLevelIdx(velocityLevelIndex(params.densityCellSize, params.velocityCellSize));

  FlowAdvectionCombustionParams& a = layer.advection;
  a.buoyancyPerTemp = params.heatRise;
  a.buoyancyPerSmoke = -params.smokeWeight;
  a.gravity = {0.0f, params.gravity, 0.0f};
  setChannel(a.smoke, params.dissolveRate, params.wispCleanup);
  a.coolingRate = params.coolingRate;
  commitCombustion(a, params, t);
  for (FlowAdvectionChannelParams* c : {&a.temperature, &a.fuel, &a.burn, &a.smoke})
    c->secondOrderBlendFactor = params.densitySharpness;

  FlowVorticityParams& v = layer.vorticity;
  v.enabled = 1;
  v.forceScale = params.vorticityStrength;
  v.velocityMask = 1.0f;
  v.velocityLogScale = 0.0025f;
  v.smokeMask = params.vorticityDensityBoost;
  v.temperatureMask = params.vorticityHeatBoost;
  v.burnMask = params.vorticityBurnBoost;

  session.maxBlocks = blockBudgetOf(params.maxBlocks);
  layer.summaryAllocate.smokeThreshold = 0.005f;
  layer.summaryAllocate.enableNeighborAllocation = 1;

  // The cloud block carries the sun's colour and intensity in its base-colour fields.
  const float* dir = params.useHostLights != 0 ? params.sunDirection : params.lightDirection;
  FlowRayMarchCloudParams& cloud = session.renderLayer.rayMarch.cloud;
  cloud.sunDirection = {dir[0], dir[1], dir[2]};
  cloud.ambientColor = {params.ambientColor[0], params.ambientColor[1], params.ambientColor[2]};
  cloud.ambientMultiplier = params.ambientIntensity;
  cloud.volumeBaseColor = {params.sunColor[0], params.sunColor[1], params.sunColor[2]};
  cloud.volumeColorMultiplier = params.sunIntensity;
  session.offscreenLayer.shadow.lightDirection = {dir[0], dir[1], dir[2]};
}

void commitLayerParams(FlowSession& session, const FlowEngineParams& params, bool forceClear, double absoluteSimTime,
                       MotionSpan motion) {
  // Every substep sees the settings of its own start time.
  const double t = absoluteSimTime - double(params.substepDt) > 0.0 ? absoluteSimTime - double(params.substepDt) : 0.0;
  commitPrimitiveEmitters(session, params, t, motion);
  commitPointEmitters(session, params, absoluteSimTime);
  commitSimulateLayer(session, params, forceClear, t);
  commitExtensionSettings(session, params, float(absoluteSimTime));

  const FlowRayMarchCloudParams& cloud = session.renderLayer.rayMarch.cloud;
  VELMORAN_LOG(debug) << "commitLayerParams: cloud.sun=(" << cloud.sunDirection.x << "," << cloud.sunDirection.y
                      << "," << cloud.sunDirection.z << ") ambMult=" << cloud.ambientMultiplier
                      << " volumeMult=" << cloud.volumeColorMultiplier
                      << " shadow.enabled=" << session.offscreenLayer.shadow.enabled;
}

}  // namespace smoke
