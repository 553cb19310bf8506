// The location table's buckets: lookup, pushes that grow and rebuild the table, sorting,
// bucket statistics, and re-pushing every location at a new layer scale.
#include "solver/sparse/FlowLocationHashTable.h"

#include "solver/sparse/SparseArrays.h"

namespace
{
// Keeps distinct locations and their masks in flat arrays, with a bucket table over them for
// lookup. A bucket owns a run of adjacent array indices; members that arrive once other buckets
// have taken the next slots are chained through links, starting at the run's last element. push
// adds or merges a location, then enlarges the table when needed and rebuilds buckets and links
// from the locations. sort reorders the arrays so that each bucket becomes one run.
// resetAndPushRescaled refills the table after block sizes change, using the layers kept from its
// previous call.
constexpr FlowLocationHashTableRange kEmptyRange = {kFlowLocationHashTableInvalid, kFlowLocationHashTableInvalid};

bool rangeEmpty(const FlowLocationHashTableRange& r)
{
    return r.beginIdx >= r.endIdx;
}
} // namespace

FlowLocationHashTable::FlowLocationHashTable()
{
    // A table with zero bits maps every location to bucket 0, so that bucket must exist before the
    // first find or push.
    buckets.pushBack(kEmptyRange);
}

// The source keeps its table dimensions while its buckets are moved out, so it needs a reset()
// before it is used again.
FlowLocationHashTable::FlowLocationHashTable(FlowLocationHashTable&& other) noexcept
    : tableDimBits(other.tableDimBits),
      tableDimLessOne(other.tableDimLessOne),
      tableDim3(other.tableDim3),
      buckets(std::move(other.buckets)),
      links(std::move(other.links)),
      locations(std::move(other.locations)),
      masks(std::move(other.masks)),
      locationMin(other.locationMin),
      locationMax(other.locationMax),
      layerInfos(std::move(other.layerInfos)),
      tmpLocations(std::move(other.tmpLocations)),
      tmpMasks(std::move(other.tmpMasks)),
      rescaleFactors(std::move(other.rescaleFactors))
{
}

// layerInfos is kept on purpose, as resetAndPushRescaled compares against it on its next call.
// locationMin and locationMax also keep their values until computeStats runs.
void FlowLocationHashTable::reset()
{
    tableDimBits = 0u;
    tableDimLessOne = 0u;
    tableDim3 = 1u;
    flowArrayResizeFill(buckets, 1u, kEmptyRange);
    links.clear();
    locations.clear();
    masks.clear();
}

// The buckets do not match the new dimensions until rebuildTable has run. bits may be at most 10,
// because the cell count is a 32-bit shift by 3 * bits.
void FlowLocationHashTable::setTableDimBits(FlowUint bits)
{
    tableDimBits = bits;
    tableDimLessOne = (1u << bits) - 1u;
    tableDim3 = 1u << (3u * bits);
}

// Packs the low bits of x, y and z. With 2 bits, (5, -1, 2) gives 1, 3 and 2, hence 1 + 3 * 4 + 2
// * 16 = 45. w takes no part, so equal x, y, z in different layers share a bucket.
FlowUint FlowLocationHashTable::bucketOf(const FlowInt4& location) const
{
    const FlowUint m = tableDimLessOne;
    return (FlowUint(location.x) & m) | ((FlowUint(location.y) & m) << tableDimBits) |
           ((FlowUint(location.z) & m) << (2u * tableDimBits));
}

FlowUint64 FlowLocationHashTable::find(const FlowInt4& location) const
{
    const FlowLocationHashTableRange run = buckets[bucketOf(location)];
    if (rangeEmpty(run))
    {
        return kFlowLocationHashTableInvalid;
    }
    for (FlowUint64 i = run.beginIdx; i < run.endIdx; i++)
    {
        if (FlowInt4_equal(locations[i], location))
        {
            return i;
        }
    }
    // The link of the run's last element leads to the members stored elsewhere; the invalid index
    // is not below locations.size and so ends the walk.
    for (FlowUint64 i = links[run.endIdx - 1u]; i < locations.size; i = links[i])
    {
        if (FlowInt4_equal(locations[i], location))
        {
            return i;
        }
    }
    return kFlowLocationHashTableInvalid;
}

