// Clustering plans cached by mesh and topology, attributes averaged per cluster, and the grid
// size per level with its environment override.
#include "src/ae/scene/mesh_decimate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/ae/diagnostics/logger.h"
#include "src/helpers/change_hash.h"

namespace smoke {
namespace {

constexpr std::uint32_t kMinVertices = 64;
constexpr std::int64_t kCellHalfRange = std::int64_t{1} << 20;

// One cached clustering. Plans are never changed once stored, so callers share them read-only.
struct DecimPlan {
  std::uint32_t sourceVertexCount = 0;
  std::uint64_t indexHash = 0;  // topology the plan was made for
  std::uint32_t clusterCount = 0;
  std::vector<std::int32_t> vertexCluster;
  std::vector<std::int32_t> clusterSizes;
  std::vector<std::uint32_t> clusteredIndices;
};

struct PlanCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const DecimPlan>> plans;
  std::unordered_set<std::string> nonFiniteWarned;
};

PlanCache& planCache() {
  static PlanCache* cache = new PlanCache;  // lives until the process ends
  return *cache;
}

bool allFinite(const std::vector<float>& values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Cell coordinate of one axis, clamped to 21 bits before the integer conversion.
std::uint64_t cellCoordinate(float p, float boxMin, float inverseCell) {
  double c = std::floor(static_cast<double>((p - boxMin) * inverseCell));
  c = std::clamp(c, static_cast<double>(-kCellHalfRange), static_cast<double>(kCellHalfRange - 1));
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + kCellHalfRange);
}

// Clusters the vertices of `frame`; a plan with clusterCount 0 when the mesh does not reduce.
std::shared_ptr<DecimPlan> buildPlan(const alembic::MeshFrame& frame, int gridN, std::uint64_t indexHash) {
  auto plan = std::make_shared<DecimPlan>();
  const std::uint32_t v = frame.vertexCount;
  plan->sourceVertexCount = v;
  plan->indexHash = indexHash;
  if (frame.positions.size() < 3 * std::size_t{v}) return plan;

  float lo[3] = {frame.positions[0], frame.positions[1], frame.positions[2]};
  float hi[3] = {lo[0], lo[1], lo[2]};
  for (std::uint32_t i = 0; i < v; ++i)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], frame.positions[3 * i + a]);
      hi[a] = std::max(hi[a], frame.positions[3 * i + a]);
    }
  const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (extent <= 1e-8f) return plan;
  const float cell = extent / static_cast<float>(gridN);
  if (!(cell > 0.0f)) return plan;
  const float inverseCell = 1.0f / cell;

  std::vector<std::int32_t> vertexCluster(v);
  std::vector<std::int32_t> clusterSizes;
  std::unordered_map<std::uint64_t, std::int32_t> cells;
  cells.reserve(v);
  for (std::uint32_t i = 0; i < v; ++i) {
    const float* p = &frame.positions[3 * i];
    const std::uint64_t key = (cellCoordinate(p[0], lo[0], inverseCell) << 42) |
                              (cellCoordinate(p[1], lo[1], inverseCell) << 21) |
                              cellCoordinate(p[2], lo[2], inverseCell);
    const auto [it, opened] = cells.try_emplace(key, static_cast<std::int32_t>(clusterSizes.size()));
    if (opened) clusterSizes.push_back(0);
    vertexCluster[i] = it->second;
    ++clusterSizes[it->second];
  }

  const std::uint32_t clusters = static_cast<std::uint32_t>(clusterSizes.size());
  if (clusters == 0 || clusters >= v) return plan;

  std::vector<std::uint32_t> kept;
  for (std::size_t t = 0; t + 3 <= frame.indices.size(); t += 3) {
    const std::uint32_t* tri = &frame.indices[t];
    if (tri[0] >= v || tri[1] >= v || tri[2] >= v) continue;
    const std::uint32_t a = vertexCluster[tri[0]], b = vertexCluster[tri[1]], c = vertexCluster[tri[2]];
    if (a == b || b == c || a == c) continue;
    kept.insert(kept.end(), {a, b, c});
  }
  plan->clusterCount = clusters;
  plan->vertexCluster = std::move(vertexCluster);
  plan->clusterSizes = std::move(clusterSizes);
  plan->clusteredIndices = std::move(kept);
  return plan;
}

