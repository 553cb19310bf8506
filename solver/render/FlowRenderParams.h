// Parameter records of the drawing operators (colour map, ray march, self-shadow, debug volume,
// isosurface) and the per-layer offscreen, render and isosurface records the grid reads.
// The three layer records are recognised by the parameter store by size and name.
#pragma once

#include "solver/ops/FlowEllipsoidRasterParams.h"
#include "solver/params/FlowGridLayerRecordSizes.h"
#include "solver/runtime/FlowReflect.h"

// ---- colour map ----

struct FlowRayMarchColormapParams
{
    // The colour-map operator puts the layers in one texture as wide as the largest resolution
    // among them. Layers asking for 32 and 64 therefore both get rows of 64 texels.
    FlowUint resolution;
    // Paired by index with rgbaPoints. If either pointer is null the layer counts as having no
    // control points, and the operator uses its built-in two-point ramp.
    const float* xPoints;
    FlowUint64 xPointCount;
    const FlowFloat4* rgbaPoints;
    // The smaller of this and xPointCount is used: six x values with four colours give four
    // points.
    FlowUint64 rgbaPointCount;
    // Optional factors on the red, green and blue of the points with the same index; alpha is not
    // scaled. A null array, or an index past colorScalePointCount, means a factor of 1.
    const float* colorScalePoints;
    FlowUint64 colorScalePointCount;
    float colorScale;
};
// With 8-byte pointers, resolution is followed by 4 bytes of padding, the pointers and counts end
// at byte 56, and colorScale plus 4 bytes of tail padding make 64.
static_assert(sizeof(FlowRayMarchColormapParams) == 64);

// The three default arrays are parallel, and their length is repeated as 6u in the default record
// below, so the arrays and counts must change together.
inline constexpr float FlowRayMarchColormapParams_default_xPoints[6] = {0.f, 0.05f, 0.15f, 0.6f, 0.85f, 1.f};
inline constexpr FlowFloat4 FlowRayMarchColormapParams_default_rgbaPoints_smoke[6] = {
    {0.9f, 0.9f, 0.9f, 0.004902f}, {0.9f, 0.9f, 0.9f, 0.904902f}, {0.9f, 0.9f, 0.9f, 0.904902f},
    {0.9f, 0.9f, 0.9f, 0.904902f}, {0.9f, 0.9f, 0.9f, 0.904902f}, {0.9f, 0.9f, 0.9f, 0.904902f}};
inline constexpr float FlowRayMarchColormapParams_default_colorScalePoints[6] = {1.f, 1.f, 1.f, 1.f, 1.f, 1.f};

// The pointers refer to arrays with static storage, so a shallow copy of this record stays valid
// for the whole program.
inline constexpr FlowRayMarchColormapParams FlowRayMarchColormapParams_default = {
    32u,
    FlowRayMarchColormapParams_default_xPoints, 6u,
    FlowRayMarchColormapParams_default_rgbaPoints_smoke, 6u,
    FlowRayMarchColormapParams_default_colorScalePoints, 6u,
    2.5f};

// ---- ray march ----

struct FlowRayMarchCloudParams
{
    // The field order differs from FlowRayMarchCloudLayerShaderParams, which starts with
    // densityMultiplier, so the GPU record has to be filled field by field and not by a block
    // copy.
    FlowBool32 enableCloudMode;
    FlowFloat3 sunDirection;
    FlowFloat3 ambientColor;
    float ambientMultiplier;
    float densityMultiplier;
    FlowFloat3 volumeBaseColor;
    float volumeColorMultiplier;
    float shadowStepMultiplier;
    int numShadowSteps;
    FlowFloat3 attenuationMultiplier;
};
static_assert(sizeof(FlowRayMarchCloudParams) == 72);

inline constexpr FlowRayMarchCloudParams FlowRayMarchCloudParams_default = {
    0u, {1.f, 1.f, 1.f}, {0.4f, 0.55f, 0.9f}, 1.f, 0.5f, {1.1f, 1.f, 0.95f}, 1.f, 1.f, 10, {1.f, 1.f, 1.f}};

