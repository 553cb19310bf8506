// The allocation feedback that each allocate operator hands its emit operator travels through the
// grid's own pins, which carry it only as an opaque 8-byte value: an operator that declares it
// otherwise loses it on the way, and its emit operator then never runs.
#include <gtest/gtest.h>

#include <string>

#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/FlowEmitterPoint.h"
#include "solver/grid/GridPins.h"

namespace {

bool isOpaqueValue(const FlowReflectData* field) {
  return field != nullptr && field->reflectMode == eFlowReflectMode_value && field->dataType != nullptr &&
         field->dataType->dataType == eFlowReflectType_struct && field->dataType->elementSize == 0u;
}

TEST(EmitterFeedbackPins, FeedbackIsAnOpaqueValueOnBothSidesOfTheGrid) {
  ASSERT_TRUE(isOpaqueValue(FlowReflectFindField(&FlowGridPinsAllocateOut_FlowReflectDataType, "feedback")));
  ASSERT_TRUE(isOpaqueValue(FlowReflectFindField(&FlowGridPinsEmitterIn_FlowReflectDataType, "feedback")));
  struct Case {
    const char* name;
    FlowOpInterface* table;
    bool allocate;
  };
  const Case cases[] = {
      {"point allocate", FlowOp_EmitterPointAllocate_getOpInterface(), true},
      {"point emit", FlowOp_EmitterPoint_getOpInterface(), false},
      {"mesh allocate", FlowOp_EmitterMeshAllocate_getOpInterface(), true},
      {"mesh emit", FlowOp_EmitterMesh_getOpInterface(), false},
      {"volume allocate", FlowOp_EmitterNanoVdbAllocate_getOpInterface(), true},
      {"volume emit", FlowOp_EmitterNanoVdb_getOpInterface(), false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.table, nullptr) << c.name;
    const FlowReflectDataType* pins = c.allocate ? c.table->pinsOut : c.table->pinsIn;
    ASSERT_NE(pins, nullptr) << c.name;
    EXPECT_TRUE(isOpaqueValue(FlowReflectFindField(pins, "feedback"))) << c.name;
  }
}

}  // namespace
