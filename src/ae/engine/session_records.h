// The mesh and NanoVDB records of a session as a substep publishes them, and the reflected types
// the grid finds them under.
#pragma once

#include <array>
#include <cstdint>

#include "solver/runtime/FlowReflect.h"
#include "src/ae/engine/flow_session.h"

namespace smoke {

// Mesh emitters of instances 0-3 (emission then collision), colliders of instances 4-7.
constexpr uint32_t kMaxMeshRecords = 12;

uint32_t collectMeshRecords(FlowSession& session, std::array<void*, kMaxMeshRecords>& out);
uint32_t collectVdbRecords(FlowSession& session, std::array<void*, 4>& out);
bool anyVdbActive(const FlowSession& session);
const FlowReflectDataType* meshRecordType();
const FlowReflectDataType* vdbRecordType();

}  // namespace smoke
