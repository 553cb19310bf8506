// Composition layers picked by an emitter's or collider's layer parameter: what kind they are,
// the model file behind model footage, the layer-to-world matrix over time, and the closed slab
// mesh of a layer's closed masks, glyph outlines or item rectangle.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/models/mesh_frame.h"

namespace smoke {

struct ModelLayerInfo {
  std::string path;  // the picked layer's main footage file, UTF-8
  // Row-major, row-vector layer-to-world matrix.
  std::array<float, 16> layerToWorld{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool valid = false;  // path not empty
};

using LayerMatrix = std::array<float, 16>;

// Each sampler reads the layer that parameter `paramIndex` of the calling instance picks;
// `plugin` is the id the host gave the effect at registration (its stream calls need it).

// 0 nothing usable, 1 footage of a 3D model file, 2 a geometry layer; at the current time.
int classifyPickedLayer(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex);

// The picked layer's footage path and matrix; returns `info.valid`. Null time: current time.
bool fetchModelLayer(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, ModelLayerInfo& info,
                     const A_Time* time = nullptr);

// count + 1 layer-to-world matrices at composition times k * stepTicks (k = 0 .. count).
bool sampleLayerMatrixSeq(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, int stepTicks, int count,
                          std::vector<LayerMatrix>& out);

// The slab mesh of the picked layer in layer pixels, its layer-to-world matrix and its content
// hash (0 on failure). Repeated calls for the same outline on a thread reuse its triangulation.
bool sampleLayerMesh(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, float thickness,
                     alembic::MeshFrame& out, float layerToWorld[16], std::uint64_t& contentHash,
                     const A_Time* time = nullptr);

// What a layer mesh's shape is made from at one time, without the triangulation: the hash of
// the picked layer's outline rings (0 when the layer gives none) and their point count. Equal
// rings give equal meshes for one thickness, so a frame's simulation step can carry it.
struct OutlineIdentity {
  std::uint64_t hash = 0;
  std::uint32_t points = 0;
};
OutlineIdentity sampleLayerOutline(PF_InData* in_data, AEGP_PluginID plugin, int paramIndex, const A_Time* time);

// Forgets the calling thread's remembered triangulation.
void resetLayerGeomTessCache();

}  // namespace smoke
