// The point allocate operator: turns the points of every point emitter record (and of the
// point sets a record names) into the blocks the grid must allocate, keeps one cached block set
// per (source, batch) instance and a history of blocks touched while streaming, and hands the
// emit operator the instances to emit through its feedback record. All work is on the host.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowEmitterPoint.h"
#include "solver/runtime/FlowLuidMap.h"
#include "solver/sparse/FlowLocationHashTable.h"

#include <cmath>
#include <cstring>

using namespace FlowEmitters;

namespace
{
// Number of points one host task handles; pointTask uses the same constant to turn its task index
// into a point range, so the two uses must agree.
constexpr FlowUint kPointsPerTask = 8192u;

// Everything whose change makes an instance recompute its blocks; compared byte for byte, so
// it is zero-filled before it is written.
struct ChangeKey
{
    FlowFloat4x4 localToWorld;
    // World size of a block in the instance's layer. Keeping it in the key means a layout that
    // resizes its blocks also invalidates the cached ones.
    FlowFloat3 blockSize;
    // Combines the record's own enable flag with whether its layer exists and accepts emitters, so
    // a change on either side triggers a recompute.
    FlowUint effectiveEnable;
    FlowUint64 allocateMasksVersion;
    int layerAndLevel;
    FlowBool32 allocateMask;
    FlowBool32 enableStreaming;
    FlowBool32 streamOnce;
    FlowBool32 streamClearAtStart;
    FlowBool32 enableInterpolation;
    FlowUint64 positionsCount, positionsVersion;
    FlowUint64 widthsCount, widthsVersion;
    FlowUint64 colorsCount, colorsVersion;
    // Order is temperature, fuel, burn, smoke, as changeKey fills them.
    float coupleRates[4];
    FlowUint voxelsPerPoint;
    // Fills the tail behind the odd 32-bit member, so the byte compare covers a named, zeroed
    // field and not implicit padding.
    FlowUint pad;
};
} // namespace

// One cached result per source luid and batch index. The params are rewritten on every execute
// that names the source, while the table survives until the key changes or the source disappears.
struct EmitterPointAllocateInstance
{
    FlowUint64 sourceLuid = 0u;
    FlowUint batchIdx = 0u;
    // Value of updateCount at the last execute that named this instance; an older value makes
    // removeStaleInstances delete it.
    FlowUint64 lastUse = 0u;
    // Rises with each recompute and goes out in the feedback, so a reader can tell which instances
    // changed.
    FlowUint64 version = 1u;
    FlowEmitterPointParams params{};
    ChangeKey key{};
    // False until the first recompute, which forces a new instance through the changed path
    // whatever its key holds.
    bool hasKey = false;
    FlowLocationHashTable table;
};

// Input and private output of one pointTask call. Having a table per task lets the tasks push
// without locking; computeBlocks merges the tables afterwards.
struct EmitterPointAllocateTaskParams
{
    FlowLocationHashTable table;
    const FlowEmitterPointParams* params = nullptr;
    FlowFloat3 blockSize{};
    FlowUint3 blockDim{};
    FlowUint maxLocations = 0u;
};

// State kept between executes. Two counters drive the caching: allocationVersion covers the
// instance blocks and the main table, historyVersion covers the streamed history, and the output
// is rebuilt when either moves.
struct EmitterPointAllocate
{
    FlowContextInterface contextInterface{};
    // Held by pointer, so the address of an instance's params stays valid when the array grows;
    // the feedback hands those addresses out.
    FlowArrayPointer<EmitterPointAllocateInstance> instances;
    FlowArrayPointer<EmitterPointAllocateTaskParams> tasks;
    FlowUint64 updateCount = 1u;
    FlowUint64 allocationVersion = 1u;
    // Starts one behind allocationVersion, so the first execute builds the main table even when
    // there are no instances.
    FlowUint64 mainTableVersion = 0u;
    FlowUint maxLocations = 0u;
    FlowLocationHashTable mainTable; // its layerInfos: the layout's layers at the last rebuild
    FlowLocationHashTable history;   // its layerInfos: the block sizes its locations were recorded under
    FlowUint64 historyVersion = 0u;
    // The last pair passed to reportUpdate; a repeat of the same pair is ignored.
    FlowUint64 lastReport[2] = {0u, 0u};
    // Scratch for buildOutput: the history converted to the current block sizes, leaving the
    // recorded history as it was.
    FlowLocationHashTable rescaledHistory;
    FlowLuidMap pointSets; // luid -> index into pointsParams
    // This array and the four after it are parallel: index i in each describes instance i at the
    // last main table rebuild.
    FlowArray<FlowUint64> feedbackLuids;
    FlowArray<FlowUint> feedbackBatches;
    FlowArray<FlowUint64> feedbackVersions;
    FlowArray<const FlowEmitterPointParams*> feedbackParams;
    FlowArray<FlowUint> feedbackStreaming;
    // One flag per layer of the layout, set when some instance on that layer interpolates.
    FlowArray<FlowUint> layerInterpolation;
    FlowArray<FlowInt4> output;
    FlowUint64 outputVersions[2] = {0u, 0u};
    bool outputBuilt = false;
    FlowEmitterPointFeedback feedback{};
};

