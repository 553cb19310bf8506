// The vorticity operator's state, the host mirrors of its WGSL uniforms, and the per-block
// dispatch helpers its confinement passes and its added-force chain share.
#pragma once

#include "solver/ops/FlowOpKernels.h"
#include "solver/ops/FlowVorticity.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstddef>

// Every uniform of these passes starts with the batch's first block, three zero words and the
// velocity level's addressing record; the pass's own tail follows at byte 176.
struct VorticityUniformPrefix
{
    FlowUint blockIdxOffset;
    FlowUint pad1;
    FlowUint pad2;
    FlowUint pad3;
    FlowSparseLevelParams table;
};
static_assert(sizeof(VorticityUniformPrefix) == 176 && offsetof(VorticityUniformPrefix, table) == 16);

struct VorticityCS_GlobalParams
{
    VorticityUniformPrefix prefix;
    FlowVorticityGate gate;
};
static_assert(sizeof(VorticityCS_GlobalParams) == 192 && offsetof(VorticityCS_GlobalParams, gate) == 176);

struct VorticityCS_LayerParams
{
    float forceScale; // strength per second times the substep's time
    float velocityLogScale;
    float velocityLogMask;
    float velocityLinearMask;
    float constantMask;
    float densityMask;
    float pad2;
    float pad3;
    float temperatureMask;
    float fuelMask;
    float burnMask;
    float smokeMask;
};
static_assert(sizeof(VorticityCS_LayerParams) == 48 && offsetof(VorticityCS_LayerParams, temperatureMask) == 32);

// The force uniforms: the prefix and the pass's extension record copied whole.
template <class Record>
struct VorticityForceUniform
{
    VorticityUniformPrefix prefix;
    Record record;
};
using NoiseForceGlobalParams = VorticityForceUniform<FlowNoiseForceExtern>;
using ForcesGlobalParams = VorticityForceUniform<FlowForcesExtern>;
using WindForceGlobalParams = VorticityForceUniform<FlowWindForceParams>;
using GeometricForceParams = VorticityForceUniform<FlowGeometricForce>;
using ShreddingForceGlobalParams = VorticityForceUniform<FlowShreddingSlot>;
using VelocityDragGlobalParams = VorticityForceUniform<FlowVelocityDrag>;
static_assert(sizeof(NoiseForceGlobalParams) == 288 && offsetof(NoiseForceGlobalParams, record) == 176);
static_assert(sizeof(ForcesGlobalParams) == 976 && offsetof(ForcesGlobalParams, record) == 176);
static_assert(sizeof(WindForceGlobalParams) == 256 && offsetof(WindForceGlobalParams, record) == 176);
static_assert(sizeof(GeometricForceParams) == 256 && offsetof(GeometricForceParams, record) == 176);
static_assert(sizeof(ShreddingForceGlobalParams) == 272 && offsetof(ShreddingForceGlobalParams, record) == 176);
static_assert(sizeof(VelocityDragGlobalParams) == 224 && offsetof(VelocityDragGlobalParams, record) == 176);

// Floats the centroid pass writes per block: {sum f, sum f*x, sum f*y, sum f*z} for speed,
// temperature, fuel, burn and smoke.
inline constexpr FlowUint kVorticityCentroidFloats = 20u;

// A per-block dispatch covers at most this many blocks; each batch has its own uniform, made by
// flowOpMakeBatches like every operator's.
inline constexpr FlowUint kVorticityBatchBlocks = kFlowOpBatchBlocks;

enum VorticityPipeline : FlowUint
{
    eVorticity1,
    eVorticity2,
    eVorticityMaskCentroids,
    eNoiseForce,
    eForces,
    eWindForce,
    eGeometricForce,
    eShreddingForce,
    eVelocityDrag,
    eVorticityPipelineCount
};

enum VorticityUpload : FlowUint
{
    eUploadVorticity,
    eUploadLayers,
    eUploadCentroids,
    eUploadNoiseForce,
    eUploadPressureForce,
    eUploadForces,
    eUploadWind,
    eUploadGeometric,
    eUploadShredding,
    eUploadDrag,
    eVorticityUploadCount
};

struct Vorticity
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipelines[eVorticityPipelineCount] = {};
    FlowUploadBuffer uploads[eVorticityUploadCount];
};

// One batch of a per-block pass: its uniform, first block and block count.
struct VorticityBatch
{
    FlowBufferTransient* uniform;
    FlowUint blockIdxOffset;
    FlowUint blockCount;
};

inline FlowUint Vorticity_batchCount(FlowUint numLocations)
{
    return (numLocations + kVorticityBatchBlocks - 1u) / kVorticityBatchBlocks;
}

// Batch k of a level as flowOpMakeBatches cuts it: its first block and block count (its uniform
// is left null).
VorticityBatch Vorticity_batch(FlowUint numLocations, FlowUint k);

struct VorticityBinding
{
    FlowUint type; // FlowDescriptorType; the binding number is its index in the list
    FlowBufferTransient* buffer;
    FlowTextureTransient* texture;
};

inline VorticityBinding Vorticity_bindBuffer(FlowUint type, FlowBufferTransient* buffer)
{
    return {type, buffer, nullptr};
}

inline VorticityBinding Vorticity_bindTexture(FlowUint type, FlowTextureTransient* texture)
{
    return {type, nullptr, texture};
}

// One dispatch over a batch's blocks: ((threadsPerBlock + 127) / 128, block count, 1), the
// bindings numbered in list order, labelled with the shader's name.
void Vorticity_addBlockPass(Vorticity* op, FlowContext* context, VorticityPipeline pipeline, FlowUint3 gridDim,
                            const VorticityBinding* bindings, FlowUint bindingCount);

FlowUint3 Vorticity_blockGrid(const FlowSparseLevelParams& level, FlowUint blockCount);

// A frame transient with the pool's shape: {3D, sampled and storage, format, level dim, 1 mip}.
FlowTextureTransient* Vorticity_levelTexture(Vorticity* op, FlowContext* context, FlowUint format,
                                             const FlowSparseLevelParams& level);

const char* Vorticity_pipelineName(VorticityPipeline pipeline);

// The added-force chain on `velocity` (the confinement's output), in its fixed order; each pass
// that runs replaces velocity's texture by the pass's new texture.
void Vorticity_addForcePasses(Vorticity* op, FlowContext* context, const FlowSparseLevelParams& level,
                              const FlowSparseTexture& coarseDensity, FlowSparseTexture* velocity);
