// Sampling a picked layer's outline into a mesh, with the last triangulation kept per thread
// and keyed by its rings, and the outline's identity for the frame hashes.
#include "src/ae/scene/layer_geom.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/scene/layer_pick.h"
#include "src/ae/scene/layer_rings.h"
#include "src/ae/scene/outline_mesh.h"

namespace smoke {
namespace {

using namespace layer_pick;
using namespace layer_rings;

// The last triangulation made on this thread, keyed by the rings it was made from: the replay
// of many frames of one outline and the repeated requests of one pre-render triangulate it once,
// and an edited outline never meets the triangles of the old one, whichever command or thread
// sampled it last.
struct TessMemo {
  bool valid = false;
  uint64_t ringHash = 0;
  RingSet rings;
  std::vector<uint32_t> triangles;
};

TessMemo& threadMemo() {
  thread_local TessMemo memo;
  return memo;
}

// The same rings point for point: the triangles are a function of the rings alone.
bool memoHit(const TessMemo& memo, const RingSet& rings, uint64_t ringHash) {
  const std::vector<V2>& a = memo.rings.points;
  const std::vector<V2>& b = rings.points;
  return memo.valid && memo.ringHash == ringHash && !memo.triangles.empty() && memo.rings.ringStarts == rings.ringStarts &&
         a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(V2)) == 0;
}

// Masks first; a text layer without closed masks gives its glyph outlines; a layer with a
// source item and neither gives the item's rectangle.
std::vector<Ring> layerRings(AEGP_SuiteHandler& s, const Picked& picked, const A_Time& t, float matrix[16],
                             Dropped& dropped) {
  std::vector<Ring> rings = maskRings(s, picked.plugin, picked.layer, t, dropped);
  if (rings.empty() && picked.objectType == AEGP_ObjectType_TEXT) rings = textRings(s, picked.layer, t, matrix, dropped);
  if (rings.empty()) rings = itemRectangle(s, picked.item);
  return snapAndBound(std::move(rings), dropped);
}

void logBounded(int paramIndex, const Dropped& d) {
  VELMORAN_LOG(warn) << "[LAYERGEOM] param=" << paramIndex << " outline input bounded: " << d.outOfRange
                     << " points not finite or past " << std::int64_t(kMaxCoordinate) << " px dropped, "
                     << d.outlines << " outlines over " << kMaxOutlines << " per layer or " << kMaxOutlineVertices
                     << " vertices skipped, " << d.ringsOverCap << " rings past " << kMaxRingPoints
                     << " points skipped";
}

void logMesh(int paramIndex, const Picked& picked, std::size_t ringCount, const alembic::MeshFrame& f,
             const float* m) {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (std::size_t k = 0; k + 3 <= f.positions.size(); k += 3)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], f.positions[k + std::size_t(i)]);
      hi[i] = std::max(hi[i], f.positions[k + std::size_t(i)]);
    }
  const float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
  float w[3];
  for (int i = 0; i < 3; ++i) w[i] = c[0] * m[i] + c[1] * m[4 + i] + c[2] * m[8 + i] + m[12 + i];
  VELMORAN_LOG(debug) << "[LAYERGEOM] param=" << paramIndex << " objType=" << picked.objectType
                      << " rings=" << ringCount << " verts=" << f.vertexCount << " tris=" << f.triangleCount
                      << " layerBBox=(" << lo[0] << "," << lo[1] << ")..(" << hi[0] << "," << hi[1] << ")"
                      << " worldCentroid=(" << w[0] << "," << w[1] << "," << w[2] << ")"
                      << " M_t=(" << m[12] << "," << m[13] << "," << m[14] << ")";
}

}  // namespace

void resetLayerGeomTessCache() { threadMemo().valid = false; }

namespace {

// The picked geometry layer's rings at the call's time, and its matrix (text layers take their
// scale and rotation back out of it). False for no layer, model footage or no ring.
bool sampleRings(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, const A_Time* time, AEGP_SuiteHandler& s,
                 Picked& picked, float layerToWorld[16], RingSet& out) {
  if (!resolvePicked(in_data, plugin, paramIndex, time, s, picked) || !picked.layer || !picked.valid) return false;
  if (isModelFootage(picked)) return false;
  const A_Time t = callTime(in_data, time);
  readLayerXform(s, picked.layer, t, layerToWorld);
  Dropped dropped;
  std::vector<Ring> rings = layerRings(s, picked, t, layerToWorld, dropped);
  if (dropped.any()) logBounded(paramIndex, dropped);
  if (rings.empty()) return false;
  out = flattenRings(std::move(rings));
  return true;
}

}  // namespace

bool sampleLayerMesh(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, float thickness,
                     alembic::MeshFrame& out, float layerToWorld[16], std::uint64_t& contentHash,
                     const A_Time* time) {
  out.reset();
  contentHash = 0;
  if (!in_data || !in_data->pica_basicP) return false;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  Picked picked;
  RingSet set;
  if (!sampleRings(in_data, plugin, paramIndex, time, s, picked, layerToWorld, set)) return false;
  const uint64_t ringHash = ringSetHash(set);
  TessMemo& memo = threadMemo();
  if (!memoHit(memo, set, ringHash)) {
    std::vector<uint32_t> triangles = triangulateRings(set);
    if (triangles.empty()) return false;
    memo.ringHash = ringHash;
    memo.rings = std::move(set);
    memo.triangles = std::move(triangles);
    memo.valid = true;
  }
  contentHash = extrudeRings(memo.rings, memo.triangles, thickness, layerToWorld, out);
  logMesh(paramIndex, picked, memo.rings.rings.size(), out, layerToWorld);
  return true;
}

OutlineIdentity sampleLayerOutline(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, const A_Time* time) {
  OutlineIdentity id;
  if (!in_data || !in_data->pica_basicP) return id;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  Picked picked;
  float layerToWorld[16];
  RingSet set;
  if (!sampleRings(in_data, plugin, paramIndex, time, s, picked, layerToWorld, set)) return id;
  id.hash = ringSetHash(set);
  id.points = uint32_t(set.points.size());
  return id;
}

}  // namespace smoke
