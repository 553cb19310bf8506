// Set of block locations with one 32-bit mask each, found through a hash of x, y, z.
//
// Locations live in a plain array in insertion order; buckets hold index runs into it, and a
// location that could not extend its bucket's run hangs off the run's last index through
// `links`. After sort() every bucket is one contiguous run, the form the GPU table copies.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowTypes.h"

#include <cmath>

// Block size of one layer (x, y, z) with the layer-and-level word it belongs to.
struct FlowLocationHashTableLayerInfo
{
    FlowFloat3 blockSizeWorld;
    int layerAndLevel;
};
static_assert(sizeof(FlowLocationHashTableLayerInfo) == 16);

// Run [beginIdx, endIdx) of location indices; both ~0 when the bucket is empty.
struct FlowLocationHashTableRange
{
    FlowUint64 beginIdx;
    FlowUint64 endIdx;
};

inline constexpr FlowUint64 kFlowLocationHashTableInvalid = ~FlowUint64(0);

struct FlowLocationHashTable
{
    FlowUint tableDimBits = 0u;
    FlowUint tableDimLessOne = 0u;
    FlowUint tableDim3 = 1u;
    FlowArray<FlowLocationHashTableRange> buckets;
    FlowArray<FlowUint64> links;
    FlowArray<FlowInt4> locations;
    FlowArray<FlowUint> masks;
    FlowInt4 locationMin{};
    FlowInt4 locationMax{};
    FlowArray<FlowLocationHashTableLayerInfo> layerInfos;
    FlowArray<FlowInt4> tmpLocations;
    FlowArray<FlowUint> tmpMasks;
    FlowArray<FlowFloat3> rescaleFactors;

    FlowLocationHashTable();
    FlowLocationHashTable(FlowLocationHashTable&& other) noexcept;
    FlowLocationHashTable& operator=(FlowLocationHashTable&&) = delete;
    FlowLocationHashTable(const FlowLocationHashTable&) = delete;
    FlowLocationHashTable& operator=(const FlowLocationHashTable&) = delete;

    FlowUint64 locationCount() const { return locations.size; }

    // Back to one empty bucket with no locations; capacities are kept.
    void reset();

    // Bucket index of a location (w does not enter the hash).
    FlowUint bucketOf(const FlowInt4& location) const;

    // Index of the location, or kFlowLocationHashTableInvalid.
    FlowUint64 find(const FlowInt4& location) const;

    // Adds the location or ORs the mask into an existing one; the bucket count stays.
    void pushNoResize(const FlowInt4& location, FlowUint mask);

    // pushNoResize followed by the growth rule (eightfold bucket growth while the load exceeds 1).
    void push(const FlowInt4& location, FlowUint mask);

    // Growth rule alone: grows and rebuilds when the location count exceeds the bucket count.
    void growIfNeeded();

    // Sets the bucket grid to 8^bits buckets (does not rebuild).
    void setTableDimBits(FlowUint bits);

    void rebuildTable();
    void sort();
    void computeStats();

    // Rebuilds the table from locations given in the scaling of the previous call's layers.
    void resetAndPushRescaled(const FlowLocationHashTableLayerInfo* newLayerInfos, FlowUint64 layerCount,
                              const FlowInt4* inputLocations, FlowUint64 inputCount, FlowUint64 maxLocations);
};

// Range [begin, end) of child coordinates that cover coordinate c after scaling by r
// (single precision, as the GPU side computes block sizes).
struct FlowRescaleRange
{
    int begin;
    int end;
};

inline FlowRescaleRange FlowRescaleRange_of(int c, float r)
{
    return {int(std::floor(r * float(c))), int(std::ceil(r * float(c + 1)))};
}

inline bool FlowInt4_equal(const FlowInt4& a, const FlowInt4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
