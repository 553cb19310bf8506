/*
 * Checks how the NanoVDB emitter record presents its grids and how couple rates are derived from
 * them. The first test ties the table's grid entries to the eNanoVdbGrid_ indices, the second
 * reads grids back by index through nanoVdbGridArray. The third fills a default record, runs
 * setNanoVdbCoupleRates on it and compares the six channel rates. Each test works on its own copy
 * of the default record or only reads the table.
 */
#include "solver/emitters/FlowEmitterNanoVdbParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const FlowReflectDataType& nanoVdbType()
{
    return FlowEmitterNanoVdbParams_FlowReflectDataType;
}

// Stands in for grid data: the checks look at its address and at the count 4, not at the words.
const FlowUint kWords[4] = {1u, 2u, 3u, 4u};

} // namespace

// The table checks shared with the other emitter records are in FlowEmitterParamsTableTest.cpp.
TEST(FlowEmitterNanoVdbParams, GridsAreWordArraysEachFollowedByItsFirstElement)
{
    const FlowReflectDataType& type = nanoVdbType();
    int grids = 0;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        // Entries without metadata hold a null pointer, which strcmp must not be given, so the
        // null test comes first.
        if (f.metadata == nullptr || std::strcmp(f.metadata, "asset(nanovdb)") != 0)
        {
            continue;
        }
        grids++;
        EXPECT_EQ(f.dataType, &FlowUint_FlowReflectDataType) << f.name;
        // The entry after the grid is read next, so a grid in the last row has to end the test
        // here.
        ASSERT_LT(i + 1, type.childReflectDataCount) << f.name;
        const FlowReflectData& next = type.childReflectDatas[i + 1];
        EXPECT_NE(std::string(next.name).find("FirstElement"), std::string::npos) << f.name;
        // The first element sits right behind the grid's pointer, count and version, 3 * 8 = 24
        // bytes on.
        EXPECT_EQ(next.dataOffset, f.dataOffset + 24u) << f.name;
    }
    // Keeps the enum and the table in step: a grid added to only one of them fails here.
    EXPECT_EQ(grids, eNanoVdbGrid_count);
}

TEST(FlowEmitterNanoVdbParams, GridArraysInUploadOrder)
{
    FlowEmitterNanoVdbParams p = FlowEmitterNanoVdbParams_default;
    // Count 4, version 5 and first element 2 all differ, so a mix-up between these members would
    // show.
    p.nanoVdbCoupleRateFuels = kWords;
    p.nanoVdbCoupleRateFuelsCount = 4u;
    p.nanoVdbCoupleRateFuelsVersion = 5u;
    p.nanoVdbCoupleRateFuelFirstElement = 2u;
    const NanoVdbGridArray a = nanoVdbGridArray(p, eNanoVdbGrid_coupleRateFuels);
    EXPECT_EQ(a.words, kWords);
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(a.version, 5u);
    EXPECT_EQ(a.firstElement, 2u);
    // Only the filled grid may report a count, which shows that no other index leads to the same
    // array.
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        EXPECT_EQ(nanoVdbGridArray(p, i).count, i == eNanoVdbGrid_coupleRateFuels ? 4u : 0u) << i;
    }
    // eNanoVdbGrid_count is one past the last grid and yields an entry with null words.
    EXPECT_EQ(nanoVdbGridArray(p, eNanoVdbGrid_count).words, nullptr);
}

// Channels without a grid get rate 0, so that a density-only volume neither heats nor freezes
// the box it sits in.
TEST(FlowEmitterNanoVdbParams, CoupleRatesFollowTheGridsThatArePresent)
{
    struct Case
    {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*fill)(FlowEmitterNanoVdbParams&);
        bool playback;
        float velocity, divergence, temperature, fuel, burn, smoke;
    };
    const Case cases[] = {
        {"density only", [](FlowEmitterNanoVdbParams& p) { p.nanoVdbSmokes = kWords; p.nanoVdbSmokesCount = 4u; },
         false, 0.f, 0.f, 0.f, 0.f, 0.f, 9.f},
        {"density and temperature",
         [](FlowEmitterNanoVdbParams& p) {
             p.nanoVdbSmokes = kWords; p.nanoVdbSmokesCount = 4u;
             p.nanoVdbTemperatures = kWords; p.nanoVdbTemperaturesCount = 4u;
         },
         false, 0.f, 0.f, 9.f, 0.f, 0.f, 9.f},
        {"rgba8 drives the four density channels",
         [](FlowEmitterNanoVdbParams& p) { p.nanoVdbRgba8s = kWords; p.nanoVdbRgba8sCount = 4u; },
         false, 0.f, 0.f, 9.f, 9.f, 9.f, 9.f},
        {"couple-rate grid and imported buffer",
         [](FlowEmitterNanoVdbParams& p) {
             // Two different sources count as present: a couple-rate grid alone turns on velocity,
             // and an interop handle with a count of 100 turns on burn without a word array.
             p.nanoVdbCoupleRateVelocities = kWords; p.nanoVdbCoupleRateVelocitiesCount = 4u;
             p.nanoVdbBurnsInterop = 5u; p.nanoVdbBurnCountInterop = 100u;
         },
         false, 9.f, 0.f, 0.f, 0.f, 9.f, 0.f},
        {"empty array pointer counts as absent",
         [](FlowEmitterNanoVdbParams& p) { p.nanoVdbFuels = kWords; p.nanoVdbFuelsCount = 0u; },
         false, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f},
        {"playback sets every channel",
         [](FlowEmitterNanoVdbParams& p) { p.nanoVdbSmokes = kWords; p.nanoVdbSmokesCount = 4u; },
         true, 9.f, 9.f, 9.f, 9.f, 9.f, 9.f},
    };
    for (const Case& c : cases)
    {
        // Every case starts from a fresh default, so grids set by one case cannot turn on channels
        // in the next.
        FlowEmitterNanoVdbParams p = FlowEmitterNanoVdbParams_default;
        c.fill(p);
        // The rate passed in is 9, so each channel must end at 9 or 0. With playback set, the case
        // with only a smoke grid still expects 9 in all six.
        setNanoVdbCoupleRates(&p, 9.f, c.playback);
        EXPECT_EQ(p.coupleRateVelocity, c.velocity) << c.name;
        EXPECT_EQ(p.coupleRateDivergence, c.divergence) << c.name;
        EXPECT_EQ(p.coupleRateTemperature, c.temperature) << c.name;
        EXPECT_EQ(p.coupleRateFuel, c.fuel) << c.name;
        EXPECT_EQ(p.coupleRateBurn, c.burn) << c.name;
        EXPECT_EQ(p.coupleRateSmoke, c.smoke) << c.name;
    }
}
