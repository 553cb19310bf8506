// The ray march's camera and layer records and the camera's corner rays.
#include "solver/render/FlowRayMarch.h"

#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Element at row r, column c. It relies on the matrix being four FlowFloat4 rows laid out one
// after another, starting at x.
float at(const FlowFloat4x4& m, int r, int c)
{
    const FlowFloat4* rows = &m.x;
    const float* row = &rows[r].x;
    return row[c];
}

// Row vector times matrix.
FlowFloat4 mul(const FlowFloat4& v, const FlowFloat4x4& m)
{
    const float in[4] = {v.x, v.y, v.z, v.w};
    float out[4] = {};
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            out[c] += in[r] * at(m, r, c);
        }
    }
    return {out[0], out[1], out[2], out[3]};
}

// Element (r, c) at index 4c + r, so the kernel's column-major matrix equals the host matrix.
void storeColumns(float* dst, const FlowFloat4x4& m)
{
    // For example, element (3, 1) lands at index 4 * 1 + 3 = 7.
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            dst[4 * c + r] = at(m, r, c);
        }
    }
}

// The level record holds each block dimension less one, so a stored 15 means 16 cells.
FlowUint3 blockDimOf(const FlowSparseLevelParams& level)
{
    return {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
}

// Zero gives zero instead of infinity, so an empty dimension does not put an infinite value in the
// record.
float safeInverse(float v)
{
    return v != 0.f ? 1.f / v : 0.f;
}
} // namespace

namespace FlowMath
{
// Finds, for each corner of the view, a world-space origin on the near plane and a direction
// pointing away from the camera. Both matrices are inverses, and vectors multiply from the left,
// so a point goes from clip space through projectionInv to view space and then through viewInv to
// world space.
void computeFrustumRays(FrustumRays* rays, const FlowFloat4x4& viewInv, const FlowFloat4x4& projectionInv)
{
    const FlowFloat4x4& P = projectionInv;
    // View-space depth at clip depth 0, which is row 3 of the inverse projection after the divide
    // by w. The next line does the same for clip depth 1, where rows 2 and 3 add up.
    const float z0 = at(P, 3, 2) / at(P, 3, 3);
    const float z1 = (at(P, 2, 2) + at(P, 3, 2)) / (at(P, 2, 3) + at(P, 3, 3));
    // The near plane is the one closer to the camera. With near 0.1 and far 100 in the usual
    // order, 0.1 < 100 gives false; swapped, 100 < 0.1 fails and gives true. The negated test also
    // makes a NaN count as reversed, and an infinite far plane works in either order.
    const bool reverse = !(std::fabs(z0) < std::fabs(z1));
    const float nearZ = reverse ? 1.f : 0.f;
    const float corners[4][2] = {{-1.f, 1.f}, {1.f, 1.f}, {-1.f, -1.f}, {1.f, -1.f}};
    FlowFloat4* origins[4] = {&rays->rayOrigin00, &rays->rayOrigin10, &rays->rayOrigin01, &rays->rayOrigin11};
    FlowFloat4* dirs[4] = {&rays->rayDir00, &rays->rayDir10, &rays->rayDir01, &rays->rayDir11};
    for (int i = 0; i < 4; i++)
    {
        const float x = corners[i][0];
        const float y = corners[i][1];
        // Clip depth nearZ puts the point on the near plane in both depth conventions. The divide
        // by w afterwards leaves the origin's w at 1.
        FlowFloat4 q = mul(mul({x, y, nearZ, 1.f}, P), viewInv);
        *origins[i] = {q.x / q.w, q.y / q.w, q.z / q.w, q.w / q.w};
        const FlowFloat4 p = mul({x, y, 0.f, 1.f}, P);
        // The numerator of the derivative of the view-space position by clip depth, by the
        // quotient rule, with the x and y of row 2 taken as zero. It is the same at any clip
        // depth, so depth 0 serves here, and with no divide by w an infinite far plane causes no
        // trouble. The w of 0 keeps the camera's translation out of the direction. The length is
        // not normalised.
        FlowFloat4 d = {-at(P, 2, 3) * p.x, -at(P, 2, 3) * p.y, at(P, 2, 2) * p.w - at(P, 2, 3) * p.z, 0.f};
        // The derivative points towards growing clip depth, which in reversed depth is towards the
        // camera, so it is turned round.
        if (reverse)
        {
            d = {-d.x, -d.y, -d.z, 0.f};
        }
        *dirs[i] = mul(d, viewInv);
    }
    rays->nearZ = nearZ;
    rays->isReverseZ = reverse ? 1u : 0u;
}
} // namespace FlowMath

