// One FBX file as a triangle mesh at any time: world-space positions and normals of every
// mesh of the scene in the file's own units and right-handed y-up axes, one fixed triangle
// list, and per-vertex velocities from the motion over the last 4/120 s.
#pragma once

#include <memory>
#include <string>

#include "src/ae/models/mesh_frame.h"

namespace smoke::fbx {

class Model {
 public:
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Loads the file; called once on a new model.
  bool open(const std::string& path);
  bool is_open() const;
  std::string last_error() const;
  // The mesh at `time` seconds, evaluated at the nearest 1/120 s tick. Not safe for
  // concurrent use: it fills the model's own frame cache and fixes its topology.
  bool sample(double time, alembic::MeshFrame& out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace smoke::fbx
