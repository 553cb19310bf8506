// The plug-in's own volume renderer: one compute pass over the solver's sparse density grid,
// either a single-scattering ray march ("main") or a path tracer ("mainPT"), written into an
// rgba32float storage texture. The colour it writes is straight (not scaled by its alpha), as
// the host takes layer pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/webgpu/webgpu.h"
#include "solver/sparse/FlowSparse.h"
#include "src/ae/records/gpu_light.h"

namespace smoke {

enum class CustomRaymarchStatus {
  Recorded,          // the pass was recorded into the encoder
  ViewInvertFailed,  // singular view matrix: nothing recorded
  ProjInvertFailed,  // singular projection matrix: nothing recorded
  PipelineMissing,   // the selected pipeline does not exist: nothing recorded
  MissingInput,      // output, density, velocity or table not given: nothing recorded
};

const char* customRaymarchStatusText(CustomRaymarchStatus status);

// Workgroups of 8 x 8 pixels covering the output.
std::array<uint32_t, 3> customRaymarchDispatchSize(uint32_t width, uint32_t height);

// One workgroup per block for the block summary, in rows of at most 65535.
std::array<uint32_t, 3> customRaymarchSummaryDispatchSize(uint32_t blocks);

// The location map's header for a level: (on, box size x, y, z). Off (all zero) where the box of
// the level's locations is empty, holds more than `kMaxLocationMapEntries` locations, or the
// level has more blocks than an entry's block bits hold; the march then asks the table.
constexpr uint32_t kMaxLocationMapEntries = 1u << 20;
std::array<uint32_t, 4> customRaymarchLocationMapHeader(const FlowSparseLevelParams& level);

class CustomRaymarch {
 public:
  static constexpr uint32_t kMaxLights = 16;

  // The kernels' uniform block (WGSL uniform layout).
  struct Uniforms {
    float viewInv[16];
    float projInv[16];
    float camWorldPos[4];
    float worldMin[4];
    float worldMax[4];
    float cellSizeInv[4];
    float volumeMin[4];
    float volumeMax[4];
    uint32_t width;
    uint32_t height;
    uint32_t maxSteps;
    int32_t layerAndLevel;
    float stepSize;
    float absorption;
    float densityMultiplier;
    int32_t shadowSteps;
    float hgAnisotropy;
    int32_t debugMode;
    uint32_t passInertCells;  // 1: a cell whose samples add nothing is passed over after its first
    uint32_t pad1;
    float shadowColor[4];
    float depthCutoff[4];
    float emLow[4][4];  // emLow0 .. emLow3
    float emMid[4][4];
    float emHigh[4][4];
    float fireParams[4];
    float fireColorLo[4];
    float fireColorMid[4];
    float fireColorHi[4];
    float volNoise[4];
    float dissipFade[4];
    float ptParams[4];
    float grade[4];
    float ptFireNee[4];
    float ptAO[4];
    float fireGrade[4];
    float fireTint[4];
    float gatePreview[4];
    float gatePreviewVel[4];
    float fireGradInfo[4];
    float fireGradStops[16][4];
    float frustumPlanes[6][4];  // frustumPlane0 .. frustumPlane5
    float frustumInfo[4];
    float emGradInfo[4];
    float emGradStops[64][4];
  };

  struct LightsHeader {
    uint32_t count;
    uint32_t pad[3];
  };