// Identity of a frame's topology: the change hash's constants applied a whole index at a time,
// a quarter of the byte-wise cost on every frame of an animated mesh.
std::uint64_t topologyHash(const std::vector<std::uint32_t>& indices) {
  std::uint64_t h = kChangeHashBasis ^ indices.size();
  for (std::uint32_t i : indices) h = (h ^ i) * kChangeHashPrime;
  return h;
}

// The plan for this source, resolution and topology: cached, or built and stored under the key.
std::shared_ptr<const DecimPlan> planFor(const std::string& key, int gridN, const alembic::MeshFrame& frame) {
  const std::uint64_t indexHash = topologyHash(frame.indices);
  const std::string cacheKey = key + "|" + std::to_string(gridN);
  PlanCache& cache = planCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.plans.find(cacheKey);
  if (found != cache.plans.end() && found->second->sourceVertexCount == frame.vertexCount &&
      found->second->indexHash == indexHash)
    return found->second;

  // The integer cell conversion needs finite positions; such a frame gets no plan at all, so a
  // later clean frame of the same mesh is still planned.
  const std::size_t positionCount = std::min(frame.positions.size(), 3 * std::size_t{frame.vertexCount});
  if (!allFinite(frame.positions, positionCount)) {
    if (cache.nonFiniteWarned.insert(cacheKey).second)
      VELMORAN_LOG(warn) << "[MESHDECIM] " << key << " gridN=" << gridN << " non-finite positions: not decimated";
    return nullptr;
  }
  std::shared_ptr<const DecimPlan> plan = buildPlan(frame, gridN, indexHash);
  cache.plans[cacheKey] = plan;
  if (plan->clusterCount > 0)
    VELMORAN_LOG(info) << "[MESHDECIM] " << key << " gridN=" << gridN << "  verts " << frame.vertexCount << " -> "
                       << plan->clusterCount << "  tris " << frame.indices.size() / 3 << " -> "
                       << plan->clusteredIndices.size() / 3;
  return plan;
}

// Replaces `values` (`width` per vertex) by the per-cluster averages; too short becomes empty.
void averageAttribute(std::vector<float>& values, int width, const DecimPlan& plan, bool normalise) {
  if (values.empty()) return;
  const std::size_t v = plan.sourceVertexCount;
  if (values.size() < v * width) {
    values.clear();
    return;
  }
  std::vector<float> sums(std::size_t{plan.clusterCount} * width, 0.0f);
  for (std::size_t i = 0; i < v; ++i) {
    float* sum = &sums[std::size_t(plan.vertexCluster[i]) * width];
    for (int a = 0; a < width; ++a) sum[a] += values[i * width + a];
  }
  for (std::size_t c = 0; c < plan.clusterCount; ++c) {
    float* avg = &sums[c * width];
    const float size = static_cast<float>(plan.clusterSizes[c]);
    for (int a = 0; a < width; ++a) avg[a] = size > 0.0f ? avg[a] / size : 0.0f;
    if (!normalise) continue;
    const float len = std::sqrt(avg[0] * avg[0] + avg[1] * avg[1] + avg[2] * avg[2]);
    if (len > 1e-8f)
      for (int a = 0; a < 3; ++a) avg[a] /= len;
  }
  values = std::move(sums);
}

// The leading decimal integer as the C library reads it; unset, empty, non-numeric, negative: 0.
int parseMeshDecimateOverride(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value <= 0) return 0;
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

int meshDecimateGridN() {
  static const int value = parseMeshDecimateOverride(std::getenv("VELMORAN_MESH_DECIMATE"));
  return value;
}

int meshDecimateGridNForLevel(int level) {
  switch (level) {
    case 2: return 96;
    case 3: return 48;
    case 4: return 24;
    case 5: return 12;
    default: return 0;
  }
}

bool decimateMeshFrame(const std::string& key, int gridN, alembic::MeshFrame& frame) {
  if (gridN < 1 || frame.vertexCount < kMinVertices) return false;
  const std::shared_ptr<const DecimPlan> plan = planFor(key, gridN, frame);
  if (plan == nullptr || plan->clusterCount == 0) return false;

  averageAttribute(frame.positions, 3, *plan, false);
  averageAttribute(frame.normals, 3, *plan, true);
  averageAttribute(frame.uvs, 2, *plan, false);
  averageAttribute(frame.velocities, 3, *plan, false);
  frame.indices = plan->clusteredIndices;
  frame.vertexCount = plan->clusterCount;
  frame.triangleCount = static_cast<std::uint32_t>(plan->clusteredIndices.size() / 3);
  return true;
}

}  // namespace smoke
