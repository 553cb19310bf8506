// A sparse layout driven on the CPU alone, the way the sparse object drives it per frame.
#pragma once

#include "solver/sparse/SparseLayout.h"

#include <set>
#include <tuple>
#include <vector>

// Runs the layout functions without a device. frame() commits an update and advances the frame
// number, dryRun() only asks for the demand, and active() and slotOf() read the result. Tests fill
// layerRecords first, as each frame passes them to the layout before the locations.
struct LayoutHarness
{
    FlowSparseDefault::SparseLayout layout;
    FlowUint64 updateId = 0u;
    std::vector<FlowSparseUpdateLayerParams> layerRecords;

    explicit LayoutHarness(FlowUint maxLocations)
    {
        // As creation does: no layers, no locations, base bits (1, 1, 1).
        layout.maxLocations = maxLocations;
        // The same order as in frame(): layers first, then locations. Update number 0 is used up
        // here, and frame() counts up before its calls, so the first real frame is number 1.
        FlowSparseDefault::layoutUpdateLayers(layout, 0u, nullptr, 0u);
        FlowSparseDefault::updateLocationsInternal(layout, 0u, nullptr, 0u, {1u, 1u, 1u}, 0u, false, nullptr, nullptr,
                                                   {});
    }

    static FlowSparseUpdateLayerParams layer(int id, float blockSize, FlowUint clearOnRescale = 0u)
    {
        FlowSparseUpdateLayerParams r{};
        r.blockSizeWorld = {blockSize, blockSize, blockSize};
        r.layer = id;
        r.clearOnRescale = clearOnRescale;
        // An eighth of the block size, which is the cell size for the default of 3 bits per axis;
        // it doesn't follow other bits passed to frame().
        r.densityCellSize = blockSize / 8.f;
        return r;
    }

    // One frame: layers, then the committed location update.
    void frame(const std::vector<FlowInt4>& request, FlowUint minLifetime, FlowUint3 bits = {3u, 3u, 3u})
    {
        updateId++;
        FlowSparseDefault::layoutUpdateLayers(layout, updateId, layerRecords.data(), FlowUint(layerRecords.size()));
        FlowSparseDefault::updateLocationsInternal(layout, updateId, request.data(), FlowUint(request.size()), bits,
                                                   minLifetime, false, nullptr, nullptr, {});
    }

    FlowUint dryRun(const std::vector<FlowInt4>& request, FlowUint minLifetime, FlowUint3 bits = {3u, 3u, 3u})
    {
        // Starts from a value no request can reach, so a dry run that fails to write its count is
        // noticed.
        FlowUint count = ~0u;
        FlowUint maxLocations = ~0u;
        // Uses the current update number without advancing it, because a dry run must not age
        // blocks or count as a frame.
        FlowSparseDefault::updateLocationsInternal(layout, updateId, request.data(), FlowUint(request.size()), bits,
                                                   minLifetime, true, &count, &maxLocations, {});
        return count;
    }

    using Key = std::tuple<int, int, int, int>;
    // Returned as a set so that tests compare which blocks are active and not their order in the
    // table; w is the layer.
    std::set<Key> active() const
    {
        std::set<Key> out;
        const auto& t = layout.locationTable;
        for (FlowUint64 i = 0; i < t.locations.size; i++)
        {
            out.insert({t.locations[i].x, t.locations[i].y, t.locations[i].z, t.locations[i].w});
        }
        return out;
    }

    // Slot index of a location, from its packed allocation value.
    FlowUint slotOf(const FlowInt4& l) const
    {
        const FlowUint64 i = layout.locationTable.find(l);
        if (i == kFlowLocationHashTableInvalid)
        {
            return ~0u;
        }
        const FlowUint a = layout.allocations[i];
        const FlowUint3 d = layout.maxPoolDim;
        // The packed value holds the slot coordinates in 10 bits each, x lowest. In a 3x3x3 pool,
        // x = 1 and y = 2 are packed as 1 + 2 * 1024 = 2049 and give slot 1 + 2 * 3 = 7.
        return (a & 1023u) + ((a >> 10) & 1023u) * d.x + ((a >> 20) & 1023u) * d.x * d.y;
    }
};