  // What one frame's pass is made of, in the order the engine gives it.
  struct RunArgs {
    WGPUTextureView output = nullptr;  // rgba32float storage texture of width x height
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<float, 16> view{};        // column-major
    std::array<float, 16> projection{};  // column-major
    std::array<float, 3> worldMin{};
    std::array<float, 3> worldMax{};
    std::array<float, 3> volumeMin{};
    std::array<float, 3> volumeMax{};
    std::array<float, 3> cellSizeInv{};
    WGPUTextureView density = nullptr;  // 3D: temperature, fuel, burn, smoke
    WGPUBuffer sparseTable = nullptr;
    uint64_t sparseTableSize = 0;
    FlowSparseLevelParams levelParams{};
    int32_t layerAndLevel = 0;
    std::span<const GpuLight> lights;
    uint32_t maxSteps = 0;
    float stepSize = 1.f;
    float absorption = 1.f;
    float densityMultiplier = 1.f;
    int32_t shadowSteps = 0;
    float hgAnisotropy = 0.f;
    std::array<std::array<float, 3>, 4> emLow{};
    std::array<std::array<float, 3>, 4> emMid{};
    std::array<std::array<float, 3>, 4> emHigh{};
    std::array<int32_t, 4> emGradCount{};
    std::array<float, 4 * 16 * 4> emGradStops{};
    float shadowDarkness = 0.f;
    std::array<float, 3> shadowTint{};
    float depthNear = 0.f;
    float depthFar = 1e30f;
    const float* holdoutDepth = nullptr;  // width x height floats, row by row
    uint32_t holdoutWidth = 0;
    uint32_t holdoutHeight = 0;
    bool holdoutWanted = false;
    int32_t debugMode = 0;
    int32_t fireEnabled = 0;
    float ignitionTemperature = 0.f;
    float fullGlowTemperature = 1.f;
    float fireIntensity = 0.f;
    std::array<float, 3> fireColorLo{};
    std::array<float, 3> fireColorMid{};
    std::array<float, 3> fireColorHi{};
    std::array<float, 4> volNoise{};    // amplitude, frequency, octaves, offset
    std::array<float, 2> dissipFade{};  // upper, lower
    int32_t renderEngine = 0;           // 1 selects the path tracer
    int32_t samplesPerPixel = 1;
    int32_t maxBounces = 1;
    uint32_t frameSeed = 0;
    float maxDensity = 0.f;  // largest smoke value of the grid when known (0: unknown, 8 assumed)
    float exposure = 1.f;
    int32_t toneMap = 0;
    int32_t fireNee = 0;
    float fireNeeRadius = 1.f;
    float fireNeeStrength = 0.f;
    float aoStrength = 0.f;
    int32_t firePalette = 0;
    float firePaletteExponent = 1.f;
    float fireBrightnessExponent = 1.f;
    float physicalFireBlend = 0.f;
    std::array<float, 3> fireTint{1.f, 1.f, 1.f};
    float fireTintAmount = 0.f;
    bool fireIndependent = false;
    float fireCoverage = 0.f;
    int32_t gateMode = 0;
    float gateCentre = 0.f;
    float gateHalfWidth = 0.f;
    float gateScale = 1.f;
    WGPUTextureView velocity = nullptr;  // 3D: velocity xyz
    FlowSparseLevelParams velLevelParams{};
    std::array<float, 3> velocityCellSizeInv{};
    int32_t fireGradCount = 0;
    const float* fireGradStops = nullptr;  // 16 x 4 floats or null
    const float* frustumPlanes = nullptr;  // 6 x 4 floats or null
    float frustumMargin = 0.f;
    bool skipEmptyBlocks = true;  // false marches every allocated block (the same pixels, slower)
    bool locationMap = true;      // false asks the table at every new block (the same pixels, slower)
    bool passInertCells = true;   // false marches every sample of every cell (the same pixels, slower)
  };

  CustomRaymarch(WGPUDevice device, WGPUQueue queue);
  ~CustomRaymarch();
  CustomRaymarch(const CustomRaymarch&) = delete;
  CustomRaymarch& operator=(const CustomRaymarch&) = delete;

  // Records the pass into the encoder; submission is the caller's.
  CustomRaymarchStatus run(WGPUCommandEncoder encoder, const RunArgs& args);

  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUShaderModule shaderModule = nullptr;
  WGPUBindGroupLayout bindGroupLayout = nullptr;
  WGPUPipelineLayout pipelineLayout = nullptr;
  WGPUComputePipeline pipelineMain = nullptr;
  WGPUComputePipeline pipelinePT = nullptr;
  WGPUComputePipeline pipelineSummary = nullptr;
  WGPUComputePipeline pipelineBoxes = nullptr;
  WGPUComputePipeline pipelineMap = nullptr;
  WGPUComputePipeline pipelineApron = nullptr;
  WGPUBuffer uniformBuffer = nullptr;
  WGPUBuffer levelBuffer = nullptr;
  WGPUBuffer velLevelBuffer = nullptr;
  WGPUBuffer lightsHeaderBuffer = nullptr;
  WGPUBuffer lightsBuffer = nullptr;
  WGPUBuffer blockFlagsBuffer = nullptr;  // per block: largest |smoke|, |temperature|, |emitter index| a sample reaches
  uint32_t blockFlagsCapacity = 0;
  WGPUBuffer locationMapBuffer = nullptr;  // header, then per location of the level's box: texel offset, block, rules
  uint32_t locationMapCapacity = 0;       // entries, the header's included
  WGPUSampler densitySampler = nullptr;
  WGPUTexture holdoutTexture = nullptr;
  uint32_t holdoutWidth = 0;
  uint32_t holdoutHeight = 0;
  WGPUTexture holdoutStub = nullptr;

