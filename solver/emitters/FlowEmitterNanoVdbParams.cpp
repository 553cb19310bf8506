// Reflection record of the NanoVDB emitter record, its grid-side twin, and the record helpers.
#include "solver/emitters/FlowEmitterNanoVdbParams.h"

// Describes the four members that one grid has in the record. Count and Version are pasted onto
// the array name, but the first-element field must be passed separately because its name uses the
// singular: nanoVdbVelocities goes with nanoVdbVelocityFirstElement, which pasting cannot produce.
#define FLOW_NANOVDB_REFLECT_GRID(name, firstElement)                                                          \
    FLOW_REFLECT_ARRAY_VERSIONED(FlowUint, name, name##Count, name##Version, eFlowReflectHint_asset,           \
                                 "asset(nanovdb)")                                                             \
    FLOW_REFLECT_VALUE(FlowUint64, firstElement, 0u, nullptr)

// Luids and transforms carry the identity hints; the grid word arrays are bulk assets.
#define FLOW_REFLECT_TYPE FlowEmitterNanoVdbParams
// Entries follow the declaration order of the struct. A new field needs a member there, an entry
// here and a value at the same position in the default instance, whose initializers are
// positional, so a missed one shifts every later value. The twin at the end shares this record's
// default, and the size and offset checks in the header have to be updated as well.
FLOW_REFLECT_BEGIN(FlowEmitterNanoVdbParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_ARRAY_VERSIONED(FlowUint64, volumeLuids, volumeLuidsCount, volumeLuidsVersion, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, followVisibility, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorld, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorldVelocity, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, velocityIsWorldSpace, 0u, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelCount, 0u, nullptr)
FLOW_REFLECT_VALUE(float, allocationScale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, velocity, 0u, nullptr)
FLOW_REFLECT_VALUE(float, divergence, 0u, nullptr)
FLOW_REFLECT_VALUE(float, temperature, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fuel, 0u, nullptr)
FLOW_REFLECT_VALUE(float, burn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, smoke, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, colorIsSrgb, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, swapChannels, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, absoluteValue, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, computeSpeed, 0u, nullptr)
FLOW_REFLECT_VALUE(float, velocityScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, divergenceScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, temperatureScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fuelScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, burnScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, smokeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateVelocity, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateDivergence, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateTemperature, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateFuel, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateBurn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coupleRateSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(float, minDistance, 0u, nullptr)
FLOW_REFLECT_VALUE(float, maxDistance, 0u, nullptr)
FLOW_REFLECT_VALUE(float, minSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(float, maxSmoke, 0u, nullptr)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbDistances, nanoVdbDistanceFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbVelocities, nanoVdbVelocityFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbDivergences, nanoVdbDivergenceFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbTemperatures, nanoVdbTemperatureFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbFuels, nanoVdbFuelFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbBurns, nanoVdbBurnFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbSmokes, nanoVdbSmokeFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateVelocities, nanoVdbCoupleRateVelocityFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateDivergences, nanoVdbCoupleRateDivergenceFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateTemperatures, nanoVdbCoupleRateTemperatureFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateFuels, nanoVdbCoupleRateFuelFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateBurns, nanoVdbCoupleRateBurnFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbCoupleRateSmokes, nanoVdbCoupleRateSmokeFirstElement)
FLOW_NANOVDB_REFLECT_GRID(nanoVdbRgba8s, nanoVdbRgba8FirstElement)
FLOW_REFLECT_VALUE(FlowBool32, applyPostPressure, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableStreaming, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, streamOnce, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, streamClearAtStart, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, streamingBatchSize, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, updateCoarseDensity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, allocateActiveLeaves, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbDistancesInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbDistanceCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbVelocitiesInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbVelocityCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbDivergencesInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbDivergenceCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbTemperaturesInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbTemperatureCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbFuelsInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbFuelCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbBurnsInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbBurnCountInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbSmokesInterop, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbSmokeCountInterop, 0u, nullptr)
FLOW_REFLECT_END(FlowEmitterNanoVdbParams, &FlowEmitterNanoVdbParams_default)
FLOW_REFLECT_TWIN(FlowGridEmitterNanoVdbParams, FlowEmitterNanoVdbParams, &FlowEmitterNanoVdbParams_default)
#undef FLOW_REFLECT_TYPE
#undef FLOW_NANOVDB_REFLECT_GRID

namespace
{
// Reads from a variable named p, so it works only where the record has that name. For fuels it
// builds {p.nanoVdbFuels, p.nanoVdbFuelsCount, p.nanoVdbFuelsVersion, p.nanoVdbFuelFirstElement};
// the order must match the members of NanoVdbGridArray.
#define FLOW_NANOVDB_GRID_ARRAY(name, firstElement)                                                            \
    NanoVdbGridArray{p.name, p.name##Count, p.name##Version, p.firstElement}

// Decides whether a grid counts as present, which setNanoVdbCoupleRates uses for value,
// couple-rate and rgba8 grids alike.
bool hasGrid(const NanoVdbGridArray& a)
{
    // Both parts are required: a pointer with count 0, or a count with a null pointer, is treated
    // as no grid. Version and first element play no part.
    return a.words != nullptr && a.count > 0u;
}

// Same test for an imported buffer, where handle 0 stands for no buffer and the count is its size
// in 32-bit words.
bool hasInterop(FlowUint64 handle, FlowUint64 count)
{
    return handle != 0u && count != 0u;
}
} // namespace

// Translates an upload slot into the matching record fields. The result is a view: the words are
// not copied, so it is usable only as long as the record's own array lives.
NanoVdbGridArray nanoVdbGridArray(const FlowEmitterNanoVdbParams& p, int index)
{
    // A switch is needed because slot order and record order differ, so the slot cannot be used as
    // an offset into the struct.
    switch (index)
    {
    case eNanoVdbGrid_velocities: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbVelocities, nanoVdbVelocityFirstElement);
    case eNanoVdbGrid_divergences: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbDivergences, nanoVdbDivergenceFirstElement);
    case eNanoVdbGrid_temperatures: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbTemperatures, nanoVdbTemperatureFirstElement);
    case eNanoVdbGrid_fuels: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbFuels, nanoVdbFuelFirstElement);
    case eNanoVdbGrid_burns: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbBurns, nanoVdbBurnFirstElement);
    case eNanoVdbGrid_smokes: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbSmokes, nanoVdbSmokeFirstElement);
    // Each couple-rate slot lies six above its value slot: velocities 0 and 6, smokes 5 and 11.
    case eNanoVdbGrid_coupleRateVelocities:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateVelocities, nanoVdbCoupleRateVelocityFirstElement);
    case eNanoVdbGrid_coupleRateDivergences:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateDivergences, nanoVdbCoupleRateDivergenceFirstElement);
    case eNanoVdbGrid_coupleRateTemperatures:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateTemperatures, nanoVdbCoupleRateTemperatureFirstElement);
    case eNanoVdbGrid_coupleRateFuels:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateFuels, nanoVdbCoupleRateFuelFirstElement);
    case eNanoVdbGrid_coupleRateBurns:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateBurns, nanoVdbCoupleRateBurnFirstElement);
    case eNanoVdbGrid_coupleRateSmokes:
        return FLOW_NANOVDB_GRID_ARRAY(nanoVdbCoupleRateSmokes, nanoVdbCoupleRateSmokeFirstElement);
    // Distances come first among the grids in the record but take slot 12 here.
    case eNanoVdbGrid_distances: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbDistances, nanoVdbDistanceFirstElement);
    case eNanoVdbGrid_rgba8s: return FLOW_NANOVDB_GRID_ARRAY(nanoVdbRgba8s, nanoVdbRgba8FirstElement);
    // Any other index, such as -1 or eNanoVdbGrid_count (14), yields an empty array that hasGrid
    // rejects, so a bad slot reads as an absent grid.
    default: return NanoVdbGridArray{nullptr, 0u, 0u, 0u};
    }
}
#undef FLOW_NANOVDB_GRID_ARRAY