void FlowLocationHashTable::pushNoResize(const FlowInt4& location, FlowUint mask)
{
    FlowLocationHashTableRange& run = buckets[bucketOf(location)];
    const FlowUint64 newIdx = locations.size;
    auto append = [&]() {
        locations.pushBack(location);
        masks.pushBack(mask);
        links.pushBack(kFlowLocationHashTableInvalid);
    };
    if (rangeEmpty(run))
    {
        append();
        run = {newIdx, newIdx + 1u};
        return;
    }
    for (FlowUint64 i = run.beginIdx; i < run.endIdx; i++)
    {
        if (FlowInt4_equal(locations[i], location))
        {
            masks[i] |= mask;
            return;
        }
    }
    // A run that reaches the array's end cannot have chained members, since those would lie behind
    // it. The duplicate test above has therefore covered the whole bucket.
    if (run.endIdx == newIdx)
    {
        // The run is at the array's end: extend it in place.
        append();
        links[run.endIdx - 1u] = newIdx;
        run.endIdx++;
        return;
    }
    FlowUint64 tail = run.endIdx - 1u;
    for (FlowUint64 i = links[tail]; i < locations.size; i = links[i])
    {
        if (FlowInt4_equal(locations[i], location))
        {
            masks[i] |= mask;
            return;
        }
        tail = i;
    }
    // If indices 0 and 1 belong to this bucket and 2 to another, the new location lands at 3, the
    // run stays {0, 2} and links[1] becomes 3.
    append();
    links[tail] = newIdx;
}

void FlowLocationHashTable::growIfNeeded()
{
    // Capacity goes 1, 8, 64, so the second and the ninth location trigger growth. Locations keep
    // their indices; only buckets and links are rebuilt.
    if (locations.size > tableDim3)
    {
        setTableDimBits(tableDimBits + 1u);
        rebuildTable();
    }
}

void FlowLocationHashTable::push(const FlowInt4& location, FlowUint mask)
{
    pushNoResize(location, mask);
    growIfNeeded();
}

void FlowLocationHashTable::rebuildTable()
{
    flowArrayResizeFill(buckets, tableDim3, kEmptyRange);
    flowArrayResize(links, locations.size);
    for (FlowUint64 j = 0u; j < locations.size; j++)
    {
        links[j] = kFlowLocationHashTableInvalid;
        FlowLocationHashTableRange& run = buckets[bucketOf(locations[j])];
        if (rangeEmpty(run))
        {
            run = {j, j + 1u};
        }
        else if (j == run.endIdx)
        {
            links[j - 1u] = j;
            run.endIdx = j + 1u;
        }
        else
        {
            // The walk meets only indices below j, whose links this pass has already set, so old
            // link values are never followed.
            FlowUint64 tail = run.endIdx - 1u;
            while (links[tail] < locations.size)
            {
                tail = links[tail];
            }
            links[tail] = j;
        }
    }
}

void FlowLocationHashTable::sort()
{
    // Buckets and links still describe the old order while the arrays are overwritten, so members
    // are read from the copies. The result is ordered by bucket and, within one, in chain order.
    // Indices obtained from find before the sort no longer apply.
    flowArrayCopy(tmpLocations, locations);
    flowArrayCopy(tmpMasks, masks);
    FlowUint64 out = 0u;
    auto take = [&](FlowUint64 i) {
        locations[out] = tmpLocations[i];
        masks[out] = tmpMasks[i];
        out++;
    };
    for (FlowUint64 b = 0u; b < buckets.size; b++)
    {
        const FlowLocationHashTableRange run = buckets[b];
        if (rangeEmpty(run))
        {
            continue;
        }
        for (FlowUint64 i = run.beginIdx; i < run.endIdx; i++)
        {
            take(i);
        }
        for (FlowUint64 i = links[run.endIdx - 1u]; i < tmpLocations.size; i = links[i])
        {
            take(i);
        }
    }
    rebuildTable();
}

