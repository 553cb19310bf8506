// Reading mask outlines, text glyph paths and the item's rectangle as rings, curves flattened,
// unusable vertices dropped and counted, and text rings taken out of the layer's scale.
#include "src/ae/scene/layer_rings.h"

#include <algorithm>
#include <cmath>

#include "src/ae/scene/layer_pick.h"

namespace smoke::layer_rings {
namespace {

using Vertex = AEGP_MaskVertex;

// Finite and within kMaxCoordinate: NaN fails the comparison, infinities the bound.
bool usable(double v) { return std::fabs(v) <= kMaxCoordinate; }

bool usableVertex(const Vertex& v) {
  return usable(v.x) && usable(v.y) && usable(v.tan_in_x) && usable(v.tan_in_y) && usable(v.tan_out_x) &&
         usable(v.tan_out_y);
}

double length(V2 a, V2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Vertices 0 .. segments of a closed outline (the last is the first again, as the host answers
// index == segments). Vertices that are not finite or lie past kMaxCoordinate are dropped and
// the outline closed over the rest. False when the outline is too long or a vertex cannot be read.
template <class ReadVertex>
bool readVertices(A_long segments, ReadVertex read, std::vector<Vertex>& out, Dropped& dropped) {
  out.clear();
  if (segments > kMaxOutlineVertices) {
    ++dropped.outlines;
    return false;
  }
  out.resize(std::size_t(segments) + 1);
  for (A_long k = 0; k <= segments; ++k)
    if (!read(k, out[std::size_t(k)])) return false;
  if (std::all_of(out.begin(), out.end(), usableVertex)) return true;
  std::vector<Vertex> kept;
  for (A_long k = 0; k < segments; ++k) {
    if (usableVertex(out[std::size_t(k)]))
      kept.push_back(out[std::size_t(k)]);
    else
      ++dropped.outOfRange;
  }
  if (!kept.empty()) kept.push_back(kept.front());
  out = std::move(kept);
  return true;
}

struct Extent {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  void add(V2 p) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  double largerSide() const { return std::max(maxX - minX, maxY - minY); }
};

// Segment s runs from vertex s to s + 1. Tangents are offsets from their vertex, or with
// `absolute` the control points themselves.
Ring ringOf(const std::vector<Vertex>& v, bool absolute, Extent* extent) {
  Ring ring;
  for (std::size_t s = 0; s + 1 < v.size(); ++s) {
    const Vertex& a = v[s];
    const Vertex& b = v[s + 1];
    const V2 p0{a.x, a.y}, p3{b.x, b.y};
    const V2 c1 = absolute ? V2{a.tan_out_x, a.tan_out_y} : V2{p0.x + a.tan_out_x, p0.y + a.tan_out_y};
    const V2 c2 = absolute ? V2{b.tan_in_x, b.tan_in_y} : V2{p3.x + b.tan_in_x, p3.y + b.tan_in_y};
    if (extent)
      for (V2 p : {p0, c1, c2, p3}) extent->add(p);
    appendBezier(ring, p0, c1, c2, p3);
  }
  return ring;
}

// How far the control points of one reading of an outline's tangents stray: whether they all
// stay near the vertices' own box, and the summed length of the handles they make.
struct TangentFit {
  bool near = true;
  double handles = 0;
};

TangentFit tangentFit(const std::vector<Vertex>& v, bool absolute, const Extent& box) {
  const double margin = std::max(0.5 * box.largerSide(), 1.0);
  TangentFit fit;
  auto take = [&](V2 vertex, V2 control) {
    fit.handles += length(vertex, control);
    fit.near = fit.near && control.x >= box.minX - margin && control.x <= box.maxX + margin &&
               control.y >= box.minY - margin && control.y <= box.maxY + margin;
  };
  for (std::size_t s = 0; s + 1 < v.size(); ++s) {
    const Vertex& a = v[s];
    const Vertex& b = v[s + 1];
    take({a.x, a.y}, absolute ? V2{a.tan_out_x, a.tan_out_y} : V2{a.x + a.tan_out_x, a.y + a.tan_out_y});
    take({b.x, b.y}, absolute ? V2{b.tan_in_x, b.tan_in_y} : V2{b.x + b.tan_in_x, b.y + b.tan_in_y});
  }
  return fit;
}

// Whether a glyph outline's tangents are offsets from their vertices rather than control-point
// positions. Zero tangents read as positions would pull every straight segment to the layer's
// origin, so all-zero tangents are offsets. Otherwise offsets win only when their control points
// stay near the outline and those of positions do not, or stray further from their vertices.
bool glyphTangentsAreOffsets(const std::vector<Vertex>& v) {
  bool allZero = true;
  Extent box;
  for (const Vertex& p : v) {
    allZero = allZero && p.tan_in_x == 0 && p.tan_in_y == 0 && p.tan_out_x == 0 && p.tan_out_y == 0;
    box.add({p.x, p.y});
  }
  if (allZero) return true;
  const TangentFit positions = tangentFit(v, true, box), offsets = tangentFit(v, false, box);
  if (!offsets.near) return false;
  return !positions.near || offsets.handles < positions.handles;
}

// Glyph outlines may carry their tangents as control-point positions or as offsets: positions
// are tried first, offsets when that gives a degenerate ring or control points far away, or when
// the offsets plainly fit the outline better.
Ring textRing(const std::vector<Vertex>& v) {
  if (glyphTangentsAreOffsets(v)) {
    Ring ring = ringOf(v, false, nullptr);
    return ring.size() >= 3 ? ring : Ring{};
  }
  Extent extent;
  Ring ring = ringOf(v, true, &extent);
  if (ring.size() >= 3 && extent.largerSide() < 100000) return ring;
  ring = ringOf(v, false, nullptr);
  return ring.size() >= 3 ? ring : Ring{};
}

Ring maskRing(AEGP_SuiteHandler& s, AEGP_MaskOutlineValH outline, Dropped& dropped) {
  const AEGP_MaskOutlineSuite3* suite = s.MaskOutlineSuite3();
  A_long segments = 0;
  A_Boolean open = 1;
  if (suite->AEGP_GetMaskOutlineNumSegments(outline, &segments) != A_Err_NONE || segments < 2) return {};
  if (suite->AEGP_IsMaskOutlineOpen(outline, &open) != A_Err_NONE || open) return {};
  std::vector<Vertex> v;
  auto read = [&](A_long k, Vertex& out) { return suite->AEGP_GetMaskOutlineVertexInfo(outline, k, &out) == A_Err_NONE; };
  if (!readVertices(segments, read, v, dropped)) return {};
  Ring ring = ringOf(v, false, nullptr);
  return ring.size() > 2 ? ring : Ring{};
}

A_long boundedCount(A_long count, Dropped& dropped) {
  if (count <= kMaxOutlines) return count;
  dropped.outlines += std::size_t(count - kMaxOutlines);
  return kMaxOutlines;
}

// The path suite, released when done; null when the host does not offer it.
class PathSuite {
 public:
  explicit PathSuite(const SPBasicSuite* basic) : basic_(basic) {
    const void* suite = nullptr;
    if (basic_ && basic_->AcquireSuite &&
        basic_->AcquireSuite(PF_PathDataSuite1::kName, PF_PathDataSuite1::kVersion, &suite) == kSPNoError)
      suite_ = static_cast<const PF_PathDataSuite1*>(suite);
  }
  ~PathSuite() {
    if (suite_ && basic_->ReleaseSuite) basic_->ReleaseSuite(PF_PathDataSuite1::kName, PF_PathDataSuite1::kVersion);
  }
  PathSuite(const PathSuite&) = delete;
  PathSuite& operator=(const PathSuite&) = delete;
  const PF_PathDataSuite1* get() const { return suite_; }

 private:
  const SPBasicSuite* basic_;
  const PF_PathDataSuite1* suite_ = nullptr;
};

Ring glyphRing(const PF_PathDataSuite1* paths, PF_PathOutlinePtr path, Dropped& dropped) {
  A_Boolean open = 1;
  A_long segments = 0;
  if (paths->PF_PathIsOpen(path, &open) != PF_Err_NONE || open) return {};
  if (paths->PF_PathNumSegments(path, &segments) != PF_Err_NONE || segments < 2) return {};
  std::vector<Vertex> v;
  auto read = [&](A_long k, Vertex& out) { return paths->PF_PathVertexInfo(path, k, &out) == PF_Err_NONE; };
  if (!readVertices(segments, read, v, dropped)) return {};
  return textRing(v);
}

// Glyph outlines come with the layer's scale and rotation applied about its position; take
// them back out so that the rings lie in the layer's own plane.
void removeLayerScaleRotation(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t, std::vector<Ring>& rings,
                              float matrix[16]) {
  AEGP_StreamVal2 v{};
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  double sx = 1, sy = 1, theta = 0;
  const AEGP_StreamSuite6* streams = s.StreamSuite6();
  if (streams->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_SCALE, AEGP_LTimeMode_CompTime, &t, 0, &v, &type) ==
      A_Err_NONE) {
    sx = v.three_d.x / 100;
    sy = v.three_d.y / 100;
  }
  if (std::fabs(sx) < 1e-6) sx = 1;
  if (std::fabs(sy) < 1e-6) sy = 1;
  v = {};
  if (streams->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ROTATION, AEGP_LTimeMode_CompTime, &t, 0, &v, &type) ==
      A_Err_NONE)
    theta = v.one_d * 0.01745329251994;
  if (std::fabs(sx * sy) <= 1e-9) {
    for (int i = 0; i < 16; ++i) matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    return;
  }
  const double tx = matrix[12], ty = matrix[13], c = std::cos(theta), sn = std::sin(theta);
  for (Ring& ring : rings)
    for (V2& p : ring) {
      const double dx = p.x - tx, dy = p.y - ty;
      p = {(c * dx + sn * dy) / sx, (c * dy - sn * dx) / sy};
    }
}

}  // namespace

void appendBezier(Ring& ring, V2 p0, V2 c1, V2 c2, V2 p3) {
  ring.push_back(p0);
  const double n = std::ceil((length(p0, c1) + length(c1, c2) + length(c2, p3)) / 8);
  if (!(n >= 2)) return;
  const int m = n > 48 ? 48 : int(n);
  for (int k = 1; k < m; ++k) {
    const double t = double(k) / m, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
    ring.push_back({b0 * p0.x + b1 * c1.x + b2 * c2.x + b3 * p3.x, b0 * p0.y + b1 * c1.y + b2 * c2.y + b3 * p3.y});
  }
}

std::vector<Ring> maskRings(AEGP_SuiteHandler& s, AEGP_PluginID id, AEGP_LayerH layer, const A_Time& t,
                            Dropped& dropped) {
  std::vector<Ring> rings;
  const AEGP_MaskSuite6* masks = s.MaskSuite6();
  const AEGP_StreamSuite6* streams = s.StreamSuite6();
  A_long count = 0;
  if (masks->AEGP_GetLayerNumMasks(layer, &count) != A_Err_NONE) return rings;
  count = boundedCount(count, dropped);
  for (A_long i = 0; i < count; ++i) {
    AEGP_MaskRefH mask = nullptr;
    if (masks->AEGP_GetLayerMaskByIndex(layer, i, &mask) != A_Err_NONE || !mask) continue;
    AEGP_StreamRefH stream = nullptr;
    if (masks->AEGP_GetNewMaskStream(id, mask, AEGP_MaskStream_OUTLINE, &stream) == A_Err_NONE && stream) {
      AEGP_StreamValue2 value{};
      if (streams->AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_CompTime, &t, 0, &value) == A_Err_NONE) {
        Ring ring = maskRing(s, value.val.mask, dropped);
        if (!ring.empty()) rings.push_back(std::move(ring));
        streams->AEGP_DisposeStreamValue(&value);
      }
      streams->AEGP_DisposeStream(stream);
    }
    masks->AEGP_DisposeMask(mask);
  }
  return rings;
}

