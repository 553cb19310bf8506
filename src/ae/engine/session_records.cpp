#include "src/ae/engine/session_records.h"

#include "solver/params/FlowGridLayerRecordSizes.h"

namespace smoke {

uint32_t collectMeshRecords(FlowSession&, std::array<void*, kMaxMeshRecords>&) { return 0; }
uint32_t collectVdbRecords(FlowSession&, std::array<void*, 4>&) { return 0; }
bool anyVdbActive(const FlowSession&) { return false; }

const FlowReflectDataType* meshRecordType() {
  static const FlowReflectDataType type = {eFlowReflectType_struct, FlowGridEmitterMeshParams_elementSize,
                                           "FlowGridEmitterMeshParams", nullptr, 0u, nullptr};
  return &type;
}
const FlowReflectDataType* vdbRecordType() {
  static const FlowReflectDataType type = {eFlowReflectType_struct, FlowGridEmitterNanoVdbParams_elementSize,
                                           "FlowGridEmitterNanoVdbParams", nullptr, 0u, nullptr};
  return &type;
}

}  // namespace smoke