struct FlowRayMarchParams
{
    FlowBool32 enableBlockWireframe;
    FlowBool32 enableRawMode;
    FlowBool32 rawModeIsosurface;
    FlowBool32 rawModeNormalize;
    float colorScale;
    float attenuation;
    // Step length in cells, for which kFlowRayMarchMinStepSizeScale names the lower limit. Smaller
    // steps mean more samples along each ray.
    float stepSizeScale;
    float shadowFactor;
    // Start of the density range spread over the colour map, turned into an offset and a scale by
    // FlowRayMarchColormapRange. Equal ends are legal and do not lead to a division by zero.
    float colormapXMin;
    float colormapXMax;
    FlowRayMarchCloudParams cloud;
};
// Ten 4-byte fields take 40 bytes and the nested cloud record 72.
static_assert(sizeof(FlowRayMarchParams) == 112);

inline constexpr FlowRayMarchParams FlowRayMarchParams_default = {
    0u, 0u, 1u, 1u, 1.f, 0.05f, 0.75f, 1.f, 0.f, 1.f, FlowRayMarchCloudParams_default};

// ---- self-shadow ----

struct FlowShadowParams
{
    FlowBool32 enabled;
    FlowFloat3 lightDirection;
    FlowFloat3 lightPosition;
    FlowBool32 isPointLight;
    float attenuation;
    float stepSizeScale;
    float stepOffsetScale;
    float minIntensity;
    FlowUint numSteps;
    FlowBool32 coarsePropagate;
    // The raw mode switches and the colour-map range repeat those of FlowRayMarchParams but are
    // separate values, so changing the ray march's leaves the shadow's as they were.
    FlowBool32 enableRawMode;
    FlowBool32 rawModeIsosurface;
    FlowBool32 rawModeNormalize;
    float colormapXMin;
    float colormapXMax;
};
static_assert(sizeof(FlowShadowParams) == 76);

// The default light direction (1, 1, 1) has a length of about 1.73, so code that needs a unit
// vector cannot take this field as it comes.
inline constexpr FlowShadowParams FlowShadowParams_default = {
    1u, {1.f, 1.f, 1.f}, {0.f, 0.f, 0.f}, 0u, 0.045f, 0.75f, 1.f, 0.125f, 16u, 1u, 0u, 1u, 1u, 0.f, 1.f};

// ---- debug volume ----

struct FlowDebugVolumeParams
{
    FlowBool32 enabled;
    FlowBool32 enableSpeedAsTemperature;
    FlowBool32 enableVelocityAsDensity;
    FlowBool32 enableDivergenceAsSmoke;
    FlowBool32 applyPreShadow;
    FlowBool32 outputScaleBySmoke;
    FlowFloat3 velocityScale;
    // The four scales default to 1 and the four offsets to 0, the neutral values of a multiply and
    // an add.
    float outputTemperatureScale;
    float outputFuelScale;
    float outputBurnScale;
    float outputSmokeScale;
    float outputTemperatureOffset;
    float outputFuelOffset;
    float outputBurnOffset;
    float outputSmokeOffset;
    FlowFloat4 slicePlane;
    float slicePlaneThickness;
};
// slicePlane starts at byte 68, which works only while FlowFloat4 has 4-byte alignment. A 16-byte
// alignment would move it to byte 80 and break this size.
static_assert(sizeof(FlowDebugVolumeParams) == 88);

inline constexpr FlowDebugVolumeParams FlowDebugVolumeParams_default = {
    1u, 0u, 0u, 0u, 0u, 0u, {0.01f, 0.01f, 0.01f}, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f, 0.f, {1.f, 0.f, 0.f, 0.f}, 0.f};

// ---- isosurface ----

struct FlowRayMarchIsosurfaceParams
{
    FlowBool32 enableBlockWireframe;
    float stepSizeScale;
    float densityThreshold;
    FlowBool32 refractionMode;
    FlowBool32 visualizeNormals;
    float fluidIoR;
    FlowFloat3 fluidColor;
    float fluidAbsorptionCoefficient;
    FlowFloat3 fluidSpecularReflectance;
    FlowFloat3 fluidDiffuseReflectance;
    FlowFloat3 fluidRadiance;
};
static_assert(sizeof(FlowRayMarchIsosurfaceParams) == 76);

inline constexpr FlowRayMarchIsosurfaceParams FlowRayMarchIsosurfaceParams_default = {
    0u, 0.75f, 0.5f, 0u, 0u, 1.333f, {0.9f, 0.9f, 1.f}, 0.0035f, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}, {0.f, 0.f, 0.f}};

