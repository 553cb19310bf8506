// One simulation session: the solver grid with its named parameter store, the layer and emitter
// records rewritten every substep, the emitter instances the scene inputs and the particle feed
// fill, the CPU particle simulations with their stash, the simulated frame and hash, the pending
// restore and the key of the last shadow pass. The engine owns exactly one; every member is
// accessed under the engine lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "solver/emitters/FlowEmitterBoxParams.h"
#include "solver/emitters/FlowEmitterMeshMotion.h"
#include "solver/emitters/FlowEmitterSphereParams.h"
#include "solver/grid/FlowGrid.h"
#include "solver/render/FlowRenderParams.h"
#include "src/ae/engine/session_instances.h"
#include "src/ae/particles/particle_feed.h"
#include "src/ae/particles/particle_sim.h"

struct FlowSimSnapshotCPU;

namespace smoke {

constexpr uint32_t kDefaultMaxBlocks = 4096;

struct FlowSession {
  struct ParticleStashEntry {
    uint64_t key = 0;
    uint64_t bytes = 0;
    particle::ParticleSim sims[4];
  };
  // The mesh emitters' previous transforms after a snapshot's frame, under the same key.
  struct MotionStashEntry {
    uint64_t key = 0;
    std::vector<FlowEmitterMeshMotion> meshes;
  };

  FlowContextInterface* contextInterface = nullptr;
  FlowContext* context = nullptr;
  FlowGridInterface* gridInterface = nullptr;
  FlowGridParamsInterface* gridParamsInterface = nullptr;
  FlowGrid* grid = nullptr;
  // Locations `grid` was built with, and whether it has been stepped or restored into since:
  // a grid that holds no state yet is rebuilt when the committed budget asks for another size.
  uint32_t gridCapacity = 0;
  bool gridStepped = false;
  FlowGridParamsNamed* gridParamsNamed = nullptr;
  FlowGridParams* gridParams = nullptr;

  FlowGridSimulateLayerParams simulateLayer{};
  FlowEmitterBoxParams boxes[4]{};
  FlowEmitterSphereParams spheres[4]{};
  FlowEmitterBoxParams colliderBoxes[4]{};
  FlowFloat3 colliderVelocities[4]{};
  MeshInstance meshes[8];
  PointInstance points[4];
  VdbInstance vdbs[4];
  bool skipCatchUp = false;
  particle::ParticleSim particles[4];
  std::deque<ParticleStashEntry> particleStash;
  uint64_t particleStashBytes = 0;
  std::deque<MotionStashEntry> motionStash;
  uint64_t gridGeneration = 0;
  bool holdoutValid = false;
  uint32_t holdoutWidth = 0;
  uint32_t holdoutHeight = 0;
  std::vector<float> holdoutDepth;
  float renderScale = 1.0f;
  FlowGridOffscreenLayerParams offscreenLayer{};
  FlowGridRenderLayerParams renderLayer{};
  float colormapX[2] = {0.0f, 1.0f};
  FlowFloat4 colormapRgba[2] = {{0.9f, 0.9f, 0.9f, 0.0f}, {0.9f, 0.9f, 0.9f, 0.9f}};
  float colormapScale[2] = {1.0f, 1.0f};
  uint32_t frameCount = 0;
  int64_t simFrame = -1;
  uint32_t maxBlocks = 0;
  uint64_t simHash = 0;
  bool offscreenValid = false;
  int64_t offscreenFrame = -1;
  uint64_t offscreenHash = 0;
  float offscreenLightDir[3] = {0.0f, 0.0f, 0.0f};
  uint32_t activeBlocks = 0;
  uint32_t particleCount = 0;
  uint32_t emittedPointCount = 0;
  double particleStepMs = 0.0;
  float maxPointWidth = 0.0f;
  uint32_t voxelsPerPoint = 0;
  float particleSizeRange[2] = {0.0f, 0.0f};
};

// Null (with an error line) when an argument is null or the grid or the named store cannot be
// made; whatever was made is released again.
FlowSession* createFlowSession(FlowContextInterface* contextInterface, FlowContext* context,
                               FlowGridInterface* gridInterface, FlowGridParamsInterface* gridParamsInterface);
// Null is ignored. The caller drains the solver's snapshot buffer pool first.
void destroyFlowSession(FlowSession* session);

// The grid description a session's grid is made with: the block budget, else 4096 locations.
FlowGridDesc sessionGridDesc(uint32_t maxBlocks);
// The block budget of a parameter value: 0 (none) unless positive.
uint32_t blockBudgetOf(int maxBlocks);

}  // namespace smoke