// Overwrites all six couple rates and nothing else. It reads the grid arrays and interop fields,
// so call it after they are filled and again when a grid appears or goes. With rate 2, no playback
// and only a smoke grid, smoke gets 2 and the other five get 0, replacing the default 2 of
// velocity and temperature. A distance grid on its own drives no channel, so all six become 0.
void setNanoVdbCoupleRates(FlowEmitterNanoVdbParams* p, float rate, bool playback)
{
    // The interop handle and count are passed in because NanoVdbGridArray covers only the word
    // arrays. Couple-rate grids have no interop fields, so one pair per channel is enough.
    const auto driven = [&](int valueGrid, int rateGrid, FlowUint64 handle, FlowUint64 count, bool colour) {
        // One source is sufficient. A couple-rate grid without a value grid still turns the
        // channel on, and the record's uniform value then serves as the target.
        return playback || hasGrid(nanoVdbGridArray(*p, valueGrid)) || hasGrid(nanoVdbGridArray(*p, rateGrid)) ||
               hasInterop(handle, count) || (colour && hasGrid(nanoVdbGridArray(*p, eNanoVdbGrid_rgba8s)));
    };
    // Writes 0 for an undriven channel instead of leaving the field alone, so a rate from an
    // earlier call or from the default does not survive.
    const auto pick = [rate](bool on) { return on ? rate : 0.f; };
    // Velocity and divergence pass false for colour: an rgba8 grid does not drive them.
    p->coupleRateVelocity = pick(driven(eNanoVdbGrid_velocities, eNanoVdbGrid_coupleRateVelocities,
                                        p->nanoVdbVelocitiesInterop, p->nanoVdbVelocityCountInterop, false));
    p->coupleRateDivergence = pick(driven(eNanoVdbGrid_divergences, eNanoVdbGrid_coupleRateDivergences,
                                          p->nanoVdbDivergencesInterop, p->nanoVdbDivergenceCountInterop, false));
    // From here on colour is true. With rate 3 and only an rgba8 grid, temperature, fuel, burn and
    // smoke all get 3 while velocity and divergence stay at 0.
    p->coupleRateTemperature = pick(driven(eNanoVdbGrid_temperatures, eNanoVdbGrid_coupleRateTemperatures,
                                           p->nanoVdbTemperaturesInterop, p->nanoVdbTemperatureCountInterop, true));
    p->coupleRateFuel = pick(driven(eNanoVdbGrid_fuels, eNanoVdbGrid_coupleRateFuels, p->nanoVdbFuelsInterop,
                                    p->nanoVdbFuelCountInterop, true));
    p->coupleRateBurn = pick(driven(eNanoVdbGrid_burns, eNanoVdbGrid_coupleRateBurns, p->nanoVdbBurnsInterop,
                                    p->nanoVdbBurnCountInterop, true));
    // The smoke band is not consulted: a smoke grid enables the rate whatever minSmoke and
    // maxSmoke are.
    p->coupleRateSmoke = pick(driven(eNanoVdbGrid_smokes, eNanoVdbGrid_coupleRateSmokes, p->nanoVdbSmokesInterop,
                                     p->nanoVdbSmokeCountInterop, true));
}
