// A layer's outlines sampled into closed rings of points in its pixel plane: closed masks,
// glyph outlines of text layers, the source item's rectangle. Host input is bounded here before
// it can size a triangulation.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/scene/outline_mesh.h"

namespace smoke::layer_rings {

// Limits on host outlines: outlines per layer, vertices per outline, ring points per mesh.
inline constexpr A_long kMaxOutlines = 4096;
inline constexpr A_long kMaxOutlineVertices = 8192;
inline constexpr std::size_t kMaxRingPoints = std::size_t(1) << 14;
// The largest coordinate (or tangent) of a point, in pixels: beyond it a float no longer tells
// neighbouring pixels apart, and far beyond it the slab's floats overflow.
inline constexpr double kMaxCoordinate = 16777216;

// What the limits dropped during one sampling; reported in one log line.
struct Dropped {
  std::size_t outOfRange = 0;    // vertices or ring points with a coordinate not finite or past kMaxCoordinate
  std::size_t outlines = 0;      // outlines past kMaxOutlines or over kMaxOutlineVertices
  std::size_t ringsOverCap = 0;  // rings past kMaxRingPoints
  bool any() const { return outOfRange || outlines || ringsOverCap; }
};

// Appends the segment's start point and, when its control polygon is longer than 8 pixels,
// up to 47 inner points of the cubic curve.
void appendBezier(Ring& ring, V2 p0, V2 c1, V2 c2, V2 p3);

// Rings of the layer's closed masks with two segments or more at the time.
std::vector<Ring> maskRings(AEGP_SuiteHandler& s, AEGP_PluginID plugin, AEGP_LayerH layer, const A_Time& t,
                            Dropped& dropped);

// Rings of a text layer's closed glyph outlines, the layer's scale and rotation taken back out
// against `matrix` (which becomes the identity for a degenerate scale). Empty when the host
// offers no path suite.
std::vector<Ring> textRings(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t, float matrix[16],
                            Dropped& dropped);

// The item's w x h rectangle; empty without an item of at least one pixel each way.
std::vector<Ring> itemRectangle(AEGP_SuiteHandler& s, AEGP_ItemH item);

// Snaps every point to 1/256 pixel, drops points that are not finite or past kMaxCoordinate and
// rings left with fewer than 3 points, and keeps rings in order while their points fit
// kMaxRingPoints.
std::vector<Ring> snapAndBound(std::vector<Ring> rings, Dropped& dropped);

}  // namespace smoke::layer_rings
