// The NanoVDB emit operator: each instance of the allocation's feedback uploads its sound grids
// (non-streaming ones into a cached array buffer per luid, streaming ones into one shared
// buffer, a batch of instances per allocation run), and its box is sampled in batches of 4096
// blocks: EmitterNanoVdbCS blends into a temporary texture sized to the batch and writes the
// voxel weights, EmitterNanoVdb2CS copies the result into the simulation texture. A streaming
// version starts by zeroing the weights and ends by clearing every voxel no batch wrote.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowArrayBuffer.h"
#include "solver/emitters/EmitterNanoVdbStreaming.h"
#include "solver/emitters/EmitterPointMark.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/NanoVdbGridWords.h"
#include "solver/runtime/FlowMath.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>

using namespace FlowEmitters;

namespace
{
constexpr FlowUint kSampleBatchBlocks = 4096u; // the temporary holds 16 x 16 x 16 blocks
// The age at which ageCaches drops a cache: it survives 16 executions in a row without use and
// goes in the seventeenth.
constexpr FlowUint kCacheAgeLimit = 17u;
constexpr FlowUint kZeroBytes = 672u;
constexpr FlowUint kInteropChannels = 7u;

// Constant block read by both kernels byte for byte, so the static_asserts below pin its size and
// several offsets. Adding or moving a field here means changing the shader side as well. A
// three-component vector is followed by a scalar that fills its 16-byte row, as isVelocity at 236
// does after vidxToWorld at 224.
struct EmitterNanoVdbCS_Params
{
    FlowUint blockIdxOffset;
    FlowUint needsSrgbConversion;
    FlowUint velocityIsWorldSpace;
    FlowUint sourceIsVelocity;
    FlowSparseLevelParams table;
    FlowFloat4 targetValue;
    FlowFloat4 coupleRate;
    FlowFloat4 targetValueScale;
    FlowFloat3 vidxToWorld;
    FlowUint isVelocity;
    FlowFloat3 position;
    float minDistance;
    FlowFloat3 halfSizeInv;
    float maxDistance;
    FlowFloat3 halfSize;
    float deltaTime;
    FlowUint anyStreamingClearEnabled;
    FlowUint absoluteValue;
    float minSmoke;
    float maxSmoke;
    FlowUint computeSpeed;
    FlowUint pad[3];
    FlowFloat4x4 worldToLocal;         // column-major: the kernel's matrix times column vector
    FlowFloat4x4 localToWorldVelocity; // column-major
    FlowInt4 locationOffset;
    FlowUint locationExtent[4];
    FlowUint ranges[eNanoVdbGrid_count][4]; // (first word, size in words, channel, 0)
};
static_assert(sizeof(EmitterNanoVdbCS_Params) == 704);
static_assert(offsetof(EmitterNanoVdbCS_Params, table) == 16);
static_assert(offsetof(EmitterNanoVdbCS_Params, targetValue) == 176);
static_assert(offsetof(EmitterNanoVdbCS_Params, vidxToWorld) == 224);
static_assert(offsetof(EmitterNanoVdbCS_Params, deltaTime) == 284);
static_assert(offsetof(EmitterNanoVdbCS_Params, computeSpeed) == 304);
static_assert(offsetof(EmitterNanoVdbCS_Params, worldToLocal) == 320);
static_assert(offsetof(EmitterNanoVdbCS_Params, locationOffset) == 448);
static_assert(offsetof(EmitterNanoVdbCS_Params, ranges) == 480);

// executeSingleEmitter fills these slots by position: 0 constants, 1 sparse buffer, 2 grid words,
// 3 to 9 the interop channels, 10 the value texture it reads, 11 the temporary, 12 the voxel
// weights. A change to kInteropChannels would shift slots 10 to 12.
const FlowUint kSampleBindings[] = {
    eFlowDescriptorType_constantBuffer,   eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,          eFlowDescriptorType_rwTexture,
    eFlowDescriptorType_rwTexture};
const FlowUint kCopyBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                  eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture};

