// The operator lists, the null getters and the stub operators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "solver/ops/FlowEllipsoidRasterParams.h"
#include "solver/ops/FlowOp.h"

// A sender's raster record: some fields in another order, the rest missing.
struct SenderEllipsoidRaster
{
    FlowUint smoothIterations;
    float allocationOffset;
    const FlowFloat4* anisotropyE3s;
    FlowUint64 anisotropyE3Count;
    const FlowFloat4* positions;
    FlowUint64 positionCount;
    float density;
    float scale;
    FlowBool32 sdfMode;
};

#define FLOW_REFLECT_TYPE SenderEllipsoidRaster
// The copy matches on these field names, so they must be spelled as in FlowEllipsoidRasterParams,
// while order and offsets are free to differ.
FLOW_REFLECT_BEGIN(SenderEllipsoidRaster)
FLOW_REFLECT_VALUE(FlowUint, smoothIterations, 0u, nullptr)
FLOW_REFLECT_VALUE(float, allocationOffset, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowFloat4, anisotropyE3s, anisotropyE3Count, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY(FlowFloat4, positions, positionCount, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_VALUE(float, density, 0u, nullptr)
FLOW_REFLECT_VALUE(float, scale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, sdfMode, 0u, nullptr)
FLOW_REFLECT_END(SenderEllipsoidRaster, nullptr)
#undef FLOW_REFLECT_TYPE

namespace
{
TEST(OpLists, EveryCallReturnsTheSameListWithTheSameContents)
{
    FlowOpList* a = FlowGetOpList();
    // A snapshot is needed because a and b are the same pointer: comparing them with each other
    // could not show that the second call had rewritten the list.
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
    // These counts pin the reflected fields of the three tables, so adding or dropping a reflected
    // field means changing the number here.
    EXPECT_EQ(FlowOpInterface_FlowReflectDataType.childReflectDataCount, 8u);
    EXPECT_EQ(FlowOpList_FlowReflectDataType.childReflectDataCount, 11u);
    EXPECT_EQ(FlowExtOpList_FlowReflectDataType.childReflectDataCount, 18u);
    EXPECT_EQ(FlowReflectFindField(&FlowExtOpList_FlowReflectDataType, "pEmitterMesh"), nullptr);

    // A copy by name still carries the mesh getters through the leading byte copy.
    FlowExtOpList source{};
    source.interfaceReflectDataType = &FlowExtOpList_FlowReflectDataType;
    // The getters serve here as three distinct pointers of the right type and are not called.
    // Because they differ, a copy that mixed up two slots would fail the comparisons below.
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
    // The largest 32-bit value stands beside the small ones so that a number far outside the range
    // is answered with null too, not used as an index.
    for (FlowUint api : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(FlowGetDeviceInterface(api), nullptr) << api;
    }
}

// One stub's getter and the type name its table must report. The name also becomes the suffix of
// the generated test, so it must be unique among the cases and hold nothing but letters, digits
// and underscores.
struct StubCase
{
    FlowOpInterface* (*getter)();
    const char* typeName;
};

// Carries no state of its own; it exists to give TEST_P access to the StubCase through GetParam.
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
    // A stub offers no execute group, whereas the table generated by FLOW_OP_IMPLEMENT_AS for the
    // doubler reports one.
    EXPECT_EQ(table->executeGroupDescCount, 0u);

    // The leading bytes are non-zero and differ from the fill of out, so a stub that copied its
    // input to its output would be noticed.
    unsigned char in[64] = {1, 2, 3};
    unsigned char out[64];
    // A non-zero pattern is used so that clearing the output also counts as a write. All 64 bytes
    // are compared at the end, after create, execute and executeGroup have been handed the buffer.
    std::memset(out, 0xA5, sizeof(out));
    FlowOp* first = table->create(table, reinterpret_cast<FlowOpGenericPinsIn*>(in),
                                  reinterpret_cast<FlowOpGenericPinsOut*>(out));
    // Passes null pins on purpose: a stub's create must not read them, and it must hand back the
    // same instance as the call that had pins.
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
                             // Names the cases after their operator, for example
                             // All/StubOps.AreCompleteTablesThatDoNothing/FlowEllipsoidRaster, in
                             // place of a bare index.
                             return std::string(info.param.typeName);
                         });

// A plain TEST can share the name StubOps with the fixture because the parameterised suite is
// registered as All/StubOps.
TEST(StubOps, StandInTheListsUnderTheirSlots)
{
    // Compares the getter functions themselves, so the slot has to hold this very function and not
    // just one that returns an equal table.
    EXPECT_EQ(FlowGetOpList()->pSparseNanoVdbExport, FlowOp_SparseNanoVdbExport_getOpInterface);
    EXPECT_EQ(FlowGetExtOpList()->pEllipsoidRaster, FlowOp_EllipsoidRaster_getOpInterface);
    EXPECT_EQ(FlowGetExtOpList()->pEllipsoidRasterAllocate, FlowOp_EllipsoidRasterAllocate_getOpInterface);
}

// The raster record is carried, never read here: what a sender put in must arrive by name, also
// from a layout of its own.
TEST(StubOps, EllipsoidRasterRecordArrivesByNameFromASenderOfAnotherLayout)
{
    const FlowFloat4 positions[2] = {{1.f, 2.f, 3.f, 4.f}, {5.f, 6.f, 7.f, 8.f}};
    const FlowFloat4 axes[1] = {{0.f, 0.f, 1.f, 0.f}};
    // The values follow the sender's own field order: 5 smoothIterations, offset 0.25, one axis,
    // two positions, density 0.5, scale 2, sdfMode 0.
    const SenderEllipsoidRaster sent = {5u, 0.25f, axes, 1u, positions, 2u, 0.5f, 2.f, 0u};
    // Starting from the defaults instead of zeros makes the checks for empty fields cover the
    // clearing of whatever a default held.
    FlowEllipsoidRasterParams got = FlowEllipsoidRasterParams_default;
    FlowReflectCopyByName(&got, &FlowEllipsoidRasterParams_FlowReflectDataType, &sent,
                          &SenderEllipsoidRaster_FlowReflectDataType);
    EXPECT_EQ(got.smoothIterations, 5u);
    EXPECT_EQ(got.allocationOffset, 0.25f);
    // Arrays arrive as the sender's pointer and count, with no copy of the elements, so the
    // sender's arrays must outlive the use of the received record.
    EXPECT_EQ(got.anisotropyE3s, axes);
    EXPECT_EQ(got.anisotropyE3Count, 1u);
    EXPECT_EQ(got.positions, positions);
    EXPECT_EQ(got.positionCount, 2u);
    EXPECT_EQ(got.density, 0.5f);
    EXPECT_EQ(got.scale, 2.f);
    EXPECT_EQ(got.sdfMode, 0u);
    // What the sender does not have arrives empty, arrays with their counts.
    EXPECT_EQ(got.positionFloat3s, nullptr);
    EXPECT_EQ(got.positionFloat3Count, 0u);
    EXPECT_EQ(got.anisotropyE1s, nullptr);
    EXPECT_EQ(got.anisotropyE1Count, 0u);
    EXPECT_EQ(got.anisotropyE2s, nullptr);
    EXPECT_EQ(got.anisotropyE2Count, 0u);
    EXPECT_EQ(got.allocationScale, 0.f);
}
} // namespace
