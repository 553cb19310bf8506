// The FBX model's state: the isolated import, the rig evaluated at a time, and a cache of
// evaluated frames.
#include "src/ae/models/fbx_model.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <unordered_map>
#include <vector>

#include "src/ae/diagnostics/perf.h"
#include "src/ae/models/fbx_import.h"
#include "src/ae/models/fbx_isolated.h"
#include "src/ae/models/fbx_rig.h"
#include "src/ae/models/fbx_wire.h"

namespace smoke::fbx {

// Loads an animated mesh through a child process, then answers requests for its shape at a time
// from a cache of evaluated frames. Opening resets all state and decodes the child's reply into a
// rig. Sampling rounds the time to a tick, evaluates node matrices and vertices on a cache miss,
// and derives velocities from a second frame four ticks earlier. The triangle list is gathered
// once, with the first non-empty frame, and shared by later ones, so opening must succeed before
// sampling returns anything.
struct Model::Impl {
  struct CachedFrame {
    std::vector<float> positions;
    std::vector<float> normals;
  };

  // What the isolated import sent back; the import library's scene never lives in the host.
  bool opened = false;
  ImportedModel model;
  std::string lastError;
  std::string path;
  // Keyed by the requested tick, so negative ticks get entries of their own although they are all
  // evaluated at 0 s.
  std::unordered_map<std::int64_t, CachedFrame> frames;
  std::vector<std::uint32_t> indices;
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
  bool topologyReady = false;
  // Scratch for the node matrices, kept between evaluations to reuse its storage; it holds
  // whichever tick was evaluated last.
  std::vector<Mat4> world;

  Impl() { frames.max_load_factor(1.0f); }
  const CachedFrame* frameAt(std::int64_t tick);
};

namespace {

constexpr std::size_t kMaxCachedFrames = 512;
constexpr double kTicksPerSecond = 120.0;

// The import runs in a child process; a crash, abort, limit or time-out there becomes this
// model's error, and the host goes on.
bool importIsolated(const std::string& path, ImportedModel& out, std::string& description) {
  // The lambda runs in the child, so the model it fills is lost there; only the encoded string
  // crosses back, and decodeReply rebuilds the model in the host.
  const IsolatedResult r = runIsolated(
      [&path] {
        ImportedModel model;
        std::string error;
        return importModel(path, model, error) ? encodeModel(model) : encodeFailure(error);
      },
      fbxImportLimits());
  if (r.end != IsolatedEnd::Replied) {
    description = "could not read the file: " + r.reason;
    return false;
  }
  switch (decodeReply(r.reply, out, description)) {
    case Decoded::Model: return true;
    case Decoded::Failure: return false;
    case Decoded::Malformed: break;
  }
  description = "could not read the file: the importer's reply was malformed";
  return false;
}

}  // namespace

// Returns the cached frame for a tick or evaluates and stores it. The pointer stays valid across
// later insertions, but not once the cache is cleared by a further call or by open. A rig without
// vertices gives null and is not cached, so it is evaluated again on each request.
const Model::Impl::CachedFrame* Model::Impl::frameAt(std::int64_t tick) {
  if (const auto it = frames.find(tick); it != frames.end()) return &it->second;
  CachedFrame frame;
  std::vector<std::uint32_t> triangles;
  {
    perf::Scope timing("fbx-eval-pos");
    const double seconds = tick < 0 ? 0.0 : double(tick) / kTicksPerSecond;
    const Rig& rig = model.rig;
    evaluateNodes(rig, model.animated ? &model.animation : nullptr, seconds, world);
    // Passing null for the triangles once the topology is set avoids copying the same list for
    // each new tick.
    gatherPositions(rig, world, frame.positions, &frame.normals, topologyReady ? nullptr : &triangles);
  }
  if (frame.positions.empty()) return nullptr;
  if (!topologyReady) {
    indices = std::move(triangles);
    vertexCount = static_cast<std::uint32_t>(frame.positions.size() / 3);
    triangleCount = static_cast<std::uint32_t>(indices.size() / 3);
    topologyReady = true;
  }
  // Clearing before the insertion keeps the map at 512 entries or fewer, and invalidates every
  // frame pointer handed out earlier.
  if (frames.size() >= kMaxCachedFrames) frames.clear();  // no partial eviction
  return &frames.emplace(tick, std::move(frame)).first->second;
}

Model::Model() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Model::~Model() = default;

bool Model::open(const std::string& path) {
  Impl& s = *impl_;
  s.lastError.clear();
  s.path = path;
  s.opened = false;
  s.model = ImportedModel{};
  s.frames.clear();
  s.indices.clear();
  s.vertexCount = s.triangleCount = 0;
  s.topologyReady = false;

  std::string description;
  bool imported = false;
  try {
    imported = importIsolated(path, s.model, description);
  } catch (const std::exception& e) {  // the reply's buffers are the host's only allocations here
    description = std::string("could not read the file: ") + e.what();
  }
  if (!imported) {
    // A failed import may leave a partly filled model, so it is dropped before the error is
    // reported.
    s.model = ImportedModel{};
    s.lastError = "ufbx_load_file failed: " + description + " (" + path + ")";
    return false;
  }
  s.opened = true;
  return true;
}

bool Model::is_open() const { return impl_ && impl_->opened; }

std::string Model::last_error() const { return impl_ ? impl_->lastError : std::string(); }

bool Model::sample(double time, alembic::MeshFrame& out) const {
  out.reset();
  if (!impl_ || !impl_->opened || !std::isfinite(time)) return false;
  // The const of this method does not reach through the pointer, which is what lets it fill the
  // cache.
  Impl& s = *impl_;
  // Nearest tick, halves away from zero; far-out times are held inside the 64-bit range.
  const double scaled = std::fmax(-9.0e15, std::fmin(9.0e15, time * kTicksPerSecond));
  const std::int64_t tick = std::llround(scaled);
  const Impl::CachedFrame* current = s.frameAt(tick);
  if (!current || current->positions.empty()) return false;
  // These copies must come before the second frameAt call, which may clear the cache and leave
  // `current` dangling.
  out.positions = current->positions;
  out.normals = current->normals;
  out.indices = s.indices;
  out.vertexCount = s.vertexCount;
  out.triangleCount = s.triangleCount;
  out.vertexTotal = s.vertexCount;
  out.valid = true;
  if (out.vertexCount == 0 || out.triangleCount == 0) return false;
  const Impl::CachedFrame* previous = s.frameAt(tick - 4);
  if (!previous || previous->positions.size() != out.positions.size()) return true;
  out.velocities.resize(out.positions.size());
  for (std::size_t i = 0; i < out.positions.size(); ++i) {
    // Four ticks of 1/120 s last 1/30 s, so the difference times 30 is units per second: a move of
    // 0.1 gives 3. At tick 0 the earlier frame is also evaluated at 0 s, so the velocity is zero.
    out.velocities[i] = (out.positions[i] - previous->positions[i]) * 30.0f;
  }
  return true;
}

}  // namespace smoke::fbx