namespace
{
template <class A>
void resizeArray(A& array, FlowUint64 size)
{
    // Nothing here initialises the added elements, so callers write every element straight after
    // the call.
    array.reserve(size);
    array.size = size;
}

// ---- luid map of the point sets ----

void buildLuidMap(EmitterPointAllocate* op, const FlowPointsParams* const* sets, FlowUint64 count)
{
    // Rebuilt on each execute because the stored values are indices into this call's pointsParams
    // array, which may be ordered differently next time.
    op->pointSets.reset(count);
    for (FlowUint64 i = 0u; i < count; i++)
    {
        if (sets[i] != nullptr)
        {
            op->pointSets.insert(sets[i]->luid, i);
        }
    }
}

// ---- sources and instances ----

// Among the layout's layers of the source's layer number whose level lies in
// [level, level + levelCount), the one whose cell size best matches the first point width.
void chooseLevel(const FlowSparseSimParams& sim, FlowEmitterPointParams* p)
{
    // With one candidate level, or no width to compare against, the record keeps the level it came
    // with.
    if (p->levelCount <= 1 || p->pointWidthsCount == 0u || p->pointWidths == nullptr)
    {
        return;
    }
    // One over the square root of three, so (k, k, k) is a unit diagonal. Its fourth component is
    // 0, which keeps translation out, and the transformed length serves as the scale from local to
    // world.
    const float k = 0.57735026f;
    const FlowFloat4 d = rowTransform({k, k, k, 0.f}, p->localToWorld);
    // Negative world width of the first point, so the sum below is twice the cell size minus the
    // width. With width 1, scale 1 and an identity transform, a cell size of 0.5 gives error 0 and
    // 0.25 gives 0.5, so 0.5 wins.
    const float w = -(p->widthScale * p->pointWidths[0]) * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const FlowSparseParams& sp = sim.sparseParams;
    // The loop indexes both layer lists with i, so it stops at the shorter one.
    const FlowUint n = sp.layerCount < sim.layerCount ? sp.layerCount : sim.layerCount;
    float best = 0.f;
    bool found = false;
    int bestLevel = p->level;
    for (FlowUint i = 0u; i < n; i++)
    {
        const int packed = sp.layers[i].layerAndLevel;
        // The packed id holds the layer number in its low 24 bits and the level in the top 8.
        const int layer = packed & 0xFFFFFF;
        const int level = int(FlowUint(packed) >> 24);
        if (layer != (p->layer & 0xFFFFFF) || level < p->level || level >= p->level + p->levelCount)
        {
            continue;
        }
        const float e = std::fabs(2.f * sim.simLayers[i].densityCellSize + w);
        // The strict comparison keeps the earlier layer on a tie. If no layer qualifies, the
        // record's level is left unchanged.
        if (!found || e < best)
        {
            best = e;
            bestLevel = level;
            found = true;
        }
    }
    p->level = bestLevel;
}

// Narrows an array to one batch by moving its pointer, without copying. With 10 elements and a
// batch size of 4, start 8 leaves 2 elements; start 12 is past the end and gives a null pointer
// with count 0, so a short optional array reads as absent for later batches.
template <class T>
void sliceArray(const T*& data, FlowUint64& count, FlowUint64 start, FlowUint64 batchSize)
{
    if (count <= start || data == nullptr)
    {
        data = nullptr;
        count = 0u;
        return;
    }
    data += start;
    count -= start;
    if (batchSize != 0u && count > batchSize)
    {
        count = batchSize;
    }
}

// The batch's window of every point array. Without streaming there is one batch holding every
// point, however many: a cap at the streaming batch size would drop the rest silently.
void sliceBatch(FlowEmitterPointParams* p, FlowUint batch)
{
    if (!p->enableStreaming || p->streamingBatchSize == 0u)
    {
        return;
    }
    const FlowUint64 n = p->streamingBatchSize;
    // Widened before the multiplication, so a high batch index times the batch size does not wrap
    // at 32 bits.
    const FlowUint64 start = FlowUint64(batch) * n;
    // Every per-point array is cut with the same start and size, so index i still refers to the
    // same point in all of them. A new per-point array has to be added here too. The version
    // numbers stay those of the whole array.
    sliceArray(p->pointPositions, p->pointPositionsCount, start, n);
    sliceArray(p->pointWidths, p->pointWidthsCount, start, n);
    sliceArray(p->pointAllocateMasks, p->pointAllocateMasksCount, start, n);
    sliceArray(p->pointVelocities, p->pointVelocitiesCount, start, n);
    sliceArray(p->pointDivergences, p->pointDivergencesCount, start, n);
    sliceArray(p->pointColors, p->pointColorsCount, start, n);
    sliceArray(p->pointTemperatures, p->pointTemperaturesCount, start, n);
    sliceArray(p->pointFuels, p->pointFuelsCount, start, n);
    sliceArray(p->pointBurns, p->pointBurnsCount, start, n);
    sliceArray(p->pointSmokes, p->pointSmokesCount, start, n);
    sliceArray(p->pointCoupleRateVelocities, p->pointCoupleRateVelocitiesCount, start, n);
    sliceArray(p->pointCoupleRateDivergences, p->pointCoupleRateDivergencesCount, start, n);
    sliceArray(p->pointCoupleRateTemperatures, p->pointCoupleRateTemperaturesCount, start, n);
    sliceArray(p->pointCoupleRateFuels, p->pointCoupleRateFuelsCount, start, n);
    sliceArray(p->pointCoupleRateBurns, p->pointCoupleRateBurnsCount, start, n);
    sliceArray(p->pointCoupleRateSmokes, p->pointCoupleRateSmokesCount, start, n);
}

// Linear search by luid and batch, creating the instance on a miss. Records that resolve to the
// same luid share an instance, and the params written last are the ones it keeps.
EmitterPointAllocateInstance* instanceFor(EmitterPointAllocate* op, FlowUint64 luid, FlowUint batch)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        EmitterPointAllocateInstance* inst = op->instances[i];
        if (inst->sourceLuid == luid && inst->batchIdx == batch)
        {
            return inst;
        }
    }
    // The identity and cache state are set explicitly, so the instance starts without a key or
    // blocks; lastUse and params are left to refreshInstances.
    EmitterPointAllocateInstance* inst = op->instances.allocateBackPointer();
    inst->sourceLuid = luid;
    inst->batchIdx = batch;
    inst->version = 1u;
    inst->hasKey = false;
    inst->table.reset();
    return inst;
}

