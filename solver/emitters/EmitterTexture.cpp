// The texture emit and allocate operators: an oriented box driven by per-cell arrays that live
// on the GPU as halves, one array buffer per emitter identity, aged out when unused.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowArrayBuffer.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

using namespace FlowEmitters;

namespace
{
// Emits oriented boxes whose values can vary per cell, and lists the block locations such boxes
// need. For each record the emit operator finds a pooled instance by luid, uploads its arrays
// through callbacks that turn floats into halves, and dispatches the box in batches over two
// sweeps, value to temporary and back. The instances outlive a call: their use counts are reset at
// the start of execute, raised per record and evaluated at the end. The allocate operator is
// independent and shares only the bounds and layer helpers.
constexpr FlowUint kArrayCount = 13u;
constexpr FlowUint kUnusedLimit = 16u;

// Constant block of the texture kernel, copied to the GPU byte for byte, so fields can only be
// moved together with the shader. The pads fill each three-component vector up to 16 bytes where
// no scalar follows it.
struct EmitterTextureCS_Params
{
    FlowUint blockIdxOffset;
    FlowUint isVelocity;
    FlowUint textureFirstElement;
    FlowUint needsSrgbConversion;
    FlowUint textureWidth, textureHeight, textureDepth;
    float deltaTime;
    FlowSparseLevelParams table;
    FlowFloat4 targetValue;
    FlowFloat4 coupleRate;
    FlowFloat4 targetValueScale;
    FlowFloat3 vidxToWorld;
    FlowUint velocityIsWorldSpace;
    FlowFloat4x4 worldToLocal;         // column-major
    FlowFloat4x4 localToWorldVelocity; // column-major
    FlowFloat3 halfSizeInv;
    float pad2;
    FlowFloat3 halfSize;
    float pad3;
    FlowFloat3 position;
    FlowUint textureIsColumnMajor;
    FlowInt4 locationOffset;
    FlowUint locationExtent[4];
    float minDistance, maxDistance;
    FlowUint ranges[kArrayCount][2]; // (first float, element count) in the half-float layout order
};
// The asserts pin the layout. The ranges take 13 * 2 * 4 = 104 bytes from offset 472, which gives
// the full 576, so another array changes the size.
static_assert(sizeof(EmitterTextureCS_Params) == 576);
static_assert(offsetof(EmitterTextureCS_Params, table) == 32);
static_assert(offsetof(EmitterTextureCS_Params, worldToLocal) == 256);
static_assert(offsetof(EmitterTextureCS_Params, locationOffset) == 432);
static_assert(offsetof(EmitterTextureCS_Params, ranges) == 472);

struct CopyFP32toFP16CS_Params
{
    FlowUint blockIdxOffset, threadCount, dstOffset, elementCount, srcOffset, pad1, pad2, pad3;
};
static_assert(sizeof(CopyFP32toFP16CS_Params) == 32);

// Same order as the bindings in EmitterTexture_executeSingleEmitter: batch constants, block table,
// arrays, sweep input, sweep output.
const FlowUint kTextureBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                     eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                                     eFlowDescriptorType_rwTexture};
// Same order as the bindings in EmitterTexture_addPassCopyBuffer: constants, float source, half
// destination.
const FlowUint kCopyBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                  eFlowDescriptorType_rwStructuredBuffer};

// Context feature 1: the value format 18 needs no sRGB decode of its own.
constexpr FlowUint kFormatSrgbValue = 18u;
constexpr FlowContextFeature kFeatureSrgbFormat = 1u;
} // namespace

// GPU arrays of one emitter, found again by luid in later calls. Records with the same luid, for
// example one in the velocity list and one in the density list, share an instance.
struct EmitterTextureInstance
{
    FlowUint64 luid = 0u;
    // Number of records that asked for this instance in the current call.
    FlowUint uses = 0u;
    FlowUint unusedCount = 0u;
    FlowArrayBuffer arrayBuffer;
};

struct EmitterTexture
{
    EmitKernel kernel;
    FlowComputePipeline* copyPipeline = nullptr;
    FlowUploadBuffer constants; // batch constants of both kernels
    // The first size entries are live. Slots between size and capacity may hold parked objects or
    // null, so code that must reach each object has to walk the capacity.
    FlowArrayPointer<EmitterTextureInstance> instances;
    FlowArray<FlowBufferTransient*> batchConstants;
    FlowContext* context = nullptr;
};

