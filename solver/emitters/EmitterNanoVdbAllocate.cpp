// The NanoVDB allocation operator: on the CPU, one instance per emitter whose block locations
// (the volumes' box, or the blocks their active leaves touch) are rebuilt only when what they
// depend on changes, merged into one location set, and the feedback the emitter reads. A second
// set keeps every block allocated while a streaming version is in progress, so that blocks which
// received streamed data stay until the whole version has been streamed.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/NanoVdbGridWords.h"
#include "solver/emitters/NanoVdbInstanceRecords.h"
#include "solver/sparse/FlowLocationHashTable.h"
#include "solver/sparse/SparseArrays.h"

#include <cstring>

using namespace FlowEmitters;

namespace
{
constexpr FlowUint kChangeKeyBytes = 256u;
// Stands in when the record's layer is not found. updateInstance treats such an instance as
// disabled, so this size only enters the change key and no block is placed with it.
constexpr FlowFloat3 kDefaultBlockSize = {32.f, 16.f, 16.f};

// Leaf walk order: the smoke-band-filtered grids first.
constexpr int kLeafOrder[eNanoVdbGrid_count] = {
    eNanoVdbGrid_rgba8s, eNanoVdbGrid_smokes, eNanoVdbGrid_velocities, eNanoVdbGrid_divergences,
    eNanoVdbGrid_temperatures, eNanoVdbGrid_fuels, eNanoVdbGrid_burns, eNanoVdbGrid_coupleRateVelocities,
    eNanoVdbGrid_coupleRateDivergences, eNanoVdbGrid_coupleRateTemperatures, eNanoVdbGrid_coupleRateFuels,
    eNanoVdbGrid_coupleRateBurns, eNanoVdbGrid_coupleRateSmokes, eNanoVdbGrid_distances};
// Arrays whose count and version enter the change key.
constexpr int kKeyArrays[7] = {eNanoVdbGrid_velocities, eNanoVdbGrid_divergences, eNanoVdbGrid_temperatures,
                               eNanoVdbGrid_fuels, eNanoVdbGrid_burns, eNanoVdbGrid_smokes, eNanoVdbGrid_rgba8s};

struct ReportedGrid
{
    const FlowUint* words;
    FlowUint64 count;
    FlowUint64 version;
};
} // namespace

void EmitterNanoVdbAllocate_reportUpdate(void* userdata, FlowUint64 completed, FlowUint64 pending);

// One emitter, or one volume that instances it, kept between executions under its luid. stamp is
// the updateCount at which it was last claimed, and version goes up with each rebuild of
// locations. params is a copy whose address the feedback hands out, so the object must neither
// move nor go while that feedback is in use.
struct EmitterNanoVdbAllocateInstance
{
    FlowUint64 luid = 0u;
    FlowUint64 stamp = 0u;
    FlowUint64 version = 1u;
    FlowEmitterNanoVdbParams params{};
    unsigned char changeKey[kChangeKeyBytes] = {};
    FlowLocationHashTable locations;
};

struct EmitterNanoVdbAllocate
{
    // allocationVersion starts above mergedVersion so that the first merge runs. It rises when an
    // instance is rebuilt and when stale ones are removed.
    FlowUint64 updateCount = 1u;
    FlowUint64 allocationVersion = 1u;
    FlowUint64 mergedVersion = 0u;
    FlowUint maxLocations = 0u;
    FlowArrayPointer<EmitterNanoVdbAllocateInstance> instances;
    FlowLocationHashTable merged;
    FlowArray<FlowUint64> instanceLuids;
    FlowArray<FlowUint> instanceFlags;
    FlowArray<FlowUint64> instanceVersions;
    FlowArray<const FlowEmitterNanoVdbParams*> instanceParams;
    FlowArray<FlowUint> instanceStreaming;
    FlowArray<ReportedGrid> reported; // corrupt grids already logged
    FlowEmitterNanoVdbFeedback feedback{};
    // Streaming: the set accumulated while a version is pending, its version, the rescale set,
    // the current layers, what was copied to the output last, and the last reported pair.
    FlowLocationHashTable streaming;
    FlowLocationHashTable rescale;
    FlowUint64 streamingSetVersion = 0u;
    FlowArray<FlowLocationHashTableLayerInfo> layerInfos;
    FlowUint64 copiedMergedVersion = 0u;
    FlowUint64 copiedStreamingVersion = 0u;
    FlowArray<FlowInt4> output;
    FlowUint64 reportedCompleted = 0u;
    FlowUint64 reportedPending = 0u;
    FlowArray<FlowInt4> scratch;
    FlowLuidTable volumeTable;
    FlowLuidTable assetTable;
};