// A source's record: the emitter's own values, or those of the point set it names.
FlowEmitterPointParams sourceRecord(const EmitterPointAllocate* op, const FlowEmitterPointAllocatePinsIn* in,
                                    const FlowEmitterPointParams& r, FlowUint64 source, FlowUint64* sourceLuid)
{
    FlowEmitterPointParams p = r;
    *sourceLuid = r.luid;
    if (source == 0u)
    {
        return p;
    }
    // Source 0 is the emitter itself, so source s reads luid entry s - 1.
    const FlowUint64 idx = op->pointSets.find(r.pointsLuids[source - 1u]);
    // An unresolved point set yields the emitter's own record and luid, so it lands on the same
    // instances as source 0.
    if (idx == kFlowLuidMapNone || idx >= in->pointsParamCount || in->pointsParams[idx] == nullptr)
    {
        return p;
    }
    const FlowPointsParams& s = *in->pointsParams[idx];
    *sourceLuid = s.luid;
    // Positions, colors and widths come from the point set, along with its transforms. The other
    // per-point arrays and the settings stay the emitter's.
    p.pointPositions = s.points;
    p.pointPositionsCount = s.pointsCount;
    p.pointPositionsVersion = s.pointsVersion;
    p.pointColors = s.colors;
    p.pointColorsCount = s.colorsCount;
    p.pointColorsVersion = s.colorsVersion;
    p.pointWidths = s.widths;
    p.pointWidthsCount = s.widthsCount;
    p.pointWidthsVersion = s.widthsVersion;
    p.localToWorld = s.localToWorld;
    p.localToWorldVelocity = s.localToWorldVelocity;
    // Offsets are added to the emitter's layer and level before chooseLevel runs, so the level
    // search starts from the shifted value.
    p.layer += s.layerOffset;
    p.level += s.levelOffset;
    // Visibility can switch an enabled record off, but it does not switch a disabled one on.
    if (p.followVisibility && p.enabled)
    {
        p.enabled = s.isVisible;
    }
    return p;
}

// Expands each record into its own points plus one source per named point set, then splits each
// source into batches and stamps the matching instances with the current updateCount. Blocks are
// not touched here; updateInstanceBlocks later decides from the keys which ones to recompute.
void refreshInstances(EmitterPointAllocate* op, const FlowEmitterPointAllocatePinsIn* in)
{
    const FlowUint64 count = in->params != nullptr ? in->paramCount : 0u;
    for (FlowUint64 j = 0u; j < count; j++)
    {
        const FlowEmitterPointParams* r = in->params[j];
        if (r == nullptr)
        {
            continue;
        }
        const FlowUint64 sources = 1u + (r->pointsLuids != nullptr ? r->pointsLuidsCount : 0u);
        for (FlowUint64 s = 0u; s < sources; s++)
        {
            FlowUint64 luid = 0u;
            FlowEmitterPointParams p = sourceRecord(op, in, *r, s, &luid);
            // Runs before slicing, so all batches of a source take their level from the same first
            // width and do not spread over different levels.
            chooseLevel(in->sparseSimParams, &p);
            // A source without points gets no stamp, so an instance it had earlier is removed as
            // stale in this execute.
            if (p.pointPositionsCount == 0u || p.pointPositions == nullptr)
            {
                continue;
            }
            FlowUint64 batches = 1u;
            if (p.enableStreaming && p.streamingBatchSize != 0u)
            {
                // Rounds up so the last partial batch counts: 10 points at 4 per batch give (10 +
                // 3) / 4 = 3 batches.
                batches = (p.pointPositionsCount + p.streamingBatchSize - 1u) / p.streamingBatchSize;
            }
            for (FlowUint64 b = 0u; b < batches; b++)
            {
                EmitterPointAllocateInstance* inst = instanceFor(op, luid, FlowUint(b));
                inst->lastUse = op->updateCount;
                // Copied for each batch from the unsliced record, since sliceBatch moves the
                // pointers in place and would otherwise offset them twice.
                inst->params = p;
                sliceBatch(&inst->params, FlowUint(b));
            }
        }
    }
}