// Clears the whole record first, so a level index out of range leaves that level's parameters
// zero. The three matrix pointers are read without a check and must be set.
void FlowRayMarchShaderParams_populate(FlowRayMarchShaderParams* dst, FlowUint velocityLevelIdx,
                                       FlowUint densityLevelIdx, const FlowSparseParams* sparseParams,
                                       const FlowFloat4x4* view, const FlowFloat4x4* projection,
                                       const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
                                       FlowUint depthWidth, FlowUint depthHeight, float compositeColorScale)
{
    std::memset(dst, 0, sizeof(*dst));
    const FlowFloat4x4 projectionInv = FlowMath::matrixInverse(*projection);
    const FlowFloat4x4 projectionJitteredInv = FlowMath::matrixInverse(*projectionJittered);
    const FlowFloat4x4 viewInv = FlowMath::matrixInverse(*view);
    FlowMath::FrustumRays rays{};
    // The corner rays use the projection without jitter; the jittered inverse goes into the record
    // on its own.
    FlowMath::computeFrustumRays(&rays, viewInv, projectionInv);

    if (velocityLevelIdx < sparseParams->levelCount)
    {
        dst->levelParamsVelocity = sparseParams->levels[velocityLevelIdx];
    }
    if (densityLevelIdx < sparseParams->levelCount)
    {
        dst->levelParamsDensity = sparseParams->levels[densityLevelIdx];
    }
    storeColumns(dst->projection, *projection);
    storeColumns(dst->view, *view);
    storeColumns(dst->projectionJitteredInv, projectionJitteredInv);
    storeColumns(dst->viewInv, viewInv);
    dst->rayDir00 = rays.rayDir00;
    dst->rayDir10 = rays.rayDir10;
    dst->rayDir01 = rays.rayDir01;
    dst->rayDir11 = rays.rayDir11;
    dst->rayOrigin00 = rays.rayOrigin00;
    dst->rayOrigin10 = rays.rayOrigin10;
    dst->rayOrigin01 = rays.rayOrigin01;
    dst->rayOrigin11 = rays.rayOrigin11;
    dst->width = float(width);
    dst->height = float(height);
    dst->widthInv = safeInverse(float(width));
    dst->heightInv = safeInverse(float(height));
    dst->depthWidth = float(depthWidth);
    dst->depthHeight = float(depthHeight);
    dst->depthWidthInv = safeInverse(float(depthWidth));
    dst->depthHeightInv = safeInverse(float(depthHeight));
    dst->numLayers = sparseParams->layerCount;
    dst->maxWorldDistance = kFlowRayMarchFar;
    dst->isReverseZ = rays.isReverseZ;
    dst->compositeColorScale = compositeColorScale;
}

// Gives the offset and scale for which x * scale + offset maps xMin to 0 and xMax to 1. For the
// range 1 to 5 the span is 4, the scale 0.25 and the offset -0.25, so x = 3 gives 0.5.
void FlowRayMarchColormapRange(float xMin, float xMax, float* offset, float* scale)
{
    float span = xMax - xMin;
    constexpr float kMinSpan = 1.0e-6f;
    // A span too close to zero, of either sign, or a NaN one becomes the small positive minimum,
    // which keeps the divisions finite for equal ends. A clearly negative span is kept and gives a
    // reversed map.
    if (!(std::fabs(span) >= kMinSpan))
    {
        span = kMinSpan;
    }
    *scale = 1.f / span;
    *offset = -xMin / span;
}