 private:
  void createPipelines();
  void createResources();
  void releaseAll();
  WGPUTextureView holdoutView(const RunArgs& args, bool inUse);
  bool prepareBlockFlags(const RunArgs& args);
  bool prepareLocationMap(const std::array<uint32_t, 4>& header);
};

// Fills the uniform block from the frame's arguments (zeroed first). Fails, leaving `out`
// partly written, when the view or the projection matrix cannot be inverted.
CustomRaymarchStatus packCustomRaymarchUniforms(const CustomRaymarch::RunArgs& args, CustomRaymarch::Uniforms& out);

// True when the hold-out depth of the arguments is used for this output.
bool customRaymarchHoldoutInUse(const CustomRaymarch::RunArgs& args);

using CRUniforms = CustomRaymarch::Uniforms;
static_assert(sizeof(CRUniforms) == 2144);
static_assert(offsetof(CRUniforms, viewInv) == 0);
static_assert(offsetof(CRUniforms, projInv) == 64);
static_assert(offsetof(CRUniforms, camWorldPos) == 128);
static_assert(offsetof(CRUniforms, worldMin) == 144);
static_assert(offsetof(CRUniforms, worldMax) == 160);
static_assert(offsetof(CRUniforms, cellSizeInv) == 176);
static_assert(offsetof(CRUniforms, volumeMin) == 192);
static_assert(offsetof(CRUniforms, volumeMax) == 208);
static_assert(offsetof(CRUniforms, width) == 224);
static_assert(offsetof(CRUniforms, height) == 228);
static_assert(offsetof(CRUniforms, maxSteps) == 232);
static_assert(offsetof(CRUniforms, layerAndLevel) == 236);
static_assert(offsetof(CRUniforms, stepSize) == 240);
static_assert(offsetof(CRUniforms, absorption) == 244);
static_assert(offsetof(CRUniforms, densityMultiplier) == 248);
static_assert(offsetof(CRUniforms, shadowSteps) == 252);
static_assert(offsetof(CRUniforms, hgAnisotropy) == 256);
static_assert(offsetof(CRUniforms, debugMode) == 260);
static_assert(offsetof(CRUniforms, shadowColor) == 272);
static_assert(offsetof(CRUniforms, depthCutoff) == 288);
static_assert(offsetof(CRUniforms, emLow) == 304);
static_assert(offsetof(CRUniforms, emMid) == 368);
static_assert(offsetof(CRUniforms, emHigh) == 432);
static_assert(offsetof(CRUniforms, fireParams) == 496);
static_assert(offsetof(CRUniforms, fireColorLo) == 512);
static_assert(offsetof(CRUniforms, fireColorMid) == 528);
static_assert(offsetof(CRUniforms, fireColorHi) == 544);
static_assert(offsetof(CRUniforms, volNoise) == 560);
static_assert(offsetof(CRUniforms, dissipFade) == 576);
static_assert(offsetof(CRUniforms, ptParams) == 592);
static_assert(offsetof(CRUniforms, grade) == 608);
static_assert(offsetof(CRUniforms, ptFireNee) == 624);
static_assert(offsetof(CRUniforms, ptAO) == 640);
static_assert(offsetof(CRUniforms, fireGrade) == 656);
static_assert(offsetof(CRUniforms, fireTint) == 672);
static_assert(offsetof(CRUniforms, gatePreview) == 688);
static_assert(offsetof(CRUniforms, gatePreviewVel) == 704);
static_assert(offsetof(CRUniforms, fireGradInfo) == 720);
static_assert(offsetof(CRUniforms, fireGradStops) == 736);
static_assert(offsetof(CRUniforms, frustumPlanes) == 992);
static_assert(offsetof(CRUniforms, frustumInfo) == 1088);
static_assert(offsetof(CRUniforms, emGradInfo) == 1104);
static_assert(offsetof(CRUniforms, emGradStops) == 1120);
static_assert(sizeof(CustomRaymarch::LightsHeader) == 16);
static_assert(sizeof(FlowSparseLevelParams) == 160);

}  // namespace smoke
