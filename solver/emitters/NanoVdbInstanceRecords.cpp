// LUID tables, volume overrides and level choice of the NanoVDB allocation instances.
#include "solver/emitters/NanoVdbInstanceRecords.h"

#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/NanoVdbGridWords.h"
#include "solver/sparse/SparseArrays.h"

#include <cmath>
#include <cstring>

// Resolves LUID references and picks a simulation level for NanoVDB emitter records. The volume
// and asset tables are linear-probing hash tables that map a LUID to an index into the matching
// array; they must be reset before entries are inserted. applyVolume finds a volume through one
// table, overlays it on the record in place, then looks up its channel assets through the other.
// chooseNanoVdbLevel reads the grids, transform, layer and level that the record holds at that
// moment, so overrides count towards the choice only if they were applied first.
void FlowLuidTable_reset(FlowLuidTable* t, FlowUint64 count)
{
    // A power-of-two length lets the other two functions wrap a probe with a mask instead of a
    // division. Doubling it keeps at least half the slots empty while no more than count entries
    // go in, so probe runs stay short: a count of 5 gives n = 8 and 16 slots.
    FlowUint64 n = 1u;
    while (n < count)
    {
        n *= 2u;
    }
    flowArrayResize(t->keys, 2u * n);
    flowArrayResize(t->values, 2u * n);
    for (FlowUint64 i = 0u; i < t->keys.size; i++)
    {
        t->keys[i] = 0u;
        t->values[i] = kFlowLuidTableNotFound;
    }
}

// Takes the first empty slot from the LUID's home position onwards and does not look for an equal
// key on the way. After a duplicate insert, find therefore still returns the value stored first.
// With no empty slot left, the table stays as it was.
void FlowLuidTable_insert(FlowLuidTable* t, FlowUint64 luid, FlowUint64 value)
{
    const FlowUint64 mask = t->keys.size - 1u;
    for (FlowUint64 probe = 0u; probe < t->keys.size; probe++)
    {
        const FlowUint64 i = (luid + probe) & mask;
        if (t->keys[i] == 0u)
        {
            t->keys[i] = luid;
            t->values[i] = value;
            return;
        }
    }
}

FlowUint64 FlowLuidTable_find(const FlowLuidTable* t, FlowUint64 luid)
{
    // On a table of length 0 the mask wraps to all ones, but the loop body never runs and the
    // result is not found.
    const FlowUint64 mask = t->keys.size - 1u;
    for (FlowUint64 probe = 0u; probe < t->keys.size; probe++)
    {
        const FlowUint64 i = (luid + probe) & mask;
        if (t->keys[i] == luid)
        {
            return t->values[i];
        }
        // Entries are never removed, so an empty slot proves that the LUID was not placed further
        // along the probe run.
        if (t->keys[i] == 0u)
        {
            return kFlowLuidTableNotFound;
        }
    }
    return kFlowLuidTableNotFound;
}

