#include "solver/emitters/FlowEmitterNanoVdbParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

const FlowReflectDataType& nanoVdbType()
{
    return FlowEmitterNanoVdbParams_FlowReflectDataType;
}

const FlowUint kWords[4] = {1u, 2u, 3u, 4u};

} // namespace

TEST(FlowEmitterNanoVdbParams, TableListsEveryFieldInRecordOrderWithItsOffset)
{
    const FlowReflectDataType& type = nanoVdbType();
    EXPECT_EQ(type.dataType, eFlowReflectType_struct);
    EXPECT_EQ(type.elementSize, sizeof(FlowEmitterNanoVdbParams));
    EXPECT_STREQ(type.structTypename, "FlowEmitterNanoVdbParams");
    EXPECT_EQ(type.defaultValue, &FlowEmitterNanoVdbParams_default);
    ASSERT_EQ(type.childReflectDataCount, 86u);
    const struct
    {
        FlowUint64 index;
        const char* name;
        std::size_t offset;
    } expected[] = {
        {0, "luid", offsetof(FlowEmitterNanoVdbParams, luid)},
        {1, "volumeLuids", offsetof(FlowEmitterNanoVdbParams, volumeLuids)},
        {10, "allocationScale", offsetof(FlowEmitterNanoVdbParams, allocationScale)},
        {36, "maxSmoke", offsetof(FlowEmitterNanoVdbParams, maxSmoke)},
        {37, "nanoVdbDistances", offsetof(FlowEmitterNanoVdbParams, nanoVdbDistances)},
        {38, "nanoVdbDistanceFirstElement", offsetof(FlowEmitterNanoVdbParams, nanoVdbDistanceFirstElement)},
        {64, "nanoVdbRgba8FirstElement", offsetof(FlowEmitterNanoVdbParams, nanoVdbRgba8FirstElement)},
        {71, "allocateActiveLeaves", offsetof(FlowEmitterNanoVdbParams, allocateActiveLeaves)},
        {72, "nanoVdbDistancesInterop", offsetof(FlowEmitterNanoVdbParams, nanoVdbDistancesInterop)},
        {85, "nanoVdbSmokeCountInterop", offsetof(FlowEmitterNanoVdbParams, nanoVdbSmokeCountInterop)},
    };
    for (const auto& e : expected)
    {
        EXPECT_STREQ(type.childReflectDatas[e.index].name, e.name);
        EXPECT_EQ(type.childReflectDatas[e.index].dataOffset, e.offset) << e.name;
    }
    for (FlowUint64 i = 1; i < type.childReflectDataCount; i++)
    {
        EXPECT_LT(type.childReflectDatas[i - 1].dataOffset, type.childReflectDatas[i].dataOffset)
            << type.childReflectDatas[i].name;
    }
}

TEST(FlowEmitterNanoVdbParams, GridArraysAreVersionedNanoVdbAssetsFollowedByTheirFirstElement)
{
    const FlowReflectDataType& type = nanoVdbType();
    int grids = 0;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        if (f.reflectMode == eFlowReflectMode_value)
        {
            EXPECT_EQ(f.metadata, nullptr) << f.name;
            continue;
        }
        EXPECT_EQ(f.reflectMode, eFlowReflectMode_arrayVersioned) << f.name;
        EXPECT_EQ(f.arraySizeOffset, f.dataOffset + 8u) << f.name;
        EXPECT_EQ(f.versionOffset, f.dataOffset + 16u) << f.name;
        if (std::strcmp(f.name, "volumeLuids") == 0)
        {
            EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_identity));
            EXPECT_EQ(f.metadata, nullptr);
            EXPECT_EQ(f.dataType, &FlowUint64_FlowReflectDataType);
            continue;
        }
        grids++;
        EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_asset)) << f.name;
        EXPECT_STREQ(f.metadata, "asset(nanovdb)") << f.name;
        EXPECT_EQ(f.dataType, &FlowUint_FlowReflectDataType) << f.name;
        const FlowReflectData& next = type.childReflectDatas[i + 1];
        EXPECT_NE(std::string(next.name).find("FirstElement"), std::string::npos) << f.name;
        EXPECT_EQ(next.dataOffset, f.dataOffset + 24u) << f.name;
    }
    EXPECT_EQ(grids, 14);
    for (const char* name : {"luid", "localToWorld", "localToWorldVelocity"})
    {
        EXPECT_EQ(FlowReflectFindField(&type, name)->reflectHints, FlowUint(eFlowReflectHint_identity)) << name;
    }
}

