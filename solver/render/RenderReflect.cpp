// Reflection records of the drawing parameters, the grid's per-layer drawing records and the
// drawing operators' pins.
#include "solver/render/FlowRenderPins.h"

namespace
{
// Marks a field as an operator's input or output. It stands on the fields of the PinsIn and
// PinsOut records further down, while the parameter records above them use 0, or the identity hint
// on their luid field. A field added to a pins record needs this hint like its neighbours, and a
// plain parameter does not.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// Keeps the pin bit and adds the global one, so a test for pins still finds these fields. Only the
// context interface and the context carry it, through the macro below. Inputs that differ from one
// operator to the next, such as parameters, textures and targets, use kPin instead.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
} // namespace

// The two entries that open every PinsIn record here; the PinsOut records do not have them. The
// macro is expanded where it is used, so it can be defined before any FLOW_REFLECT_TYPE exists,
// but it has to be used between a record's BEGIN and END while that name is set. A new operator's
// PinsIn record should start with it, and its struct then needs both members under exactly these
// names. Changing an entry here changes the reflection of all these operators at once.
#define FLOW_RENDER_PINS_CONTEXT                                                                               \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)

// Every record below has the same frame: the type name is defined, BEGIN, the entries, END, and
// the name is undefined again. The entries name only a field and its type, not the struct they
// belong to, so the struct is taken from this definition and must agree with the names in BEGIN
// and END. The undefine lets the next record set another type, since a macro may not be redefined
// with a different body. A record copied as a template therefore needs its name changed in the
// definition, in BEGIN and in END, along with the default that END refers to.
#define FLOW_REFLECT_TYPE FlowRayMarchColormapParams
// The entry kind follows how the field is stored. VALUE is for data held in the struct, including
// nested records such as the cloud, shadow or colour-map parameters; POINTER is for one object
// elsewhere. ARRAY names a pointer and its count field, and the three point lists here have
// separate counts, so their lengths are described independently. POINTER_ARRAY, used for the
// params pins, is a list of pointers, which is why an operator reads params[i] as a pointer that
// may be null. Parameter records end with the address of their default; pins records end with null
// and have none.
FLOW_REFLECT_BEGIN(FlowRayMarchColormapParams)
FLOW_REFLECT_VALUE(FlowUint, resolution, 0u, nullptr)
FLOW_REFLECT_ARRAY(float, xPoints, xPointCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowFloat4, rgbaPoints, rgbaPointCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(float, colorScalePoints, colorScalePointCount, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colorScale, 0u, nullptr)
FLOW_REFLECT_END(FlowRayMarchColormapParams, &FlowRayMarchColormapParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchCloudParams
FLOW_REFLECT_BEGIN(FlowRayMarchCloudParams)
FLOW_REFLECT_VALUE(FlowBool32, enableCloudMode, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, sunDirection, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, ambientColor, 0u, nullptr)
FLOW_REFLECT_VALUE(float, ambientMultiplier, 0u, nullptr)
FLOW_REFLECT_VALUE(float, densityMultiplier, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, volumeBaseColor, 0u, nullptr)
FLOW_REFLECT_VALUE(float, volumeColorMultiplier, 0u, nullptr)
FLOW_REFLECT_VALUE(float, shadowStepMultiplier, 0u, nullptr)
FLOW_REFLECT_VALUE(int, numShadowSteps, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, attenuationMultiplier, 0u, nullptr)
FLOW_REFLECT_END(FlowRayMarchCloudParams, &FlowRayMarchCloudParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchParams
FLOW_REFLECT_BEGIN(FlowRayMarchParams)
FLOW_REFLECT_VALUE(FlowBool32, enableBlockWireframe, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableRawMode, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rawModeIsosurface, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rawModeNormalize, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colorScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, attenuation, 0u, nullptr)
FLOW_REFLECT_VALUE(float, stepSizeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, shadowFactor, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colormapXMin, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colormapXMax, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowRayMarchCloudParams, cloud, 0u, nullptr)
FLOW_REFLECT_END(FlowRayMarchParams, &FlowRayMarchParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowShadowParams
FLOW_REFLECT_BEGIN(FlowShadowParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, lightDirection, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, lightPosition, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPointLight, 0u, nullptr)
FLOW_REFLECT_VALUE(float, attenuation, 0u, nullptr)
FLOW_REFLECT_VALUE(float, stepSizeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, stepOffsetScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, minIntensity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, numSteps, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, coarsePropagate, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableRawMode, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rawModeIsosurface, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rawModeNormalize, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colormapXMin, 0u, nullptr)
FLOW_REFLECT_VALUE(float, colormapXMax, 0u, nullptr)
FLOW_REFLECT_END(FlowShadowParams, &FlowShadowParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowDebugVolumeParams
FLOW_REFLECT_BEGIN(FlowDebugVolumeParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableSpeedAsTemperature, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableVelocityAsDensity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableDivergenceAsSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, applyPreShadow, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, outputScaleBySmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, velocityScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputTemperatureScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputFuelScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputBurnScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputSmokeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputTemperatureOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputFuelOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputBurnOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(float, outputSmokeOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4, slicePlane, 0u, nullptr)
FLOW_REFLECT_VALUE(float, slicePlaneThickness, 0u, nullptr)
FLOW_REFLECT_END(FlowDebugVolumeParams, &FlowDebugVolumeParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchIsosurfaceParams
FLOW_REFLECT_BEGIN(FlowRayMarchIsosurfaceParams)
FLOW_REFLECT_VALUE(FlowBool32, enableBlockWireframe, 0u, nullptr)
FLOW_REFLECT_VALUE(float, stepSizeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, densityThreshold, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, refractionMode, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, visualizeNormals, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fluidIoR, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, fluidColor, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fluidAbsorptionCoefficient, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, fluidSpecularReflectance, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, fluidDiffuseReflectance, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, fluidRadiance, 0u, nullptr)
FLOW_REFLECT_END(FlowRayMarchIsosurfaceParams, &FlowRayMarchIsosurfaceParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRenderSettingsParams
FLOW_REFLECT_BEGIN(FlowRenderSettingsParams)
FLOW_REFLECT_VALUE(FlowBool32, enableAutoApply, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, flowEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(int, maxBlocks, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rayTracedShadowsEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rayTracedReflectionsEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rayTracedTranslucencyEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, pathTracingEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, pathTracingShadowsEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, compositeEnabled, 0u, nullptr)
FLOW_REFLECT_END(FlowRenderSettingsParams, &FlowRenderSettingsParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridOffscreenLayerParams
FLOW_REFLECT_BEGIN(FlowGridOffscreenLayerParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowShadowParams, shadow, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowRayMarchColormapParams, colormap, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowDebugVolumeParams, debugVolume, 0u, nullptr)
FLOW_REFLECT_END(FlowGridOffscreenLayerParams, &FlowGridOffscreenLayerParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridRenderLayerParams
FLOW_REFLECT_BEGIN(FlowGridRenderLayerParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowRayMarchParams, rayMarch, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowRenderSettingsParams, renderSettings, 0u, nullptr)
FLOW_REFLECT_END(FlowGridRenderLayerParams, &FlowGridRenderLayerParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridIsosurfaceLayerParams
FLOW_REFLECT_BEGIN(FlowGridIsosurfaceLayerParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(float, densityCellSize, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowEllipsoidRasterParams, ellipsoidRaster, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowRayMarchIsosurfaceParams, rayMarchIsosurface, 0u, nullptr)
FLOW_REFLECT_END(FlowGridIsosurfaceLayerParams, &FlowGridIsosurfaceLayerParams_default)
#undef FLOW_REFLECT_TYPE

// ---- pins ----

#define FLOW_REFLECT_TYPE FlowRayMarchUpdateColormapPinsIn
FLOW_REFLECT_BEGIN(FlowRayMarchUpdateColormapPinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowRayMarchColormapParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchUpdateColormapPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchUpdateColormapPinsOut
FLOW_REFLECT_BEGIN(FlowRayMarchUpdateColormapPinsOut)
FLOW_REFLECT_POINTER(FlowTextureTransient, colormap, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchUpdateColormapPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchCopyTexturePinsIn
FLOW_REFLECT_BEGIN(FlowRayMarchCopyTexturePinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER(FlowTextureTransient, texture, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, width, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, height, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, format, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchCopyTexturePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchCopyTexturePinsOut
FLOW_REFLECT_BEGIN(FlowRayMarchCopyTexturePinsOut)
FLOW_REFLECT_POINTER(FlowTextureTransient, texture, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchCopyTexturePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchPinsIn
FLOW_REFLECT_BEGIN(FlowRayMarchPinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowRayMarchParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowTextureTransient, colormap, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowRayMarchTargetTexture, target, kPin, nullptr)
FLOW_REFLECT_VALUE(float, compositeColorScale, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchPinsOut
FLOW_REFLECT_BEGIN(FlowRayMarchPinsOut)
FLOW_REFLECT_VALUE(FlowUint, unused, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowShadowPinsIn
FLOW_REFLECT_BEGIN(FlowShadowPinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowShadowParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowTextureTransient, colormap, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kPin, nullptr)
FLOW_REFLECT_END(FlowShadowPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowShadowPinsOut
FLOW_REFLECT_BEGIN(FlowShadowPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityShadow, kPin, nullptr)
FLOW_REFLECT_END(FlowShadowPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowDebugVolumePinsIn
FLOW_REFLECT_BEGIN(FlowDebugVolumePinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowDebugVolumeParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityShadow, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensityShadow, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPreShadow, kPin, nullptr)
FLOW_REFLECT_END(FlowDebugVolumePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowDebugVolumePinsOut
FLOW_REFLECT_BEGIN(FlowDebugVolumePinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityShadow, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensityShadow, kPin, nullptr)
FLOW_REFLECT_END(FlowDebugVolumePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchIsosurfacePinsIn
FLOW_REFLECT_BEGIN(FlowRayMarchIsosurfacePinsIn)
FLOW_RENDER_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowRayMarchIsosurfaceParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowRayMarchTargetTexture, target, kPin, nullptr)
FLOW_REFLECT_VALUE(float, compositeColorScale, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchIsosurfacePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowRayMarchIsosurfacePinsOut
FLOW_REFLECT_BEGIN(FlowRayMarchIsosurfacePinsOut)
FLOW_REFLECT_VALUE(FlowUint, unused, kPin, nullptr)
FLOW_REFLECT_END(FlowRayMarchIsosurfacePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