std::vector<Ring> textRings(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t, float matrix[16],
                            Dropped& dropped) {
  std::vector<Ring> rings;
  const PathSuite paths(s.basic());
  if (!paths.get()) return rings;
  const AEGP_TextLayerSuite1* text = s.TextLayerSuite1();
  AEGP_TextOutlinesH outlines = nullptr;
  if (text->AEGP_GetNewTextOutlines(layer, &t, &outlines) != A_Err_NONE || !outlines) return rings;
  A_long count = 0;
  if (text->AEGP_GetNumTextOutlines(outlines, &count) != A_Err_NONE) count = 0;
  count = boundedCount(count, dropped);
  for (A_long i = 0; i < count; ++i) {
    PF_PathOutlinePtr path = nullptr;
    if (text->AEGP_GetIndexedTextOutline(outlines, i, &path) != A_Err_NONE || !path) continue;
    Ring ring = glyphRing(paths.get(), path, dropped);
    if (!ring.empty()) rings.push_back(std::move(ring));
  }
  text->AEGP_DisposeTextOutlines(outlines);
  if (!rings.empty()) removeLayerScaleRotation(s, layer, t, rings, matrix);
  return rings;
}

std::vector<Ring> itemRectangle(AEGP_SuiteHandler& s, AEGP_ItemH item) {
  A_long w = 0, h = 0;
  if (!item || s.ItemSuite9()->AEGP_GetItemDimensions(item, &w, &h) != A_Err_NONE || w < 1 || h < 1) return {};
  return {Ring{{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}}};
}

std::vector<Ring> snapAndBound(std::vector<Ring> rings, Dropped& dropped) {
  std::vector<Ring> kept;
  std::size_t total = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    Ring ring;
    for (V2 p : rings[r]) {
      // Halves away from zero, as std::round does.
      p = {std::round(p.x * 256) / 256, std::round(p.y * 256) / 256};
      if (usable(p.x) && usable(p.y))
        ring.push_back(p);
      else
        ++dropped.outOfRange;
    }
    if (ring.size() < 3) continue;
    if (total + ring.size() > kMaxRingPoints) {
      dropped.ringsOverCap += rings.size() - r;
      break;
    }
    total += ring.size();
    kept.push_back(std::move(ring));
  }
  return kept;
}

}  // namespace smoke::layer_rings