// The device buffer holds halves: half the requested bytes, writable by the conversion.
FlowBuffer* EmitterTexture_createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc,
                                        void* userdata)
{
    // The userdata is the operator given to FlowArrayBuffer_init in instanceFor.
    auto* op = static_cast<EmitterTexture*>(userdata);
    FlowBufferDesc d = *desc;
    d.usageFlags |= eFlowBufferUsage_rwStructuredBuffer;
    // The caller counts in 4-byte floats: a request of 1024 bytes, 256 floats, creates 512 bytes
    // for 256 halves. The + 1 rounds an odd size up.
    d.sizeInBytes = (desc->sizeInBytes + 1u) / 2u;
    return op->kernel.contextInterface.createBuffer(context, memoryType, &d);
}

// A copy of floats becomes a conversion into halves at the same element offsets.
void EmitterTexture_addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata)
{
    auto* op = static_cast<EmitterTexture*>(userdata);
    const FlowUint64 n = params->numBytes / 4u;
    // Without this return, n = 0 with d = 0 would wrap d + n - 1 around to a huge thread count.
    if (n == 0u)
    {
        return;
    }
    // Offsets turn from bytes into elements. An element keeps its index when it shrinks to a half,
    // so the same number is valid on both sides.
    const FlowUint64 d = params->dstOffset / 4u;
    const FlowUint64 s = params->srcOffset / 4u;
    // Counts the 32-bit destination words touched, each holding two halves. With d = 3 and n = 4
    // the elements 3 to 6 lie in words 1 to 3: 6 / 2 - 3 / 2 + 1 = 3. Plain n / 2 would give 2 and
    // miss a word when the range starts at an odd element.
    const FlowUint64 threadCount = (d + n - 1u) / 2u - d / 2u + 1u;
    // Groups of 128 threads, rounded up: 300 words need (300 + 127) / 128 = 3 groups.
    const FlowUint64 groups = (threadCount + 127u) / 128u;
    for (FlowUint64 first = 0u; first < groups; first += kBatchBlocks)
    {
        // The offset counts groups already dispatched, while the other values describe the whole
        // copy and are equal in each batch.
        const CopyFP32toFP16CS_Params c{FlowUint(first), FlowUint(threadCount), FlowUint(d), FlowUint(n), FlowUint(s),
                                        0u, 0u, 0u};
        const Binding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer,
                                               uploadBytes(context, &op->constants, &c, sizeof(c))),
                                    bindBuffer(eFlowDescriptorType_structuredBuffer, params->src),
                                    bindBuffer(eFlowDescriptorType_rwStructuredBuffer, params->dst)};
        const FlowUint3 grid = {FlowUint(std::min<FlowUint64>(kBatchBlocks, groups - first)), 1u, 1u};
        dispatchGrid(&op->kernel.contextInterface, context, op->copyPipeline, grid, bindings, 3u, "CopyFP32toFP16CS");
    }
}

// Sets up two pipelines: the emit kernel, and the copy kernel that the array buffers' upload
// callback dispatches. No instance exists until a record asks for one.
EmitterTexture* EmitterTexture_create(const FlowEmitterTexturePinsIn* in, FlowEmitterTexturePinsOut*)
{
    auto* op = new EmitterTexture();
    EmitKernel_create(&op->kernel, in->contextInterface, in->context, "EmitterTextureCS", kTextureBindings,
                      FlowUint(std::size(kTextureBindings)));
    op->copyPipeline = createPipeline(&op->kernel.contextInterface, in->context, "CopyFP32toFP16CS", kCopyBindings,
                                      FlowUint(std::size(kCopyBindings)));
    FlowUploadBuffer_init(&op->constants, &op->kernel.contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    return op;
}

void EmitterTexture_destroy(EmitterTexture* op, const FlowEmitterTexturePinsIn* in, FlowEmitterTexturePinsOut*)
{
    // Walks the capacity rather than the size, because agePool parks retired objects behind the
    // live ones. The array buffer of a parked object is in its reset state here.
    for (FlowUint64 i = 0u; i < op->instances.capacity; i++)
    {
        if (op->instances.data[i] != nullptr)
        {
            FlowArrayBuffer_destroy(in->context, &op->instances.data[i]->arrayBuffer);
        }
    }
    FlowUploadBuffer* uploads[] = {&op->constants};
    EmitKernel_destroy(&op->kernel, in->context, uploads, 1u);
    if (op->copyPipeline != nullptr)
    {
        op->kernel.contextInterface.destroyComputePipeline(in->context, op->copyPipeline);
    }
    delete op;
}

namespace
{
// Linear search by luid, which also counts the use. The returned pointer belongs to the pool and
// must not be kept past the call, since agePool may reset the object behind it.
EmitterTextureInstance* instanceFor(EmitterTexture* op, FlowUint64 luid)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        if (op->instances[i]->luid == luid)
        {
            op->instances[i]->uses++;
            return op->instances[i];
        }
    }
    EmitterTextureInstance* inst = op->instances.allocateBackPointer();
    inst->luid = luid;
    inst->uses = 1u;
    inst->unusedCount = 0u;
    // The two callbacks make this buffer hold halves while its owner keeps counting in floats.
    // Both receive op as userdata and use its interface, and the copy also needs its pipeline and
    // constants, so op has to outlive the instance.
    FlowArrayBuffer_init(&inst->arrayBuffer, &op->kernel.contextInterface, eFlowBufferUsage_structuredBuffer, 0u, 4u,
                         EmitterTexture_createBuffer, EmitterTexture_addPassCopyBuffer, op);
    return inst;
}

