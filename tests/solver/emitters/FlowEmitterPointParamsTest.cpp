/*
 * Pins the point emitter record: its reflection table, its default values, and the copy by name
 * through the twin type. The table tests read through pointType(), and the luid array is the one
 * array held to rules of its own. The default test states exact numbers, so changing a default
 * means changing it here too. The tests only read the shared table and default, and the copy test
 * works on local records.
 */
#include "solver/emitters/FlowEmitterPointParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const FlowReflectDataType& pointType()
{
    return FlowEmitterPointParams_FlowReflectDataType;
}

// Copies the names into strings so that EXPECT_EQ compares their text; on two const char pointers
// it would compare addresses. The result keeps the table's order, so its indices are also table
// indices.
std::vector<std::string> fieldNames(const FlowReflectDataType& type)
{
    std::vector<std::string> names;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        names.emplace_back(type.childReflectDatas[i].name);
    }
    return names;
}

} // namespace

TEST(FlowEmitterPointParams, TableListsEveryFieldInRecordOrderWithItsOffset)
{
    const FlowReflectDataType& type = pointType();
    EXPECT_EQ(type.dataType, eFlowReflectType_struct);
    EXPECT_EQ(type.elementSize, sizeof(FlowEmitterPointParams));
    EXPECT_STREQ(type.structTypename, "FlowEmitterPointParams");
    EXPECT_EQ(type.defaultValue, &FlowEmitterPointParams_default);
    // An ASSERT, because the names are indexed up to 47 below and front() and back() need a list
    // that is not empty.
    ASSERT_EQ(type.childReflectDataCount, 56u);
    const std::vector<std::string> names = fieldNames(type);
    EXPECT_EQ(names.front(), "luid");
    EXPECT_EQ(names[1], "pointsLuids");
    EXPECT_EQ(names[11], "allocateMask");
    EXPECT_EQ(names[31], "coupleRateSmoke");
    EXPECT_EQ(names[32], "pointPositions");
    EXPECT_EQ(names[47], "pointCoupleRateSmokes");
    // With 56 entries this is index 55, so a field appended to the record has to be added here as
    // well.
    EXPECT_EQ(names.back(), "voxelsPerPoint");
    // Offsets rise strictly: the table follows the declaration order.
    for (FlowUint64 i = 1; i < type.childReflectDataCount; i++)
    {
        EXPECT_LT(type.childReflectDatas[i - 1].dataOffset, type.childReflectDatas[i].dataOffset) << names[i];
    }
}

TEST(FlowEmitterPointParams, ArraysAreVersionedWithTheirCountAndVersionBehindThePointer)
{
    const FlowReflectDataType& type = pointType();
    int arrays = 0;
    for (FlowUint64 i = 0; i < type.childReflectDataCount; i++)
    {
        const FlowReflectData& f = type.childReflectDatas[i];
        if (f.reflectMode == eFlowReflectMode_value)
        {
            EXPECT_EQ(f.metadata, nullptr) << f.name;
            continue;
        }
        // Counted before the luid array is told apart, so the total below is 17: pointsLuids and
        // 16 asset arrays.
        arrays++;
        EXPECT_EQ(f.reflectMode, eFlowReflectMode_arrayVersioned) << f.name;
        // The record stores pointer, count and version in a row, 8 bytes each, so both offsets
        // follow from that of the pointer.
        EXPECT_EQ(f.arraySizeOffset, f.dataOffset + 8u) << f.name;
        EXPECT_EQ(f.versionOffset, f.dataOffset + 16u) << f.name;
        if (std::strcmp(f.name, "pointsLuids") == 0)
        {
            // The luids carry the identity hint and no metadata, unlike the asset arrays in the
            // other branch.
            EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_identity));
            EXPECT_EQ(f.metadata, nullptr);
            EXPECT_EQ(f.dataType, &FlowUint64_FlowReflectDataType);
        }
        else
        {
            EXPECT_EQ(f.reflectHints, FlowUint(eFlowReflectHint_asset)) << f.name;
            EXPECT_STREQ(f.metadata, "asset(array)") << f.name;
        }
    }
    EXPECT_EQ(arrays, 17);
    EXPECT_EQ(FlowReflectFindField(&type, "pointPositions")->dataType, &FlowFloat3_FlowReflectDataType);
    EXPECT_EQ(FlowReflectFindField(&type, "pointAllocateMasks")->dataType, &FlowBool32_FlowReflectDataType);
    EXPECT_EQ(FlowReflectFindField(&type, "pointSmokes")->dataType, &float_FlowReflectDataType);
}