EmitterNanoVdbAllocate* EmitterNanoVdbAllocate_create(const FlowEmitterNanoVdbAllocatePinsIn*,
                                                      FlowEmitterNanoVdbAllocatePinsOut*)
{
    return new EmitterNanoVdbAllocate();
}

void EmitterNanoVdbAllocate_destroy(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn*,
                                    FlowEmitterNanoVdbAllocatePinsOut*)
{
    delete op;
}

namespace
{
// The search is by luid, so two records with the same luid end up in one instance and the later
// parameters win. A new instance gets a zeroed change key: the real key differs from it as soon as
// it holds one non-zero byte, and updateInstance then builds the locations. The caller sets stamp
// and params.
EmitterNanoVdbAllocateInstance* claimInstance(EmitterNanoVdbAllocate* op, FlowUint64 luid)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        if (op->instances[i]->luid == luid)
        {
            return op->instances[i];
        }
    }
    EmitterNanoVdbAllocateInstance* inst = op->instances.allocateBackPointer();
    inst->luid = luid;
    inst->version = 1u;
    std::memset(inst->changeKey, 0, sizeof(inst->changeKey));
    inst->locations.reset();
    return inst;
}

// Instances not claimed in this execution go, keeping the others' order.
bool removeStale(EmitterNanoVdbAllocate* op)
{
    bool removed = false;
    for (FlowUint64 i = 0u; i < op->instances.size;)
    {
        // updateCount was raised before any instance was claimed, so only those claimed in this
        // execution match. A true result tells the caller to raise allocationVersion, without
        // which merge would keep the removed blocks.
        if (op->instances[i]->stamp == op->updateCount)
        {
            i++;
            continue;
        }
        delete op->instances.detach(i);
        for (FlowUint64 j = i; j + 1u < op->instances.size; j++)
        {
            op->instances.data[j] = op->instances.data[j + 1u];
        }
        op->instances.data[op->instances.size - 1u] = nullptr;
        op->instances.size--;
        removed = true;
    }
    return removed;
}

// Appends the raw bytes of each value, so everything changeKey puts must fit in kChangeKeyBytes.
// put takes the size from the argument's type: a field that changes type shifts all that follows
// it.
struct KeyWriter
{
    unsigned char* bytes;
    FlowUint at = 0u;
    template <class T>
    void put(const T& v)
    {
        std::memcpy(bytes + at, &v, sizeof(T));
        at += sizeof(T);
    }
};

// Packs what a rebuild depends on into bytes that updateInstance compares with memcmp. Values are
// equal by their bits, so 0 and -0 differ, while an unchanged NaN does not force a rebuild. The
// buffer is zeroed first, since leftover bytes after the last put could make equal inputs differ.
void changeKey(const FlowEmitterNanoVdbParams& r, FlowFloat3 blockSize, FlowUint enabled, int packed,
               unsigned char* out)
{
    std::memset(out, 0, kChangeKeyBytes);
    KeyWriter k{out};
    k.put(r.localToWorld);
    k.put(blockSize);
    k.put(enabled);
    k.put(packed);
    k.put(r.allocationScale);
    k.put(r.enableStreaming);
    k.put(r.streamOnce);
    k.put(r.streamClearAtStart);
    k.put(FlowUint(0u));
    for (int i : kKeyArrays)
    {
        const NanoVdbGridArray a = nanoVdbGridArray(r, i);
        k.put(a.count);
        k.put(a.version);
    }
    const float rates[6] = {r.coupleRateVelocity, r.coupleRateDivergence, r.coupleRateTemperature,
                            r.coupleRateFuel,     r.coupleRateBurn,       r.coupleRateSmoke};
    k.put(rates);
    k.put(r.minSmoke);
    k.put(r.maxSmoke);
    k.put(r.allocateActiveLeaves);
    k.put(FlowUint(0u));
}

