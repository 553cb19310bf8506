/*
 * Pins the reflection table and the default instance of the mesh emitter record, so that a change
 * to a field, its offset or its default shows as a failed check. The tests read the table through
 * meshType() and share no mutable state, so they may run in any order. The table checks go from
 * the order of the fields to the array entries. The last test then uses the table for a copy by
 * name, through the twin type that carries the same table under another name.
 */
#include "solver/emitters/FlowEmitterMeshParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const FlowReflectDataType& meshType()
{
    return FlowEmitterMeshParams_FlowReflectDataType;
}

} // namespace

TEST(FlowEmitterMeshParams, TableListsEveryFieldInRecordOrderWithItsOffset)
{
    const FlowReflectDataType& type = meshType();
    EXPECT_EQ(type.dataType, eFlowReflectType_struct);
    EXPECT_EQ(type.elementSize, sizeof(FlowEmitterMeshParams));
    EXPECT_STREQ(type.structTypename, "FlowEmitterMeshParams");
    EXPECT_EQ(type.defaultValue, &FlowEmitterMeshParams_default);
    // This has to be an ASSERT: the cases below index the table and names up to 52, which a
    // shorter table would not hold.
    ASSERT_EQ(type.childReflectDataCount, 53u);
    std::vector<std::string> names;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        names.emplace_back(type.childReflectDatas[i].name);
    }
    // The offsets are literals, so a moved field fails even if the table moves with it. The arrays
    // start at 256 and take 24 bytes each: meshPositions, three arrays on, is at 256 + 3 * 24 =
    // 328, and meshCoupleRateSmokes at 256 + 18 * 24 = 688.
    const struct
    {
        FlowUint64 index;
        const char* name;
        FlowUint64 offset;
    } cases[] = {
        {0, "luid", 0},
        {5, "numSubSteps", 144},
        {8, "minDistance", 156},
        {17, "orientationLeftHanded", 200},
        {30, "coupleRateSmoke", 252},
        {31, "meshSubsetFaceCounts", 256},
        {34, "meshPositions", 328},
        {35, "meshFaceVertexIndices", 352},
        {36, "meshFaceVertexCounts", 376},
        {39, "meshColors", 448},
        {49, "meshCoupleRateSmokes", 688},
        {50, "physicsVelocityScale", 712},
        {52, "isPhysicsCollision", 720},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(names[c.index], c.name);
        EXPECT_EQ(type.childReflectDatas[c.index].dataOffset, c.offset) << c.name;
    }
    // Comparing each entry with the one before it also covers the fields that cases leaves out. A
    // strict rise rules out two entries with the same offset.
    for (FlowUint64 i = 1; i < type.childReflectDataCount; i++)
    {
        EXPECT_LT(type.childReflectDatas[i - 1].dataOffset, type.childReflectDatas[i].dataOffset) << names[i];
    }
}

TEST(FlowEmitterMeshParams, ArraysAreVersionedAssetsWithTheirElementTypes)
{
    const FlowReflectDataType& type = meshType();
    int arrays = 0;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        if (f.reflectMode == eFlowReflectMode_value)
        {
            EXPECT_EQ(f.metadata, nullptr) << f.name;
            continue;
        }
        arrays++;
        EXPECT_EQ(f.reflectMode, eFlowReflectMode_arrayVersioned) << f.name;
        // An array takes three 8-byte slots in the record: pointer, count, version. For
        // meshPositions at 328 the count is at 336 and the version at 344, and the next array
        // begins at 352.
        EXPECT_EQ(f.arraySizeOffset, f.dataOffset + 8u) << f.name;
        EXPECT_EQ(f.versionOffset, f.dataOffset + 16u) << f.name;
        EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_asset)) << f.name;
        EXPECT_STREQ(f.metadata, "asset(array)") << f.name;
    }
    // Entries 31 to 49 of the table, from meshSubsetFaceCounts to meshCoupleRateSmokes, make up
    // these 19.
    EXPECT_EQ(arrays, 19);
    const struct
    {
        const char* name;
        const FlowReflectDataType* element;
    } cases[] = {
        {"meshPositions", &FlowFloat3_FlowReflectDataType},
        {"meshFaceVertexIndices", &int_FlowReflectDataType},
        {"meshFaceVertexCounts", &int_FlowReflectDataType},
        {"meshSubsetEnableds", &FlowBool32_FlowReflectDataType},
        {"meshVelocities", &FlowFloat3_FlowReflectDataType},
        {"meshColors", &FlowFloat3_FlowReflectDataType},
        {"meshSmokes", &float_FlowReflectDataType},
    };
    for (const auto& c : cases)
    {
        // Element types are compared by address, so the entry has to refer to the shared type
        // object itself and not to an equal copy.
        EXPECT_EQ(FlowReflectFindField(&type, c.name)->dataType, c.element) << c.name;
    }
    EXPECT_EQ(FlowReflectFindField(&type, "luid")->reflectHints, FlowUint(eFlowReflectHint_identity));
    EXPECT_EQ(FlowReflectFindField(&type, "localToWorldVelocity")->reflectHints, FlowUint(eFlowReflectHint_identity));
}

