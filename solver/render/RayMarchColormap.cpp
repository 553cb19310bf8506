// The colour-map operator (one row per layer, from the layer's control points) and the 2D
// texture copy.
#include "solver/render/FlowRenderPins.h"
#include "solver/render/RenderOpCommon.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace FlowRender;

namespace
{
// Constants shared by the whole dispatch. dimInv is stored so that the kernel can turn a texel
// index into a position without dividing.
struct ColormapGlobalParams
{
    FlowUint totalPts;
    FlowUint numLayers;
    FlowUint dim;
    float dimInv;
};
static_assert(sizeof(ColormapGlobalParams) == 16);

struct ColormapLayerParams
{
    FlowUint numPts;
    FlowUint beginPtIdx;
    // One past the layer's last point, so endPtIdx minus beginPtIdx equals numPts.
    FlowUint endPtIdx;
    FlowUint layerParamIdx;
    float colorScale;
    float pad1, pad2, pad3;
};
static_assert(sizeof(ColormapLayerParams) == 32);

struct ColormapPointParams
{
    float x;
    // Pushes color to byte 16, giving the 32-byte stride with which the point buffer is created.
    float pad1, pad2, pad3;
    FlowFloat4 color;
};
static_assert(sizeof(ColormapPointParams) == 32);

// Used for a layer without control points: a ramp from transparent black to opaque white.
constexpr float colormapDefault_x[2] = {0.f, 1.f};
constexpr FlowFloat4 colormapDefault_rgba[2] = {{0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f}};

// Returns how many control points are usable. Zero tells execute to use the default ramp, so both
// of its loops must treat zero as two points.
FlowUint pointCount(const FlowRayMarchColormapParams* p)
{
    if (p == nullptr || p->xPoints == nullptr || p->rgbaPoints == nullptr)
    {
        return 0u;
    }
    return FlowUint(std::min(p->xPointCount, p->rgbaPointCount));
}
} // namespace

// Builds the colour-map texture in two passes over the layers: the first finds the width and the
// total point count, the second packs the points of all layers into one buffer, with each layer
// record naming its own range. The kernel then writes the rows.
struct RayMarchUpdateColormap
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowUploadBuffer globalUpload;
    FlowUploadBuffer layerUpload;
    FlowUploadBuffer pointUpload;
};

