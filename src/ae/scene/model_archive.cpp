// The archive stand-in: every open fails with a reason, and an archive holds nothing.
#include "src/ae/scene/model_archive.h"

namespace smoke::alembic {

// Fulfils the archive interface without reading a file: the state keeps the path and the error
// text, and since no method sets its `open` flag to true, callers take their failure path.
struct Archive::Impl {
  std::string path;
  std::string lastError;
  bool open = false;
};

Archive::Archive() : impl_(std::make_unique<Impl>()) {}
Archive::~Archive() = default;

bool Archive::open(const std::string& path) {
  impl_->path = path;
  impl_->lastError = "Alembic support disabled in this build";
  impl_->open = false;
  return false;
}

// The error text is kept, so the reason stays readable after closing.
void Archive::close() {
  impl_->open = false;
  impl_->path.clear();
}

bool Archive::is_open() const { return impl_->open; }
std::vector<ObjectInfo> Archive::enumerate() const { return {}; }

// Both outputs are zeroed even though the call fails.
bool Archive::time_range(double& start, double& end) const {
  start = 0.0;
  end = 0.0;
  return false;
}

double Archive::inferred_fps() const { return 0.0; }
std::string Archive::last_error() const { return impl_->lastError; }
// The sampler holds a reference, so this archive must outlive it.
Archive::Sampler Archive::make_sampler() { return Sampler(*this); }
bool Archive::sample_mesh(const std::string&, double, MeshFrame&) { return false; }
bool Archive::Sampler::sample_mesh(const std::string& objectPath, double time, MeshFrame& out) {
  return archive_.sample_mesh(objectPath, time, out);
}

}  // namespace smoke::alembic
