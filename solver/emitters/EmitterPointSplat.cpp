// One point emitter record on the direct path: gates, the point attributes uploaded chunk by
// chunk, and per substep the sample, sort, reduce, scan and relax passes.
#include "solver/emitters/EmitterPointInternal.h"

#include <cstring>

namespace FlowEmitters
{
namespace
{
// Splats one point record into the value texture by sorting its samples and summing runs that
// share a voxel. The record passes the gates first, then its points are uploaded and processed in
// chunks, and a chunk runs its substeps before the next one starts. In a substep the samples are
// sorted by a low key and then by block, reduced in groups of 128 over three levels and scanned
// back down, after which the results are written to the textures. The plan, the batch records and
// the device buffers live in the instance and are overwritten by the next chunk.
constexpr FlowUint kArrayCount = 15u;
// Context feature 1: the value format 18 needs no sRGB decode of its own.
constexpr FlowUint kFormatSrgbValue = 18u;
constexpr FlowContextFeature kFeatureSrgbFormat = 1u;

// Sets *layer on the way, and the caller may use it when the result is true; an early return can
// leave it untouched.
bool passesGates(const EmitterPointCall& call, const FlowEmitterPointParams& r, const FlowSparseLayerParams** layer)
{
    const FlowEmitterPointPinsIn* in = call.in;
    if (!r.enabled || call.valueLevel->numLocations == 0u)
    {
        return false;
    }
    // Both flags are reduced to a truth value before the comparison, so that 1 and 2 count as
    // equal. A velocity record runs in just one of the two pressure phases; density records ignore
    // the flag.
    if (call.isVelocity && (r.applyPostPressure != 0u) != (in->isPostPressure != 0u))
    {
        return false;
    }
    *layer = findLayer(in->value.sparseParams, FlowSparse_layerAndLevel(r.layer, r.level));
    if (*layer == nullptr || (*layer)->forceDisableEmitters || r.pointPositionsCount == 0u ||
        r.pointPositions == nullptr)
    {
        return false;
    }
    // A record without any coupling rate is dropped before its upload. A per-point rate array
    // counts by its length alone, its values are not inspected; a default rate has to be positive.
    if (call.isVelocity)
    {
        return r.pointCoupleRateVelocitiesCount != 0u || r.pointCoupleRateDivergencesCount != 0u ||
               r.coupleRateVelocity > 0.f || r.coupleRateDivergence > 0.f;
    }
    return r.pointCoupleRateTemperaturesCount != 0u || r.pointCoupleRateFuelsCount != 0u ||
           r.pointCoupleRateBurnsCount != 0u || r.pointCoupleRateSmokesCount != 0u || r.coupleRateTemperature > 0.f ||
           r.coupleRateFuel > 0.f || r.coupleRateBurn > 0.f || r.coupleRateSmoke > 0.f;
}

// The chunk's slice of an array of `words` words per point (empty past its end).
FlowArrayBufferData slice(const void* data, FlowUint64 count, FlowUint words, FlowUint64 first, FlowUint64 n)
{
    // Attribute arrays may be shorter than the positions. A chunk past the end of one gets an
    // empty slice, which reaches the shader as a count of 0.
    if (data == nullptr || count <= first)
    {
        return {nullptr, 0u, 0u};
    }
    // With 1500 elements and chunks of 1000, the second chunk gets 500.
    const FlowUint64 m = count - first < n ? count - first : n;
    // The offset and the length are in 32-bit words: element 1000 of a float3 array starts at word
    // 3000.
    return {static_cast<const FlowUint*>(data) + first * words, m * words, 0u};
}

// Uploads the chunk's point attributes; ranges[i] = (word offset, element count) in the order
// positions, velocities, colours, divergences, temperatures, fuels, burns, smokes, the six rate
// arrays, widths.
FlowBufferTransient* uploadChunk(EmitterPoint* op, FlowContext* context, const FlowEmitterPointParams& r,
                                 FlowUint64 first, FlowUint64 n, FlowUint2* ranges)
{
    // The order fixes the meaning of ranges[i]. A new or moved entry needs the same change in
    // `words` and in setRanges.
    const FlowArrayBufferData arrays[kArrayCount] = {
        slice(r.pointPositions, r.pointPositionsCount, 3u, first, n),
        slice(r.pointVelocities, r.pointVelocitiesCount, 3u, first, n),
        slice(r.pointColors, r.pointColorsCount, 3u, first, n),
        slice(r.pointDivergences, r.pointDivergencesCount, 1u, first, n),
        slice(r.pointTemperatures, r.pointTemperaturesCount, 1u, first, n),
        slice(r.pointFuels, r.pointFuelsCount, 1u, first, n),
        slice(r.pointBurns, r.pointBurnsCount, 1u, first, n),
        slice(r.pointSmokes, r.pointSmokesCount, 1u, first, n),
        slice(r.pointCoupleRateVelocities, r.pointCoupleRateVelocitiesCount, 1u, first, n),
        slice(r.pointCoupleRateDivergences, r.pointCoupleRateDivergencesCount, 1u, first, n),
        slice(r.pointCoupleRateTemperatures, r.pointCoupleRateTemperaturesCount, 1u, first, n),
        slice(r.pointCoupleRateFuels, r.pointCoupleRateFuelsCount, 1u, first, n),
        slice(r.pointCoupleRateBurns, r.pointCoupleRateBurnsCount, 1u, first, n),
        slice(r.pointCoupleRateSmokes, r.pointCoupleRateSmokesCount, 1u, first, n),
        slice(r.pointWidths, r.pointWidthsCount, 1u, first, n),
    };
    // Must repeat the word sizes given to the slices above, because the element counts are
    // recovered by dividing by them.
    const FlowUint words[kArrayCount] = {3u, 3u, 3u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u};
    FlowUint64 firsts[kArrayCount] = {};
    FlowBufferTransient* buffer =
        FlowArrayBuffer_update(context, &op->arrayBuffer, r.luid, arrays, firsts, kArrayCount, nullptr,
                               "EmitterPointUpload");
    for (FlowUint i = 0u; i < kArrayCount; i++)
    {
        ranges[i] = {FlowUint(firsts[i]), FlowUint(arrays[i].elementCount / words[i])};
    }
    return buffer;
}

// Writes what is the same for all chunks of the record. Ranges, reduce counts and batch offsets
// stay zero here and are filled in on copies.
void fillRecord(const EmitterPointCall& call, const FlowEmitterPointParams& r, const FlowSparseLayerParams& layer,
                FlowUint S, FlowUint P, EmitterPointCS_Params* c)
{
    const FlowEmitterPointPinsIn* in = call.in;
    // Clears the padding too, since the whole struct is uploaded as bytes.
    std::memset(c, 0, sizeof(*c));
    c->velocityIsWorldSpace = r.velocityIsWorldSpace ? 1u : 0u;
    c->table = *call.valueLevel;
    c->tableCoarse = *call.coarseLevel;
    // Swaps rows and columns to give the column by column order that the record expects.
    c->localToWorld = transpose(r.localToWorld);
    c->localToWorldVelocity = transpose(r.localToWorldVelocity);
    if (call.isVelocity)
    {
        // Both channels use the same four-component layout: velocity in xyz with divergence in w
        // here, and temperature, fuel, burn and smoke in the other branch. The kernels can
        // therefore be shared.
        c->defaultTargetValue = {r.velocity.x, r.velocity.y, r.velocity.z, r.divergence};
        c->defaultCoupleRate = {r.coupleRateVelocity, r.coupleRateVelocity, r.coupleRateVelocity,
                                r.coupleRateDivergence};
        c->targetValueScale = {r.velocityScale, r.velocityScale, r.velocityScale, r.divergenceScale};
    }
    else
    {
        c->defaultTargetValue = {r.temperature, r.fuel, r.burn, r.smoke};
        c->defaultCoupleRate = {r.coupleRateTemperature, r.coupleRateFuel, r.coupleRateBurn, r.coupleRateSmoke};
        c->targetValueScale = {r.temperatureScale, r.fuelScale, r.burnScale, r.smokeScale};
    }
    c->layerAndLevel = FlowSparse_layerAndLevel(r.layer, r.level);
    c->defaultAllocateMask = r.allocateMask;
    c->allocateMaskCount = FlowUint(r.pointAllocateMasksCount);
    // The callback pointer is tested before the call, so a context without it counts as lacking
    // the feature and the shader converts the colours.
    const bool nativeSrgb = in->value.format == kFormatSrgbValue &&
                            in->contextInterface->isFeatureSupported != nullptr &&
                            in->contextInterface->isFeatureSupported(in->context, kFeatureSrgbFormat);
    c->needsSrgbConversion = (r.colorIsSrgb && !nativeSrgb) ? 1u : 0u;
    c->vidxToWorld = voxelSize(layer.blockSizeWorld, *call.valueLevel);
    // Half of a substep's time, unlike subStepDeltaTime in the substep record: a frame of 0.04
    // with 4 substeps gives 0.005 here and 0.01 there.
    c->deltaTime = 0.5f * in->deltaTime / float(S);
    c->worldToVidx = {1.f / c->vidxToWorld.x, 1.f / c->vidxToWorld.y, 1.f / c->vidxToWorld.z};
    c->isVelocity = call.isVelocity ? 1u : 0u;
    // Comes out as 1 on each axis when the value level also stands in for the coarse level.
    c->velocityToDensityBlockScale = blockScale(*call.valueLevel, *call.coarseLevel);
    c->anyStreamingClearEnabled = call.anyStreamingClear ? 1u : 0u;
    c->enableInterpolation = r.enableInterpolation ? 1u : 0u;
    c->voxelsPerPoint = P;
}

// Assigned by name because the upload order differs from the field order: colours are third in the
// upload but follow the rate ranges in the record.
void setRanges(const FlowUint2* ranges, const EmitterPointPlan& plan, EmitterPointCS_Params* c)
{
    c->range_positions = ranges[0];
    c->range_velocities = ranges[1];
    c->range_colors = ranges[2];
    c->range_divergences = ranges[3];
    c->range_temperatures = ranges[4];
    c->range_fuels = ranges[5];
    c->range_burns = ranges[6];
    c->range_smokes = ranges[7];
    c->range_coupleRateVelocities = ranges[8];
    c->range_coupleRateDivergences = ranges[9];
    c->range_coupleRateTemperatures = ranges[10];
    c->range_coupleRateFuels = ranges[11];
    c->range_coupleRateBurns = ranges[12];
    c->range_coupleRateSmokes = ranges[13];
    c->range_widths_offset = ranges[14].x;
    c->range_widths_count = ranges[14].y;
    c->reduceCount1 = plan.reduceCount1;
    c->reduceCount2 = plan.reduceCount2;
    c->reduceCount3 = plan.reduceCount3;
}

// Smallest n >= 1 with 2^n >= count.
FlowUint bitsFor(FlowUint count)
{
    // Gives 1 for counts up to 2, and 10 for both 1000 and 1024. The bound of 32 ends the loop for
    // counts above 2^31.
    FlowUint n = 1u;
    while (n < 32u && (FlowUint64(1u) << n) < count)
    {
        n++;
    }
    return n;
}

// Handles for one chunk, not owned; b is indexed by EmitterPointBufferRole.
struct ChunkBuffers
{
    FlowBufferTransient* table;
    FlowBufferTransient* arrays;
    FlowBufferTransient* b[eBufferCount];
};

Binding ro(FlowBufferTransient* b)
{
    return bindBuffer(eFlowDescriptorType_structuredBuffer, b);
}

Binding rw(FlowBufferTransient* b)
{
    return bindBuffer(eFlowDescriptorType_rwStructuredBuffer, b);
}

// Every batch of a list with its record (point batch k's record serves reduce batch k).
void dispatchList(EmitterPoint* op, FlowContext* context, EmitterPointPipeline pipeline,
                  const FlowArray<EmitterPointBatch>& batches, Binding* bindings, FlowUint count, const char* label)
{
    // The list must not be longer than the point batches, as batchRecords has one entry for each
    // of those. Reduce lists meet this because every reduce count is at most the one before it.
    for (FlowUint64 k = 0u; k < batches.size; k++)
    {
        bindings[0] = bindBuffer(eFlowDescriptorType_constantBuffer, op->batchRecords[k]);
        // The batch spreads along x alone, one workgroup per entry of 128; the shader finds its
        // place through the offset in the record.
        dispatchGrid(&op->contextInterface, context, op->pipelines[pipeline], {batches[k].count, 1u, 1u}, bindings,
                     count, label);
    }
}

// Records one substep. Later passes read buffers that earlier ones wrote, so the order of the
// blocks is fixed. The value texture changes in ePoint3, which means that the next substep starts
// from this one's result.
void recordSubstep(EmitterPoint* op, const EmitterPointCall& call, const ChunkBuffers& cb,
                   FlowBufferTransient* substep, bool coarsePass)
{
    const FlowEmitterPointPinsIn* in = call.in;
    FlowContext* context = in->context;
    const EmitterPointPlan& plan = op->plan;
    const FlowRadixSortInterface& sort = op->sortInterface;
    const Binding sub = bindBuffer(eFlowDescriptorType_constantBuffer, substep);
    FlowBufferTransient* keys = nullptr;
    FlowBufferTransient* vals = nullptr;
    const FlowSparseLevelParams& level = *call.valueLevel;
    const auto* b = cb.b;

    // The first kernel writes directly into the sort's input buffers, so they must be fetched
    // before it is dispatched.
    sort.getInputBuffers(context, op->sort, &keys, &vals);
    {
        // The value texture is read here and eOldValue written, before ePoint3 has the texture
        // writable. That pass takes the old values from the buffer instead.
        Binding w[] = {{}, sub, ro(cb.table), ro(cb.arrays), bindTexture(eFlowDescriptorType_texture,
                       in->value.textureTransient), rw(b[eOldValue]), rw(keys), rw(vals), rw(b[eKeyLow])};
        dispatchList(op, context, ePoint1, plan.pointBatches, w, 9u, "EmitterPoint1CS");
    }
    // Sorts by the low key, whose width is the bit count of a voxel index inside a block: block
    // dimensions of 32, 16 and 16 need 5 + 4 + 4 = 13 bits. The block sort below has to keep equal
    // keys in order, or this ordering within a block is lost.
    sort.sort(context, op->sort, plan.samples,
              level.blockDimBits.x + level.blockDimBits.y + level.blockDimBits.z);
    sort.getOutputBuffers(context, op->sort, &keys, &vals);
    sort.getInputBuffers(context, op->sort, &keys, &vals);
    {
        // Keys, values and eKeyLow are writable because this pass prepares the keys for the sort
        // by block.
        Binding w[] = {{}, sub, ro(cb.table), ro(cb.arrays), rw(keys), rw(vals), rw(b[eKeyLow])};
        dispatchList(op, context, ePoint2, plan.pointBatches, w, 7u, "EmitterPoint2CS");
    }
    // One bit more than the block indices need, so that the unallocated key 0xFFFFFFFF sorts
    // after every block and never splits the last block's runs.
    sort.sort(context, op->sort, plan.samples, bitsFor(level.numLocations) + 1u);
    // For 1024 blocks the sort covers 11 bits: the last block has key 1023, while the low 11 bits
    // of the unallocated key are 2047. With 10 bits both would read 1023.
    sort.getOutputBuffers(context, op->sort, &keys, &vals);
    {
        // The sorted keys and values are read-only from here on. A workgroup condenses 128 samples
        // into one entry of level 1, with its key kept in eKey1 for telling runs apart across
        // groups.
        Binding w[] = {{},           sub,           ro(cb.table),        ro(cb.arrays),    ro(b[eKeyLow]),
                       ro(keys),     ro(vals),      rw(b[eReduceSums1]), rw(b[eReduceWeight1]), rw(b[eKey1])};
        dispatchList(op, context, eReduce1, plan.pointBatches, w, 10u, "EmitterPointReduce1CS");
    }
    {
        // Runs over reduceCount2 groups, each taking up to 128 entries of level 1, so it must
        // follow the first reduction.
        Binding w[] = {{}, sub, ro(b[eReduceSums1]), ro(b[eReduceWeight1]), ro(b[eKey1]), rw(b[eReduceSums2]),
                       rw(b[eReduceWeight2]), rw(b[eKey2])};
        dispatchList(op, context, eReduce2, plan.reduce2Batches, w, 8u, "EmitterPointReduce2CS");
    }
    {
        Binding w[] = {{}, sub, ro(b[eReduceSums2]), ro(b[eReduceWeight2]), ro(b[eKey2]), rw(b[eReduceSums3]),
                       rw(b[eReduceWeight3]), rw(b[eKey3])};
        dispatchList(op, context, eReduce3, plan.reduce3Batches, w, 8u, "EmitterPointReduce3CS");
    }
    {
        // One workgroup is enough: a full chunk of 8388608 samples leaves 65536, 512 and then 4
        // entries on the three levels. Record 0 serves, as the pass has no further batches.
        Binding w[] = {bindBuffer(eFlowDescriptorType_constantBuffer, op->batchRecords[0]), sub,
                       ro(b[eReduceSums3]), ro(b[eReduceWeight3]), ro(b[eKey3]), rw(b[eScanSums3]),
                       rw(b[eScanWeight3])};
        dispatchGrid(&op->contextInterface, context, op->pipelines[eScan3], {1u, 1u, 1u}, w, 7u,
                     "EmitterPointScan3CS");
    }
    {
        // Dispatched over the level 3 batches, since one workgroup spreads an entry of level 3
        // over its 128 entries of level 2. The sums of the level above must be complete.
        Binding w[] = {{},           sub, ro(b[eReduceSums2]), ro(b[eReduceWeight2]), ro(b[eKey2]), ro(b[eScanSums3]),
                       ro(b[eScanWeight3]), ro(b[eKey3]), rw(b[eScanSums2]), rw(b[eScanWeight2])};
        dispatchList(op, context, eScan2, plan.reduce3Batches, w, 10u, "EmitterPointScan2CS");
    }
    {
        // The same step one level down: a workgroup for each entry of level 2, writing the level 1
        // results that ePoint3 reads.
        Binding w[] = {{},           sub, ro(b[eReduceSums1]), ro(b[eReduceWeight1]), ro(b[eKey1]), ro(b[eScanSums2]),
                       ro(b[eScanWeight2]), ro(b[eKey2]), rw(b[eScanSums1]), rw(b[eScanWeight1])};
        dispatchList(op, context, eScan1, plan.reduce2Batches, w, 10u, "EmitterPointScan1CS");
    }
    {
        // Brings the sorted samples, their old values and the level 1 scan together, and is the
        // pass that writes both the value texture and the coverage weight.
        Binding w[] = {{},
                       sub,
                       ro(cb.table),
                       ro(cb.arrays),
                       ro(b[eOldValue]),
                       ro(b[eKeyLow]),
                       ro(keys),
                       ro(vals),
                       ro(b[eScanSums1]),
                       ro(b[eScanWeight1]),
                       ro(b[eKey1]),
                       bindTexture(eFlowDescriptorType_rwTexture, in->value.textureTransient),
                       bindTexture(eFlowDescriptorType_rwTexture, in->voxelWeight.textureTransient)};
        dispatchList(op, context, ePoint3, plan.pointBatches, w, 13u, "EmitterPoint3CS");
    }
    // Has to follow ePoint3, because it samples the value texture that was just written to produce
    // the coarse density.
    if (coarsePass)
    {
        Binding w[] = {{},
                       sub,
                       ro(cb.table),
                       ro(cb.arrays),
                       ro(keys),
                       ro(vals),
                       ro(b[eKeyLow]),
                       bindTexture(eFlowDescriptorType_texture, in->value.textureTransient),
                       bindSampler(op->sampler),
                       bindTexture(eFlowDescriptorType_rwTexture, in->coarseDensity.textureTransient)};
        dispatchList(op, context, ePoint4, plan.pointBatches, w, 10u, "EmitterPoint4CS");
    }
}
} // namespace

FlowBufferTransient* deviceBuffer(EmitterPoint* op, FlowContext* context, EmitterPointBufferRole role,
                                  FlowUint64 bytes)
{
    return growableBufferTransient(&op->contextInterface, context, &op->buffers[role], bytes, 0u);
}

// Leaves without any upload when the gates refuse the record. Otherwise it fills the shared part
// of the constants once and then loops over chunks and substeps.
void EmitterPoint_executeSingleEmitter(EmitterPoint* op, const EmitterPointCall& call,
                                       const FlowEmitterPointParams& r)
{
    const FlowSparseLayerParams* layer = nullptr;
    if (!passesGates(call, r, &layer))
    {
        return;
    }
    FlowContext* context = call.in->context;
    // Limited to 1 through 256, so the divisions by S are valid when the record asks for 0
    // substeps.
    const FlowUint S = r.numSubSteps == 0u ? 1u : (r.numSubSteps > 256u ? 256u : r.numSubSteps);
    // A value of 0 selects 8 samples per point. The upper bound of 32768 still lets 256 points fit
    // in a chunk.
    const FlowUint P = r.voxelsPerPoint == 0u ? 8u : (r.voxelsPerPoint > 32768u ? 32768u : r.voxelsPerPoint);
    const FlowUint64 N = r.pointPositionsCount;
    // At least 1 here, since the gates require a position and the limit on P leaves room for
    // points, so the loop below advances.
    const FlowUint64 chunk = pointsPerChunk(N, P);
    const bool coarsePass = call.in->coarseDensity.textureTransient != nullptr && r.updateCoarseDensity;

    EmitterPointCS_Params base;
    fillRecord(call, r, *layer, S, P, &base);
    // A later chunk reads the value texture that earlier chunks have written, so points of
    // different chunks are blended in sequence and not summed together.
    for (FlowUint64 first = 0u; first < N; first += chunk)
    {
        const FlowUint64 n = N - first < chunk ? N - first : chunk;
        FlowUint2 ranges[kArrayCount] = {};
        ChunkBuffers cb{};
        cb.table = call.in->value.sparseBuffer;
        cb.arrays = uploadChunk(op, context, r, first, n, ranges);
        // The product fits 32 bits: the chunk size keeps it at or below kMaxSamplesPerChunk,
        // 8388608.
        planSamples(FlowUint(n * P), &op->plan);
        const EmitterPointPlan& plan = op->plan;

        // One record per point batch; reduce batch k shares point batch k's record.
        op->batchRecords.clear();
        for (FlowUint64 k = 0u; k < plan.pointBatches.size; k++)
        {
            // Starts from a copy, so that ranges and offsets of one batch do not carry into
            // another.
            EmitterPointCS_Params c = base;
            setRanges(ranges, plan, &c);
            c.pointBlockIdxOffset = plan.pointBatches[k].first;
            // There are fewer reduce batches than point batches in a large chunk. Records beyond
            // their number get offset 0, which no reduce dispatch uses.
            c.reduce2BlockIdxOffset = k < plan.reduce2Batches.size ? plan.reduce2Batches[k].first : 0u;
            c.reduce3BlockIdxOffset = k < plan.reduce3Batches.size ? plan.reduce3Batches[k].first : 0u;
            op->batchRecords.pushBack(uploadBytes(context, &op->batchConstants, &c, sizeof(c)));
        }

        const FlowUint64 samples = plan.samples;
        const FlowUint64 counts[3] = {plan.reduceCount1, plan.reduceCount2, plan.reduceCount3};
        // The largest per-sample buffer: a full chunk takes 16 * 8388608 bytes, exactly the 128
        // MiB binding limit.
        cb.b[eOldValue] = deviceBuffer(op, context, eOldValue, 16u * samples);
        cb.b[eKeyLow] = deviceBuffer(op, context, eKeyLow, 4u * samples);
        for (FlowUint l = 0u; l < 3u; l++)
        {
            // An entry holds two vec4 values, target and rate, hence 32 bytes. The role is
            // computed from the level, which relies on the enumerators being consecutive.
            cb.b[eReduceSums1 + l] = deviceBuffer(op, context, EmitterPointBufferRole(eReduceSums1 + l), 32u * counts[l]);
            cb.b[eReduceWeight1 + l] =
                deviceBuffer(op, context, EmitterPointBufferRole(eReduceWeight1 + l), 4u * counts[l]);
            cb.b[eScanSums1 + l] = deviceBuffer(op, context, EmitterPointBufferRole(eScanSums1 + l), 32u * counts[l]);
            cb.b[eScanWeight1 + l] = deviceBuffer(op, context, EmitterPointBufferRole(eScanWeight1 + l), 4u * counts[l]);
            cb.b[eKey1 + l] = deviceBuffer(op, context, EmitterPointBufferRole(eKey1 + l), 8u * counts[l]);
        }
        // Done before the substeps ask the sort for its input buffers, so that these can hold all
        // samples of the chunk.
        op->sortInterface.reserve(context, op->sort, plan.samples);

        // Runs from the last index down to 0. With S = 4 and a frame of 0.04, the accumulated time
        // passed on is 0.03, 0.02, 0.01 and finally 0.
        for (FlowUint s = S; s-- > 0u;)
        {
            const float dt = call.in->deltaTime;
            // Initialised by position, so the values must follow the field order of the struct.
            const EmitterPointCS_SubStepParams sp{s,
                                                  S,
                                                  dt / float(S),
                                                  dt * float(s) / float(S),
                                                  r.velocity,
                                                  dt,
                                                  r.velocityScale,
                                                  0.f,
                                                  0.f,
                                                  0.f};
            // Uploaded once per substep, after which every pass and batch of that substep binds
            // the same record.
            recordSubstep(op, call, cb, uploadBytes(context, &op->substepConstants, &sp, sizeof(sp)), coarsePass);
        }
    }
}
} // namespace FlowEmitters