void FlowLocationHashTable::computeStats()
{
    locationMin = {};
    locationMax = {};
    if (locations.size == 0u)
    {
        return;
    }
    FlowInt4 lo = locations[0];
    FlowInt4 hi = locations[0];
    for (FlowUint64 i = 1u; i < locations.size; i++)
    {
        const FlowInt4& l = locations[i];
        lo = {l.x < lo.x ? l.x : lo.x, l.y < lo.y ? l.y : lo.y, l.z < lo.z ? l.z : lo.z, l.w < lo.w ? l.w : lo.w};
        hi = {l.x > hi.x ? l.x : hi.x, l.y > hi.y ? l.y : hi.y, l.z > hi.z ? l.z : hi.z, l.w > hi.w ? l.w : hi.w};
    }
    locationMin = lo;
    // The maximum is exclusive: a lone location (3, -2, 0, 1) gives (4, -1, 1, 2). An empty table
    // leaves both bounds at zero.
    locationMax = {hi.x + 1, hi.y + 1, hi.z + 1, hi.w + 1};
}

void FlowLocationHashTable::resetAndPushRescaled(const FlowLocationHashTableLayerInfo* newLayerInfos,
                                                 FlowUint64 layerCount, const FlowInt4* inputLocations,
                                                 FlowUint64 inputCount, FlowUint64 maxLocations)
{
    // Factors against the previous call's layers: old size / new size, 1 without a match.
    flowArrayResize(rescaleFactors, layerCount);
    for (FlowUint64 i = 0u; i < layerCount; i++)
    {
        FlowFloat3 factor = {1.f, 1.f, 1.f};
        for (FlowUint64 j = 0u; j < layerInfos.size; j++)
        {
            if (layerInfos[j].layerAndLevel == newLayerInfos[i].layerAndLevel)
            {
                const FlowFloat3 o = layerInfos[j].blockSizeWorld;
                const FlowFloat3 n = newLayerInfos[i].blockSizeWorld;
                // Going from block size 8 to 4 gives a factor of 2, as block coordinates double
                // when blocks halve. New block sizes must not be zero.
                factor = {o.x / n.x, o.y / n.y, o.z / n.z};
                break;
            }
        }
        rescaleFactors[i] = factor;
    }
    // The factors had to be computed first, because the assignment below replaces the old layers.
    // inputLocations must not point into this table's own locations, which are cleared here.
    reset();
    flowArrayAssign(layerInfos, newLayerInfos, layerCount);

    for (FlowUint64 n = 0u; n < inputCount; n++)
    {
        const FlowInt4 c = inputLocations[n];
        FlowFloat3 r = {1.f, 1.f, 1.f};
        for (FlowUint64 i = 0u; i < layerCount; i++)
        {
            if (layerInfos[i].layerAndLevel == c.w)
            {
                r = rescaleFactors[i];
                break;
            }
        }
        const FlowRescaleRange rx = FlowRescaleRange_of(c.x, r.x);
        const FlowRescaleRange ry = FlowRescaleRange_of(c.y, r.y);
        const FlowRescaleRange rz = FlowRescaleRange_of(c.z, r.z);
        bool full = false;
        for (int k = rz.begin; k < rz.end && !full; k++)
        {
            for (int j = ry.begin; j < ry.end && !full; j++)
            {
                for (int i = rx.begin; i < rx.end && !full; i++)
                {
                    // A location produced by several inputs is stored once, since push merges
                    // duplicates. All masks come out as 0.
                    push({i, j, k, c.w}, 0u);
                    full = locations.size >= maxLocations;
                }
            }
        }
    }
}