RayMarchUpdateColormap* RayMarchUpdateColormap_create(const FlowRayMarchUpdateColormapPinsIn* in,
                                                      FlowRayMarchUpdateColormapPinsOut*)
{
    RayMarchUpdateColormap* op = new (std::nothrow) RayMarchUpdateColormap();
    if (op == nullptr)
    {
        return nullptr;
    }
    // The operator keeps its own copy of the interface, which execute and destroy use instead of
    // the one in the pins.
    copyContextInterface(&op->contextInterface, in->contextInterface);
    const FlowContextInterface* ci = &op->contextInterface;
    op->pipeline = createPipeline(ci, in->context, "RayMarchUpdateColormapCS");
    FlowUploadBuffer_init(&op->globalUpload, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // The stride of 32 has to equal the size of ColormapLayerParams, and on the next line that of
    // ColormapPointParams.
    FlowUploadBuffer_init(&op->layerUpload, ci, eFlowBufferUsage_structuredBuffer, 0u, 32u);
    FlowUploadBuffer_init(&op->pointUpload, ci, eFlowBufferUsage_structuredBuffer, 0u, 32u);
    return op;
}

void RayMarchUpdateColormap_destroy(RayMarchUpdateColormap* op, const FlowRayMarchUpdateColormapPinsIn* in,
                                    FlowRayMarchUpdateColormapPinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    // The GPU objects go first, because both the buffers and the interface needed to release the
    // pipeline live inside op.
    releaseUploadBuffer(in->context, &op->globalUpload);
    releaseUploadBuffer(in->context, &op->layerUpload);
    releaseUploadBuffer(in->context, &op->pointUpload);
    op->contextInterface.destroyComputePipeline(in->context, op->pipeline);
    delete op;
}

void RayMarchUpdateColormap_execute(RayMarchUpdateColormap* op, const FlowRayMarchUpdateColormapPinsIn* in,
                                    FlowRayMarchUpdateColormapPinsOut* out)
{
    const FlowContextInterface* ci = &op->contextInterface;
    FlowContext* context = in->context;
    const FlowUint n = in->params != nullptr ? FlowUint(in->paramCount) : 0u;

    // Starting at 1 keeps the texture from having zero width and 1 / dim finite when there are no
    // layers or their resolutions are zero.
    FlowUint dim = 1u;
    FlowUint total = 0u;
    for (FlowUint i = 0u; i < n; i++)
    {
        const FlowRayMarchColormapParams* p = in->params[i];
        dim = std::max(dim, p != nullptr ? p->resolution : 0u);
        const FlowUint m = pointCount(p);
        // Counts the two ramp points of a layer without its own. The point buffer is sized from
        // this total, so leaving them out would make the second loop write past its end.
        total += m == 0u ? 2u : m;
    }

    // Created before the uploads are mapped, so the pin holds a texture even when mapping fails
    // and no pass fills it.
    out->colormap = texture2D(ci, context, eFlowFormat_rgba16float, dim, n == 0u ? 1u : n);

    auto* global = static_cast<ColormapGlobalParams*>(
        FlowUploadBuffer_map(context, &op->globalUpload, sizeof(ColormapGlobalParams)));
    auto* layers = static_cast<ColormapLayerParams*>(
        FlowUploadBuffer_map(context, &op->layerUpload, sizeof(ColormapLayerParams) * std::max(n, 1u)));
    auto* points = static_cast<ColormapPointParams*>(
        FlowUploadBuffer_map(context, &op->pointUpload, sizeof(ColormapPointParams) * std::max(total, 1u)));
    if (global == nullptr || layers == nullptr || points == nullptr)
    {
        return;
    }
    *global = {total, n, dim, 1.f / float(dim)};
    // With no layers or points one element is still mapped and bound; clearing gives it defined
    // contents.
    std::memset(layers, 0, sizeof(ColormapLayerParams) * std::max(n, 1u));
    std::memset(points, 0, sizeof(ColormapPointParams) * std::max(total, 1u));
    FlowUint begin = 0u;
    for (FlowUint i = 0u; i < n; i++)
    {
        const FlowRayMarchColormapParams* p = in->params[i];
        FlowUint m = pointCount(p);
        const float* xs = m != 0u ? p->xPoints : colormapDefault_x;
        const FlowFloat4* rgbas = m != 0u ? p->rgbaPoints : colormapDefault_rgba;
        m = m == 0u ? 2u : m;
        // Ranges follow each other without gaps. Layers with 6, 0 and 4 points get the ranges 0 to
        // 6, 6 to 8 and 8 to 12, the middle one holding the ramp.
        layers[i] = {m, begin, begin + m, i, p != nullptr ? p->colorScale : 1.f, 0.f, 0.f, 0.f};
        for (FlowUint j = 0u; j < m; j++)
        {
            // The scale array may be shorter than the point list; points past its end keep their
            // colour.
            const bool scaled = p != nullptr && p->colorScalePoints != nullptr && j < p->colorScalePointCount;
            const float s = scaled ? p->colorScalePoints[j] : 1.f;
            const FlowFloat4 c = rgbas[j];
            // Only the colour is scaled, so brightness changes without altering opacity. A
            // component of 0.9 with a scale of 2 becomes 1.8, which the half-float texture can
            // hold.
            points[begin + j] = {xs[j], 0.f, 0.f, 0.f, {c.x * s, c.y * s, c.z * s, c.w}};
        }
        begin += m;
    }
    FlowBufferTransient* globalT = FlowUploadBuffer_unmap(context, &op->globalUpload);
    FlowBufferTransient* layerT = FlowUploadBuffer_unmap(context, &op->layerUpload);
    FlowBufferTransient* pointT = FlowUploadBuffer_unmap(context, &op->pointUpload);

    // Each group covers up to 128 texels of one row, rounded up: a width of 32 needs one group,
    // 129 needs two. The y count gives every layer its row.
    addPass(ci, context, op->pipeline, {(dim + 127u) / 128u, std::max(n, 1u), 1u},
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, globalT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layerT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, pointT),
             bindTexture(eFlowDescriptorType_rwTexture, 3u, out->colormap)},
            "RayMarchUpdateColormapCS");
}