// Version 0 on a non-empty array gives the change key nothing to follow, so an emitter with one is
// rebuilt in each execution instead. Just these four arrays are tested.
bool unversionedDensity(const FlowEmitterNanoVdbParams& r)
{
    for (int i : {eNanoVdbGrid_temperatures, eNanoVdbGrid_fuels, eNanoVdbGrid_burns, eNanoVdbGrid_smokes})
    {
        const NanoVdbGridArray a = nanoVdbGridArray(r, i);
        if (a.count != 0u && a.version == 0u)
        {
            return true;
        }
    }
    return false;
}

// One line per corrupt grid (pointer, count and version), however often it is rebuilt.
void reportFault(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in,
                 const FlowEmitterNanoVdbParams& r, int index, const char* fault)
{
    const NanoVdbGridArray a = nanoVdbGridArray(r, index);
    for (const ReportedGrid& g : op->reported)
    {
        if (g.words == a.words && g.count == a.count && g.version == a.version)
        {
            return;
        }
    }
    op->reported.pushBack({a.words, a.count, a.version});
    const FlowLogPrint_t log = in->contextInterface != nullptr && in->contextInterface->getLogPrint != nullptr
                                   ? in->contextInterface->getLogPrint(in->context)
                                   : nullptr;
    if (log != nullptr)
    {
        log(eFlowLogLevel_warning, "EmitterNanoVDB: grid %d of emitter %llu ignored (%s)", index,
            static_cast<unsigned long long>(r.luid), fault);
    }
}

// Pushes one location; true once the instance holds its maximum.
bool pushCapped(FlowLocationHashTable& table, const FlowInt4& location, FlowUint maxLocations)
{
    // Pushes before it tests, so the location that reaches the maximum is still stored: with a
    // maximum of 3, the push that brings the count to 3 returns true.
    table.push(location, 1u);
    return table.locationCount() >= maxLocations;
}

// min is inclusive and max exclusive, so a box from 0 to 2 on each axis pushes 8 locations, and an
// axis with min equal to max pushes none. All of them get the same w, the packed layer and level.
bool pushBox(FlowLocationHashTable& table, const LocationBox& b, int w, FlowUint maxLocations)
{
    for (int z = b.min.z; z < b.max.z; z++)
        for (int y = b.min.y; y < b.max.y; y++)
            for (int x = b.min.x; x < b.max.x; x++)
                if (pushCapped(table, {x, y, z, w}, maxLocations))
                {
                    return true;
                }
    return false;
}

bool leafPasses(const NanoVdbGrid& g, int index, FlowUint64 leaf, const FlowEmitterNanoVdbParams& r)
{
    float mn = 0.f, mx = 0.f;
    if ((index != eNanoVdbGrid_rgba8s && index != eNanoVdbGrid_smokes) || !nanoVdbLeafSmokeRange(g, leaf, &mn, &mx))
    {
        return true;
    }
    return mx >= r.minSmoke && mn <= r.maxSmoke;
}

