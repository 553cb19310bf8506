// What the box and sphere operators share: layer matching, block-location boxes and their
// output, matrix forms, the modifier records the kernels read, and the dispatch of the two
// half-step sweeps (internal to solver/emitters).
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/wgpu/flow_wgpu.h"

namespace FlowEmitters
{
// Block coordinates are kept inside [-kLocationLimit, kLocationLimit) so that a voxel index
// (coordinate << block bits, at most 5 bits) stays inside a 32-bit integer in the kernels.
inline constexpr int kLocationLimit = 1 << 25;
inline constexpr FlowUint kBatchBlocks = 32768u;
inline constexpr FlowUint kConstantsBytes = 4592u;

// Half-open block range; w of min is the packed layer id.
struct LocationBox
{
    FlowInt4 min;
    FlowInt4 max;
};

// The first layer of the layout with this packed id, or null.
const FlowSparseLayerParams* findLayer(const FlowSparseParams& sparseParams, int layerAndLevel);
// The maxLocations of the layout's first level, 0 without levels.
FlowUint allocationMaxLocations(const FlowSparseParams& sparseParams);

bool isFinite(const FlowFloat4x4& m);
bool isFinite(FlowFloat3 v);
FlowFloat4x4 transpose(const FlowFloat4x4& m);
// (p, w) x m, the row-vector product.
FlowFloat4 rowTransform(FlowFloat4 p, const FlowFloat4x4& m);

// The world-space bounding box of the box position +- halfSize mapped as row vectors through t
// (a corner with w > 0 is divided by w); NaN in lo when a corner is not finite.
void emitterBoxWorldBounds(const FlowFloat4x4& t, FlowFloat3 position, FlowFloat3 halfSize, FlowFloat3* lo,
                           FlowFloat3* hi);
// Block range of that bounding box, floored and ceiled per axis in block units, then clipped to
// the location limit. False (and an empty box) when a value on the way is not finite.
bool computeEmitterBoxBounds(const FlowFloat4x4& t, int layer, int level, FlowFloat3 position, FlowFloat3 halfSize,
                             FlowFloat3 blockSize, LocationBox* out);
// The block range of a world-space bounding box [lo, hi], clipped like the above; false when a
// value is not finite.
bool worldBoundsToBox(FlowFloat3 lo, FlowFloat3 hi, FlowFloat3 blockSize, int layerAndLevel, LocationBox* out);

// Appends the box's locations, x fastest; a non-empty box appends at least one location and
// stops once it has appended max(maxLocations, 1).
void appendLocations(FlowArray<FlowInt4>& out, const LocationBox& box, int layerAndLevel, FlowUint maxLocations);
// x * y * z of the box's extents in 64 bits (0 for an empty box).
FlowUint64 boxVolume(const LocationBox& box);

// One warning line on standard error per flag.
void warnOnce(bool* flag, const char* message);

// Target and rate of one record on one pass, and the world velocity in either matrix form.
struct EmitTarget
{
    FlowFloat4 target;
    FlowFloat4 rate;
};
bool couples(const EmitTarget& t);

// Velocity pass: (world velocity, divergence) at the velocity and divergence rates; density
// pass: (temperature, fuel, burn, smoke) at their rates. Box and sphere records share the names.
template <class Record>
EmitTarget emitTarget(const Record& r, FlowFloat3 worldVelocity, bool isVelocity)
{
    if (isVelocity)
    {
        const float v = r.coupleRateVelocity;
        return {{worldVelocity.x, worldVelocity.y, worldVelocity.z, r.divergence}, {v, v, v, r.coupleRateDivergence}};
    }
    return {{r.temperature, r.fuel, r.burn, r.smoke},
            {r.coupleRateTemperature, r.coupleRateFuel, r.coupleRateBurn, r.coupleRateSmoke}};
}

// Targets, rates and scales of the velocity source (velocity three times, divergence) or the
// density source (temperature, fuel, burn, smoke) of a record with per-channel scales (texture
// and NanoVDB records share the names).
struct ScaledEmitTarget
{
    FlowFloat4 target;
    FlowFloat4 rate;
    FlowFloat4 scale;
};

template <class Record>
ScaledEmitTarget scaledEmitTarget(const Record& r, bool velocitySource)
{
    if (velocitySource)
    {
        const float v = r.coupleRateVelocity;
        const float s = r.velocityScale;
        return {{r.velocity.x, r.velocity.y, r.velocity.z, r.divergence},
                {v, v, v, r.coupleRateDivergence},
                {s, s, s, r.divergenceScale}};
    }
    return {{r.temperature, r.fuel, r.burn, r.smoke},
            {r.coupleRateTemperature, r.coupleRateFuel, r.coupleRateBurn, r.coupleRateSmoke},
            {r.temperatureScale, r.fuelScale, r.burnScale, r.smokeScale}};
}

// The per-voxel world size of a layer at a level.
FlowFloat3 voxelSize(FlowFloat3 blockSize, const FlowSparseLevelParams& level);

// The level of a texture's layout, or null when its index is out of range.
const FlowSparseLevelParams* levelOf(const FlowSparseTexture& texture);

// The temporary of the call: valueTemp when it carries a texture, else a transient of the
// level's dimensions in value's format; the rest equals value.
FlowSparseTexture temporaryTexture(const FlowContextInterface* ci, FlowContext* context, const FlowSparseTexture& value,
                                   const FlowSparseTexture& valueTemp);

// What every emit operator instance begins with: its own copy of the context interface (copied
// by field name, so an interface of another version fills the slots both know), its kernel
// (bindings of these kinds in binding order) and a linear border sampler.
// A pipeline of the embedded kernel shaderName with bindings of these kinds in binding order.
FlowComputePipeline* createPipeline(const FlowContextInterface* ci, FlowContext* context, const char* shaderName,
                                    const FlowUint* kinds, FlowUint kindCount);

struct EmitKernel
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowSampler* sampler = nullptr;
};
void EmitKernel_create(EmitKernel* kernel, const FlowContextInterface* source, FlowContext* context,
                       const char* shaderName, const FlowUint* kinds, FlowUint kindCount);