FLOW_OP_IMPLEMENT(RayMarchUpdateColormap)

// ---- texture copy ----

namespace
{
// Pixel rectangle to copy, with the upper corner exclusive: a 64 by 32 texture has the maximum
// (64, 32), while its last pixel is (63, 31).
struct CopyTextureParams
{
    int pixelMini[2];
    int pixelMaxi[2];
};
static_assert(sizeof(CopyTextureParams) == 16);
} // namespace

// Copies a texture into a new transient one through a compute pass; the constant buffer is its
// only upload.
struct RayMarchCopyTexture
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowUploadBuffer constants;
};

RayMarchCopyTexture* RayMarchCopyTexture_create(const FlowRayMarchCopyTexturePinsIn* in,
                                                FlowRayMarchCopyTexturePinsOut*)
{
    RayMarchCopyTexture* op = new (std::nothrow) RayMarchCopyTexture();
    if (op == nullptr)
    {
        return nullptr;
    }
    copyContextInterface(&op->contextInterface, in->contextInterface);
    op->pipeline = createPipeline(&op->contextInterface, in->context, "RayMarchCopyTextureCS");
    FlowUploadBuffer_init(&op->constants, &op->contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    return op;
}

void RayMarchCopyTexture_destroy(RayMarchCopyTexture* op, const FlowRayMarchCopyTexturePinsIn* in,
                                 FlowRayMarchCopyTexturePinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    releaseUploadBuffer(in->context, &op->constants);
    op->contextInterface.destroyComputePipeline(in->context, op->pipeline);
    delete op;
}

void RayMarchCopyTexture_execute(RayMarchCopyTexture* op, const FlowRayMarchCopyTexturePinsIn* in,
                                 FlowRayMarchCopyTexturePinsOut* out)
{
    // Cleared first, so that each early return leaves null and not a stale pointer from an earlier
    // run.
    out->texture = nullptr;
    if (in->width == 0u || in->height == 0u)
    {
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    auto* params = static_cast<CopyTextureParams*>(FlowUploadBuffer_map(in->context, &op->constants, sizeof(CopyTextureParams)));
    if (params == nullptr)
    {
        return;
    }
    *params = {{0, 0}, {int(in->width), int(in->height)}};
    FlowBufferTransient* constants = FlowUploadBuffer_unmap(in->context, &op->constants);

    // Created only after the constants are mapped, so a non-null output means that the copy pass
    // is recorded too.
    out->texture = texture2D(ci, in->context, in->format, in->width, in->height);

    // Groups cover 8 by 8 pixels and are rounded up so that partial blocks at the right and bottom
    // edges are copied: 1920 by 1080 needs 240 by 135 groups, and a width of 1001 needs 126.
    addPass(ci, in->context, op->pipeline, {(in->width + 7u) / 8u, (in->height + 7u) / 8u, 1u},
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants),
             bindTexture(eFlowDescriptorType_texture, 1u, in->texture),
             bindTexture(eFlowDescriptorType_rwTexture, 2u, out->texture)},
            "RayMarchCopyTextureCS");
}

FLOW_OP_IMPLEMENT(RayMarchCopyTexture)