// Deletes the instances not stamped in this execute and packs the rest in their existing order. It
// must run after refreshInstances, or live instances would look stale.
void removeStaleInstances(EmitterPointAllocate* op)
{
    FlowUint64 kept = 0u;
    const FlowUint64 size = op->instances.size;
    for (FlowUint64 i = 0u; i < size; i++)
    {
        EmitterPointAllocateInstance* inst = op->instances.data[i];
        // Cleared before the keep decision, so slots past the new size hold no leftover pointer to
        // a moved or deleted instance.
        op->instances.data[i] = nullptr;
        if (inst->lastUse < op->updateCount)
        {
            delete inst;
            continue;
        }
        op->instances.data[kept++] = inst;
    }
    op->instances.size = kept;
    if (kept != size)
    {
        // Forces a main table rebuild, which also drops the feedback's pointers to the deleted
        // instances' params.
        op->allocationVersion++;
    }
}

// ---- block computation ----

// Task t: the blocks of points t * 8192 .. with their face masks.
void pointTask(FlowUint taskIdx, FlowUint, void*, void* userdata)
{
    auto* tasks = static_cast<EmitterPointAllocateTaskParams**>(userdata);
    EmitterPointAllocateTaskParams& task = *tasks[taskIdx];
    const FlowEmitterPointParams& p = *task.params;
    // With a false default and no per-point masks, no point could pass the test in the loop.
    if (!p.allocateMask && p.pointAllocateMasksCount == 0u)
    {
        return;
    }
    const FlowUint64 begin = FlowUint64(taskIdx) * kPointsPerTask;
    const FlowUint64 end = begin + kPointsPerTask < p.pointPositionsCount ? begin + kPointsPerTask
                                                                          : p.pointPositionsCount;
    const int packed = FlowSparse_layerAndLevel(p.layer, p.level);
    // Two voxels as a fraction of a block along each axis: 2 / 32 = 0.0625 for a block 32 voxels
    // wide.
    const float near[3] = {2.f / float(task.blockDim.x), 2.f / float(task.blockDim.y), 2.f / float(task.blockDim.z)};
    for (FlowUint64 i = begin; i < end; i++)
    {
        // A point's own mask wins where the array reaches it; points past the end of a shorter
        // mask array use the record's default.
        const FlowBool32 use = (p.pointAllocateMasks != nullptr && i < p.pointAllocateMasksCount)
                                   ? p.pointAllocateMasks[i]
                                   : p.allocateMask;
        if (!use)
        {
            continue;
        }
        const FlowFloat3 x = p.pointPositions[i];
        FlowFloat4 w = rowTransform({x.x, x.y, x.z, 1.f}, p.localToWorld);
        // Divides by a positive w to support projective transforms; otherwise the coordinates are
        // used as they are.
        if (w.w > 0.f)
        {
            w = {w.x / w.w, w.y / w.w, w.z / w.w, 1.f};
        }
        const float q[3] = {w.x / task.blockSize.x, w.y / task.blockSize.y, w.z / task.blockSize.z};
        int b[3];
        FlowUint mask = 0u;
        bool finite = true;
        for (int a = 0; a < 3; a++)
        {
            const float f = std::floor(q[a]);
            // Checked before the cast to int, because converting NaN or an out-of-range float to
            // int is undefined.
            if (!std::isfinite(f) || std::fabs(f) >= float(kLocationLimit))
            {
                finite = false;
                break;
            }
            b[a] = int(f);
            const float frac = q[a] - f;
            // Each axis owns two bits, the low face then the high face. On a 32-voxel x axis, q =
            // 3.03 gives block 3 and fraction 0.03, below 0.0625, so bit 0 is set; q = 3.95 is
            // above 0.9375 and sets bit 1. The bit order must match kOffsets in pushNeighbours.
            mask |= (frac < near[a] ? 1u : 0u) << (2 * a);
            mask |= (frac > 1.f - near[a] ? 2u : 0u) << (2 * a);
        }
        if (!finite)
        {
            continue; // a point at infinity or beyond the location range has no block
        }
        task.table.push({b[0], b[1], b[2], packed}, mask);
        // Stops at the grid's capacity, which keeps a task's table from growing past what can be
        // allocated.
        if (task.table.locationCount() >= task.maxLocations)
        {
            return;
        }
    }
}