TEST(FlowEmitterMeshParams, DefaultInstance)
{
    const FlowEmitterMeshParams& d = FlowEmitterMeshParams_default;
    EXPECT_EQ(d.luid, 0u);
    EXPECT_EQ(d.enabled, 1u);
    // memcmp compares bits, so it is stricter than a float comparison: a -0.f in place of 0.f
    // would fail.
    EXPECT_EQ(std::memcmp(&d.localToWorld, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(std::memcmp(&d.localToWorldVelocity, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(d.numSubSteps, 1u);
    EXPECT_EQ(d.minDistance, -0.8f);
    EXPECT_EQ(d.maxDistance, 0.3f);
    EXPECT_EQ(d.allocateMask, 1u);
    EXPECT_EQ(d.velocity.x, 0.f);
    EXPECT_EQ(d.velocity.z, 100.f);
    // Values and expectations are paired by position, so both lists must keep the same order. A
    // mismatch reports only a nonzero memcmp result, not which channel differs.
    const float targets[4] = {d.temperature, d.fuel, d.burn, d.smoke};
    const float expectedTargets[4] = {2.f, 0.8f, 0.f, 2.f};
    const float rates[6] = {d.coupleRateVelocity, d.coupleRateDivergence, d.coupleRateTemperature,
                            d.coupleRateFuel, d.coupleRateBurn, d.coupleRateSmoke};
    const float expectedRates[6] = {2.f, 0.f, 10.f, 2.f, 0.f, 2.f};
    EXPECT_EQ(std::memcmp(targets, expectedTargets, sizeof(targets)), 0);
    EXPECT_EQ(std::memcmp(rates, expectedRates, sizeof(rates)), 0);
    const float scales[6] = {d.velocityScale, d.divergenceScale, d.temperatureScale,
                             d.fuelScale, d.burnScale, d.smokeScale};
    for (float s : scales)
    {
        EXPECT_EQ(s, 1.f);
    }
    EXPECT_EQ(d.orientationLeftHanded, 0u);
    EXPECT_EQ(d.colorIsSrgb, 0u);
    EXPECT_EQ(d.meshPositions, nullptr);
    EXPECT_EQ(d.meshPositionsCount, 0u);
    EXPECT_EQ(d.meshCoupleRateSmokesVersion, 0u);
    EXPECT_EQ(d.physicsVelocityScale, 0.f);
    EXPECT_EQ(d.applyPostPressure, 0u);
    EXPECT_EQ(d.isPhysicsCollision, 0u);
}

TEST(FlowEmitterMeshParams, GridTwinSharesTableSizeAndDefaultUnderItsOwnName)
{
    const FlowReflectDataType& twin = FlowGridEmitterMeshParams_FlowReflectDataType;
    EXPECT_STREQ(twin.structTypename, "FlowGridEmitterMeshParams");
    EXPECT_EQ(twin.elementSize, FlowGridEmitterMeshParams_elementSize);
    // Equal addresses mean that both types use one table, so a field added to it reaches both
    // names at once.
    EXPECT_EQ(twin.childReflectDatas, meshType().childReflectDatas);
    EXPECT_EQ(twin.childReflectDataCount, meshType().childReflectDataCount);
    EXPECT_EQ(twin.defaultValue, &FlowEmitterMeshParams_default);

    FlowEmitterMeshParams src = FlowEmitterMeshParams_default;
    const FlowFloat3 positions[3] = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}};
    src.luid = 9u;
    src.meshPositions = positions;
    src.meshPositionsCount = 3u;
    src.meshPositionsVersion = 4u;
    // This is the last entry of the table and luid the first, so the values set here reach from
    // one end of the record to the other.
    src.isPhysicsCollision = 1u;
    FlowEmitterMeshParams dst{};
    FlowReflectCopyByName(&dst, &twin, &src, &meshType());
    // The bytes of the meshPositions pointer are compared too, so dst must hold the address of the
    // same positions array, not of a duplicate.
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof(src)), 0);
}