// The blocks a leaf's index box touches after the grid's map and the emitter's transform.
bool leafBox(const NanoVdbGrid& g, FlowUint64 leaf, const FlowEmitterNanoVdbParams& r, FlowFloat3 blockSize,
             int packed, LocationBox* box)
{
    const FlowUint dif = readWord(g, leaf + nvdb_layout::kLeafBBoxDif);
    int origin[3], extent[3];
    for (int a = 0; a < 3; a++)
    {
        origin[a] = readInt(g, leaf + nvdb_layout::kLeafBBoxMin + 4u * FlowUint64(a));
        // Each of the three low bytes holds the box's size minus one on an axis: 0x00070307 gives
        // extents of 8, 4 and 8. The cap at 7 keeps an odd byte from reaching past the 8 voxels of
        // a leaf, and the + 1 puts the far corner beyond the last voxel.
        extent[a] = int(std::min<FlowUint>((dif >> (8 * a)) & 0xFFu, 7u)) + 1;
    }
    FlowFloat3 lo{}, hi{};
    // All eight corners are transformed because a rotation can make any of them the extreme. Bits
    // 0, 1 and 2 of c pick the far side in x, y and z, so c = 5 is far in x and z. The sum is made
    // in double, so an origin near the integer limit does not overflow.
    for (int c = 0; c < 8; c++)
    {
        const FlowFloat3 ijk = {float(double(origin[0]) + ((c & 1) ? extent[0] : 0)),
                                float(double(origin[1]) + ((c & 2) ? extent[1] : 0)),
                                float(double(origin[2]) + ((c & 4) ? extent[2] : 0))};
        const FlowFloat3 p = nanoVdbIndexToWorld(g, ijk);
        const FlowFloat4 w = rowTransform({p.x, p.y, p.z, 1.f}, r.localToWorld);
        lo = c == 0 ? FlowFloat3{w.x, w.y, w.z} : FlowFloat3{std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
        hi = c == 0 ? FlowFloat3{w.x, w.y, w.z} : FlowFloat3{std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
    }
    return worldBoundsToBox(lo, hi, blockSize, packed, box);
}

// Builds the instance's blocks leaf by leaf. A corrupt grid is reported and skipped while the
// others still count. When the limit is reached the walk ends at once, so grids early in
// kLeafOrder get their blocks and later ones may get none.
void allocateLeaves(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in,
                    EmitterNanoVdbAllocateInstance* inst, FlowFloat3 blockSize, int packed)
{
    const FlowEmitterNanoVdbParams& r = inst->params;
    FlowArray<FlowUint64> leaves;
    for (int index : kLeafOrder)
    {
        const char* fault = nullptr;
        const NanoVdbGrid g = checkedGrid(r, index, &fault);
        leaves.clear();
        if (fault == nullptr && !collectNanoVdbLeaves(g, leaves))
        {
            fault = "node offsets outside the grid";
        }
        if (fault != nullptr)
        {
            reportFault(op, in, r, index, fault);
            continue;
        }
        for (FlowUint64 leaf : leaves)
        {
            LocationBox box{};
            if (leafPasses(g, index, leaf, r) && leafBox(g, leaf, r, blockSize, packed, &box) &&
                pushBox(inst->locations, box, packed, op->maxLocations))
            {
                return;
            }
        }
    }
}

void allocateBox(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in,
                 EmitterNanoVdbAllocateInstance* inst, FlowFloat3 blockSize)
{
    const FlowEmitterNanoVdbParams& r = inst->params;
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        // The grids are checked here only to report faults; the result does not change the box,
        // which is taken from the record.
        const char* fault = nullptr;
        checkedGrid(r, i, &fault);
        if (fault != nullptr)
        {
            reportFault(op, in, r, i, fault);
        }
    }
    FlowFloat3 centre{}, half{};
    nanoVdbRecordBox(r, &centre, &half);
    // Scales the half size about the centre: a half size of 10 with a scale of 1.5 allocates 15 to
    // each side. The emitter samples the unscaled box, so a scale above 1 adds room around the
    // emission.
    const float s = r.allocationScale;
    LocationBox box{};
    if (computeEmitterBoxBounds(r.localToWorld, r.layer, r.level, centre, {half.x * s, half.y * s, half.z * s},
                                blockSize, &box))
    {
        pushBox(inst->locations, box, box.min.w, op->maxLocations);
    }
}

void updateInstance(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in,
                    EmitterNanoVdbAllocateInstance* inst)
{
    const FlowEmitterNanoVdbParams& r = inst->params;
    const int packed = FlowSparse_layerAndLevel(r.layer, r.level);
    const FlowSparseLayerParams* layer = findLayer(in->sparseSimParams.sparseParams, packed);
    const FlowFloat3 blockSize = layer != nullptr ? layer->blockSizeWorld : kDefaultBlockSize;
    const bool enabled = r.enabled && layer != nullptr && !layer->forceDisableEmitters;
    unsigned char key[kChangeKeyBytes];
    changeKey(r, blockSize, enabled ? 1u : 0u, packed, key);
    const bool changed = std::memcmp(key, inst->changeKey, kChangeKeyBytes) != 0;
    // Stored before the early return and for disabled instances too, so that a change is acted on
    // once. An emitter that gets disabled passes here, raises both versions and is left with no
    // locations, which makes merge drop its blocks.
    std::memcpy(inst->changeKey, key, kChangeKeyBytes);
    if (!changed && !unversionedDensity(r))
    {
        return;
    }
    inst->version++;
    op->allocationVersion++;
    inst->locations.reset();
    // Written as a negated test so that a NaN scale also yields no blocks.
    if (!enabled || !(r.allocationScale > 0.f))
    {
        return;
    }
    if (r.allocateActiveLeaves)
    {
        allocateLeaves(op, in, inst, blockSize, packed);
    }
    else
    {
        allocateBox(op, in, inst, blockSize);
    }
}

void merge(EmitterNanoVdbAllocate* op)
{
    // The versions match when no instance was rebuilt or removed, and the merged set of the last
    // execution is then kept. This must therefore run after removeStale and updateInstance.
    if (op->mergedVersion == op->allocationVersion)
    {
        return;
    }
    op->mergedVersion = op->allocationVersion;
    op->merged.reset();
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const FlowLocationHashTable& t = op->instances[i]->locations;
        for (FlowUint64 j = 0u; j < t.locations.size; j++)
        {
            if (pushCapped(op->merged, t.locations[j], op->maxLocations))
            {
                break;
            }
        }
    }
}

