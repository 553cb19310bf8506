// Gathering the session's mesh and NanoVDB records into the lists a substep hands the grid.
#include "src/ae/engine/session_records.h"

namespace smoke {

// Packs pointers to the active mesh and volume records to the front of a caller's array and
// returns their count; the pointers lead into the session, and entries past the count are left
// untouched.
uint32_t collectMeshRecords(FlowSession& s, std::array<void*, kMaxMeshRecords>& out) {
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (s.meshes[k].emissionActive) out[n++] = &s.meshes[k].emission;
    if (s.meshes[k].collisionActive) out[n++] = &s.meshes[k].collision;
  }
  // Emission flags are ignored here. At most 4 * 2 + 4 = 12 records result, exactly
  // kMaxMeshRecords.
  for (int k = 4; k < 8; ++k)
    if (s.meshes[k].collisionActive) out[n++] = &s.meshes[k].collision;
  return n;
}

uint32_t collectVdbRecords(FlowSession& s, std::array<void*, 4>& out) {
  uint32_t n = 0;
  for (VdbInstance& v : s.vdbs)
    if (v.active) out[n++] = &v.params;
  return n;
}

bool anyVdbActive(const FlowSession& s) {
  for (const VdbInstance& v : s.vdbs)
    if (v.active) return true;
  return false;
}

const FlowReflectDataType* meshRecordType() { return &FlowGridEmitterMeshParams_FlowReflectDataType; }
const FlowReflectDataType* vdbRecordType() { return &FlowGridEmitterNanoVdbParams_FlowReflectDataType; }

}  // namespace smoke
