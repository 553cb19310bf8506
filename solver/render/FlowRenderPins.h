// Pins of the drawing operators, the ray-march target record and the operators' getters.
#pragma once

#include "solver/ops/FlowOp.h"
#include "solver/render/FlowRenderParams.h"
#include "solver/runtime/FlowContext.h"
#include "solver/sparse/FlowSparse.h"

// Where a ray march draws: camera, output size, the background and where the result goes.
struct FlowRayMarchTargetTexture
{
    // The matrices are borrowed through pointers and must stay alive while the operator executes.
    const FlowFloat4x4* view;
    const FlowFloat4x4* projection;
    const FlowFloat4x4* projectionJittered;
    FlowUint textureWidth;
    FlowUint textureHeight;
    // Kept apart from the output size because the depth texture may have another resolution; the
    // shader record stores both sizes with their inverses.
    FlowUint sceneDepthWidth;
    FlowUint sceneDepthHeight;
    FlowTextureTransient* sceneDepthIn;
    FlowFormat sceneColorFormat;
    FlowTextureTransient* sceneColorIn;
    // Points at the caller's own texture pointer, so that the pass can hand back a texture while
    // the target record itself is const.
    FlowTextureTransient** pSceneColorOut;
};

struct FlowRayMarchUpdateColormapPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    // One entry per layer, and so one row of the colour map per entry. An entry may be null, and a
    // null array counts as no layers.
    const FlowRayMarchColormapParams* const* params;
    FlowUint64 paramCount;
};

struct FlowRayMarchUpdateColormapPinsOut
{
    // Has at least one row and one texel of width, even without layers, so it can be bound in that
    // case too.
    FlowTextureTransient* colormap;
};

struct FlowRayMarchCopyTexturePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowTextureTransient* texture;
    FlowUint width;
    FlowUint height;
    FlowUint format;
};

struct FlowRayMarchCopyTexturePinsOut
{
    // Null when the width or height is zero or the constants could not be mapped, so callers must
    // check it before use.
    FlowTextureTransient* texture;
};

struct FlowRayMarchPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    // Indexed by the density's layers. A null array, a null entry or an index at or past
    // paramCount selects FlowRayMarchParams_default.
    const FlowRayMarchParams* const* params;
    FlowUint64 paramCount;
    // Its texture may be null, in which case the density texture is bound in its place. Its
    // levelIdx is read either way and so must be set.
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowTextureTransient* colormap;
    const FlowRayMarchTargetTexture* target;
    float compositeColorScale;
};

struct FlowRayMarchPinsOut
{
    // Carries no result; the image leaves through the target record.
    FlowUint unused;
};

struct FlowShadowPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowShadowParams* const* params;
    FlowUint64 paramCount;
    FlowTextureTransient* colormap;
    FlowSparseTexture density;
    FlowSparseTexture coarseDensity;
};

struct FlowShadowPinsOut
{
    FlowSparseTexture densityShadow;
};

struct FlowDebugVolumePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowDebugVolumeParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture densityShadow;
    FlowSparseTexture coarseDensityShadow;
    FlowBool32 isPreShadow;
};

struct FlowDebugVolumePinsOut
{
    FlowSparseTexture densityShadow;
    FlowSparseTexture coarseDensityShadow;
};

struct FlowRayMarchIsosurfacePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowRayMarchIsosurfaceParams* const* params;
    FlowUint64 paramCount;
    FlowSparseTexture density;
    // The same target record as the ray march takes, so both passes can be given one camera and
    // one depth input.
    const FlowRayMarchTargetTexture* target;
    float compositeColorScale;
};

struct FlowRayMarchIsosurfacePinsOut
{
    FlowUint unused;
};

FLOW_REFLECT_DECLARE(FlowRayMarchUpdateColormapPinsIn);
FLOW_REFLECT_DECLARE(FlowRayMarchUpdateColormapPinsOut);
FLOW_REFLECT_DECLARE(FlowRayMarchCopyTexturePinsIn);
FLOW_REFLECT_DECLARE(FlowRayMarchCopyTexturePinsOut);
FLOW_REFLECT_DECLARE(FlowRayMarchPinsIn);
FLOW_REFLECT_DECLARE(FlowRayMarchPinsOut);
FLOW_REFLECT_DECLARE(FlowShadowPinsIn);
FLOW_REFLECT_DECLARE(FlowShadowPinsOut);
FLOW_REFLECT_DECLARE(FlowDebugVolumePinsIn);
FLOW_REFLECT_DECLARE(FlowDebugVolumePinsOut);
FLOW_REFLECT_DECLARE(FlowRayMarchIsosurfacePinsIn);
FLOW_REFLECT_DECLARE(FlowRayMarchIsosurfacePinsOut);

// The middle part of each getter's name is the operator name given to FLOW_OP_IMPLEMENT in its
// source, as with RayMarch and RayMarchCopyTexture.
FlowOpInterface* FlowOp_RayMarchUpdateColormap_getOpInterface();
FlowOpInterface* FlowOp_RayMarchCopyTexture_getOpInterface();
FlowOpInterface* FlowOp_RayMarch_getOpInterface();
FlowOpInterface* FlowOp_Shadow_getOpInterface();
FlowOpInterface* FlowOp_DebugVolume_getOpInterface();
FlowOpInterface* FlowOp_RayMarchIsosurface_getOpInterface();