// An instance unused in this call ages by one; past the limit its buffers go and its object
// is parked behind the live ones for the next new identity.
void agePool(EmitterTexture* op, FlowContext* context)
{
    // The index moves on only when the entry stays. After a swap, slot i holds an entry not yet
    // looked at, and stepping past it would skip its turn.
    for (FlowUint64 i = 0u; i < op->instances.size;)
    {
        EmitterTextureInstance* inst = op->instances[i];
        if (inst->uses == 0u)
        {
            inst->unusedCount++;
        }
        if (inst->unusedCount > kUnusedLimit)
        {
            FlowArrayBuffer_destroy(context, &inst->arrayBuffer);
            *inst = EmitterTextureInstance{};
            // Swapping keeps both pointers in the array, so the retired object is neither lost nor
            // listed twice. The order of the live entries changes, which is harmless because they
            // are found by luid and not by position.
            std::swap(op->instances.data[i], op->instances.data[op->instances.size - 1u]);
            op->instances.size--;
            continue;
        }
        i++;
    }
}

bool anyArray(const FlowUint64* counts, std::initializer_list<FlowUint> indices)
{
    for (FlowUint i : indices)
    {
        if (counts[i] != 0u)
        {
            return true;
        }
    }
    return false;
}

// What stays the same for the records of one list; execute flips isVelocity between its loops.
struct TextureEmit
{
    const FlowSparseLevelParams* level;
    FlowSparseTexture temp;
    bool isVelocity;
};

// The thirteen arrays in the half-float layout order; velocities count three floats each.
void arraysOf(const FlowEmitterTextureParams& r, FlowArrayBufferData* out, FlowUint64* ownCounts)
{
    // The position in this table is the array's identity: couplesTexture tests by number, and the
    // ranges in the constants follow the same order. Reordering rows means changing those and the
    // shader together.
    const FlowArrayBufferData datas[kArrayCount] = {
        {r.textureDistances, r.textureDistancesCount, r.textureDistancesVersion},
        {r.textureVelocities, 3u * r.textureVelocitiesCount, r.textureVelocitiesVersion},
        {r.textureDivergences, r.textureDivergencesCount, r.textureDivergencesVersion},
        {r.textureTemperatures, r.textureTemperaturesCount, r.textureTemperaturesVersion},
        {r.textureFuels, r.textureFuelsCount, r.textureFuelsVersion},
        {r.textureBurns, r.textureBurnsCount, r.textureBurnsVersion},
        {r.textureSmokes, r.textureSmokesCount, r.textureSmokesVersion},
        {r.textureCoupleRateVelocities, r.textureCoupleRateVelocitiesCount, r.textureCoupleRateVelocitiesVersion},
        {r.textureCoupleRateDivergences, r.textureCoupleRateDivergencesCount, r.textureCoupleRateDivergencesVersion},
        {r.textureCoupleRateTemperatures, r.textureCoupleRateTemperaturesCount, r.textureCoupleRateTemperaturesVersion},
        {r.textureCoupleRateFuels, r.textureCoupleRateFuelsCount, r.textureCoupleRateFuelsVersion},
        {r.textureCoupleRateBurns, r.textureCoupleRateBurnsCount, r.textureCoupleRateBurnsVersion},
        {r.textureCoupleRateSmokes, r.textureCoupleRateSmokesCount, r.textureCoupleRateSmokesVersion}};
    for (FlowUint i = 0u; i < kArrayCount; i++)
    {
        out[i] = datas[i];
        // Two counts are kept for velocities: 10 vectors are uploaded as 30 floats, but the
        // shader's range says 10. For the other arrays both numbers are equal.
        ownCounts[i] = i == 1u ? r.textureVelocitiesCount : datas[i].elementCount;
    }
}