// Gathers more than pointTask reads: colors, widths and couple rates do not move a block, yet a
// change in them still has to raise the instance version and refresh the feedback. The streaming
// and interpolation flags are here because rebuildMainTable copies them into the feedback.
ChangeKey changeKey(const EmitterPointAllocateInstance& inst, FlowFloat3 blockSize, bool effectiveEnable)
{
    ChangeKey k;
    std::memset(&k, 0, sizeof(k));
    const FlowEmitterPointParams& p = inst.params;
    k.localToWorld = p.localToWorld;
    k.blockSize = blockSize;
    k.effectiveEnable = effectiveEnable ? 1u : 0u;
    k.allocateMasksVersion = p.pointAllocateMasksVersion;
    k.layerAndLevel = FlowSparse_layerAndLevel(p.layer, p.level);
    k.allocateMask = p.allocateMask;
    k.enableStreaming = p.enableStreaming;
    k.streamOnce = p.streamOnce;
    k.streamClearAtStart = p.streamClearAtStart;
    k.enableInterpolation = p.enableInterpolation;
    k.positionsCount = p.pointPositionsCount;
    k.positionsVersion = p.pointPositionsVersion;
    k.widthsCount = p.pointWidthsCount;
    k.widthsVersion = p.pointWidthsVersion;
    k.colorsCount = p.pointColorsCount;
    k.colorsVersion = p.pointColorsVersion;
    k.coupleRates[0] = p.coupleRateTemperature;
    k.coupleRates[1] = p.coupleRateFuel;
    k.coupleRates[2] = p.coupleRateBurn;
    k.coupleRates[3] = p.coupleRateSmoke;
    k.voxelsPerPoint = p.voxelsPerPoint;
    return k;
}

// An array with elements and version 0 counts as changed on every execute.
bool unversioned(FlowUint64 count, FlowUint64 version)
{
    return count != 0u && version == 0u;
}

// Splits the instance's points over tasks, waits for them, then merges their tables into the
// instance's table. The merge is serial and in task order, so the insertion order does not depend
// on how the tasks were scheduled.
void computeBlocks(EmitterPointAllocate* op, FlowContext* context, EmitterPointAllocateInstance* inst,
                   FlowFloat3 blockSize, FlowUint3 bits)
{
    // A zero in any of the three bit counts selects the default 32 x 16 x 16 for the whole block,
    // not just for that axis.
    const FlowUint3 blockDim = (bits.x && bits.y && bits.z) ? FlowUint3{1u << bits.x, 1u << bits.y, 1u << bits.z}
                                                           : FlowUint3{32u, 16u, 16u};
    const FlowUint64 n = inst->params.pointPositionsCount;
    const FlowUint taskCount = FlowUint((n + kPointsPerTask - 1u) / kPointsPerTask);
    op->tasks.clear();
    for (FlowUint t = 0u; t < taskCount; t++)
    {
        EmitterPointAllocateTaskParams* task = op->tasks.allocateBackPointer();
        task->table.reset();
        task->params = &inst->params;
        task->blockSize = blockSize;
        task->blockDim = blockDim;
        task->maxLocations = op->maxLocations;
    }
    // Up to 57344 points the sum stays below 65536, giving at most 7 tasks and a granularity above
    // the task count. One more point makes 8 tasks with granularity 1.
    const FlowUint granularity = n + (kPointsPerTask - 1u) < 65536u ? 8u : 1u;
    // The array's data is a list of pointers, which is why pointTask casts userdata to a pointer
    // to pointers.
    op->contextInterface.executeTasks(context, taskCount, granularity, pointTask, op->tasks.data);
    for (FlowUint t = 0u; t < taskCount; t++)
    {
        const FlowLocationHashTable& table = op->tasks[t]->table;
        for (FlowUint64 i = 0u; i < table.locations.size; i++)
        {
            inst->table.push(table.locations.data[i], table.masks.data[i]);
            if (inst->table.locationCount() >= op->maxLocations)
            {
                break;
            }
        }
    }
}

// Face neighbours of the blocks whose points lie within two voxels of that face.
void pushNeighbours(EmitterPointAllocateInstance* inst)
{
    static const int kOffsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // Taken before any push, so the neighbours added below are not visited and the set grows by
    // one ring at most.
    const FlowUint64 count = inst->table.locationCount();
    for (FlowUint64 i = 0u; i < count; i++)
    {
        // Location and mask are copied out because the push below may grow the arrays they live
        // in.
        const FlowInt4 l = inst->table.locations.data[i];
        const FlowUint mask = inst->table.masks.data[i];
        for (int bit = 0; bit < 6; bit++)
        {
            if (mask & (1u << bit))
            {
                inst->table.push({l.x + kOffsets[bit][0], l.y + kOffsets[bit][1], l.z + kOffsets[bit][2], l.w}, 0u);
            }
        }
    }
}