void FlowRayMarchLayerShaderParams_populate(FlowRayMarchLayerShaderParams* dst, FlowUint velocityLevelIdx,
                                            FlowUint densityLevelIdx, FlowUint layerParamIdx,
                                            const FlowSparseParams* sparseParams, const FlowRayMarchParams* params)
{
    std::memset(dst, 0, sizeof(*dst));
    // An index out of range or null parameters leave the record zero. Past this test layerCount is
    // at least 1, so the division by it below is sound.
    if (layerParamIdx >= sparseParams->layerCount || densityLevelIdx >= sparseParams->levelCount ||
        velocityLevelIdx >= sparseParams->levelCount || params == nullptr)
    {
        return;
    }
    const FlowSparseLayerParams& L = sparseParams->layers[layerParamIdx];
    const FlowUint3 D = blockDimOf(sparseParams->levels[densityLevelIdx]);
    const FlowUint3 V = blockDimOf(sparseParams->levels[velocityLevelIdx]);
    const FlowFloat3 b = L.blockSizeWorld;

    dst->blockSizeWorld = b;
    dst->minBlockSizeWorld = std::min({b.x, b.y, b.z});
    dst->maxBlockSizeWorld = std::max({b.x, b.y, b.z});
    dst->blockSizeWorldInv = L.blockSizeWorldInv;
    dst->cellSize = {b.x / float(D.x), b.y / float(D.y), b.z / float(D.z)};
    // The step follows the finest axis. A block of size 16 on each side with 32 x 16 x 16 cells
    // has cells of 0.5, 1 and 1, so minCell is 0.5.
    const float minCell = std::min({dst->cellSize.x, dst->cellSize.y, dst->cellSize.z});
    // Near zero the step count per block has no bound.
    const float scale = params->stepSizeScale >= kFlowRayMarchMinStepSizeScale ? params->stepSizeScale
                                                                                : kFlowRayMarchMinStepSizeScale;
    dst->stepSize = scale * minCell;
    dst->cellSizeInv = {safeInverse(dst->cellSize.x), safeInverse(dst->cellSize.y), safeInverse(dst->cellSize.z)};
    dst->stepSizeInv = safeInverse(dst->stepSize);
    dst->locationMin = L.locationMin;
    dst->locationMax = L.locationMax;
    // Blocks are centred on their integer locations and locationMax is inclusive, hence half a
    // block outwards on both sides. With block size 2 and locations 0 to 3 the bounds are -1 and
    // 7, which is four blocks.
    dst->worldMin = {b.x * (float(L.locationMin.x) - 0.5f), b.y * (float(L.locationMin.y) - 0.5f),
                     b.z * (float(L.locationMin.z) - 0.5f)};
    dst->worldMax = {b.x * (float(L.locationMax.x) + 0.5f), b.y * (float(L.locationMax.y) + 0.5f),
                     b.z * (float(L.locationMax.z) + 0.5f)};
    dst->enableBlockWireframe = params->enableBlockWireframe;
    dst->enableRawMode = params->enableRawMode;
    // Cells per world unit on the velocity level, whose block dimension may differ from that of
    // the density level used for cellSize.
    dst->velocityCellSizeInv = {safeInverse(b.x) * float(V.x), safeInverse(b.y) * float(V.y),
                                safeInverse(b.z) * float(V.z)};
    dst->deltaTime = L.deltaTime;
    dst->layerAndLevel = L.layerAndLevel;
    // The centre of this layer's row in a texture with one row per layer: layer 1 of 4 gives 1.5 /
    // 4 = 0.375. Without the half, the coordinate would fall on the border between two rows.
    dst->layerAndLevelColormapV = (float(layerParamIdx) + 0.5f) / float(sparseParams->layerCount);
    // Opacity gathered over one step by exponential attenuation, so stepSize must be set before.
    // Attenuation 0.05 and a step of 10 give 1 - exp(-0.5), about 0.39.
    dst->alphaScale = 1.f - std::exp(-params->attenuation * dst->stepSize);
    dst->colorScale = params->colorScale;
    dst->shadowFactor = params->shadowFactor;
    dst->rawModeIsosurface = params->rawModeIsosurface;
    dst->rawModeNormalize = params->rawModeNormalize;
    FlowRayMarchColormapRange(params->colormapXMin, params->colormapXMax, &dst->colormapXOffset,
                              &dst->colormapXScale);
    // Copied field by field, so a cloud field added to both records stays zero in the kernel's
    // until it gets a line here.
    const FlowRayMarchCloudParams& c = params->cloud;
    dst->cloud.densityMultiplier = c.densityMultiplier;
    dst->cloud.enableCloudMode = c.enableCloudMode;
    dst->cloud.ambientColor = c.ambientColor;
    dst->cloud.ambientMultiplier = c.ambientMultiplier;
    dst->cloud.volumeBaseColor = c.volumeBaseColor;
    dst->cloud.volumeColorMultiplier = c.volumeColorMultiplier;
    dst->cloud.sunDirection = c.sunDirection;
    dst->cloud.shadowStepMultiplier = c.shadowStepMultiplier;
    dst->cloud.attenuationMultiplier = c.attenuationMultiplier;
    dst->cloud.numShadowSteps = c.numShadowSteps;
}
