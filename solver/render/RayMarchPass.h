// What the ray march and the isosurface march share: their pipeline, samplers and upload
// buffers, and the frame around their one full-screen pass.
#pragma once

#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"
#include "solver/render/RenderOpCommon.h"

namespace FlowRender
{
struct MarchPass
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowSampler* volumeSampler = nullptr;
    FlowSampler* colormapSampler = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer layers;
};

// The pipeline of kernel `kernel`, both samplers, and uploads of layer records of `layerSize` bytes.
void MarchPass_init(MarchPass* op, const FlowContextInterface* ci, FlowContext* context, const char* kernel,
                    FlowUint64 layerSize);
void MarchPass_release(MarchPass* op, FlowContext* context);

// The frame's mapped records: the global record, filled, and `layerBytes` of layer records.
struct MarchRecords
{
    FlowRayMarchShaderParams* global;
    void* layers;
};

// False when there is nothing to march: no target, an empty density level or no density texture,
// or no memory for the records; the background then stands as the output (with a target).
bool MarchPass_begin(MarchPass* op, FlowContext* context, const FlowRayMarchTargetTexture* target,
                     const FlowSparseTexture& density, FlowUint velocityLevel, FlowUint64 layerBytes,
                     float compositeColorScale, MarchRecords* out);

// The uploaded records and the output texture, already set as the target's colour.
struct MarchFrame
{
    FlowBufferTransient* global;
    FlowBufferTransient* layers;
    FlowTextureTransient* out;
    FlowUint3 gridDim; // 8 x 4 pixels per workgroup
};
MarchFrame MarchPass_end(MarchPass* op, FlowContext* context, const FlowRayMarchTargetTexture* target);
} // namespace FlowRender