TEST(FlowEmitterPointParams, DefaultInstance)
{
    const FlowEmitterPointParams& d = FlowEmitterPointParams_default;
    EXPECT_EQ(d.luid, 0u);
    EXPECT_EQ(d.enabled, 1u);
    EXPECT_EQ(d.followVisibility, 0u);
    // Compared as bytes, so every matrix element must match bit for bit.
    EXPECT_EQ(std::memcmp(&d.localToWorld, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(std::memcmp(&d.localToWorldVelocity, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
    EXPECT_EQ(d.velocityIsWorldSpace, 0u);
    EXPECT_EQ(d.numSubSteps, 1u);
    // levelCount is compared with a signed 1, unlike the unsigned counters around it.
    EXPECT_EQ(d.levelCount, 1);
    EXPECT_EQ(d.allocateMask, 1u);
    EXPECT_EQ(d.velocity.z, 100.f);
    EXPECT_EQ(d.temperature, 2.f);
    EXPECT_EQ(d.fuel, 2.f);
    EXPECT_EQ(d.burn, 0.f);
    EXPECT_EQ(d.smoke, 2.f);
    EXPECT_EQ(d.widthScale, 1.f);
    EXPECT_EQ(d.smokeScale, 1.f);
    // Velocity, temperature, fuel and smoke couple at 200 by default, divergence and burn at 0. An
    // emitter that should drive either of those two has to set its rate.
    EXPECT_EQ(d.coupleRateVelocity, 200.f);
    EXPECT_EQ(d.coupleRateDivergence, 0.f);
    EXPECT_EQ(d.coupleRateTemperature, 200.f);
    EXPECT_EQ(d.coupleRateFuel, 200.f);
    EXPECT_EQ(d.coupleRateBurn, 0.f);
    EXPECT_EQ(d.coupleRateSmoke, 200.f);
    EXPECT_EQ(d.pointPositions, nullptr);
    EXPECT_EQ(d.pointCoupleRateSmokesCount, 0u);
    // 1048576 is 1024 * 1024.
    EXPECT_EQ(d.streamingBatchSize, 1048576u);
    EXPECT_EQ(d.enableInterpolation, 0u);
    EXPECT_EQ(d.voxelsPerPoint, 8u);
}

TEST(FlowEmitterPointParams, GridTwinSharesTableSizeAndDefaultUnderItsOwnName)
{
    const FlowReflectDataType& twin = FlowGridEmitterPointParams_FlowReflectDataType;
    EXPECT_STREQ(twin.structTypename, "FlowGridEmitterPointParams");
    EXPECT_EQ(twin.elementSize, FlowGridEmitterPointParams_elementSize);
    // Both types must point to the very same table, so the two names cannot drift apart.
    EXPECT_EQ(twin.childReflectDatas, pointType().childReflectDatas);
    EXPECT_EQ(twin.childReflectDataCount, pointType().childReflectDataCount);
    EXPECT_EQ(twin.defaultValue, &FlowEmitterPointParams_default);

    // A record copied by name through the twin arrives whole.
    FlowEmitterPointParams src = FlowEmitterPointParams_default;
    const float widths[3] = {1.f, 2.f, 3.f};
    // The values differ from the defaults and reach from luid, the first field, to voxelsPerPoint,
    // the last, where 27 replaces 8. An array is set as pointer, count and version together.
    src.luid = 42u;
    src.pointWidths = widths;
    src.pointWidthsCount = 3u;
    src.pointWidthsVersion = 7u;
    src.voxelsPerPoint = 27u;
    FlowEmitterPointParams dst{};
    FlowReflectCopyByName(&dst, &twin, &src, &pointType());
    // This includes the pointWidths pointer, so dst has to refer to the same widths array as src.
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof(src)), 0);
}