// Context feature 1: the value format 18 needs no sRGB decode of its own.
constexpr FlowUint kFormatSrgbValue = 18u;
constexpr FlowContextFeature kFeatureSrgbFormat = 1u;
} // namespace

// Uploaded grids of one non-streaming emitter, or of several that hold the same arrays. uses is
// zeroed before the non-streaming emitters are drawn and counted up by cacheFor; age counts
// executions in a row without a use, and ageCaches frees the entry by it.
struct EmitterNanoVdbCache
{
    FlowUint64 luid = 0u;
    NanoVdbGridArray arrays[eNanoVdbGrid_count] = {};
    FlowUint uses = 0u;
    FlowUint age = 0u;
    FlowArrayBuffer arrayBuffer;
};

struct EmitterNanoVdb
{
    EmitKernel kernel; // EmitterNanoVdbCS
    FlowComputePipeline* copyPipeline = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer zero; // bound for the channels that carry no imported buffer
    FlowArrayPointer<EmitterNanoVdbCache> caches;
    FlowArrayBuffer streamingBuffer; // shared by every streaming emitter
    StreamingClearKernels clear;
    NanoVdbStreamingState streaming;
    FlowArray<FlowBufferTransient*> batchConstants;
    FlowArray<FlowBufferTransient*> markRecords;
};

EmitterNanoVdb* EmitterNanoVdb_create(const FlowEmitterNanoVdbPinsIn* in, FlowEmitterNanoVdbPinsOut*)
{
    auto* op = new EmitterNanoVdb();
    EmitKernel_create(&op->kernel, in->contextInterface, in->context, "EmitterNanoVdbCS", kSampleBindings,
                      FlowUint(std::size(kSampleBindings)));
    op->copyPipeline = createPipeline(&op->kernel.contextInterface, in->context, "EmitterNanoVdb2CS", kCopyBindings,
                                      FlowUint(std::size(kCopyBindings)));
    FlowUploadBuffer_init(&op->constants, &op->kernel.contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->zero, &op->kernel.contextInterface,
                          eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u);
    FlowArrayBuffer_init(&op->streamingBuffer, &op->kernel.contextInterface,
                         eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, nullptr, nullptr,
                         nullptr);
    StreamingClearKernels_create(&op->clear, &op->kernel.contextInterface, in->context);
    return op;
}

void EmitterNanoVdb_destroy(EmitterNanoVdb* op, const FlowEmitterNanoVdbPinsIn* in, FlowEmitterNanoVdbPinsOut*)
{
    // Runs to capacity instead of size and tests each slot, because slots past size can be empty,
    // as ageCaches leaves them. Destroying an array buffer takes the context, so it is done here
    // and not left to delete op.
    for (FlowUint64 i = 0u; i < op->caches.capacity; i++)
    {
        if (op->caches.data[i] != nullptr)
        {
            FlowArrayBuffer_destroy(in->context, &op->caches.data[i]->arrayBuffer);
        }
    }
    FlowArrayBuffer_destroy(in->context, &op->streamingBuffer);
    StreamingClearKernels_destroy(&op->clear, &op->kernel.contextInterface, in->context);
    FlowUploadBuffer* uploads[] = {&op->constants, &op->zero};
    EmitKernel_destroy(&op->kernel, in->context, uploads, 2u);
    if (op->copyPipeline != nullptr)
    {
        op->kernel.contextInterface.destroyComputePipeline(in->context, op->copyPipeline);
    }
    delete op;
}