// Releases the kernel, the sampler and every buffer of the upload buffers.
void EmitKernel_destroy(EmitKernel* kernel, FlowContext* context, FlowUploadBuffer* const* uploads,
                        FlowUint64 uploadCount);

// Modifier records of the kernels: a slot, the global record or zeros (noise mask); the global
// record or zeros with the pass flag (pressure noise); the global record or zeros with blend 1,
// axis normalised (velocity shape).
FlowEmitterNoiseMaskExtern noiseMaskFor(FlowContext* context, FlowUint64 index);
FlowEmitterPressureNoiseExtern pressureNoiseFor(FlowContext* context, bool isVelocity);
FlowEmitterVelocityShapeExtern velocityShapeFor(FlowContext* context);

// A device buffer for read-only and read-write storage (and copy source) that grows by
// doubling from 64 KiB, never shrinks, and is registered as a transient once per frame.
struct GrowableBuffer
{
    FlowBuffer* buffer = nullptr;
    FlowUint64 size = 0u;
    FlowBufferTransient* transient = nullptr;
    FlowUint64 frame = ~FlowUint64(0u);
};
// This frame's transient of the buffer grown to hold bytes; null when the device refused it.
FlowBufferTransient* growableBufferTransient(const FlowContextInterface* ci, FlowContext* context, GrowableBuffer* b,
                                             FlowUint64 bytes, FlowUint structureStride);

// Writes `size` bytes through a constant upload buffer and returns the version's transient.
FlowBufferTransient* uploadBytes(FlowContext* context, FlowUploadBuffer* buffer, const void* bytes, FlowUint64 size);

// One dispatch of a batch: workgroups (threadsPerBlock + 127) / 128 in x, `rows` in y.
struct Binding
{
    FlowUint type;
    FlowDescriptorResource resource;
};
Binding bindBuffer(FlowUint type, FlowBufferTransient* buffer);
Binding bindTexture(FlowUint type, FlowTextureTransient* texture);
Binding bindSampler(FlowSampler* sampler);
// One dispatch of these workgroup counts with the bindings in binding order (at most 16).
void dispatchGrid(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline, FlowUint3 grid,
                  const Binding* bindings, FlowUint count, const char* label);
void dispatch(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline,
              const FlowSparseLevelParams& level, FlowUint rows, const Binding* bindings, FlowUint count,
              const char* label);
} // namespace FlowEmitters
