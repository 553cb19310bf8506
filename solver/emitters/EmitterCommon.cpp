// Shared emitter helpers: layer matching, location boxes, matrices, modifier records, dispatch.
#include "solver/emitters/EmitterCommon.h"
#include "solver/shaders/FlowShaders.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace FlowEmitters
{
// Helpers for turning emitter shapes into sparse block locations and for running emitter kernels
// on the GPU. Bounds flow from a transformed box to world min and max, then to a half-open integer
// box, whose volume can be measured before its locations are listed. On the GPU side, a kernel is
// created from an ordered list of binding types, and each dispatch must pass its bindings in that
// same order. Extern parameters are read from the context with defaults filled in, and buffers are
// reused between frames.
const FlowSparseLayerParams* findLayer(const FlowSparseParams& sparseParams, int layerAndLevel)
{
    if (sparseParams.layers == nullptr)
    {
        return nullptr;
    }
    for (FlowUint i = 0u; i < sparseParams.layerCount; i++)
    {
        if (sparseParams.layers[i].layerAndLevel == layerAndLevel)
        {
            return &sparseParams.layers[i];
        }
    }
    return nullptr;
}

// Takes the limit from the first level only. Without levels the result is 0, which appendLocations
// treats as a limit of 1.
FlowUint allocationMaxLocations(const FlowSparseParams& sparseParams)
{
    return sparseParams.levelCount != 0u && sparseParams.levels != nullptr ? sparseParams.levels[0].maxLocations : 0u;
}

bool isFinite(FlowFloat3 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isFinite(const FlowFloat4x4& m)
{
    // Reads the matrix as 16 consecutive floats, which relies on its four rows being packed
    // without padding.
    const float* f = &m.x.x;
    for (int i = 0; i < 16; i++)
    {
        if (!std::isfinite(f[i]))
        {
            return false;
        }
    }
    return true;
}

FlowFloat4x4 transpose(const FlowFloat4x4& m)
{
    return {{m.x.x, m.y.x, m.z.x, m.w.x}, {m.x.y, m.y.y, m.z.y, m.w.y}, {m.x.z, m.y.z, m.z.z, m.w.z},
            {m.x.w, m.y.w, m.z.w, m.w.w}};
}

// Multiplies a row vector by the matrix, so translation sits in m.w: the point (0, 0, 0, 1) maps
// to m.w itself. A matrix stored the other way round must go through transpose first.
FlowFloat4 rowTransform(FlowFloat4 p, const FlowFloat4x4& m)
{
    return {p.x * m.x.x + p.y * m.y.x + p.z * m.z.x + p.w * m.w.x,
            p.x * m.x.y + p.y * m.y.y + p.z * m.z.y + p.w * m.w.y,
            p.x * m.x.z + p.y * m.y.z + p.z * m.z.z + p.w * m.w.z,
            p.x * m.x.w + p.y * m.y.w + p.z * m.z.w + p.w * m.w.w};
}

namespace
{
// floor or ceil of a finite double, clipped to the location limit before the integer cast.
int clipToLimit(double v)
{
    // The comparison happens in double because casting an out-of-range value to int is undefined.
    // NaN would pass both tests, so callers must reject it beforehand.
    if (v < -double(kLocationLimit))
    {
        return -kLocationLimit;
    }
    if (v > double(kLocationLimit))
    {
        return kLocationLimit;
    }
    return int(v);
}

bool positiveFinite(FlowFloat3 v)
{
    return isFinite(v) && v.x > 0.f && v.y > 0.f && v.z > 0.f;
}
} // namespace

// Converts world bounds to a half-open block box: min is floored, max is rounded up and excluded.
// With a block size of 0.5, bounds 0.3 to 1.2 become 0.6 and 2.4, then 0 and 3, covering blocks 0,
// 1 and 2. On bad input it returns false and leaves an empty box, so a caller that ignores the
// result still adds no locations.
bool worldBoundsToBox(FlowFloat3 lo, FlowFloat3 hi, FlowFloat3 blockSize, int layerAndLevel, LocationBox* out)
{
    *out = LocationBox{{0, 0, 0, layerAndLevel}, {0, 0, 0, layerAndLevel}};
    if (!isFinite(lo) || !isFinite(hi) || !positiveFinite(blockSize))
    {
        return false;
    }
    const double l[3] = {std::floor(double(lo.x) / blockSize.x), std::floor(double(lo.y) / blockSize.y),
                         std::floor(double(lo.z) / blockSize.z)};
    const double h[3] = {std::ceil(double(hi.x) / blockSize.x), std::ceil(double(hi.y) / blockSize.y),
                         std::ceil(double(hi.z) / blockSize.z)};
    for (int a = 0; a < 3; a++)
    {
        if (!std::isfinite(l[a]) || !std::isfinite(h[a]))
        {
            return false;
        }
    }
    out->min = {clipToLimit(l[0]), clipToLimit(l[1]), clipToLimit(l[2]), layerAndLevel};
    out->max = {clipToLimit(h[0]), clipToLimit(h[1]), clipToLimit(h[2]), layerAndLevel};
    return true;
}

// Transforms the eight corners and keeps the smallest and largest coordinates, starting from
// inverted infinities so the first corner always replaces them. The bits of i choose the signs: i
// = 5 is +x, -y, +z.
void emitterBoxWorldBounds(const FlowFloat4x4& t, FlowFloat3 position, FlowFloat3 halfSize, FlowFloat3* lo,
                           FlowFloat3* hi)
{
    *lo = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()};
    *hi = {-lo->x, -lo->y, -lo->z};
    for (int i = 0; i < 8; i++)
    {
        FlowFloat4 c{position.x + ((i & 1) ? halfSize.x : -halfSize.x),
                     position.y + ((i & 2) ? halfSize.y : -halfSize.y),
                     position.z + ((i & 4) ? halfSize.z : -halfSize.z), 1.f};
        FlowFloat4 q = rowTransform(c, t);
        // For an affine matrix w stays 1 and the division changes nothing; it only matters with a
        // projective one.
        if (q.w > 0.f)
        {
            q = {q.x / q.w, q.y / q.w, q.z / q.w, 1.f};
        }
        *lo = {std::fmin(lo->x, q.x), std::fmin(lo->y, q.y), std::fmin(lo->z, q.z)};
        *hi = {std::fmax(hi->x, q.x), std::fmax(hi->y, q.y), std::fmax(hi->z, q.z)};
        // fmin and fmax skip NaN, so a bad corner would silently drop out of the bounds. Writing
        // NaN to lo instead makes worldBoundsToBox reject the whole box.
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        {
            *lo = {NAN, NAN, NAN};
            return;
        }
    }
}

bool computeEmitterBoxBounds(const FlowFloat4x4& t, int layer, int level, FlowFloat3 position, FlowFloat3 halfSize,
                             FlowFloat3 blockSize, LocationBox* out)
{
    const int packed = FlowSparse_layerAndLevel(layer, level);
    FlowFloat3 lo, hi;
    emitterBoxWorldBounds(t, position, halfSize, &lo, &hi);
    bool ok = worldBoundsToBox(lo, hi, blockSize, packed, out);
    // The w range is half-open like the others, so the upper end names the next layer. It is set
    // even when the conversion failed.
    out->max.w = FlowSparse_layerAndLevel(layer + 1, level);
    return ok;
}

// Counts the blocks in x, y and z; w is ignored. An empty or inverted axis gives 0, and a product
// too large for 64 bits sticks at the maximum instead of wrapping to a small count.
FlowUint64 boxVolume(const LocationBox& box)
{
    FlowUint64 v = 1u;
    const FlowInt4& a = box.min;
    const FlowInt4& b = box.max;
    // Widened before subtracting, since max minus min can exceed the range of int.
    const long long extents[3] = {(long long)b.x - a.x, (long long)b.y - a.y, (long long)b.z - a.z};
    for (long long e : extents)
    {
        if (e <= 0)
        {
            return 0u;
        }
        FlowUint64 u = FlowUint64(e);
        v = v > std::numeric_limits<FlowUint64>::max() / u ? std::numeric_limits<FlowUint64>::max() : v * u;
    }
    return v;
}

void appendLocations(FlowArray<FlowInt4>& out, const LocationBox& box, int layerAndLevel, FlowUint maxLocations)
{
    // A limit of 0 is raised to 1, so a non-empty box always yields at least one location.
    const FlowUint64 limit = maxLocations > 0u ? maxLocations : 1u;
    FlowUint64 count = 0u;
    if (boxVolume(box) == 0u)
    {
        return;
    }
    for (int z = box.min.z; z < box.max.z; z++)
    {
        for (int y = box.min.y; y < box.max.y; y++)
        {
            for (int x = box.min.x; x < box.max.x; x++)
            {
                // x runs fastest, then y, then z, so a limit cuts off the highest z first. A 4x4x4
                // box with limit 10 gives rows y = 0 and y = 1 of layer z = 0 and two blocks of
                // row y = 2.
                out.pushBack({x, y, z, layerAndLevel});
                if (++count >= limit)
                {
                    return;
                }
            }
        }
    }
}

// The caller owns the flag, so its lifetime decides how long the message stays silenced.
void warnOnce(bool* flag, const char* message)
{
    if (*flag)
    {
        return;
    }
    *flag = true;
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
}

// One positive channel is enough. Zero, negative and NaN rates all count as no coupling.
bool couples(const EmitTarget& t)
{
    return t.rate.x > 0.f || t.rate.y > 0.f || t.rate.z > 0.f || t.rate.w > 0.f;
}

// The level stores block dimensions minus one, hence the + 1: a stored 31 means 32 voxels, so a
// block 16 units wide has voxels of 0.5.
FlowFloat3 voxelSize(FlowFloat3 blockSize, const FlowSparseLevelParams& level)
{
    return {blockSize.x / float(level.blockDimLessOne.x + 1u), blockSize.y / float(level.blockDimLessOne.y + 1u),
            blockSize.z / float(level.blockDimLessOne.z + 1u)};
}

const FlowSparseLevelParams* levelOf(const FlowSparseTexture& texture)
{
    const FlowSparseParams& p = texture.sparseParams;
    return p.levels != nullptr && texture.levelIdx < p.levelCount ? &p.levels[texture.levelIdx] : nullptr;
}

// Returns the value's description with a different texture behind it, so level and format data
// still match. The caller's temporary is preferred; otherwise a transient of the level's full size
// is requested, or 1x1x1 when the level can't be found.
FlowSparseTexture temporaryTexture(const FlowContextInterface* ci, FlowContext* context, const FlowSparseTexture& value,
                                   const FlowSparseTexture& valueTemp)
{
    FlowSparseTexture temp = value;
    if (valueTemp.textureTransient != nullptr)
    {
        temp.textureTransient = valueTemp.textureTransient;
        return temp;
    }
    const FlowSparseLevelParams* level = levelOf(value);
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = value.format;
    desc.width = level != nullptr ? level->dim.x : 1u;
    desc.height = level != nullptr ? level->dim.y : 1u;
    desc.depth = level != nullptr ? level->dim.z : 1u;
    desc.mipLevels = 1u;
    temp.textureTransient = ci->getTextureTransient(context, &desc);
    return temp;
}

FlowComputePipeline* createPipeline(const FlowContextInterface* ci, FlowContext* context, const char* shaderName,
                                    const FlowUint* kinds, FlowUint kindCount)
{
    FlowArray<FlowBindingDesc, 16u> bindings;
    for (FlowUint i = 0u; i < kindCount; i++)
    {
        // The binding number is the position in kinds. dispatchGrid numbers its writes the same
        // way, so both lists must keep the same order.
        FlowBindingDesc b{};
        b.type = kinds[i];
        b.binding = i;
        b.descriptorCount = 1u;
        bindings.pushBack(b);
    }
    const std::string_view text = FlowShaders::shaderSource(std::string(shaderName) + ".wgsl");
    FlowComputePipelineDesc desc{};
    desc.numBindingDescs = bindings.size;
    desc.bindingDescs = bindings.data;
    desc.bytecode = text.data();
    desc.bytecodeSizeInBytes = text.empty() ? 0u : text.size() + 1u; // the embedded literal ends in a zero
    return ci->createComputePipeline(context, &desc);
}

void EmitKernel_create(EmitKernel* kernel, const FlowContextInterface* source, FlowContext* context,
                       const char* shaderName, const FlowUint* kinds, FlowUint kindCount)
{
    // Members are matched by name through the reflection data, so the source table may have a
    // different layout from the local one.
    FlowReflectCopyByName(&kernel->contextInterface, &FlowContextInterface_FlowReflectDataType, source,
                          source->interfaceReflectDataType);
    // Set after the copy so that the stored table describes its own layout rather than the
    // source's.
    kernel->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    const FlowContextInterface* ci = &kernel->contextInterface;
    kernel->pipeline = createPipeline(ci, context, shaderName, kinds, kindCount);
    // Only the sphere samples; every emit operator keeps one all the same.
    const FlowSamplerDesc samplerDesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                         eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
    kernel->sampler = ci->createSampler(context, &samplerDesc);
}

// Destroys through the interface copy kept in the kernel, so create must have run first. Handles
// that are null are skipped, but none are cleared, so call this once per create.
void EmitKernel_destroy(EmitKernel* kernel, FlowContext* context, FlowUploadBuffer* const* uploads,
                        FlowUint64 uploadCount)
{
    const FlowContextInterface* ci = &kernel->contextInterface;
    for (FlowUint64 i = 0u; i < uploadCount; i++)
    {
        FlowUploadBuffer_destroyBuffers(context, uploads[i]);
    }
    if (kernel->pipeline != nullptr)
    {
        ci->destroyComputePipeline(context, kernel->pipeline);
    }
    if (kernel->sampler != nullptr)
    {
        ci->destroySampler(context, kernel->sampler);
    }
}

// Slots, when present, replace the global record entirely: an index past their count gets a zeroed
// record, not the global one.
FlowEmitterNoiseMaskExtern noiseMaskFor(FlowContext* context, FlowUint64 index)
{
    FlowEmitterNoiseMaskExtern r{};
    FlowUint count = 0u;
    const FlowEmitterNoiseMaskExtern* slots = FlowContextWgpu_getEmitterNoiseMaskSlots(context, &count);
    if (slots != nullptr)
    {
        if (index < count)
        {
            r = slots[index];
        }
        return r;
    }
    if (const FlowEmitterNoiseMaskExtern* global = FlowContextWgpu_getEmitterNoiseMaskParams(context))
    {
        r = *global;
    }
    return r;
}

FlowEmitterPressureNoiseExtern pressureNoiseFor(FlowContext* context, bool isVelocity)
{
    FlowEmitterPressureNoiseExtern r{};
    if (const FlowEmitterPressureNoiseExtern* global = FlowContextWgpu_getEmitterPressureNoiseParams(context))
    {
        r = *global;
    }
    // Written after the copy, so the pass being run overrides whatever the global record holds.
    r.isVelocityPass = isVelocity ? 1u : 0u;
    return r;
}

FlowEmitterVelocityShapeExtern velocityShapeFor(FlowContext* context)
{
    FlowEmitterVelocityShapeExtern r{};
    r.blend = 1.f;
    if (const FlowEmitterVelocityShapeExtern* global = FlowContextWgpu_getEmitterVelocityShapeParams(context))
    {
        r = *global;
    }
    FlowFloat4& a = r.torusAxisAndMag;
    const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // Normalises the axis and leaves w alone: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). An
    // axis too short to divide by, including the zeroed default, falls back to +Y.
    if (length > 1e-6f)
    {
        a = {a.x / length, a.y / length, a.z / length, a.w};
    }
    else
    {
        a = {0.f, 1.f, 0.f, a.w};
    }
    return r;
}

// Keeps one device buffer that only grows, and hands out its transient handle for the current
// frame. Growing destroys the old buffer without copying, so earlier contents are lost.
FlowBufferTransient* growableBufferTransient(const FlowContextInterface* ci, FlowContext* context, GrowableBuffer* b,
                                             FlowUint64 bytes, FlowUint structureStride)
{
    if (b->buffer == nullptr || b->size < bytes)
    {
        if (b->buffer != nullptr)
        {
            ci->destroyBuffer(context, b->buffer);
        }
        const FlowUint64 size = FlowUploadBuffer_sizeFor(bytes);
        FlowBufferDesc desc{};
        desc.usageFlags =
            eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc;
        desc.structureStride = structureStride;
        desc.sizeInBytes = size;
        b->buffer = ci->createBuffer(context, eFlowMemoryType_device, &desc);
        // A failed creation records size 0 and returns null below, and the next call tries again.
        b->size = b->buffer != nullptr ? size : 0u;
        b->transient = nullptr;
        // Together with the cleared transient, this forces the new buffer to be registered even
        // within the same frame.
        b->frame = ~FlowUint64(0u);
    }
    if (b->buffer == nullptr)
    {
        return nullptr;
    }
    const FlowUint64 frame = ci->getCurrentFrame(context);
    // A transient handle is used for one frame only; further calls in that frame share it.
    if (b->transient == nullptr || b->frame != frame)
    {
        b->transient = ci->registerBufferAsTransient(context, b->buffer);
        b->frame = frame;
    }
    return b->transient;
}

// Returns null when mapping fails. A size of 0 still maps and unmaps, so the caller can get a
// bindable buffer, and bytes is not read.
FlowBufferTransient* uploadBytes(FlowContext* context, FlowUploadBuffer* buffer, const void* bytes, FlowUint64 size)
{
    void* mapped = FlowUploadBuffer_map(context, buffer, size);
    if (mapped == nullptr)
    {
        return nullptr;
    }
    if (size > 0u)
    {
        std::memcpy(mapped, bytes, size);
    }
    return FlowUploadBuffer_unmap(context, buffer);
}

// Only the resource member matching the type is set; the others stay zeroed. The slot is not
// stored here, as it comes from the position in the array given to dispatchGrid.
Binding bindBuffer(FlowUint type, FlowBufferTransient* buffer)
{
    Binding b{type, {}};
    b.resource.bufferTransient = buffer;
    return b;
}

Binding bindTexture(FlowUint type, FlowTextureTransient* texture)
{
    Binding b{type, {}};
    b.resource.textureTransient = texture;
    return b;
}

Binding bindSampler(FlowSampler* sampler)
{
    Binding b{eFlowDescriptorType_sampler, {}};
    b.resource.sampler = sampler;
    return b;
}

void dispatchGrid(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline, FlowUint3 grid,
                  const Binding* bindings, FlowUint count, const char* label)
{
    // Both arrays share one index and hold 16 entries, so bindings beyond the sixteenth are
    // dropped, and the count passed on is capped to match.
    FlowDescriptorWrite writes[16] = {};
    FlowDescriptorResource resources[16] = {};
    for (FlowUint i = 0u; i < count && i < 16u; i++)
    {
        writes[i].type = bindings[i].type;
        writes[i].binding = i;
        resources[i] = bindings[i].resource;
    }
    FlowPassComputeParams params{};
    params.pipeline = pipeline;
    params.gridDim = grid;
    params.descriptorWriteCount = count < 16u ? count : 16u;
    params.descriptorWrites = writes;
    params.resources = resources;
    params.debugLabel = label;
    ci->addPassCompute(context, &params);
}

void dispatch(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline,
              const FlowSparseLevelParams& level, FlowUint rows, const Binding* bindings, FlowUint count,
              const char* label)
{
    // Rounds up so a partial group still runs: 128 threads give 1 group and 129 give 2. The y
    // dimension is the row count, and 0 rows give an empty grid.
    dispatchGrid(ci, context, pipeline, {(level.threadsPerBlock + 127u) / 128u, rows, 1u}, bindings, count, label);
}
} // namespace FlowEmitters