namespace
{
// What stays the same for all emitters of one execution, worked out once in
// EmitterNanoVdb_execute. level can be null, so executeSingleEmitter and executeStreaming test it
// before use.
struct NanoVdbPass
{
    const FlowSparseLevelParams* level;
    bool isVelocity;
    FlowBufferTransient* zero;
    FlowTextureTransient* voxelWeight;
    FlowUint anyStreamingClear;
};

// Compares pointer, count and version, not the words, so a caller that edits grid data in place
// has to change the version for the arrays to count as different.
bool sameArray(const NanoVdbGridArray& a, const NanoVdbGridArray& b)
{
    return a.words == b.words && a.count == b.count && a.version == b.version;
}

// The cache of the luid, else one holding the same arrays, else a new one.
EmitterNanoVdbCache* cacheFor(EmitterNanoVdb* op, const FlowEmitterNanoVdbParams& r, const NanoVdbGridArray* arrays)
{
    // The luid is tried over the whole list first, so an emitter keeps its cache when its arrays
    // change. Only then does a match on all arrays let an emitter with another luid share an
    // upload; the cache keeps the luid it was created with.
    EmitterNanoVdbCache* found = nullptr;
    for (FlowUint64 i = 0u; i < op->caches.size && found == nullptr; i++)
    {
        found = op->caches[i]->luid == r.luid ? op->caches[i] : nullptr;
    }
    for (FlowUint64 i = 0u; i < op->caches.size && found == nullptr; i++)
    {
        bool same = true;
        for (int a = 0; a < eNanoVdbGrid_count; a++)
        {
            same = same && sameArray(op->caches[i]->arrays[a], arrays[a]);
        }
        found = same ? op->caches[i] : nullptr;
    }
    if (found == nullptr)
    {
        found = op->caches.allocateBackPointer();
        found->luid = r.luid;
        found->uses = 0u;
        found->age = 0u;
        FlowArrayBuffer_init(&found->arrayBuffer, &op->kernel.contextInterface,
                             eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u,
                             4u, nullptr, nullptr, nullptr);
    }
    std::copy(arrays, arrays + eNanoVdbGrid_count, found->arrays);
    found->uses++;
    return found;
}

// A cache unused in this execution ages by one and goes at the limit; the others keep their order.
void ageCaches(EmitterNanoVdb* op, FlowContext* context)
{
    // i moves on only when the entry stays, since after a removal the next entry has slid into
    // slot i.
    for (FlowUint64 i = 0u; i < op->caches.size;)
    {
        EmitterNanoVdbCache* c = op->caches[i];
        c->age = c->uses != 0u ? 0u : c->age + 1u;
        if (c->age < kCacheAgeLimit)
        {
            i++;
            continue;
        }
        FlowArrayBuffer_destroy(context, &c->arrayBuffer);
        // detach hands over the pointer for deletion. The entries behind close the gap, and
        // clearing the last slot keeps one cache from being held by two slots.
        delete op->caches.detach(i);
        for (FlowUint64 j = i; j + 1u < op->caches.size; j++)
        {
            op->caches.data[j] = op->caches.data[j + 1u];
        }
        op->caches.data[op->caches.size - 1u] = nullptr;
        op->caches.size--;
    }
}

// Tells whether the emitter would change anything in this pass: a source with no rate above zero
// is skipped before its grids are checked or uploaded. Velocity sources look at velocity and
// divergence, the others at the four remaining rates.
bool sourceCouples(const FlowEmitterNanoVdbParams& r, bool sourceIsVelocity)
{
    if (sourceIsVelocity)
    {
        return r.coupleRateVelocity > 0.f || r.coupleRateDivergence > 0.f;
    }
    return r.coupleRateTemperature > 0.f || r.coupleRateFuel > 0.f || r.coupleRateBurn > 0.f ||
           r.coupleRateSmoke > 0.f;
}

// Fills what is the same for all batches of one emitter; the caller then adds blockIdxOffset,
// needsSrgbConversion and the grid ranges. The block is zeroed first, so fields and padding that
// are not set hold 0 instead of whatever the mapped memory held.
void fillConstants(EmitterNanoVdbCS_Params* c, const FlowEmitterNanoVdbParams& r, const NanoVdbPass& pass,
                   FlowFloat3 blockSize, FlowFloat3 centre, FlowFloat3 half, const LocationBox& box, float deltaTime)
{
    *c = EmitterNanoVdbCS_Params{};
    // Swapping channels makes the velocity pass read the density source and the other way round,
    // so the source is velocity when exactly one of the two flags is set. executeSingleEmitter
    // makes the same test for sourceCouples, and the two must agree.
    const bool velocitySource = pass.isVelocity != (r.swapChannels != 0u);
    c->velocityIsWorldSpace = r.velocityIsWorldSpace ? 1u : 0u;
    c->sourceIsVelocity = velocitySource ? 1u : 0u;
    c->table = *pass.level;
    const ScaledEmitTarget t = scaledEmitTarget(r, velocitySource);
    c->targetValue = t.target;
    c->coupleRate = t.rate;
    c->targetValueScale = t.scale;
    c->vidxToWorld = voxelSize(blockSize, *pass.level);
    c->isVelocity = pass.isVelocity ? 1u : 0u;
    c->position = centre;
    c->minDistance = r.minDistance;
    c->halfSizeInv = {1.f / half.x, 1.f / half.y, 1.f / half.z};
    c->maxDistance = r.maxDistance;
    c->halfSize = half;
    c->deltaTime = 0.5f * deltaTime;
    c->anyStreamingClearEnabled = pass.anyStreamingClear;
    c->absoluteValue = r.absoluteValue ? 1u : 0u;
    c->minSmoke = r.minSmoke;
    c->maxSmoke = r.maxSmoke;
    c->computeSpeed = r.computeSpeed ? 1u : 0u;
    c->worldToLocal = transpose(FlowMath::matrixInverse(r.localToWorld));
    c->localToWorldVelocity = transpose(r.localToWorldVelocity);
    c->locationOffset = box.min;
    // Walks x, y, z and w as four consecutive ints. The box's max is exclusive, so min -2 and max
    // 3 give an extent of 5.
    for (int a = 0; a < 4; a++)
    {
        c->locationExtent[a] = FlowUint((&box.max.x)[a] - (&box.min.x)[a]);
    }
}

// A transient big enough for `blocks` blocks tiled 16 x 16 x 16 in block order.
FlowTextureTransient* batchTemporary(const FlowContextInterface* ci, FlowContext* context,
                                     const FlowSparseLevelParams& level, FlowUint blocks)
{
    // Fills x first, then y, then z: 3 blocks give 3 x 1 x 1 tiles, 100 give 16 x 7 x 1, and the
    // full 4096 give 16 x 16 x 16. z has no upper clamp, so the caller must pass at most 4096
    // blocks for the layout to hold.
    const FlowUint tiles[3] = {std::min(blocks, 16u), std::min((blocks + 15u) / 16u, 16u), (blocks + 255u) / 256u};
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = eFlowFormat_rgba32float;
    desc.width = tiles[0] << level.blockDimBits.x;
    desc.height = tiles[1] << level.blockDimBits.y;
    desc.depth = tiles[2] << level.blockDimBits.z;
    desc.mipLevels = 1u;
    return ci->getTextureTransient(context, &desc);
}
} // namespace