// A layer of the same packed id has another block size; with nothing stored, a NaN block size.
bool layersDiffer(const FlowArray<FlowLocationHashTableLayerInfo>& current,
                  const FlowArray<FlowLocationHashTableLayerInfo>& stored)
{
    // A layer with no entry of the same id among the stored ones is not a difference: only a
    // changed block size calls for a rescale.
    for (const FlowLocationHashTableLayerInfo& c : current)
    {
        const FlowFloat3 b = c.blockSizeWorld;
        if (stored.size == 0u && (b.x != b.x || b.y != b.y || b.z != b.z))
        {
            return true;
        }
        for (const FlowLocationHashTableLayerInfo& o : stored)
        {
            if (o.layerAndLevel == c.layerAndLevel &&
                (o.blockSizeWorld.x != b.x || o.blockSizeWorld.y != b.y || o.blockSizeWorld.z != b.z))
            {
                return true;
            }
        }
    }
    return false;
}

// Blocks of layers whose emitters are disabled leave the streaming set.
void dropDisabledLayers(EmitterNanoVdbAllocate* op, const FlowSparseParams& sp)
{
    if (op->streaming.locationCount() == 0u)
    {
        return;
    }
    bool anyDisabled = false;
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        anyDisabled = anyDisabled || sp.layers[i].forceDisableEmitters;
    }
    if (!anyDisabled)
    {
        return;
    }
    // The kept locations go through scratch because reset empties the table they are read from.
    // Blocks whose layer is no longer listed are kept, as only a layer that is found and disabled
    // drops them.
    op->scratch.clear();
    for (const FlowInt4& l : op->streaming.locations)
    {
        const FlowSparseLayerParams* layer = findLayer(sp, l.w);
        if (layer == nullptr || !layer->forceDisableEmitters)
        {
            op->scratch.pushBack(l);
        }
    }
    op->streaming.reset();
    for (const FlowInt4& l : op->scratch)
    {
        op->streaming.push(l, 1u);
    }
    op->streamingSetVersion++;
}

// The merged locations, then the streaming set's (rescaled when the layers changed size).
void copyOutput(EmitterNanoVdbAllocate* op)
{
    // With both versions unchanged, output still holds the list of an earlier execution, which is
    // handed out again. So a change to either set has to raise its version, or it does not reach
    // the output.
    if (op->copiedMergedVersion == op->mergedVersion && op->copiedStreamingVersion == op->streamingSetVersion)
    {
        return;
    }
    op->copiedMergedVersion = op->mergedVersion;
    op->copiedStreamingVersion = op->streamingSetVersion;
    op->output.clear();
    // A block held by both sets is written twice, since reportUpdate also puts the merged
    // locations into the streaming set.
    for (const FlowInt4& l : op->merged.locations)
    {
        op->output.pushBack(l);
    }
    const FlowLocationHashTable* streamed = &op->streaming;
    if (layersDiffer(op->layerInfos, op->streaming.layerInfos))
    {
        // The rescale call takes only the new layers as arguments, so the block sizes the old
        // locations were made for have to be in rescale.layerInfos first. op->streaming stays as
        // it is here; reportUpdate is where the set itself is rescaled.
        flowArrayAssign(op->rescale.layerInfos, op->streaming.layerInfos.data, op->streaming.layerInfos.size);
        op->rescale.resetAndPushRescaled(op->layerInfos.data, op->layerInfos.size, op->streaming.locations.data,
                                         op->streaming.locations.size, op->maxLocations);
        streamed = &op->rescale;
    }
    for (const FlowInt4& l : streamed->locations)
    {
        op->output.pushBack(l);
    }
}

