// The operator lists, the null getters and the stub operators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "solver/ops/FlowEllipsoidRasterParams.h"
#include "solver/ops/FlowOp.h"

namespace
{
TEST(OpLists, EveryCallReturnsTheSameListWithTheSameContents)
{
    FlowOpList* a = FlowGetOpList();
    FlowOpList copy = *a;
    FlowOpList* b = FlowGetOpList();
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(&copy, b, sizeof(FlowOpList)));
    EXPECT_EQ(FlowGetExtOpList(), FlowGetExtOpList());
    EXPECT_EQ(a->interfaceReflectDataType, &FlowOpList_FlowReflectDataType);
    EXPECT_EQ(a->getSparseInterface(), FlowGetSparseInterface());
    EXPECT_EQ(a->getOpGraphInterface(), nullptr);
    EXPECT_EQ(a->getOpRuntimeInterface(), nullptr);
}

TEST(OpLists, ReflectionListsAllButTheTwoMeshSlotsOfTheExtensionList)
{
    EXPECT_EQ(FlowOpInterface_FlowReflectDataType.childReflectDataCount, 8u);
    EXPECT_EQ(FlowOpList_FlowReflectDataType.childReflectDataCount, 11u);
    EXPECT_EQ(FlowExtOpList_FlowReflectDataType.childReflectDataCount, 18u);
    EXPECT_EQ(FlowReflectFindField(&FlowExtOpList_FlowReflectDataType, "pEmitterMesh"), nullptr);

    // A copy by name still carries the mesh getters through the leading byte copy.
    FlowExtOpList source{};
    source.interfaceReflectDataType = &FlowExtOpList_FlowReflectDataType;
    source.pEmitterMesh = FlowOp_EllipsoidRaster_getOpInterface;
    source.pEmitterMeshAllocate = FlowOp_EllipsoidRasterAllocate_getOpInterface;
    source.pRayMarchCopyTexture = FlowOp_SparseNanoVdbExport_getOpInterface;
    FlowExtOpList copy{};
    FlowReflectCopyByName(&copy, &FlowExtOpList_FlowReflectDataType, &source, source.interfaceReflectDataType);
    EXPECT_EQ(copy.pEmitterMesh, source.pEmitterMesh);
    EXPECT_EQ(copy.pEmitterMeshAllocate, source.pEmitterMeshAllocate);
    EXPECT_EQ(copy.pRayMarchCopyTexture, source.pRayMarchCopyTexture);
}

TEST(OpLists, DeviceInterfacesAreNullForEveryApi)
{
    for (FlowUint api : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(FlowGetDeviceInterface(api), nullptr) << api;
    }
}

struct StubCase
{
    FlowOpInterface* (*getter)();
    const char* typeName;
};

class StubOps : public ::testing::TestWithParam<StubCase>
{
};

TEST_P(StubOps, AreCompleteTablesThatDoNothing)
{
    const StubCase& c = GetParam();
    FlowOpInterface* table = c.getter();
    ASSERT_EQ(table, c.getter());
    EXPECT_STREQ(table->opTypename, c.typeName);
    EXPECT_EQ(table->interfaceReflectDataType, &FlowOpInterface_FlowReflectDataType);
    EXPECT_EQ(table->pinsIn, nullptr);
    EXPECT_EQ(table->pinsOut, nullptr);
    EXPECT_EQ(table->executeGroupDescCount, 0u);

    unsigned char in[64] = {1, 2, 3};
    unsigned char out[64];
    std::memset(out, 0xA5, sizeof(out));
    FlowOp* first = table->create(table, reinterpret_cast<FlowOpGenericPinsIn*>(in),
                                  reinterpret_cast<FlowOpGenericPinsOut*>(out));
    FlowOp* second = table->create(table, nullptr, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    table->execute(first, reinterpret_cast<FlowOpGenericPinsIn*>(in), reinterpret_cast<FlowOpGenericPinsOut*>(out));
    table->executeGroup(first, nullptr, reinterpret_cast<FlowOpGenericPinsIn*>(in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(out));
    table->destroy(first, nullptr, nullptr);
    // The shared instance survives destruction.
    EXPECT_EQ(table->create(table, nullptr, nullptr), first);
    for (unsigned char b : out)
    {
        ASSERT_EQ(b, 0xA5);
    }
}

INSTANTIATE_TEST_SUITE_P(All, StubOps,
                         ::testing::Values(StubCase{FlowOp_EllipsoidRaster_getOpInterface, "FlowEllipsoidRaster"},
                                           StubCase{FlowOp_EllipsoidRasterAllocate_getOpInterface,
                                                    "FlowEllipsoidRasterAllocate"},
                                           StubCase{FlowOp_SparseNanoVdbExport_getOpInterface,
                                                    "FlowSparseNanoVdbExport"}),
                         [](const ::testing::TestParamInfo<StubCase>& info) {
                             return std::string(info.param.typeName);
                         });

TEST(StubOps, StandInTheListsUnderTheirSlots)
{
    EXPECT_EQ(FlowGetOpList()->pSparseNanoVdbExport, FlowOp_SparseNanoVdbExport_getOpInterface);
    EXPECT_EQ(FlowGetExtOpList()->pEllipsoidRaster, FlowOp_EllipsoidRaster_getOpInterface);
    EXPECT_EQ(FlowGetExtOpList()->pEllipsoidRasterAllocate, FlowOp_EllipsoidRasterAllocate_getOpInterface);
}

TEST(StubOps, EllipsoidRasterParamsDefaults)
{
    const FlowReflectDataType& t = FlowEllipsoidRasterParams_FlowReflectDataType;
    EXPECT_EQ(t.childReflectDataCount, 11u);
    auto* d = static_cast<const FlowEllipsoidRasterParams*>(t.defaultValue);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->scale, 1.f);
    EXPECT_EQ(d->sdfMode, 1u);
    EXPECT_EQ(d->smoothIterations, 3u);
    EXPECT_EQ(d->allocationOffset, 0.f);
    EXPECT_STREQ(FlowReflectFindField(&t, "anisotropyE3s")->metadata, "asset(array)");
}
} // namespace