// ---- the grid's per-layer records ----

struct FlowRenderSettingsParams
{
    FlowBool32 enableAutoApply;
    FlowBool32 flowEnabled;
    int maxBlocks;
    FlowBool32 rayTracedShadowsEnabled;
    FlowBool32 rayTracedReflectionsEnabled;
    FlowBool32 rayTracedTranslucencyEnabled;
    FlowBool32 pathTracingEnabled;
    FlowBool32 pathTracingShadowsEnabled;
    FlowBool32 compositeEnabled;
};
static_assert(sizeof(FlowRenderSettingsParams) == 36);

// All nine values are 32-bit integers given by position, so reordering the fields would still
// compile and silently hand the defaults to the wrong settings.
inline constexpr FlowRenderSettingsParams FlowRenderSettingsParams_default = {1u, 1u, 0, 0u, 1u, 1u, 1u, 0u, 1u};

struct FlowGridOffscreenLayerParams
{
    FlowUint64 luid;
    int layer;
    int level;
    FlowShadowParams shadow;
    // The pointers inside this record need 8-byte alignment, so 4 bytes of padding separate it
    // from the shadow record, which ends at byte 92.
    FlowRayMarchColormapParams colormap;
    FlowDebugVolumeParams debugVolume;
};
// The size includes the nested records, so adding a field to one of them also changes the size by
// which the parameter store recognises the layer record.
FLOW_GRID_ASSERT_RECORD_SIZE(FlowGridOffscreenLayerParams);
FLOW_GRID_ASSERT_LAYER_FIELDS(FlowGridOffscreenLayerParams);

inline constexpr FlowGridOffscreenLayerParams FlowGridOffscreenLayerParams_default = {
    0u, 0, 0, FlowShadowParams_default, FlowRayMarchColormapParams_default, FlowDebugVolumeParams_default};

// `level` follows `rayMarch`, as the record's producers lay it out.
struct FlowGridRenderLayerParams
{
    FlowUint64 luid;
    int layer;
    FlowRayMarchParams rayMarch;
    // Lies at byte 124, after the 112 bytes of rayMarch, and not at byte 12 as in the other two
    // layer records. Code that reads a level through a common offset would get
    // enableBlockWireframe here.
    int level;
    FlowRenderSettingsParams renderSettings;
};
FLOW_GRID_ASSERT_RECORD_SIZE(FlowGridRenderLayerParams);
FLOW_GRID_ASSERT_LAYER_FIELDS(FlowGridRenderLayerParams);

inline constexpr FlowGridRenderLayerParams FlowGridRenderLayerParams_default = {
    0u, 0, FlowRayMarchParams_default, 0, FlowRenderSettingsParams_default};

struct FlowGridIsosurfaceLayerParams
{
    FlowUint64 luid;
    int layer;
    int level;
    float densityCellSize;
    FlowEllipsoidRasterParams ellipsoidRaster;
    FlowRayMarchIsosurfaceParams rayMarchIsosurface;
};
FLOW_GRID_ASSERT_RECORD_SIZE(FlowGridIsosurfaceLayerParams);
FLOW_GRID_ASSERT_LAYER_FIELDS(FlowGridIsosurfaceLayerParams);

inline constexpr FlowGridIsosurfaceLayerParams FlowGridIsosurfaceLayerParams_default = {
    0u, 0, 0, 2.f, FlowEllipsoidRasterParams_default, FlowRayMarchIsosurfaceParams_default};

// The list holds each record struct defined in this header, nested ones included, so a new record
// belongs here as well.
FLOW_REFLECT_DECLARE(FlowRayMarchColormapParams);
FLOW_REFLECT_DECLARE(FlowRayMarchCloudParams);
FLOW_REFLECT_DECLARE(FlowRayMarchParams);
FLOW_REFLECT_DECLARE(FlowShadowParams);
FLOW_REFLECT_DECLARE(FlowDebugVolumeParams);
FLOW_REFLECT_DECLARE(FlowRayMarchIsosurfaceParams);
FLOW_REFLECT_DECLARE(FlowRenderSettingsParams);
FLOW_REFLECT_DECLARE(FlowGridOffscreenLayerParams);
FLOW_REFLECT_DECLARE(FlowGridRenderLayerParams);
FLOW_REFLECT_DECLARE(FlowGridIsosurfaceLayerParams);