void fillFeedback(EmitterNanoVdbAllocate* op)
{
    op->instanceLuids.clear();
    op->instanceFlags.clear();
    op->instanceVersions.clear();
    op->instanceParams.clear();
    op->instanceStreaming.clear();
    FlowEmitterNanoVdbFeedback& f = op->feedback;
    // Reset as a whole, which clears pendingAssetCount too, so execute has to set that field after
    // this call.
    f = FlowEmitterNanoVdbFeedback{};
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const EmitterNanoVdbAllocateInstance* inst = op->instances[i];
        const FlowEmitterNanoVdbParams& r = inst->params;
        op->instanceLuids.pushBack(inst->luid);
        op->instanceFlags.pushBack(0u);
        op->instanceVersions.pushBack(inst->version);
        op->instanceParams.pushBack(&inst->params);
        op->instanceStreaming.pushBack(r.enableStreaming);
        f.anyStreaming |= r.enableStreaming ? 1u : 0u;
        f.anyNonStreaming |= r.enableStreaming ? 0u : 1u;
        bool anyGrid = false;
        for (int g = 0; g < eNanoVdbGrid_count; g++)
        {
            anyGrid = anyGrid || nanoVdbGridArray(r, g).count != 0u;
        }
        f.anyStreamingClear |= (r.enableStreaming && r.streamClearAtStart && anyGrid) ? 1u : 0u;
    }
    f.updateCount = op->updateCount;
    f.allocationVersion = op->allocationVersion;
    // The pointers are taken after the last pushBack, as growing an array can move its memory.
    // They hold until the next execution refills the lists.
    f.instanceLuids = op->instanceLuids.data;
    f.instanceFlags = op->instanceFlags.data;
    f.instanceVersions = op->instanceVersions.data;
    f.instanceParams = op->instanceParams.data;
    f.instanceStreaming = op->instanceStreaming.data;
    f.instanceCount = op->instances.size;
    f.userdata = op;
    f.reportUpdate = EmitterNanoVdbAllocate_reportUpdate;
}
} // namespace

// The emitter's (completed, pending) pair: a completed version empties the streaming set, a
// pending one keeps it (rescaled to the current layers); either way it takes in the merged set.
void EmitterNanoVdbAllocate_reportUpdate(void* userdata, FlowUint64 completed, FlowUint64 pending)
{
    // A report of (3, 4) keeps the set and adds the merged blocks; (4, 4) after it empties the set
    // and starts again from the merged blocks. A repeated pair returns here, so the set and its
    // version change once per new pair, however often it is reported.
    auto* op = static_cast<EmitterNanoVdbAllocate*>(userdata);
    if (op == nullptr || (completed == op->reportedCompleted && pending == op->reportedPending))
    {
        return;
    }
    op->reportedCompleted = completed;
    op->reportedPending = pending;
    op->streamingSetVersion++;
    if (completed == pending)
    {
        op->streaming.reset();
        flowArrayAssign(op->streaming.layerInfos, op->layerInfos.data, op->layerInfos.size);
    }
    else if (layersDiffer(op->layerInfos, op->streaming.layerInfos))
    {
        // scratch holds the old locations because the rescale resets the same table they come
        // from.
        op->scratch.clear();
        for (const FlowInt4& l : op->streaming.locations)
        {
            op->scratch.pushBack(l);
        }
        op->streaming.resetAndPushRescaled(op->layerInfos.data, op->layerInfos.size, op->scratch.data,
                                           op->scratch.size, op->maxLocations);
    }
    // The limit is tested before each push, so merged blocks that find no room are left out and
    // those already in the set stay.
    for (FlowUint64 i = 0u; i < op->merged.locations.size && op->streaming.locationCount() < op->maxLocations; i++)
    {
        op->streaming.push(op->merged.locations[i], 1u);
    }
}