// Tells whether the record can change anything in this pass. A per-cell rate array is enough even
// when the uniform rate is zero, because the rates may then come from the cells.
bool couplesTexture(const FlowEmitterTextureParams& r, const FlowUint64* counts, bool isVelocity)
{
    if (isVelocity)
    {
        // 7 and 8 are the couple rate arrays of velocity and divergence in the order of arraysOf.
        return anyArray(counts, {7u, 8u}) || r.coupleRateVelocity > 0.f || r.coupleRateDivergence > 0.f;
    }
    // 9 to 12 are the couple rate arrays of temperature, fuel, burn and smoke.
    return anyArray(counts, {9u, 10u, 11u, 12u}) || r.coupleRateTemperature > 0.f || r.coupleRateFuel > 0.f ||
           r.coupleRateBurn > 0.f || r.coupleRateSmoke > 0.f;
}

// Needs the start offsets that FlowArrayBuffer_update returned, so the upload has to come first.
// It clears the block and leaves blockIdxOffset at zero for the caller.
void fillConstants(EmitterTextureCS_Params* c, const FlowEmitterTextureParams& r, const TextureEmit& e,
                   FlowFloat3 blockSize, const LocationBox& box, float deltaTime, bool srgb,
                   const FlowUint64* firsts, const FlowUint64* counts)
{
    *c = EmitterTextureCS_Params{};
    c->isVelocity = e.isVelocity ? 1u : 0u;
    c->textureFirstElement = r.textureFirstElement;
    c->needsSrgbConversion = srgb ? 1u : 0u;
    c->textureWidth = r.textureWidth;
    c->textureHeight = r.textureHeight;
    c->textureDepth = r.textureDepth;
    // Half the step, because the same constants serve both sweeps over the box.
    c->deltaTime = 0.5f * deltaTime;
    c->table = *e.level;
    const ScaledEmitTarget t = scaledEmitTarget(r, e.isVelocity);
    c->targetValue = t.target;
    c->coupleRate = t.rate;
    c->targetValueScale = t.scale;
    c->vidxToWorld = voxelSize(blockSize, *e.level);
    c->velocityIsWorldSpace = r.velocityIsWorldSpace ? 1u : 0u;
    // The CPU side treats points as row vectors; the transpose gives the column-major layout
    // declared for the constants.
    c->worldToLocal = transpose(FlowMath::matrixInverse(r.localToWorld));
    c->localToWorldVelocity = transpose(r.localToWorldVelocity);
    c->halfSizeInv = {1.f / r.halfSize.x, 1.f / r.halfSize.y, 1.f / r.halfSize.z};
    c->halfSize = r.halfSize;
    c->position = r.position;
    c->textureIsColumnMajor = r.textureIsColumnMajor ? 1u : 0u;
    c->locationOffset = box.min;
    c->locationExtent[0] = FlowUint(box.max.x - box.min.x);
    c->locationExtent[1] = FlowUint(box.max.y - box.min.y);
    c->locationExtent[2] = FlowUint(box.max.z - box.min.z);
    c->locationExtent[3] = 1u;
    c->minDistance = r.minDistance;
    c->maxDistance = r.maxDistance;
    for (FlowUint i = 0u; i < kArrayCount; i++)
    {
        // The start is counted in floats, also for velocities, while the count beside it is in
        // elements.
        c->ranges[i][0] = FlowUint(firsts[i]);
        c->ranges[i][1] = FlowUint(counts[i]);
    }
}
} // namespace

