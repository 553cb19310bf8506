// The launch snapshot handed to the real-time viewer ("VSVS") and the mesh blob inside it
// ("VMSH"): parameters, camera matrices, time base, lights, keyframes and meshes of a shot.
#pragma once

#include <cstdint>
#include <vector>

#include "src/ae/models/mesh_frame.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/records/gpu_light.h"

namespace smoke {

struct HostCamera {
  float position[3] = {0, 0, 0};  // composition pixels
  float fovY = 0;                 // radians
  bool valid = false;
  float view[16] = {};
  float projection[16] = {};
  bool matricesValid = false;
};

constexpr uint32_t kLaunchSnapshotVersion = 4;
constexpr uint64_t kLaunchSnapshotPayload = 9888;
constexpr size_t kLaunchSnapshotBase = 24 + kLaunchSnapshotPayload;  // header + payload
constexpr int kLaunchMaxLights = 16;

// The time base the snapshot carries: frames per second and duration from the host's units.
double launchFramesPerSecond(int timeStep, int timeScale);
int launchDurationFrames(int64_t totalTime, int timeStep);

struct LaunchSnapshotInput {
  const SmokeParams* params = nullptr;
  int width = 0, height = 0;
  double framesPerSecond = 30;
  const HostCamera* camera = nullptr;
  int timeStep = 0, timeScale = 0, durationFrames = 0;
  const std::vector<GpuLight>* lights = nullptr;
  const std::vector<uint8_t>* keyframes = nullptr;  // "VSK2" section or empty
  const std::vector<uint8_t>* meshBlob = nullptr;   // "VMSH" blob or empty
  uint64_t token = 0;
};

// The whole file: header, payload, then the keyframe section and the mesh blob when present.
std::vector<uint8_t> composeLaunchSnapshot(const LaunchSnapshotInput& in);

namespace mesh_snapshot {

struct MeshRecord {
  int32_t slot = 0;
  int32_t kind = 0;  // 0 emitter mesh, 1 collider mesh
  alembic::MeshFrame mesh;
  float localToWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> layerMatrices;  // sixteen per frame, or empty
};

// A record whose positions or indices are shorter than its counts say is skipped (logged), so
// the blob never reads past an array; the record count covers the records written.
std::vector<uint8_t> serialize(const std::vector<MeshRecord>& records);

}  // namespace mesh_snapshot
}  // namespace smoke
