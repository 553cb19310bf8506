// The mesh and NanoVDB emitter instances of a session. The scene inputs fill them; the engine
// reads only their records and active flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/emitters/FlowEmitterMeshParams.h"
#include "solver/emitters/FlowEmitterNanoVdbParams.h"

namespace smoke {

// Instances 0-3: the mesh emitters of the emitter slots; 4-7: mesh colliders.
struct MeshInstance {
  FlowEmitterMeshParams emission{};
  bool emissionActive = false;
  FlowEmitterMeshParams collision{};
  bool collisionActive = false;
  std::vector<FlowFloat3> positions;
  std::vector<FlowFloat3> emissionVelocities;
  std::vector<FlowFloat3> collisionVelocities;
  std::vector<int32_t> faceVertexIndices;
  std::vector<int32_t> faceVertexCounts;
  uint64_t version = 0;      // bumped when the mesh content changes
  uint64_t contentHash = 0;  // change detection over vertices and indices
};

struct VdbInstance {
  FlowEmitterNanoVdbParams params{};
  bool active = false;
  std::vector<uint32_t> densityWords;
  std::vector<uint32_t> temperatureWords;
  uint64_t versionCounter = 0;
  std::string path;
  int64_t frame = 0;
  // The automatic scale follows the slot path it was measured for; the placement of the last
  // load tells whether the grids must be loaded and placed again.
  std::string autoScaleKey;
  bool autoScaleValid = false;
  float autoScaleCenter[3] = {0.0f, 0.0f, 0.0f};
  float autoScale = 0.0f;
  float lastPosition[3] = {0.0f, 0.0f, 0.0f};
  float lastRotation[3] = {0.0f, 0.0f, 0.0f};
};

// Record identities: every mesh record and every volume keeps its own GPU-side state.
constexpr uint64_t kMeshLuidBase = 200;  // emission 200 + 2k, collision 201 + 2k, k = 0 .. 7
constexpr uint64_t kVdbLuidBase = 400;

}  // namespace smoke
