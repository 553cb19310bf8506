// What pre-render hands to render through the host for one request: the frame's camera,
// parameters and lights, the chained change-detection hashes, the mesh sources of the slots and
// the bake identity. The host owns the record and frees it through DisposePreRenderData.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/models/mesh_frame.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/records/scene_records.h"
#include "src/ae/scene/comp_camera.h"
#include "src/ae/scene/layer_geom.h"

struct PreRenderData {
  struct EmitterModel {
    bool present = false;
    std::string path;             // the model file; empty for a layer mesh
    bool hasLayerMatrix = false;  // a model file the host renders in 3D: its layer places it
    smoke::LayerMatrix layerToWorld{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool isLayerMesh = false;
    smoke::alembic::MeshFrame mesh;             // layer meshes only
    std::vector<smoke::LayerMatrix> matrixSeq;  // layer meshes only: frames 0..N+1
  };

  CamData cam{};
  smoke::SmokeParams params{};
  std::vector<smoke::GpuLight> lights;
  uint64_t renderHash = 0;
  uint64_t simHash = 0;
  uint64_t simParamHash = 0;  // diagnostics only
  uint64_t camHash = 0;
  uint64_t lightsHash = 0;
  int32_t frame = 0;
  bool frustumValid = false;
  smoke::FrustumPlanes frustum{};  // the scene camera's planes
  EmitterModel emitterModels[4];
  EmitterModel colliderModels[4];
  uint64_t meshSlotHash = 0;
  std::vector<uint64_t> matrixHashes;  // frames 0..N+1; layer meshes' outlines folded into 0..N
  uint64_t bakeId = 0;
  bool queueRendering = false;
  // The content of the slots' meshes, as mixed into the host's cache identity; a baked frame's
  // key takes it too, so an edited mesh never serves an old bake.
  uint64_t meshContentHash = 0;
};

// The deleter handed to the host; a null pointer is ignored.
void DisposePreRenderData(void* data);