// Compares each instance's key with the stored one and recomputes its blocks on a difference. A
// recompute raises both the instance version and allocationVersion, and the latter makes execute
// rebuild the main table afterwards.
void updateInstanceBlocks(EmitterPointAllocate* op, FlowContext* context, const FlowSparseParams& sp, FlowUint3 bits)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        EmitterPointAllocateInstance* inst = op->instances[i];
        const FlowEmitterPointParams& p = inst->params;
        const FlowSparseLayerParams* layer = findLayer(sp, FlowSparse_layerAndLevel(p.layer, p.level));
        // A missing layer gives a zero block size, but it also clears enable, so pointTask does
        // not divide by that zero.
        const FlowFloat3 blockSize = layer != nullptr ? layer->blockSizeWorld : FlowFloat3{};
        const bool enable = layer != nullptr && p.enabled && !layer->forceDisableEmitters;
        const ChangeKey key = changeKey(*inst, blockSize, enable);
        const bool changed = !inst->hasKey || std::memcmp(&key, &inst->key, sizeof(key)) != 0 ||
                             unversioned(p.pointPositionsCount, p.pointPositionsVersion) ||
                             unversioned(p.pointWidthsCount, p.pointWidthsVersion) ||
                             unversioned(p.pointColorsCount, p.pointColorsVersion) ||
                             unversioned(p.pointAllocateMasksCount, p.pointAllocateMasksVersion);
        if (!changed)
        {
            continue;
        }
        inst->version++;
        op->allocationVersion++;
        // The old blocks go even when the instance is now disabled; its table then stays empty and
        // it adds nothing to the main table.
        inst->table.reset();
        inst->key = key;
        inst->hasKey = true;
        if (enable)
        {
            computeBlocks(op, context, inst, blockSize, bits);
        }
        pushNeighbours(inst);
    }
}

// ---- main table and feedback ----

void setLayerInfos(FlowLocationHashTable& table, const FlowSparseParams& sp)
{
    resizeArray(table.layerInfos, sp.layerCount);
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        table.layerInfos[i] = {sp.layers[i].blockSizeWorld, sp.layers[i].layerAndLevel};
    }
}

// Merges the instance tables into one location set and refills the feedback arrays from the same
// instance list. It runs when allocationVersion has moved, so any value copied here must either be
// in ChangeKey or change together with the instance list.
void rebuildMainTable(EmitterPointAllocate* op, const FlowSparseParams& sp)
{
    op->mainTable.reset();
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const FlowLocationHashTable& t = op->instances[i]->table;
        for (FlowUint64 j = 0u; j < t.locations.size; j++)
        {
            // Face masks are spent once pushNeighbours has run, so locations go in with mask 0.
            op->mainTable.push(t.locations.data[j], 0u);
            if (op->mainTable.locationCount() >= op->maxLocations)
            {
                break;
            }
        }
    }
    setLayerInfos(op->mainTable, sp);

    op->feedbackLuids.clear();
    op->feedbackBatches.clear();
    op->feedbackVersions.clear();
    op->feedbackParams.clear();
    op->feedbackStreaming.clear();
    resizeArray(op->layerInterpolation, sp.layerCount);
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        op->layerInterpolation[i] = 0u;
    }
    FlowEmitterPointFeedback& f = op->feedback;
    f.anyStreaming = f.anyNonStreaming = f.anyStreamingClear = f.anyInterpolation = 0u;
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const EmitterPointAllocateInstance* inst = op->instances[i];
        const FlowEmitterPointParams& p = inst->params;
        op->feedbackLuids.pushBack(inst->sourceLuid);
        op->feedbackBatches.pushBack(inst->batchIdx);
        op->feedbackVersions.pushBack(inst->version);
        // Points into the live instance, so readers see params that refreshInstances rewrites
        // later even without a rebuild.
        op->feedbackParams.pushBack(&inst->params);
        op->feedbackStreaming.pushBack(p.enableStreaming ? 1u : 0u);
        f.anyStreaming |= p.enableStreaming ? 1u : 0u;
        f.anyNonStreaming |= p.enableStreaming ? 0u : 1u;
        f.anyStreamingClear |= (p.enableStreaming && p.streamClearAtStart && p.pointPositionsCount != 0u) ? 1u : 0u;
        f.anyInterpolation |= p.enableInterpolation ? 1u : 0u;
        if (p.enableInterpolation)
        {
            const int packed = FlowSparse_layerAndLevel(p.layer, p.level);
            for (FlowUint l = 0u; l < sp.layerCount; l++)
            {
                // Matches the full packed id, so interpolation on one level does not flag other
                // levels of the same layer number.
                if (sp.layers[l].layerAndLevel == packed)
                {
                    op->layerInterpolation[l] = 1u;
                }
            }
        }
    }
    op->mainTableVersion = op->allocationVersion;
}