// Emits one record in one pass. The order of the steps matters: claim the instance, filter, upload
// the arrays, compute the box, write the constants, dispatch.
void EmitterTexture_executeSingleEmitter(EmitterTexture* op, const FlowEmitterTexturePinsIn* in, const TextureEmit& e,
                                         const FlowEmitterTextureParams& r)
{
    FlowContext* context = in->context;
    // Comes before the filters on purpose: a record that is disabled, in the other phase or
    // without allocated blocks still counts as a user, so its GPU arrays are not retired while it
    // stays in a list.
    EmitterTextureInstance* inst = instanceFor(op, r.luid);
    const FlowSparseParams& sp = in->value.sparseParams;
    FlowArrayBufferData datas[kArrayCount];
    FlowUint64 counts[kArrayCount];
    arraysOf(r, datas, counts);
    // The level is tested here and not in execute, so that instanceFor has run by then. A velocity
    // record must match the phase of the call, while density records run in either.
    if (!r.enabled || e.level == nullptr || e.level->numLocations == 0u ||
        (e.isVelocity && (r.applyPostPressure != 0u) != (in->isPostPressure != 0u)))
    {
        return;
    }
    const FlowSparseLayerParams* layer = findLayer(sp, FlowSparse_layerAndLevel(r.layer, r.level));
    // The record's layer must be in the layout and accept emitters. Records that cannot couple
    // stop here too, which spares them the upload.
    if (layer == nullptr || layer->forceDisableEmitters || !couplesTexture(r, counts, e.isVelocity))
    {
        return;
    }
    FlowUint64 firsts[kArrayCount] = {};
    // Fills firsts with the start of each array inside the one shared buffer. The counts in datas
    // are in floats, unlike the ones in counts.
    FlowBufferTransient* arrays = FlowArrayBuffer_update(context, &inst->arrayBuffer, r.luid, datas, firsts,
                                                         kArrayCount, nullptr, "EmitterTextureUpload");
    LocationBox box{};
    if (!computeEmitterBoxBounds(r.localToWorld, r.layer, r.level, r.position, r.halfSize, layer->blockSizeWorld, &box))
    {
        return;
    }
    const FlowUint64 count = boxVolume(box);
    // The blocks are numbered with 32-bit offsets in the shader, so a larger box is not emitted at
    // all rather than in part.
    if (count == 0u || count > std::numeric_limits<FlowUint>::max())
    {
        return;
    }
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    // A record in sRGB asks the shader to convert, except when the value format is 18 and the
    // context supports feature 1. The support query is made only for such records with that
    // format.
    const bool srgb = r.colorIsSrgb && !(in->value.format == kFormatSrgbValue &&
                                         ci->isFeatureSupported(context, kFeatureSrgbFormat));
    op->batchConstants.clear();
    // Constants for the whole box are written before the first dispatch, so a failed map returns
    // with the value texture untouched. A count of kBatchBlocks + 5 gives two batches with offsets
    // 0 and kBatchBlocks.
    for (FlowUint64 first = 0u; first < count; first += kBatchBlocks)
    {
        auto* c = static_cast<EmitterTextureCS_Params*>(
            FlowUploadBuffer_map(context, &op->constants, sizeof(EmitterTextureCS_Params)));
        if (c == nullptr)
        {
            return;
        }
        fillConstants(c, r, e, layer->blockSizeWorld, box, in->deltaTime, srgb, firsts, counts);
        // Set after fillConstants, which would otherwise clear it.
        c->blockIdxOffset = FlowUint(first);
        op->batchConstants.pushBack(FlowUploadBuffer_unmap(context, &op->constants));
    }
    // The first sweep writes the temporary texture and the second brings the result back to the
    // value texture that out->value names, so the number of sweeps has to stay even.
    FlowTextureTransient* const sweeps[2][2] = {{in->value.textureTransient, e.temp.textureTransient},
                                                {e.temp.textureTransient, in->value.textureTransient}};
    for (const auto& sweep : sweeps)
    {
        for (FlowUint64 b = 0u; b < op->batchConstants.size; b++)
        {
            // Full batches except for the last, which gets the rest: with count = kBatchBlocks + 5
            // the second one has 5 rows.
            const FlowUint rows = FlowUint(std::min<FlowUint64>(kBatchBlocks, count - b * kBatchBlocks));
            const Binding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
                                        bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
                                        bindBuffer(eFlowDescriptorType_structuredBuffer, arrays),
                                        bindTexture(eFlowDescriptorType_texture, sweep[0]),
                                        bindTexture(eFlowDescriptorType_rwTexture, sweep[1])};
            dispatch(ci, context, op->kernel.pipeline, *e.level, rows, bindings, FlowUint(std::size(bindings)),
                     "EmitterTextureCS");
        }
    }
}