// Checks the emitter, uploads its sound grids, then records a sample and a copy dispatch for each
// batch of blocks in its box. The early returns all come before the first dispatch, so an emitter
// that stops early leaves the simulation texture as it was.
void EmitterNanoVdb_executeSingleEmitter(EmitterNanoVdb* op, const FlowEmitterNanoVdbPinsIn* in,
                                         const NanoVdbPass& pass, const FlowEmitterNanoVdbParams& r)
{
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    // The pressure test applies to velocity passes alone: there the emitter runs in the pass,
    // before or after pressure, that matches applyPostPressure. A density pass ignores that
    // setting.
    if (!r.enabled || pass.level == nullptr || pass.level->numLocations == 0u ||
        (pass.isVelocity && (in->isPostPressure != 0u) != (r.applyPostPressure != 0u)))
    {
        return;
    }
    const FlowSparseLayerParams* layer =
        findLayer(in->value.sparseParams, FlowSparse_layerAndLevel(r.layer, r.level));
    const bool velocitySource = pass.isVelocity != (r.swapChannels != 0u);
    if (layer == nullptr || layer->forceDisableEmitters || !sourceCouples(r, velocitySource))
    {
        return;
    }
    // Only sound grids are uploaded and sampled: a corrupt one reads as absent.
    NanoVdbGridArray arrays[eNanoVdbGrid_count];
    FlowArrayBufferData datas[eNanoVdbGrid_count];
    bool any = false;
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        const char* fault = nullptr;
        // A byteSize of 0 means there is nothing to sample. The record's array is still kept in
        // arrays, since cacheFor compares it and the ranges use its firstElement; only the upload
        // entry in datas is emptied.
        const bool sound = checkedGrid(r, i, &fault).byteSize != 0u;
        arrays[i] = nanoVdbGridArray(r, i);
        datas[i] = sound ? FlowArrayBufferData{arrays[i].words, arrays[i].count, arrays[i].version}
                         : FlowArrayBufferData{nullptr, 0u, 0u};
        any = any || sound;
    }
    if (!any)
    {
        return;
    }
    FlowFloat3 centre{}, half{};
    nanoVdbRecordBox(r, &centre, &half);
    LocationBox box{};
    if (!computeEmitterBoxBounds(r.localToWorld, r.layer, r.level, centre, half, layer->blockSizeWorld, &box))
    {
        return;
    }
    const FlowUint64 count = boxVolume(box);
    // The block offset goes to the kernel as a FlowUint, so a box with more blocks than that can
    // count is skipped whole, not cut short.
    if (count == 0u || count > std::numeric_limits<FlowUint>::max())
    {
        return;
    }
    FlowArrayBuffer* upload = r.enableStreaming ? &op->streamingBuffer : &cacheFor(op, r, arrays)->arrayBuffer;
    FlowUint64 firsts[eNanoVdbGrid_count] = {};
    FlowBufferTransient* words = FlowArrayBuffer_update(context, upload, r.luid, datas, firsts, eNanoVdbGrid_count,
                                                        nullptr, "EmitterNanoVdbUpload");
    const bool srgb = r.colorIsSrgb && !(in->value.format == kFormatSrgbValue &&
                                         ci->isFeatureSupported(context, kFeatureSrgbFormat));
    op->batchConstants.clear();
    // A box of 10000 blocks gives the offsets 0, 4096 and 8192. All constant blocks are uploaded
    // before the first dispatch, so a failed map returns with nothing drawn.
    for (FlowUint64 first = 0u; first < count; first += kSampleBatchBlocks)
    {
        auto* c = static_cast<EmitterNanoVdbCS_Params*>(
            FlowUploadBuffer_map(context, &op->constants, sizeof(EmitterNanoVdbCS_Params)));
        if (c == nullptr)
        {
            return;
        }
        fillConstants(c, r, pass, layer->blockSizeWorld, centre, half, box, in->deltaTime);
        c->blockIdxOffset = FlowUint(first);
        c->needsSrgbConversion = srgb ? 1u : 0u;
        for (int i = 0; i < eNanoVdbGrid_count; i++)
        {
            // The words before firstElement are left out of the range: an array of 500 words
            // stored at 1000 with firstElement 8 gives first word 1008 and size 492. An unsound
            // grid has elementCount 0, so both fields of its range are 0.
            const bool present = datas[i].elementCount > arrays[i].firstElement;
            c->ranges[i][0] = present ? FlowUint(firsts[i] + arrays[i].firstElement) : 0u;
            c->ranges[i][1] = present ? FlowUint(arrays[i].count - arrays[i].firstElement) : 0u;
        }
        op->batchConstants.pushBack(FlowUploadBuffer_unmap(context, &op->constants));
    }
    // Sized for the first batch, which is the largest, and reused by the others.
    FlowTextureTransient* temp =
        batchTemporary(ci, context, *pass.level, FlowUint(std::min<FlowUint64>(count, kSampleBatchBlocks)));
    for (FlowUint64 b = 0u; b < op->batchConstants.size; b++)
    {
        // The last batch holds the rest: 10000 blocks leave 10000 - 2 * 4096 = 1808 rows.
        const FlowUint rows = FlowUint(std::min<FlowUint64>(kSampleBatchBlocks, count - b * kSampleBatchBlocks));
        Binding sample[std::size(kSampleBindings)] = {
            bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
            bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
            bindBuffer(eFlowDescriptorType_structuredBuffer, words)};
        for (FlowUint k = 0u; k < kInteropChannels; k++)
        {
            sample[3u + k] = bindBuffer(eFlowDescriptorType_structuredBuffer, pass.zero);
        }
        sample[10] = bindTexture(eFlowDescriptorType_texture, in->value.textureTransient);
        sample[11] = bindTexture(eFlowDescriptorType_rwTexture, temp);
        sample[12] = bindTexture(eFlowDescriptorType_rwTexture, pass.voxelWeight);
        dispatch(ci, context, op->kernel.pipeline, *pass.level, rows, sample, FlowUint(std::size(sample)),
                 "EmitterNanoVdbCS");
        // The copy has to follow its sample dispatch directly because the next batch writes the
        // same temporary. It binds the same constants, so both dispatches work from the same block
        // offset.
        const Binding copy[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchConstants[b]),
                                bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer),
                                bindTexture(eFlowDescriptorType_texture, temp),
                                bindTexture(eFlowDescriptorType_rwTexture, in->value.textureTransient)};
        dispatch(ci, context, op->copyPipeline, *pass.level, rows, copy, FlowUint(std::size(copy)),
                 "EmitterNanoVdb2CS");
    }
}