TEST(FlowEmitterNanoVdbParams, DefaultInstance)
{
    const FlowEmitterNanoVdbParams& d = FlowEmitterNanoVdbParams_default;
    EXPECT_EQ(d.enabled, 1u);
    EXPECT_EQ(std::memcmp(&d.localToWorld, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(std::memcmp(&d.localToWorldVelocity, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(d.levelCount, 1);
    EXPECT_EQ(d.allocationScale, 1.f);
    EXPECT_EQ(d.temperature, 2.f);
    EXPECT_EQ(d.smoke, 10.f);
    EXPECT_EQ(d.smokeScale, 1.f);
    EXPECT_EQ(d.coupleRateVelocity, 2.f);
    EXPECT_EQ(d.coupleRateTemperature, 2.f);
    EXPECT_EQ(d.coupleRateFuel, 0.f);
    EXPECT_EQ(d.coupleRateSmoke, 2.f);
    EXPECT_EQ(d.minDistance, -0.25f);
    EXPECT_EQ(d.maxDistance, 0.25f);
    EXPECT_TRUE(std::isinf(d.minSmoke) && d.minSmoke < 0.f);
    EXPECT_TRUE(std::isinf(d.maxSmoke) && d.maxSmoke > 0.f);
    EXPECT_EQ(d.streamingBatchSize, 1048576u);
    EXPECT_EQ(d.allocateActiveLeaves, 1u);
    EXPECT_EQ(d.nanoVdbSmokes, nullptr);
    EXPECT_EQ(d.nanoVdbSmokeCountInterop, 0u);
}

TEST(FlowEmitterNanoVdbParams, GridTwinSharesTableSizeAndDefaultUnderItsOwnName)
{
    const FlowReflectDataType& twin = FlowGridEmitterNanoVdbParams_FlowReflectDataType;
    EXPECT_STREQ(twin.structTypename, "FlowGridEmitterNanoVdbParams");
    EXPECT_EQ(twin.elementSize, FlowGridEmitterNanoVdbParams_elementSize);
    EXPECT_EQ(twin.childReflectDatas, nanoVdbType().childReflectDatas);
    EXPECT_EQ(twin.defaultValue, &FlowEmitterNanoVdbParams_default);

    FlowEmitterNanoVdbParams src = FlowEmitterNanoVdbParams_default;
    src.luid = 9u;
    src.nanoVdbSmokes = kWords;
    src.nanoVdbSmokesCount = 4u;
    src.nanoVdbSmokesVersion = 3u;
    src.nanoVdbSmokeFirstElement = 1u;
    src.nanoVdbBurnCountInterop = 77u;
    FlowEmitterNanoVdbParams dst{};
    FlowReflectCopyByName(&dst, &twin, &src, &nanoVdbType());
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof(src)), 0);
}

TEST(FlowEmitterNanoVdbParams, GridArraysInUploadOrder)
{
    FlowEmitterNanoVdbParams p = FlowEmitterNanoVdbParams_default;
    p.nanoVdbCoupleRateFuels = kWords;
    p.nanoVdbCoupleRateFuelsCount = 4u;
    p.nanoVdbCoupleRateFuelsVersion = 5u;
    p.nanoVdbCoupleRateFuelFirstElement = 2u;
    const NanoVdbGridArray a = nanoVdbGridArray(p, eNanoVdbGrid_coupleRateFuels);
    EXPECT_EQ(a.words, kWords);
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(a.version, 5u);
    EXPECT_EQ(a.firstElement, 2u);
    for (int i = 0; i < eNanoVdbGrid_count; i++)
    {
        EXPECT_EQ(nanoVdbGridArray(p, i).count, i == eNanoVdbGrid_coupleRateFuels ? 4u : 0u) << i;
    }
    EXPECT_EQ(nanoVdbGridArray(p, eNanoVdbGrid_count).words, nullptr);
}

// Channels without a grid get rate 0, so that a density-only volume neither heats nor freezes
// the box it sits in.
TEST(FlowEmitterNanoVdbParams, CoupleRatesFollowTheGridsThatArePresent)
{
    struct Case
    {
        const char* name;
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
        FlowEmitterNanoVdbParams p = FlowEmitterNanoVdbParams_default;
        c.fill(p);
        setNanoVdbCoupleRates(&p, 9.f, c.playback);
        EXPECT_EQ(p.coupleRateVelocity, c.velocity) << c.name;
        EXPECT_EQ(p.coupleRateDivergence, c.divergence) << c.name;
        EXPECT_EQ(p.coupleRateTemperature, c.temperature) << c.name;
        EXPECT_EQ(p.coupleRateFuel, c.fuel) << c.name;
        EXPECT_EQ(p.coupleRateBurn, c.burn) << c.name;
        EXPECT_EQ(p.coupleRateSmoke, c.smoke) << c.name;
    }
}
