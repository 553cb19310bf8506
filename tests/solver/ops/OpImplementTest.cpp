// An operator written with FLOW_OP_IMPLEMENT_AS: the generated table and its four wrappers.
#include <gtest/gtest.h>

#include "solver/ops/FlowOp.h"

// Builds a doubling operator, has FLOW_OP_IMPLEMENT_AS make a FlowOpInterface table from its
// create, execute and destroy functions, and drives the operator through that table. The pin
// structs are reflected because the table points at their data types. The test creates one
// instance, runs it through execute and then executeGroup, and destroys it. Create must come
// first, as the other entries work on the instance it returns, and destroy must come last, as it
// frees that instance.
struct FlowTestDoublerPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowUint value;
};

struct FlowTestDoublerPinsOut
{
    FlowUint value;
};

#define FLOW_REFLECT_TYPE FlowTestDoublerPinsIn
FLOW_REFLECT_BEGIN(FlowTestDoublerPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, value, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_END(FlowTestDoublerPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowTestDoublerPinsOut
FLOW_REFLECT_BEGIN(FlowTestDoublerPinsOut)
FLOW_REFLECT_VALUE(FlowUint, value, eFlowReflectHint_pin, nullptr)
FLOW_REFLECT_END(FlowTestDoublerPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

namespace
{
// Goes up in create and down in destroy, so the test can tell that both wrappers reached their
// bodies, even after the operator is gone.
int liveDoublers = 0;
}

// The operator keeps its own copy of the context interface, as every operator does.
struct TestDoubler
{
    FlowContextInterface contextInterface;
    // Starts at zero through the value initialisation in create and reaches 2 after one execute
    // and one executeGroup.
    FlowUint calls;
};

TestDoubler* TestDoubler_create(const FlowTestDoublerPinsIn* in, FlowTestDoublerPinsOut*)
{
    auto* op = new TestDoubler{};
    // The source layout is taken from the interface itself, so the caller must set
    // interfaceReflectDataType before calling create.
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    liveDoublers++;
    return op;
}

void TestDoubler_destroy(TestDoubler* op, const FlowTestDoublerPinsIn*, FlowTestDoublerPinsOut*)
{
    liveDoublers--;
    delete op;
}

void TestDoubler_execute(TestDoubler* op, const FlowTestDoublerPinsIn* in, FlowTestDoublerPinsOut* out)
{
    op->calls++;
    out->value = in->value * 2u;
}

FLOW_OP_IMPLEMENT_AS(TestDoubler, "FlowTestDoubler")

namespace
{
TEST(OpImplement, GeneratesACompleteTableWhoseWrappersReachTheBody)
{
    FlowOpInterface* table = FlowOp_TestDoubler_getOpInterface();
    ASSERT_EQ(table, FlowOp_TestDoubler_getOpInterface());
    EXPECT_STREQ(table->opTypename, "FlowTestDoubler");
    EXPECT_EQ(table->interfaceReflectDataType, &FlowOpInterface_FlowReflectDataType);
    EXPECT_EQ(table->opGraph, nullptr);
    EXPECT_EQ(table->pinsIn, &FlowTestDoublerPinsIn_FlowReflectDataType);
    EXPECT_EQ(table->pinsOut, &FlowTestDoublerPinsOut_FlowReflectDataType);
    EXPECT_EQ(table->executeGroupDescCount, 1u);
    ASSERT_NE(table->executeGroupDescs, nullptr);
    EXPECT_EQ(table->executeGroupDescs->reserved0, 0u);

    FlowContextInterface ci{};
    ci.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    // The value 7 is a marker: getting it back through the operator's own copy shows that the
    // function pointer was carried over.
    ci.getCurrentFrame = [](FlowContext*) -> FlowUint64 { return 7u; };
    FlowTestDoublerPinsIn in{&ci, nullptr, 21u};
    FlowTestDoublerPinsOut out{};
    FlowOp* op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                               reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(liveDoublers, 1);
    EXPECT_EQ(reinterpret_cast<TestDoubler*>(op)->contextInterface.getCurrentFrame(nullptr), 7u);
    EXPECT_EQ(out.value, 0u); // create writes no output

    table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    // A separate zeroed output, so a 42 found here must come from executeGroup and not from the
    // execute before it.
    FlowTestDoublerPinsOut grouped{};
    table->executeGroup(op, nullptr, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                        reinterpret_cast<FlowOpGenericPinsOut*>(&grouped));
    EXPECT_EQ(out.value, 42u);
    EXPECT_EQ(grouped.value, out.value);
    EXPECT_EQ(reinterpret_cast<TestDoubler*>(op)->calls, 2u);
    table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                   reinterpret_cast<FlowOpGenericPinsOut*>(&out));
    // Checked through the counter, since op points to freed memory from here on.
    EXPECT_EQ(liveDoublers, 0);
}
} // namespace