// Runs on every execute, since updateCount moves even when the arrays do not. The pointers refer
// to the operator's own arrays and can change at its next execute.
void publishFeedback(EmitterPointAllocate* op)
{
    FlowEmitterPointFeedback& f = op->feedback;
    f.updateCount = op->updateCount;
    f.allocationVersion = op->allocationVersion;
    f.instanceLuids = op->feedbackLuids.data;
    f.instanceLuidCount = op->feedbackLuids.size;
    f.instanceBatches = op->feedbackBatches.data;
    f.instanceBatchCount = op->feedbackBatches.size;
    f.instanceVersions = op->feedbackVersions.data;
    f.instanceVersionCount = op->feedbackVersions.size;
    f.instanceParams = op->feedbackParams.data;
    f.instanceParamCount = op->feedbackParams.size;
    f.instanceStreaming = op->feedbackStreaming.data;
    f.instanceStreamingCount = op->feedbackStreaming.size;
    f.layerInterpolation = op->layerInterpolation.data;
    f.layerInterpolationCount = op->layerInterpolation.size;
    f.userdata = op;
    f.reportUpdate = EmitterPointAllocate_reportUpdate;
}

// ---- streamed-block history ----

// The smallest bit count whose 8^bits buckets hold count locations (0 below two).
FlowUint bitsFor(FlowUint64 count)
{
    FlowUint bits = 0u;
    // For 9 locations 1 and 8 are too few and 64 is enough, so the result is 2; for exactly 8 it
    // is 1.
    while (count >= 2u && (FlowUint64(1u) << (3u * bits)) < count)
    {
        bits++;
    }
    return bits;
}

// Removes streamed blocks of layers that now refuse emitters; otherwise the history would keep
// those layers allocated after their instances went empty.
void dropDisabledLayersFromHistory(EmitterPointAllocate* op, const FlowSparseParams& sp)
{
    FlowLocationHashTable& h = op->history;
    bool anyDisabled = false;
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        anyDisabled = anyDisabled || sp.layers[i].forceDisableEmitters != 0u;
    }
    if (h.locations.size == 0u || !anyDisabled)
    {
        return;
    }
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < h.locations.size; i++)
    {
        bool drop = false;
        for (FlowUint l = 0u; l < sp.layerCount && !drop; l++)
        {
            drop = sp.layers[l].forceDisableEmitters != 0u && h.locations.data[i].w == sp.layers[l].layerAndLevel;
        }
        if (!drop)
        {
            // Compacts in place; kept does not pass i, so no unread entry is overwritten.
            h.locations.data[kept++] = h.locations.data[i];
        }
    }
    h.locations.size = kept;
    resizeArray(h.masks, kept);
    for (FlowUint64 i = 0u; i < kept; i++)
    {
        h.masks[i] = 0u;
    }
    // The bucket count is fitted to the surviving locations before rebuildTable, because
    // compaction has moved them to new indices.
    h.setTableDimBits(bitsFor(kept));
    h.rebuildTable();
    op->historyVersion++;
}

void copyLayerInfos(FlowLocationHashTable& dst, const FlowLocationHashTable& src)
{
    resizeArray(dst.layerInfos, src.layerInfos.size);
    for (FlowUint64 i = 0u; i < src.layerInfos.size; i++)
    {
        dst.layerInfos.data[i] = src.layerInfos.data[i];
    }
}

// True when some layer of `main` finds no bit-identical block size under its packed id in
// `history`; an empty history list changes only for a NaN size.
bool layersChanged(const FlowLocationHashTable& main, const FlowLocationHashTable& history)
{
    for (FlowUint64 i = 0u; i < main.layerInfos.size; i++)
    {
        const FlowLocationHashTableLayerInfo& m = main.layerInfos.data[i];
        if (history.layerInfos.size == 0u)
        {
            if (std::isnan(m.blockSizeWorld.x) || std::isnan(m.blockSizeWorld.y) || std::isnan(m.blockSizeWorld.z))
            {
                return true;
            }
            continue;
        }
        for (FlowUint64 j = 0u; j < history.layerInfos.size; j++)
        {
            const FlowLocationHashTableLayerInfo& h = history.layerInfos.data[j];
            // A difference needs an entry with the same packed id and other size bytes; a layer
            // absent from the history does not count. The byte compare treats 0 and -0 as
            // different and identical NaN bits as equal.
            if (std::memcmp(&h.layerAndLevel, &m.layerAndLevel, sizeof(int)) == 0 &&
                std::memcmp(&h.blockSizeWorld, &m.blockSizeWorld, sizeof(FlowFloat3)) != 0)
            {
                return true;
            }
        }
    }
    return false;
}