namespace
{
// The voxel-weight pin's texture, or a one-texel stand-in whose writes fall outside it.
FlowTextureTransient* voxelWeightTarget(const FlowContextInterface* ci, FlowContext* context,
                                        const FlowSparseTexture& voxelWeight)
{
    if (voxelWeight.textureTransient != nullptr)
    {
        return voxelWeight.textureTransient;
    }
    // The sample pass binds a writable weight texture at slot 12 in each dispatch, so something
    // has to be there even when the pin is empty.
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = eFlowFormat_r32float;
    desc.width = desc.height = desc.depth = desc.mipLevels = 1u;
    return ci->getTextureTransient(context, &desc);
}
} // namespace

namespace
{
bool anyCoarseUpdate(const FlowEmitterNanoVdbFeedback& f)
{
    for (FlowUint64 i = 0u; i < f.instanceCount; i++)
    {
        if (f.instanceParams[i] != nullptr && f.instanceParams[i]->updateCoarseDensity)
        {
            return true;
        }
    }
    return false;
}

// Streamed instances of this run's batch, between the weight reset of a new version and the
// clear of every voxel that no batch of the finished version wrote.
void executeStreaming(EmitterNanoVdb* op, const FlowEmitterNanoVdbPinsIn* in, const NanoVdbPass& pass)
{
    const FlowEmitterNanoVdbFeedback& f = *in->feedback;
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    const NanoVdbStreamingState& s = op->streaming;
    const FlowSparseLevelParams* coarse = levelOf(in->coarseDensity);
    const bool clears = f.anyStreamingClear && pass.level != nullptr && pass.level->numLocations != 0u &&
                        in->voxelWeight.textureTransient != nullptr;
    // The reset must come before the sample dispatches below: they write the weights that the
    // clear at the end of the version reads.
    if (clears && s.clearPending)
    {
        uploadMarkRecords(in->context, &op->constants, *pass.level, *pass.level, &op->markRecords);
        dispatchMark(ci, in->context, op->clear, op->markRecords, *pass.level, in->value.sparseBuffer,
                     in->voxelWeight.textureTransient);
    }
    // The range comes from op->streaming, which EmitterNanoVdb_execute advances before it calls
    // this. The second bound stops a batch that reaches past the instance list.
    for (FlowUint64 i = s.batchBegin; i < s.batchEnd && i < f.instanceCount; i++)
    {
        const FlowEmitterNanoVdbParams* r = f.instanceParams[i];
        if (r != nullptr && r->enableStreaming)
        {
            EmitterNanoVdb_executeSingleEmitter(op, in, pass, *r);
        }
    }
    if (!clears || !s.finishPending)
    {
        return;
    }
    const bool hasCoarse = in->coarseDensity.textureTransient != nullptr && coarse != nullptr;
    // Without a coarse texture the fine level stands in, so the records can still be built for the
    // marked clear. The downsample, which needs the real coarse level, is then skipped.
    const FlowSparseLevelParams& coarseLevel = hasCoarse ? *coarse : *pass.level;
    uploadMarkRecords(in->context, &op->constants, *pass.level, coarseLevel, &op->markRecords);
    dispatchClearMarked(ci, in->context, op->clear, op->markRecords, *pass.level, in->value.sparseBuffer,
                        in->voxelWeight.textureTransient, in->value.textureTransient);
    // Comes after the marked clear so that the coarse density is built from the cleared values.
    if (hasCoarse && anyCoarseUpdate(f))
    {
        dispatchClearDownsample(ci, in->context, op->clear, op->markRecords, *pass.level, coarseLevel,
                                in->value.sparseBuffer, in->value.textureTransient, op->kernel.sampler,
                                in->coarseDensity.textureTransient);
    }
}
} // namespace