// Runs the velocity records, then the density records, on the same texture, so density emission
// works on what the velocity pass left. A null list counts as empty and null records are passed
// over.
void EmitterTexture_execute(EmitterTexture* op, const FlowEmitterTexturePinsIn* in, FlowEmitterTexturePinsOut* out)
{
    out->value = in->value;
    TextureEmit e{};
    e.temp = temporaryTexture(&op->kernel.contextInterface, in->context, in->value, in->valueTemp);
    e.level = levelOf(in->value);
    // Use counts are per call. Without the reset an instance used once would look used forever and
    // agePool would never retire it.
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        op->instances[i]->uses = 0u;
    }
    const FlowUint64 velocityCount = in->velocityParams != nullptr ? in->velocityParamCount : 0u;
    const FlowUint64 densityCount = in->densityParams != nullptr ? in->densityParamCount : 0u;
    e.isVelocity = true;
    for (FlowUint64 i = 0u; i < velocityCount; i++)
    {
        if (in->velocityParams[i] != nullptr)
        {
            EmitterTexture_executeSingleEmitter(op, in, e, *in->velocityParams[i]);
        }
    }
    e.isVelocity = false;
    for (FlowUint64 i = 0u; i < densityCount; i++)
    {
        if (in->densityParams[i] != nullptr)
        {
            EmitterTexture_executeSingleEmitter(op, in, e, *in->densityParams[i]);
        }
    }
    // Has to come last: earlier, instances whose records had not been visited yet would look
    // unused.
    agePool(op, in->context);
}

FLOW_OP_IMPLEMENT(EmitterTexture)

struct EmitterTextureAllocate
{
    // Owned by the operator because the output pins point into it; the array has to live on after
    // execute returns.
    FlowArray<FlowInt4> locations;
};

EmitterTextureAllocate* EmitterTextureAllocate_create(const FlowEmitterTextureAllocatePinsIn*,
                                                      FlowEmitterTextureAllocatePinsOut*)
{
    return new EmitterTextureAllocate();
}

void EmitterTextureAllocate_destroy(EmitterTextureAllocate* op, const FlowEmitterTextureAllocatePinsIn*,
                                    FlowEmitterTextureAllocatePinsOut*)
{
    delete op;
}

// Lists the blocks that the enabled boxes cover, widened by allocationScale, with no regard to
// rates or phase. So a box can get blocks here even when its emission is skipped later.
void EmitterTextureAllocate_execute(EmitterTextureAllocate* op, const FlowEmitterTextureAllocatePinsIn* in,
                                    FlowEmitterTextureAllocatePinsOut* out)
{
    // Ends the validity of the list handed out by the previous call.
    op->locations.clear();
    const FlowSparseParams& sp = in->sparseParams;
    const FlowUint maxLocations = allocationMaxLocations(sp);
    const FlowUint64 count = in->params != nullptr ? in->paramCount : 0u;
    for (FlowUint64 j = 0u; sp.layerCount != 0u && j < count; j++)
    {
        const FlowEmitterTextureParams* r = in->params[j];
        // The null test stands before the enabled test, and a null or disabled record ends up as a
        // null layer, so the check below handles it like a layer missing from the layout.
        const FlowSparseLayerParams* layer =
            r != nullptr && r->enabled ? findLayer(sp, FlowSparse_layerAndLevel(r->layer, r->level)) : nullptr;
        // Written as a negated comparison so that a NaN scale is rejected along with zero and
        // negative ones.
        if (layer == nullptr || layer->forceDisableEmitters || !(r->allocationScale > 0.f))
        {
            continue;
        }
        const float s = r->allocationScale;
        LocationBox box{};
        // The scale acts on the half sizes about the same centre: a half size of 2 with scale 1.5
        // becomes 3, so the edge grows from 4 to 6. A box whose bounds cannot be computed adds
        // nothing and the loop goes on.
        if (computeEmitterBoxBounds(r->localToWorld, r->layer, r->level, r->position,
                                    {r->halfSize.x * s, r->halfSize.y * s, r->halfSize.z * s}, layer->blockSizeWorld,
                                    &box))
        {
            // The limit is handed over with each box while the list grows across records, so
            // earlier records come first when space runs short.
            appendLocations(op->locations, box, layer->layerAndLevel, maxLocations);
        }
    }
    // Taken after the loop, since growing the array may move its storage. The pointer is good
    // until the next execute or destroy.
    out->locations = op->locations.data;
    out->locationCount = op->locations.size;
}

FLOW_OP_IMPLEMENT(EmitterTextureAllocate)
