// The archive interface of scene-cache files. This build carries no archive reader: every
// archive refuses to open, so sampling through it always fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/ae/models/mesh_frame.h"

namespace smoke::alembic {

struct ObjectInfo {
  std::string fullPath;
  std::string name;
  std::int32_t kind = 0;  // 1: polygon mesh
};

class Archive {
 public:
  class Sampler {
   public:
    explicit Sampler(Archive& archive) : archive_(archive) {}
    bool sample_mesh(const std::string& objectPath, double time, MeshFrame& out);

   private:
    Archive& archive_;
  };

  Archive();
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool open(const std::string& path);
  void close();
  bool is_open() const;
  std::vector<ObjectInfo> enumerate() const;
  bool time_range(double& start, double& end) const;
  double inferred_fps() const;
  std::string last_error() const;
  Sampler make_sampler();
  bool sample_mesh(const std::string& objectPath, double time, MeshFrame& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace smoke::alembic
