// The engine render's custom path: the plug-in's own ray march or path trace over the solver's
// sparse density, submitted on the queue after the solver's passes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "platform/webgpu/webgpu_ext.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/commit.h"
#include "src/ae/engine/fire_glow.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/engine/substep.h"
#include "src/helpers/ms_clock.h"

namespace smoke {
namespace {

// The format is read from the texture, so the view cannot disagree with it. The caller owns the
// view and has to release it; one array layer also suits a 3D texture, whose slices are not
// layers.
WGPUTextureView makeView(WGPUTexture texture, const char* label, WGPUTextureViewDimension dimension) {
  WGPUTextureViewDescriptor desc{};
  desc.label = {label, WGPU_STRLEN};
  desc.format = wgpuTextureGetFormat(texture);
  desc.dimension = dimension;
  desc.mipLevelCount = 1;
  desc.arrayLayerCount = 1;
  desc.aspect = WGPUTextureAspect_All;
  return wgpuTextureCreateView(texture, &desc);
}

// Nulls are skipped, so a caller can list a view that it may not have made.
void releaseViews(std::initializer_list<WGPUTextureView> views) {
  for (WGPUTextureView v : views)
    if (v != nullptr) wgpuTextureViewRelease(v);
}

std::array<float, 3> arr3(const float* v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> arr3(FlowFloat3 v) { return {v.x, v.y, v.z}; }

// Voxels per world unit of a level: 2^bits over the block's world size (0 for a degenerate block).
std::array<float, 3> voxelsPerUnit(const FlowSparseLevelParams& level, FlowFloat3 blockSize, bool zeroDegenerate) {
  // A level with 5 bits on an axis has 32 voxels there; over a block 8 units wide that makes 4
  // voxels per unit.
  const float bits[3] = {float(1u << level.blockDimBits.x), float(1u << level.blockDimBits.y),
                         float(1u << level.blockDimBits.z)};
  const float size[3] = {blockSize.x, blockSize.y, blockSize.z};
  std::array<float, 3> out{};
  // With `zeroDegenerate`, an axis of 1e-6 or less yields 0 rather than a huge or infinite scale.
  for (int i = 0; i < 3; ++i) out[i] = zeroDegenerate && size[i] <= 1e-6f ? 0.0f : bits[i] / size[i];
  return out;
}

// The gate to show in the ray march. Mode 0, the default, means that no preview is on.
struct GatePreview {
  int mode = 0;
  float centre = 0, halfWidth = 0, scale = 1;
};

// Only one gate can be previewed at a time, and the first match wins: dissolve, then turbulence,
// then vorticity, then the forces in index order.
GatePreview gatePreview(const FlowEngineParams& p) {
  // Modes 3 and 4 carry a scale of 0.002, the other modes 1.
  auto gate = [](int mode, float c, float h) { return GatePreview{mode, c, h, mode == 3 || mode == 4 ? 0.002f : 1.0f}; };
  // Dissolve has no threshold and feather of its own, so mode 7 reuses the two fields: `centre`
  // holds the dissolve rate and `halfWidth` the wisp cleanup.
  if (p.dissolvePreview) return GatePreview{7, p.dissolveRate, p.wispCleanup, 1.0f};
  if (p.turbulenceGatePreview && p.turbulenceGateMode != 0)
    return gate(p.turbulenceGateMode, p.turbulenceGateThreshold, p.turbulenceGateFeather);
  if (p.vorticityGatePreview && p.vorticityGateMode != 0)
    return gate(p.vorticityGateMode, p.vorticityGateThreshold, p.vorticityGateFeather);
  for (int i = 0; i < 4; ++i) {
    const FlowEngineParams::Force& f = p.forces[i];
    // A force counts only if its preview flag, type and gate mode are all set, so a preview left
    // on for a disabled force does not hide a later one.
    if (f.previewGate != 0 && f.type != 0 && f.gateMode != 0) return gate(f.gateMode, f.gateThreshold, f.gateFeather);
  }
  return GatePreview{};
}

void fillEmitterColours(const FlowEngineParams& p, CustomRaymarch::RunArgs& a) {
  // Slots without an active emitter keep this mid grey.
  for (int k = 0; k < 4; ++k) a.emLow[k] = a.emMid[k] = a.emHigh[k] = {0.5f, 0.5f, 0.5f};
  for (const FlowEngineParams::Emitter& b : p.emitters) {
    if (!b.active) continue;
    // Out-of-range slots are pulled to the nearest end, 5 to 3 and -1 to 0, which keeps the writes
    // below inside the arrays. If two active emitters share a slot, the later one's colours stay.
    const int slot = std::clamp(b.sourceSlot, 0, 3);
    a.emLow[slot] = arr3(b.colorThin);
    a.emMid[slot] = arr3(b.colorMid);
    a.emHigh[slot] = arr3(b.colorThick);
    a.emGradCount[slot] = b.smokeGradientCount;
    // Each slot owns 64 elements, so slot 2 starts at 128. The whole gradient is copied whatever
    // its stop count, and must not outgrow that stretch.
    std::memcpy(&a.emGradStops[size_t(slot) * 64], b.smokeGradient, sizeof b.smokeGradient);
  }
}

// The solver holds temperatures within [-1, 1], so a fire emitter hotter than 1 saturates there
// and its hottest voxels read 1, whatever its "Temperature": against the palette's range (0.05
// to 6 by default) the flame stayed at its dim red end. The range is read in the emitters' own
// unit instead: 1 in the grid stands for the hottest fire emitter's temperature.
void fillFireRange(const FlowEngineParams& p, CustomRaymarch::RunArgs& a) {
  const FireGlowRange range = fireGlowRange(p);
  a.ignitionTemperature = range.ignition;
  a.fullGlowTemperature = range.fullGlow;
}

// Copies the frame's look into the run arguments. Two of them, the gradient stops and the frustum
// planes, are pointers into `p`, so the parameters must outlive the run.
void fillLook(const FlowEngineParams& p, uint32_t targetFrame, CustomRaymarch::RunArgs& a) {
  a.maxSteps = uint32_t(p.maxRaymarchSteps);
  // The step is given in density cells: a cell of 0.5 with a step size of 0.75 marches 0.375 world
  // units at a time, so a finer grid also shortens the step.
  a.stepSize = p.densityCellSize * p.raymarchStepSize;
  a.absorption = p.lightAbsorption;
  a.densityMultiplier = p.density;
  a.shadowSteps = p.shadowSteps;
  a.hgAnisotropy = p.lightScatter;
  a.shadowDarkness = p.shadowDarkness;
  a.shadowTint = arr3(p.shadowColor);
  a.depthNear = p.depthMin;
  a.depthFar = p.depthMax;
  a.debugMode = p.raymarchDebugMode;
  a.fireEnabled = p.simulationMode == 1 ? 1 : 0;
  fillFireRange(p, a);
  a.fireIntensity = p.fireIntensity;
  a.fireColorLo = arr3(p.fireColorCool);
  a.fireColorMid = arr3(p.fireColorMid);
  a.fireColorHi = arr3(p.fireColorHot);
  a.volNoise = {p.detailNoiseAmount, p.detailNoiseFrequency, p.detailNoiseOctaves, p.detailNoisePhase};
  a.dissipFade = {p.fadeStart, p.fadeEnd};
  a.renderEngine = p.renderEngine;
  a.samplesPerPixel = p.pathSamples;
  a.maxBounces = p.pathBounces;
  // Seeding from the frame number gives a repeated render of the same frame the same seed, and
  // different frames different ones.
  a.frameSeed = targetFrame;
  a.exposure = p.exposure;
  a.toneMap = p.tonemap;
  a.fireNee = p.fireGlow;
  a.fireNeeRadius = p.fireGlowRadius;
  a.fireNeeStrength = p.fireGlowStrength;
  a.aoStrength = p.ambientOcclusion;
  a.firePalette = p.firePalette;
  a.firePaletteExponent = p.fireColorRamp;
  a.fireBrightnessExponent = p.fireBrightnessRamp;
  a.physicalFireBlend = p.firePhysical;
  a.fireTint = arr3(p.fireTint);
  a.fireTintAmount = p.fireTintMix;
  a.fireIndependent = p.fireComposite;
  a.fireCoverage = p.fireSolidOpacity;
  const GatePreview g = gatePreview(p);
  a.gateMode = g.mode;
  a.gateCentre = g.centre;
  a.gateHalfWidth = g.halfWidth;
  a.gateScale = g.scale;
  a.fireGradCount = p.colormapCount;
  a.fireGradStops = &p.colormap[0].r;
  // The planes are handed over only in debug mode 6 and when valid; null otherwise.
  a.frustumPlanes = p.raymarchDebugMode == 6 && p.frustumValid ? p.frustumPlanes : nullptr;
  a.frustumMargin = p.frustumMargin;
}

// The request's view at the render size, and its lights (none without).
void fillView(const EngineFrameRequest& r, CustomRaymarch::RunArgs& a) {
  a.width = r.renderWidth;
  a.height = r.renderHeight;
  std::memcpy(a.view.data(), r.camera->view, sizeof(float) * 16);
  std::memcpy(a.projection.data(), r.camera->projection, sizeof(float) * 16);
  const std::vector<GpuLight>* lights = r.request->lights;
  // The span refers to the request's own vector without copying it, so the request must stay alive
  // until the pass has been recorded.
  if (lights != nullptr) a.lights = std::span<const GpuLight>(lights->data(), lights->size());
}

// The grid's bounds and cells at the density and velocity levels, and the volume clip inside it.
void fillVolume(const FlowSparseParams& sp, const FlowEngineParams& params, CustomRaymarch::RunArgs& a) {
  // Bounds and block size for a grid that reports no layers; otherwise the first layer replaces
  // them.
  a.worldMin = {-1000.0f, -1000.0f, -1000.0f};
  a.worldMax = {1000.0f, 1000.0f, 1000.0f};
  FlowFloat3 blockSize{1.0f, 1.0f, 1.0f};
  if (sp.layerCount > 0 && sp.layers != nullptr) {
    a.worldMin = arr3(sp.layers[0].worldMin);
    a.worldMax = arr3(sp.layers[0].worldMax);
    blockSize = sp.layers[0].blockSizeWorld;
  }
  // Level 0 is read without a check here, so the caller has to make sure that there is at least
  // one level.
  a.cellSizeInv = voxelsPerUnit(sp.levels[0], blockSize, false);
  const unsigned velLevel = velocityLevelIndex(params.densityCellSize, params.velocityCellSize);
  // If the computed velocity level lies beyond those the grid has, level 0 is used, and the
  // velocity cell size below follows the level actually chosen.
  a.velLevelParams = sp.levels[velLevel < sp.levelCount ? velLevel : 0];
  a.velocityCellSizeInv = voxelsPerUnit(a.velLevelParams, blockSize, true);
  a.volumeMin = a.worldMin;
  a.volumeMax = a.worldMax;
  if (params.volumeClipEnabled)
    for (int i = 0; i < 3; ++i) {
      // A centre of 10 with a half size of 4 clips the axis to 6 through 14. `worldMin` and
      // `worldMax` keep the grid's own bounds.
      a.volumeMin[i] = params.volumeClipCenter[i] - params.volumeClipHalfSize[i];
      a.volumeMax[i] = params.volumeClipCenter[i] + params.volumeClipHalfSize[i];
    }
  a.levelParams = sp.levels[0];
  a.layerAndLevel = 0;
}

}  // namespace

// Records the plug-in's pass into the solver's transient colour texture and submits it. Every view
// made here is released on each way out, and null tells the caller that there is no frame to use.
WGPUTexture FlowEngine::renderCustom(const EngineFrameRequest& r, const Params& params,
                                     const FlowGridRenderData& renderData, FlowTextureTransient* sceneColorTransient) {
  // Made at the first custom frame and kept for later ones, so an engine that only uses the
  // solver's march never creates it.
  if (customRaymarch == nullptr) customRaymarch = std::make_unique<CustomRaymarch>(device, queue);
  WGPUTexture sceneColor = FlowContextWgpu_getTransientTexture(sceneColorTransient);
  if (sceneColor == nullptr) {
    VELMORAN_LOG(err) << "FlowEngine::render: sceneColor transient null (custom path)";
    return nullptr;
  }
  WGPUTextureView colorView = makeView(sceneColor, "FlowEngine.customSceneColor.view", WGPUTextureViewDimension_2D);
  WGPUTexture density = FlowContextWgpu_getTransientTexture(renderData.densityTexture);
  WGPUBuffer table = FlowContextWgpu_getTransientBufferHandle(renderData.sparseBuffer);
  const uint64_t tableSize = FlowContextWgpu_getTransientBufferSize(renderData.sparseBuffer);
  if (density == nullptr || table == nullptr || tableSize == 0) {
    VELMORAN_LOG(err) << "FlowEngine::render: renderData missing density/sparseBuffer (custom path)";
    releaseViews({colorView});
    return nullptr;
  }
  WGPUTextureView densityView = makeView(density, "FlowEngine.density.view3d", WGPUTextureViewDimension_3D);
  const FlowSparseParams& sp = renderData.sparseParams;
  // Has to come before `fillVolume`, which reads `levels[0]` unconditionally.
  if (sp.levelCount == 0 || sp.levels == nullptr) {
    VELMORAN_LOG(err) << "FlowEngine::render: sparseParams.levelCount == 0 (no grid data)";
    releaseViews({colorView, densityView});
    return nullptr;
  }

  CustomRaymarch::RunArgs a;
  a.output = colorView;
  fillView(r, a);
  fillVolume(sp, params, a);
  WGPUTexture velocity = FlowContextWgpu_getTransientTexture(renderData.velocityTexture);
  WGPUTextureView velocityView =
      velocity != nullptr ? makeView(velocity, "FlowEngine.velocity.view", WGPUTextureViewDimension_3D) : nullptr;
  a.density = densityView;
  a.sparseTable = table;
  a.sparseTableSize = tableSize;
  fillEmitterColours(params, a);
  const FlowSession& s = *r.request->session;
  // A holdout marked valid but without depth data gives a null pointer while `holdoutWanted` stays
  // true, so the pass can tell a missing holdout from one that was not asked for.
  const bool holdout = s.holdoutValid && !s.holdoutDepth.empty();
  a.holdoutDepth = holdout ? s.holdoutDepth.data() : nullptr;
  a.holdoutWidth = s.holdoutWidth;
  a.holdoutHeight = s.holdoutHeight;
  a.holdoutWanted = s.holdoutValid;
  fillLook(params, r.targetFrame, a);
  // Density stands in where the grid has no velocity texture, so the pass still gets a view. The
  // release below names `velocityView` rather than `a.velocity`; otherwise the density view would
  // be released twice in that case.
  a.velocity = velocityView != nullptr ? velocityView : densityView;

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  const CustomRaymarchStatus status = customRaymarch->run(encoder, a);
  // The encoder is finished whatever the status, but the buffer is submitted only if the pass was
  // recorded. The solver's own passes are flushed in both cases.
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  // The solver's passes are submitted first.
  FlowContextWgpu_flush(context);
  if (status == CustomRaymarchStatus::Recorded) {
    const auto start = velmoran::MsClock::now();
    wgpuQueueSubmit(queue, 1, &commands);
    if (perfSplitEnabled()) {
      // Polling after the submit lets the measured time cover the device's work; without the phase
      // split the frame does not wait here.
      wgpuExtDevicePoll(device, 1u);
      perf::frame().add("gpu-raymarch",
                        velmoran::msSince(start));
    }
  }
  // Releasing straight after the submit is fine, as WebGPU keeps what submitted work uses alive
  // until it has finished.
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
  releaseViews({colorView, densityView, velocityView});
  if (status != CustomRaymarchStatus::Recorded) {
    // A pass that recorded nothing must not pass for a rendered frame.
    VELMORAN_LOG(err) << "FlowEngine::render: custom ray march not recorded: " << customRaymarchStatusText(status);
    return nullptr;
  }
  return sceneColor;
}

}  // namespace smoke