namespace FlowEmitters
{
namespace
{
const FlowNanoVdbAssetParams* findAsset(const NanoVdbInstanceSources& s, FlowUint64 luid)
{
    // LUID 0 means no asset here. It has to be stopped before the lookup because 0 is also the key
    // of an empty slot and would match one.
    if (luid == 0u || s.assetTable == nullptr || s.assetTable->keys.size == 0u)
    {
        return nullptr;
    }
    const FlowUint64 i = FlowLuidTable_find(s.assetTable, luid);
    // The not-found value is all ones, so the range test rejects it along with any index beyond
    // the array.
    return i < s.assetCount ? s.assets[i] : nullptr;
}

// Hands over the asset's array pointer without copying the words, so the asset's array must
// outlive the record's use of it.
void takeAsset(const FlowNanoVdbAssetParams& a, const FlowUint** words, FlowUint64* count, FlowUint64* version,
               FlowUint64* firstElement)
{
    *words = a.nanoVdbs;
    *count = a.nanoVdbsCount;
    *version = a.nanoVdbsVersion;
    *firstElement = a.nanoVdbFirstElement;
}
} // namespace

// An unknown volume returns 0 before anything is written, leaving record and LUID untouched.
// Transforms are replaced but layer and level offsets are added, so applying the same volume twice
// would shift the record twice.
FlowUint64 applyVolume(FlowEmitterNanoVdbParams* r, FlowUint64* luid, FlowUint64 volumeLuid,
                       const NanoVdbInstanceSources& s)
{
    if (s.volumeTable == nullptr || s.volumeTable->keys.size == 0u)
    {
        return 0u;
    }
    const FlowUint64 index = FlowLuidTable_find(s.volumeTable, volumeLuid);
    const FlowVolumeParams* v = index < s.volumeCount ? s.volumes[index] : nullptr;
    if (v == nullptr)
    {
        return 0u;
    }
    *luid = v->luid;
    r->localToWorld = v->localToWorld;
    r->localToWorldVelocity = v->localToWorldVelocity;
    r->layer += v->layerOffset;
    r->level += v->levelOffset;
    if (r->followVisibility)
    {
        // Visibility can only switch a record off; one that is already disabled stays disabled
        // under a visible volume.
        r->enabled = (r->enabled && v->isVisible) ? 1u : 0u;
    }
    // Channel assets replace grids; rgba8 after rgba, so it wins.
    struct Channel
    {
        FlowUint64 luid;
        const FlowUint** words;
        FlowUint64* count;
        FlowUint64* version;
        FlowUint64* firstElement;
    };
    const Channel channels[] = {
        {v->nanoVdbRedLuid, &r->nanoVdbTemperatures, &r->nanoVdbTemperaturesCount, &r->nanoVdbTemperaturesVersion,
         &r->nanoVdbTemperatureFirstElement},
        {v->nanoVdbGreenLuid, &r->nanoVdbFuels, &r->nanoVdbFuelsCount, &r->nanoVdbFuelsVersion,
         &r->nanoVdbFuelFirstElement},
        {v->nanoVdbBlueLuid, &r->nanoVdbBurns, &r->nanoVdbBurnsCount, &r->nanoVdbBurnsVersion,
         &r->nanoVdbBurnFirstElement},
        {v->nanoVdbAlphaLuid, &r->nanoVdbSmokes, &r->nanoVdbSmokesCount, &r->nanoVdbSmokesVersion,
         &r->nanoVdbSmokeFirstElement},
        {v->nanoVdbRgbaLuid, &r->nanoVdbRgba8s, &r->nanoVdbRgba8sCount, &r->nanoVdbRgba8sVersion,
         &r->nanoVdbRgba8FirstElement},
        {v->nanoVdbRgba8Luid, &r->nanoVdbRgba8s, &r->nanoVdbRgba8sCount, &r->nanoVdbRgba8sVersion,
         &r->nanoVdbRgba8FirstElement},
    };
    FlowUint64 pending = 0u;
    for (const Channel& c : channels)
    {
        const FlowNanoVdbAssetParams* a = findAsset(s, c.luid);
        if (a == nullptr)
        {
            // A channel without an asset keeps the grid the record already had.
            continue;
        }
        takeAsset(*a, c.words, c.count, c.version, c.firstElement);
        // A pending version of 0 counts as nothing pending. The count is per channel, so one asset
        // used by two channels adds 2.
        pending += (a->nanoVdbPendingVersion != 0u && a->nanoVdbPendingVersion != a->nanoVdbsVersion) ? 1u : 0u;
    }
    return pending;
}

void chooseNanoVdbLevel(FlowEmitterNanoVdbParams* r, const FlowSparseSimParams& sim)
{
    if (r->levelCount <= 1)
    {
        return;
    }
    double voxel = 0.0;
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        const char* fault = nullptr;
        const NanoVdbGrid g = checkedGrid(*r, i, &fault);
        // The box starts inverted, low above high, which stands for empty until bounds are
        // accumulated.
        FlowFloat3 lo = {1.f, 1.f, 1.f}, hi = {0.f, 0.f, 0.f};
        if (!accumNanoVdbBounds(g, &lo, &hi))
        {
            continue;
        }
        double largest = 0.0;
        for (int a = 0; a < 3; a++)
        {
            const FlowUint64 bits = readU64(g, nvdb_layout::kGridVoxelSize + 8u * FlowUint64(a));
            double d;
            std::memcpy(&d, &bits, sizeof(d));
            // fmax ignores a NaN operand, so a NaN size leaves the running maximum unchanged.
            largest = std::fmax(largest, d);
        }
        // Each grid contributes its coarsest axis, and the finest of those grids wins: grids of
        // 0.5 and 0.2 give 0.2.
        if (largest > 0.0 && (voxel == 0.0 || largest < voxel))
        {
            voxel = largest;
        }
    }
    // A unit diagonal with w = 0 measures the transform's scale without its translation. With a
    // uniform scale of 2, a voxel of 0.5 becomes 1.0 in world units.
    const FlowFloat4 diagonal = rowTransform({0.57735026f, 0.57735026f, 0.57735026f, 0.f}, r->localToWorld);
    const double world =
        voxel * std::sqrt(double(diagonal.x) * diagonal.x + double(diagonal.y) * diagonal.y + double(diagonal.z) * diagonal.z);
    const FlowSparseParams& sp = sim.sparseParams;
    // The loop indexes both layer arrays with the same i, so it stops at the shorter one.
    const FlowUint count = sp.layerCount < sim.layerCount ? sp.layerCount : sim.layerCount;
    const int wantLayer = int(FlowUint(r->layer) & 0xFFFFFFu);
    // Saved because r->level is overwritten at each better match while the range test still needs
    // the original start.
    const int firstLevel = r->level;
    double best = -1.0;
    for (FlowUint i = 0u; sim.simLayers != nullptr && i < count; i++)
    {
        const int id = sp.layers[i].layerAndLevel;
        // The low 24 bits hold the layer and the high 8 the level: 0x02000005 is layer 5, level 2.
        const int layer = int(FlowUint(id) & 0xFFFFFFu);
        const int level = int(FlowUint(id) >> 24u);
        if (layer != wantLayer || level < firstLevel || level >= firstLevel + r->levelCount)
        {
            continue;
        }
        const double distance = std::fabs(double(sim.simLayers[i].densityCellSize) - world);
        // The strict comparison keeps the earlier entry on a tie. If no grid gave a size, world is
        // 0 and the smallest cell size wins; if no entry matches, layer and level stay as they
        // were.
        if (best < 0.0 || distance < best)
        {
            best = distance;
            r->level = level;
            r->layer = layer;
        }
    }
}
} // namespace FlowEmitters
