// The scene part of a composition file:
//
//   "project": {"bit_depth": 16,                        (8, 16 or 32; default 8)
//               "render_queue": [{"composition": "Shot", "status": "queued"}]},
//   "composition": {..., "id": 7, "camera_distance": 2666.7, "background": [r, g, b(, a)]},
//   "layers": [                                         (top first)
//     {"id": 3, "name": "Plate", "kind": "solid",       (solid, image, text, shape, null, camera,
//      "enabled": true, "parent": "Rig", "3d": true,     light, footage; parent by layer name)
//      "in": 0, "out": 5,                               (seconds; default the whole composition)
//      "transform": {"anchor": [x, y, z], "position": [x, y, z], "scale": [%, %, %],
//                    "orientation": [x, y, z], "rotation_x": deg, "rotation_y": deg,
//                    "rotation_z": deg, "opacity": %},
//      "source": {"color": [r, g, b], "size": [w, h]} | {"png": "plate.png"} | {"file": "m.glb", "size": [w, h]}
//                | {"composition": "Inner"},         (a "composition" layer: another composition)
//      "masks": [{"closed": true, "vertices": [[x, y, in x, in y, out x, out y], ...]}     (tangents are
//                | {"closed": true, "keyframes": [{"time": s, "vertices": [...]}, ...]}],   offsets)
//      "text": {"tangents": "relative" | "absolute", "outlines": [{"closed": true, "vertices": [...]}]},
//      "camera": {"type": "perspective" | "orthographic", "zoom": px},
//      "light": {"type": "parallel" | "spot" | "point" | "ambient", "intensity": %, "color": [r, g, b],
//                "falloff": "none" | "smooth" | "inverse_square", "falloff_start": px,
//                "falloff_distance": px, "cone_angle": deg, "cone_feather": %, "shadow_darkness": %}}]
//
// Every number above may be animated as {"keyframes": [{"time": s, "value": v, "interpolation":
// "linear" | "hold"}, ...]}. Relative file names are found beside the composition file.
#pragma once

#include "platform/ae/host/json_source.h"
#include "platform/ae/host/scene.h"

namespace aehost {

struct CompSettings;

// The composition item id of a file without "id": from 1 to 2^31 - 1, derived from the file's
// absolute path, so that two composition files have distinct ids.
int32_t defaultCompositionId(const std::string& fileName);

// Fills `scene` from the document's composition at `base` (empty: the file's own; else the
// pointer of an object of "compositions"); throws CompositionError naming the file position.
// Precomposition layers keep their source's name until the project links them.
void buildScene(const JsonDocument& doc, const CompSettings& comp, Scene* scene, const std::string& base = "");

}  // namespace aehost