void EmitterNanoVdb_execute(EmitterNanoVdb* op, const FlowEmitterNanoVdbPinsIn* in, FlowEmitterNanoVdbPinsOut* out)
{
    // The pins are passed on before anything can return, so the outputs are set even when there is
    // no feedback. advanceNanoVdbStreaming receives out later, on top of these values.
    out->value = in->value;
    out->voxelWeight = in->voxelWeight;
    out->streamingVersion = in->streamingVersion;
    out->streamingFinishedVersion = in->streamingFinishedVersion;
    out->streamingNanoVdbVersion = in->streamingNanoVdbVersion;
    const FlowEmitterNanoVdbFeedback* f = in->feedback;
    if (f == nullptr)
    {
        return;
    }
    const FlowContextInterface* ci = &op->kernel.contextInterface;
    const FlowUint zeros[kZeroBytes / 4u] = {};
    NanoVdbPass pass{};
    pass.level = levelOf(in->value);
    pass.isVelocity = in->velocityParams != nullptr && in->velocityParamCount != 0u;
    pass.zero = uploadBytes(in->context, &op->zero, zeros, sizeof(zeros));
    pass.voxelWeight = voxelWeightTarget(ci, in->context, in->voxelWeight);
    if (f->instanceParams == nullptr)
    {
        return;
    }
    pass.anyStreamingClear = f->anyStreamingClear ? 1u : 0u;
    advanceNanoVdbStreaming(&op->streaming, *f, *in, out);
    executeStreaming(op, in, pass);
    // Zeroed before the non-streaming emitters are drawn, so that in ageCaches a count of 0 means
    // no emitter used the cache this time.
    for (FlowUint64 i = 0u; i < op->caches.size; i++)
    {
        op->caches[i]->uses = 0u;
    }
    if (f->anyNonStreaming)
    {
        for (FlowUint64 i = 0u; i < f->instanceCount; i++)
        {
            const FlowEmitterNanoVdbParams* r = f->instanceParams[i];
            if (r != nullptr && !r->enableStreaming)
            {
                EmitterNanoVdb_executeSingleEmitter(op, in, pass, *r);
            }
        }
    }
    // Runs even when no non-streaming emitter is left, so their caches still age and get freed.
    ageCaches(op, in->context);
}

FLOW_OP_IMPLEMENT(EmitterNanoVdb)