// Writes the main table's locations followed by the history's, without removing blocks found in
// both. The result is reused until allocationVersion or historyVersion moves.
void buildOutput(EmitterPointAllocate* op)
{
    if (op->outputBuilt && op->outputVersions[0] == op->allocationVersion &&
        op->outputVersions[1] == op->historyVersion)
    {
        return;
    }
    op->output.clear();
    for (FlowUint64 i = 0u; i < op->mainTable.locations.size; i++)
    {
        op->output.pushBack(op->mainTable.locations.data[i]);
    }
    const FlowLocationHashTable* history = &op->history;
    if (layersChanged(op->mainTable, op->history))
    {
        // The history was recorded under other block sizes: append it rescaled to the current ones.
        copyLayerInfos(op->rescaledHistory, op->history);
        // The table must already hold the history's layer infos, since this call receives the new
        // sizes and the old locations but not the old sizes.
        op->rescaledHistory.resetAndPushRescaled(op->mainTable.layerInfos.data, op->mainTable.layerInfos.size,
                                                 op->history.locations.data, op->history.locations.size,
                                                 op->maxLocations);
        history = &op->rescaledHistory;
    }
    for (FlowUint64 i = 0u; i < history->locations.size; i++)
    {
        op->output.pushBack(history->locations.data[i]);
    }
    op->outputVersions[0] = op->allocationVersion;
    op->outputVersions[1] = op->historyVersion;
    op->outputBuilt = true;
}
} // namespace

// Called through the feedback record to extend the history with the blocks of the last main table.
// Equal values a and b restart the history; any other new pair adds to it. The output already
// handed out is left alone, so the effect shows at the next execute.
void EmitterPointAllocate_reportUpdate(void* userdata, FlowUint64 a, FlowUint64 b)
{
    auto* op = static_cast<EmitterPointAllocate*>(userdata);
    if (op == nullptr || (a == op->lastReport[0] && b == op->lastReport[1]))
    {
        return;
    }
    op->lastReport[0] = a;
    op->lastReport[1] = b;
    // Marks the cached output outdated, so the next buildOutput picks up the changed history.
    op->historyVersion++;
    FlowLocationHashTable& h = op->history;
    if (a == b)
    {
        // A new stream: the history starts again under the current block sizes.
        h.reset();
        copyLayerInfos(h, op->mainTable);
    }
    else if (layersChanged(op->mainTable, h))
    {
        // The rescale resets the table it writes to, so its own locations have to be copied out
        // before they can serve as input.
        FlowArray<FlowInt4> aside;
        for (FlowUint64 i = 0u; i < h.locations.size; i++)
        {
            aside.pushBack(h.locations.data[i]);
        }
        h.resetAndPushRescaled(op->mainTable.layerInfos.data, op->mainTable.layerInfos.size, aside.data, aside.size,
                               op->maxLocations);
    }
    // Runs in both cases, so a restarted history begins with the current blocks instead of staying
    // empty.
    for (FlowUint64 i = 0u; i < op->mainTable.locations.size; i++)
    {
        h.push(op->mainTable.locations.data[i], 0u);
        if (h.locationCount() >= op->maxLocations)
        {
            break;
        }
    }
}

EmitterPointAllocate* EmitterPointAllocate_create(const FlowEmitterPointAllocatePinsIn* in,
                                                  FlowEmitterPointAllocatePinsOut*)
{
    auto* op = new EmitterPointAllocate();
    // Copies the interface members by name, so the caller's struct may be laid out differently
    // from the one used here.
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    // The copy has this build's layout, so its type pointer must describe that and not the
    // caller's struct.
    op->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    return op;
}

void EmitterPointAllocate_destroy(EmitterPointAllocate* op, const FlowEmitterPointAllocatePinsIn*,
                                  FlowEmitterPointAllocatePinsOut*)
{
    delete op;
}

// The order matters: the luid map and the new updateCount come before the refresh, stale removal
// before block updates, and the main table before the feedback that exposes its arrays. The
// history is filtered before buildOutput so that dropped blocks are left out in the same execute.
void EmitterPointAllocate_execute(EmitterPointAllocate* op, const FlowEmitterPointAllocatePinsIn* in,
                                  FlowEmitterPointAllocatePinsOut* out)
{
    const FlowSparseParams& sp = in->sparseSimParams.sparseParams;
    // Set first because the block computation, the main table and the history all stop at this
    // limit, as do later reports.
    op->maxLocations = allocationMaxLocations(sp);
    buildLuidMap(op, in->pointsParams, in->pointsParams != nullptr ? in->pointsParamCount : 0u);
    op->updateCount++;
    refreshInstances(op, in);
    removeStaleInstances(op);
    updateInstanceBlocks(op, in->context, sp, in->baseBlockDimBits);
    if (op->allocationVersion != op->mainTableVersion)
    {
        rebuildMainTable(op, sp);
    }
    publishFeedback(op);
    dropDisabledLayersFromHistory(op, sp);
    buildOutput(op);
    // Points into the operator's own array, which the next execute may rewrite.
    out->locations = op->output.data;
    out->locationCount = op->output.size;
    out->feedback = &op->feedback;
}

FLOW_OP_IMPLEMENT(EmitterPointAllocate)
