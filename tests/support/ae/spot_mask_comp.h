// The layer-emitter shot the render tests and the frame benchmark share: a composition text
// without test dependencies, so a benchmark can include it.
#pragma once

#include <string>

namespace frames_test {

// An 80 x 48 composition whose solid "Spot" carries `mask` (a mask's JSON) and `transform` (its
// layer's transform, as text to append after its source, or empty), emitting through the effect on
// "Plate" on fine cells.
inline std::string spotMaskComp(const std::string& mask, const std::string& transform, int durationSeconds = 2) {
  return R"json({"composition": {"name": "Spot", "width": 80, "height": 48, "frame_rate": 24, "duration": )json" +
         std::to_string(durationSeconds) + R"json(},
  "layers": [
    {"name": "Spot", "kind": "solid", "source": {"color": [1, 1, 1], "size": [80, 48]})json" +
         transform + R"json(, "masks": [)json" + mask + R"json(]},
    {"name": "Plate", "kind": "solid", "source": {"color": [0.1, 0.12, 0.2]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Emitter 1 > Type": "Layer / Mesh (beta)",
    "Emitter 1 > 3D Layer | 3D Object": "Spot",
    "Emitter 1 > Model Display": "Off",
    "Emitter 1 > Extrude Depth (px)": 50,
    "Emitter 1 > Surface Thickness (px)": 30,
    "Block Budget": 1024,
    "Smoke Cell Size (px)": 4,
    "Motion Cell Size (px)": 8}}]})json";
}

}  // namespace frames_test