namespace
{
// Indexes the volumes and assets by luid for applyVolume. A null list counts as empty and null
// entries are skipped, while the stored index stays the position in the input list. The result
// points into op's tables and holds until the next call resets them.
NanoVdbInstanceSources indexSources(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in)
{
    NanoVdbInstanceSources s{};
    s.volumes = in->volumeParams;
    s.volumeCount = in->volumeParams != nullptr ? in->volumeParamCount : 0u;
    s.assets = in->nanoVdbAssetParams;
    s.assetCount = in->nanoVdbAssetParams != nullptr ? in->nanoVdbAssetParamCount : 0u;
    FlowLuidTable_reset(&op->volumeTable, s.volumeCount);
    for (FlowUint64 i = 0u; i < s.volumeCount; i++)
    {
        if (s.volumes[i] != nullptr)
        {
            FlowLuidTable_insert(&op->volumeTable, s.volumes[i]->luid, i);
        }
    }
    FlowLuidTable_reset(&op->assetTable, s.assetCount);
    for (FlowUint64 i = 0u; i < s.assetCount; i++)
    {
        if (s.assets[i] != nullptr)
        {
            FlowLuidTable_insert(&op->assetTable, s.assets[i]->luid, i);
        }
    }
    s.volumeTable = &op->volumeTable;
    s.assetTable = &op->assetTable;
    return s;
}
} // namespace

void EmitterNanoVdbAllocate_execute(EmitterNanoVdbAllocate* op, const FlowEmitterNanoVdbAllocatePinsIn* in,
                                    FlowEmitterNanoVdbAllocatePinsOut* out)
{
    op->maxLocations = allocationMaxLocations(in->sparseSimParams.sparseParams);
    const NanoVdbInstanceSources sources = indexSources(op, in);
    op->updateCount++;
    FlowUint64 pendingAssets = 0u;
    const FlowUint64 count = in->params != nullptr ? in->paramCount : 0u;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        const FlowEmitterNanoVdbParams* record = in->params[i];
        const FlowUint64 volumes = record != nullptr && record->volumeLuids != nullptr ? record->volumeLuidsCount : 0u;
        // The record's own instance, then one per volume that instances it.
        for (FlowUint64 v = 0u; record != nullptr && v <= volumes; v++)
        {
            FlowEmitterNanoVdbParams p = *record;
            FlowUint64 luid = record->luid;
            if (v >= 1u)
            {
                pendingAssets += applyVolume(&p, &luid, record->volumeLuids[v - 1u], sources);
            }
            // Called after applyVolume, so the level is chosen from the parameters this instance
            // ends up with. updateInstance then puts that level into the change key.
            chooseNanoVdbLevel(&p, in->sparseSimParams);
            EmitterNanoVdbAllocateInstance* inst = claimInstance(op, luid);
            inst->stamp = op->updateCount;
            inst->params = p;
        }
    }
    if (removeStale(op))
    {
        op->allocationVersion++;
    }
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        updateInstance(op, in, op->instances[i]);
    }
    merge(op);
    const FlowSparseParams& sp = in->sparseSimParams.sparseParams;
    // Refreshed before copyOutput, which compares it with the layers of the streaming set.
    // reportUpdate reads the same list, so it is kept in op after this returns.
    op->layerInfos.clear();
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        op->layerInfos.pushBack({sp.layers[i].blockSizeWorld, sp.layers[i].layerAndLevel});
    }
    fillFeedback(op);
    op->feedback.pendingAssetCount = pendingAssets;
    dropDisabledLayers(op, sp);
    copyOutput(op);
    // The outputs point at memory owned by op, so a reader may use them until the next execution
    // refills it or op is destroyed.
    out->locations = op->output.data;
    out->locationCount = op->output.size;
    out->feedback = &op->feedback;
}

FLOW_OP_IMPLEMENT(EmitterNanoVdbAllocate)
