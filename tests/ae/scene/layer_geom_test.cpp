// Layers picked by a layer parameter, through the stand-in host: classification, model footage,
// matrices over time, and slab meshes from masks (with holes), glyph outlines and the item
// rectangle, with the per-thread memo, the outline identity and the bounds on host outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh_check.h"
#include "src/ae/scene/layer_geom.h"
#include "src/ae/scene/layer_pick.h"
#include "src/ae/scene/layer_rings.h"
#include "tests/support/ae/scene_host.h"
#include "tests/support/output_capture.h"

namespace {

using scene_test::capArea;
using scene_test::compText;
using scene_test::kPick;
using scene_test::kPlugin;
using scene_test::SceneHost;
using smoke::alembic::MeshFrame;

// Layer entries shared by the tests; each test picks one by name. The text ends in a comma so that
// further entries can be joined before it, as the collinear mask test does. Numbers here are
// repeated in the expectations below, so moving a corner or renaming a layer means changing the
// tests that pick it.
const char* kLayers = R"(
    {"name": "Blob", "kind": "shape", "masks": [{"vertices": [[10, 10], [60, 10], [60, 40], [10, 40]]}]},
    {"name": "Holes", "kind": "shape", "masks": [
      {"vertices": [[0, 0], [100, 0], [100, 100], [0, 100]]},
      {"vertices": [[30, 30], [70, 30], [70, 70], [30, 70]]},
      {"vertices": [[40, 40], [60, 40], [60, 60], [40, 60]]}]},
    {"name": "TwoHoles", "kind": "solid", "source": {"color": [1, 1, 1], "size": [200, 120]}, "masks": [
      {"vertices": [[10, 10], [190, 10], [190, 110], [10, 110]]},
      {"vertices": [[40, 40], [80, 40], [80, 70], [40, 70]]},
      {"vertices": [[110, 45], [150, 45], [150, 75], [110, 75]]}]},
    {"name": "Title", "kind": "text", "text": {"tangents": "absolute", "outlines": [
      {"vertices": [[0, 0], [40, 0], [40, 60], [0, 60]]},
      {"closed": false, "vertices": [[0, 0], [5, 5], [9, 0]]}]}},
    {"name": "Far", "kind": "text", "text": {"tangents": "relative", "outlines": [
      {"vertices": [[200000, 0], [200040, 0], [200040, 60], [200000, 60]]}]}},
    {"name": "Turned", "kind": "text", "transform": {"position": [100, 50, 0], "scale": [200, 200, 100], "rotation_z": 90},
     "text": {"tangents": "absolute", "outlines": [{"vertices": [[100, 50], [100, 130], [-20, 130], [-20, 50]]}]}},
    {"name": "Flat", "kind": "text", "transform": {"position": [7, 8, 0], "scale": [0.0002, 0.0002, 100]},
     "text": {"tangents": "absolute", "outlines": [{"vertices": [[0, 0], [40, 0], [40, 60], [0, 60]]}]}},
    {"name": "OpenMasks", "kind": "text",
     "masks": [{"closed": false, "vertices": [[0, 0], [90, 0], [90, 90]]}, {"vertices": [[5, 5]]}],
     "text": {"tangents": "absolute", "outlines": [{"vertices": [[0, 0], [16, 0], [16, 16], [0, 16]]}]}},
    {"name": "Card", "kind": "solid", "source": {"color": [1, 0, 0], "size": [40, 30]},
     "transform": {"position": {"keyframes": [{"time": 0, "value": [0, 0, 0]}, {"time": 1, "value": [100, 0, 0]}]}}},
    {"name": "Mirrored", "kind": "solid", "source": {"color": [1, 0, 0], "size": [40, 30]},
     "transform": {"scale": [-100, 100, 100]}},
    {"name": "Empty", "kind": "shape"},
    {"name": "Cam", "kind": "camera", "camera": {"type": "perspective", "zoom": 400}},
    {"name": "MaskedCam", "kind": "camera", "camera": {"type": "perspective", "zoom": 400},
     "masks": [{"vertices": [[0, 0], [10, 0], [10, 10]]}]},
    {"name": "Alembic", "kind": "footage", "source": {"file": "/models/scene.ABC"}},
    {"name": "Fbx", "kind": "footage", "source": {"file": "/models/model.Fbx"}},
    {"name": "Helix", "kind": "footage", "source": {"file": "/models/h\u00e9lix.glb"},
     "transform": {"position": [3, 4, 5]}},
    {"name": "Volume", "kind": "footage", "source": {"file": "/data/plume.nvdb", "size": [8, 8]}},)";

// The starting values are markers that a call has to overwrite: a matrix still at -9 was not
// written, and a hash still at 7 was not reset. The failure test depends on both.
struct Sample {
  bool ok = false;
  MeshFrame frame;
  float matrix[16] = {-9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9};
  uint64_t hash = 7;
};

// One full sampling of the picked layer at a time in seconds. The defaults give a slab 10 thick,
// so its caps lie at z = 5 and z = -5, which is why the area checks look at z = 5.
Sample sample(SceneHost& h, float thickness = 10, double seconds = 0) {
  Sample s;
  s.frame.positions = {1, 2, 3};  // a used frame: every call resets it
  s.frame.valid = true;
  PF_InData in = h.in(seconds);
  s.ok = smoke::sampleLayerMesh(&in, kPlugin, kPick, thickness, s.frame, s.matrix, s.hash, nullptr);
  return s;
}

// The box starts inside out, so the first point sets both ends. An empty frame leaves lo above hi.
struct Bounds {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
};
Bounds bounds(const MeshFrame& f) {
  Bounds b;
  for (std::size_t k = 0; k + 3 <= f.positions.size(); k += 3)
    for (int i = 0; i < 3; ++i) {
      b.lo[i] = std::min(b.lo[i], f.positions[k + i]);
      b.hi[i] = std::max(b.hi[i], f.positions[k + i]);
    }
  return b;
}

class LayerGeom : public ::testing::Test {
 protected:
  // The memo belongs to the thread and outlives a test, so without this a test could get triangles
  // made by the one before it.
  void SetUp() override { smoke::resetLayerGeomTessCache(); }
};

// The expected kinds are 0 for a layer that gives nothing, 1 for model footage and 2 for a layer
// to be meshed as a slab.
TEST_F(LayerGeom, ClassificationOfPickedLayers) {
  struct Case {
    const char* pick;
    int kind;
  };
  // The file extension is matched whatever its case (.ABC, .Fbx). Footage of another type counts
  // as a plain layer, and a camera counts only once it has a mask. "Empty" is 2 although sampling
  // it later fails: classification does not promise a mesh.
  const Case cases[] = {{"", 0},          {"Alembic", 1},   {"Fbx", 1},   {"Helix", 1}, {"Volume", 2},
                        {"Card", 2},      {"Title", 2},     {"Empty", 2}, {"Blob", 2},  {"Cam", 0},
                        {"MaskedCam", 2}};
  for (const Case& k : cases) {
    SceneHost h(compText(kLayers, k.pick));
    PF_InData in = h.in(0);
    EXPECT_EQ(smoke::classifyPickedLayer(&in, kPlugin, kPick), k.kind) << k.pick;
  }
  SceneHost h(compText(kLayers, "Blob"));
  h.host.calls().failAlways("AEGP_GetLayerFromLayerID", A_Err_PARAMETER);  // a layer of another composition
  PF_InData in = h.in(0);
  EXPECT_EQ(smoke::classifyPickedLayer(&in, kPlugin, kPick), 0);
  EXPECT_EQ(smoke::classifyPickedLayer(nullptr, kPlugin, kPick), 0);
}

TEST_F(LayerGeom, PickReleasesWhatItMade) {
  SceneHost h(compText(kLayers, "Helix"));
  PF_InData in = h.in(0);
  ASSERT_EQ(smoke::classifyPickedLayer(&in, kPlugin, kPick), 1);
  EXPECT_TRUE(h.host.services.streams.empty());
  EXPECT_TRUE(h.host.services.effectRefs.empty());
  EXPECT_TRUE(h.host.services.memory.empty());
}

TEST_F(LayerGeom, ModelLayerGivesTheFootagePathInUtf8AndItsMatrix) {
  // Declared outside the block on purpose: the failing picks below receive a filled struct and
  // have to clear its path and its valid flag.
  smoke::ModelLayerInfo info;
  {
    SceneHost h(compText(kLayers, "Helix"));
    PF_InData in = h.in(0);
    ASSERT_TRUE(smoke::fetchModelLayer(&in, kPlugin, kPick, info));
    // The accented letter U+00E9 becomes the two bytes C3 A9. The hex escape ends at the "l",
    // which is not a hex digit.
    EXPECT_EQ(info.path, "/models/h\xc3\xa9lix.glb");
    // The translation sits in elements 12 to 14, so position [3, 4, 5] shows up as 3 at index 12
    // and 5 at index 14.
    EXPECT_EQ(info.layerToWorld[12], 3.0f);
    EXPECT_EQ(info.layerToWorld[14], 5.0f);
    EXPECT_TRUE(info.valid);
  }
  for (const char* pick : {"Blob", ""}) {
    SceneHost other(compText(kLayers, pick));
    PF_InData o = other.in(0);
    EXPECT_FALSE(smoke::fetchModelLayer(&o, kPlugin, kPick, info)) << pick;
    EXPECT_TRUE(info.path.empty());
    EXPECT_FALSE(info.valid);
  }
}

TEST(LayerPick, Utf16ToUtf8) {
  struct Case {
    std::vector<A_UTF16Char> in;
    std::string out;
  };
  // One case for each encoded length, from one to four bytes. The pair D83D DE00 joins to 0x10000
  // + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
  const Case cases[] = {
      {{'a', '/', 'Z'}, "a/Z"},
      {{0xe9}, "\xc3\xa9"},
      {{0x20ac}, "\xe2\x82\xac"},
      {{0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
      {{0xd800, 'x'}, "\xed\xa0\x80x"},  // a lone surrogate keeps its three-byte form
      {{0xdc00}, "\xed\xb0\x80"},
  };
  for (const Case& k : cases) EXPECT_EQ(smoke::layer_pick::utf16_to_utf8(k.in), k.out);
}

TEST_F(LayerGeom, MatrixSequenceAtStepsOfTheGivenTicks) {
  std::vector<smoke::LayerMatrix> m;
  {
    SceneHost model(compText(kLayers, "Fbx"));
    PF_InData mi = model.in(0);
    // The vector is filled beforehand so that the emptiness check proves the failing call cleared
    // it.
    m.resize(2);
    EXPECT_FALSE(smoke::sampleLayerMatrixSeq(&mi, kPlugin, kPick, 100, 2, m)) << "model footage";
    EXPECT_TRUE(m.empty());
  }
  SceneHost h(compText(kLayers, "Card"));
  PF_InData in = h.in(0);
  // Half the composition's time scale is half a second in ticks, so two steps reach 0, 0.5 and 1
  // second, the span of Card's keyframes.
  const int half = int(h.host.comp.timeScale / 2);
  ASSERT_TRUE(smoke::sampleLayerMatrixSeq(&in, kPlugin, kPick, half, 2, m));
  // The count is a number of steps, not of matrices: the start time is included, so 2 steps give 3
  // matrices and 0 steps give 1.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0][12], 0.0f);
  EXPECT_EQ(m[1][12], 50.0f);
  EXPECT_EQ(m[2][12], 100.0f);
  ASSERT_TRUE(smoke::sampleLayerMatrixSeq(&in, kPlugin, kPick, half, 0, m));
  EXPECT_EQ(m.size(), 1u);
  // A step of zero ticks is refused, and the one matrix left from the call before is cleared.
  EXPECT_FALSE(smoke::sampleLayerMatrixSeq(&in, kPlugin, kPick, 0, 3, m));
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(smoke::sampleLayerMatrixSeq(&in, kPlugin, kPick, half, -1, m));
  // Four steps of 2^30 ticks end at 2^32, which a signed 32-bit time cannot hold.
  EXPECT_FALSE(smoke::sampleLayerMatrixSeq(&in, kPlugin, kPick, 1 << 30, 4, m)) << "times past the host's range";
}

// Pins the exact vertex and index order as well as the shape, because the hash is computed from
// these arrays and any reordering would change it.
TEST_F(LayerGeom, SolidWithoutMasksIsTheSlabOfItsRectangle) {
  SceneHost h(compText(kLayers, "Card"));
  const Sample s = sample(h, 10, 0.5);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frame.vertexCount, 8u);
  EXPECT_EQ(s.frame.triangleCount, 12u);
  // The front cap comes first at z = 5, then the same four corners at z = -5, so the back partner
  // of vertex i is i + 4.
  const std::vector<float> positions = {0, 0, 5,  40, 0, 5,  40, 30, 5,  0, 30, 5,
                                        0, 0, -5, 40, 0, -5, 40, 30, -5, 0, 30, -5};
  // The caps alternate: each front triangle is followed by its back copy with the last two corners
  // swapped, as (0, 1, 2) gives (4, 6, 5). Then each edge adds two wall triangles, as edge 0-1
  // gives (0, 4, 5) and (0, 5, 1). That makes 2 + 2 + 8 = 12.
  const std::vector<uint32_t> indices = {2, 3, 0, 6, 4, 7, 0, 1, 2, 4, 6, 5, 0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2,
                                         2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
  EXPECT_EQ(s.frame.positions, positions);
  EXPECT_EQ(s.frame.indices, indices);
  // Only the matrix carries the movement: 50 is halfway between the keyframes 0 and 100, while the
  // positions above stay in layer space.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.matrix[i], m[i]) << i;
  // The hash covers the positions, the indices and the matrix, so a layer that moves gets a new
  // hash even though its mesh is unchanged.
  EXPECT_EQ(s.hash, scene_test::slabHash(positions, indices, m));
}

TEST_F(LayerGeom, MirroredLayerMatrixTurnsTheWinding) {
  auto sampleOf = [](const char* pick) {
    SceneHost h(compText(kLayers, pick));
    // Card and Mirrored have the same 40 by 30 rectangle, so the memo is cleared to have each one
    // triangulated from scratch.
    smoke::resetLayerGeomTessCache();
    return sample(h);
  };
  const Sample plain = sampleOf("Card");
  const Sample mirrored = sampleOf("Mirrored");
  ASSERT_TRUE(plain.ok && mirrored.ok);
  EXPECT_EQ(mirrored.matrix[0], -1.0f);
  // Swapping the second and third corner of a triangle reverses its winding. The normals have to
  // be negated along with it, or shading and winding would disagree.
  for (std::size_t t = 0; t < plain.frame.indices.size(); t += 3) {
    EXPECT_EQ(mirrored.frame.indices[t + 1], plain.frame.indices[t + 2]);
    EXPECT_EQ(mirrored.frame.indices[t + 2], plain.frame.indices[t + 1]);
  }
  for (std::size_t i = 0; i < plain.frame.normals.size(); ++i) EXPECT_EQ(mirrored.frame.normals[i], -plain.frame.normals[i]);
  // The scale of -100 on one axis gives the matrix a negative determinant, which turns a mesh
  // inside out. Turning it beforehand in layer space cancels that.
  EXPECT_LT(scene_test::tripleSum(mirrored.frame), 0) << "inward in layer space, outward after the mirror";
  EXPECT_EQ(mirrored.hash, scene_test::slabHash(mirrored.frame.positions, mirrored.frame.indices, mirrored.matrix));
}

TEST_F(LayerGeom, ClosedRectangularMaskSampledAlongItsEdges) {
  SceneHost h(compText(kLayers, "Blob"));
  const Sample s = sample(h);
  ASSERT_TRUE(s.ok);
  // Straight edges of 50 and 30 px: 7 and 4 points per edge by the 8 px rule.
  const uint32_t ring = 2 * 7 + 2 * 4;
  EXPECT_EQ(s.frame.vertexCount, 2 * ring);
  std::size_t caps = 0;
  EXPECT_NEAR(capArea(s.frame, 5, &caps), 50.0 * 30.0, 1e-9);
  // A simple polygon of n points splits into n - 2 triangles, here 20, even with points lying
  // along straight edges. A lower count would mean that triangulation stopped early.
  EXPECT_EQ(caps, ring - 2u) << "the cap is triangulated completely";
  // Two caps of 20 triangles and two wall triangles for each of the 22 ring points give 84.
  EXPECT_EQ(s.frame.triangleCount, 2 * (ring - 2) + 2 * ring);
  const Bounds b = bounds(s.frame);
  EXPECT_EQ(b.lo[0], 10.0f);
  EXPECT_EQ(b.hi[1], 40.0f);
  EXPECT_EQ(s.hash, scene_test::slabHash(s.frame.positions, s.frame.indices, s.matrix));
}

TEST_F(LayerGeom, MasksNestEvenOdd) {
  SceneHost h(compText(kLayers, "Holes"));
  const Sample s = sample(h);
  ASSERT_TRUE(s.ok);
  // Nesting depth decides what is filled: the outer square counts, the second is cut out and the
  // third is filled again, so 10000 - 1600 + 400 = 8800.
  EXPECT_NEAR(capArea(s.frame, 5), 100.0 * 100 - 40 * 40 + 20 * 20, 1e-6);
  // The boxes here and below are the strips of the hole to the left and right of the island, drawn
  // 1 px inside so that triangles along the borders do not count.
  EXPECT_FALSE(scene_test::capCentroidIn(s.frame, 31, 31, 39, 69)) << "nothing inside the hole";
  EXPECT_FALSE(scene_test::capCentroidIn(s.frame, 61, 31, 69, 69));
  EXPECT_TRUE(scene_test::capCentroidIn(s.frame, 40, 40, 60, 60)) << "the island inside the hole is filled";
  EXPECT_TRUE(scene_test::consistentlyWound(s.frame));
}

// Two holes side by side, the second 5 px lower: the ray from the right hole's leftmost point
// runs through the left hole, so the holes are bridged from the leftmost.
TEST_F(LayerGeom, SolidWithTwoHoleMasksGivesTheWholeSlab) {
  SceneHost h(compText(kLayers, "TwoHoles"));
  const Sample s = sample(h);
  ASSERT_TRUE(s.ok);
  std::size_t front = 0;
  EXPECT_NEAR(capArea(s.frame, 5, &front), 180.0 * 100 - 2 * 40 * 30, 1e-6);
  const std::size_t points = s.frame.vertexCount / 2;
  // Bridging a hole into the outer ring repeats two points, so h holes give points + 2h - 2
  // triangles. With edges cut every 8 px, the outer ring has 72 points and each hole 18: 108
  // points and 110 triangles.
  EXPECT_EQ(front, points + 2 * 2 - 2) << "every face triangle";
  // Walls are built around the holes too, which is why every ring point counts here and not just
  // those of the outer ring.
  EXPECT_EQ(s.frame.triangleCount, 2 * front + 2 * points);
  EXPECT_FALSE(scene_test::capCentroidIn(s.frame, 41, 41, 79, 69));
  EXPECT_FALSE(scene_test::capCentroidIn(s.frame, 111, 46, 149, 74));
  EXPECT_TRUE(scene_test::consistentlyWound(s.frame));
}

TEST_F(LayerGeom, TextLayerGivesItsGlyphOutlines) {
  struct Case {
    const char* pick;
    float lo[2], hi[2];
  };
  // The expected boxes are in layer space. For "Turned", the layer point (40, 0) is doubled to
  // (80, 0), turned to (0, 80) and moved to (100, 130), which is the corner in its entry; sampling
  // has to undo those steps.
  const Case cases[] = {
      {"Title", {0, 0}, {40, 60}},            // control points as positions; the open outline skipped
      {"Far", {200000, 0}, {200040, 60}},     // offsets: the first pass lands far away and is rebuilt
      {"Turned", {0, 0}, {40, 60}},           // the layer's scale and rotation taken back out
      {"OpenMasks", {0, 0}, {16, 16}},        // open and one-segment masks are ignored
  };
  for (const Case& k : cases) {
    SceneHost h(compText(kLayers, k.pick));
    smoke::resetLayerGeomTessCache();
    const Sample s = sample(h);
    ASSERT_TRUE(s.ok) << k.pick;
    const Bounds b = bounds(s.frame);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(b.lo[i], k.lo[i]) << k.pick << " axis " << i;
      EXPECT_EQ(b.hi[i], k.hi[i]) << k.pick << " axis " << i;
    }
    std::size_t caps = 0;
    EXPECT_NEAR(capArea(s.frame, 5, &caps), (k.hi[0] - k.lo[0]) * double(k.hi[1] - k.lo[1]), 1e-3) << k.pick;
    // Everything the sampling took from the host went back.
    const aehost::HostServices& held = h.host.services;
    EXPECT_TRUE(held.streams.empty() && held.masks.empty() && held.outlines.empty() && held.textOutlineSets.empty() &&
                held.paths.empty() && held.effectRefs.empty())
        << k.pick;
    // Handles and suites are counted separately: each suite acquired during sampling also has to
    // be released, or the two counts drift apart.
    EXPECT_EQ(h.host.suites().acquires(), h.host.suites().releases()) << k.pick;
  }
}

// Glyph outlines as the host serves them, tangents as offsets in the file: a straight "L", a
// round "O" (four quarter arcs) and a "D" with one straight side and curved ones.
std::string glyphLayer(const std::string& name, const char* tangents, const std::string& vertices) {
  return R"({"name": ")" + name + R"(", "kind": "text", "text": {"tangents": ")" + tangents +
         R"(", "outlines": [{"vertices": )" + vertices + "}]}},";
}

TEST_F(LayerGeom, GlyphTangentsAreReadTheWayThatFitsTheOutline) {
  // 0.5523 is the usual factor for drawing a quarter circle as one cubic Bezier. For radius 30 the
  // handles are about 16.6 long.
  const double k = 0.5523 * 30;  // quarter-arc handle of radius 30
  auto num = [](double v) { return std::to_string(v); };
  // Each vertex is x, y, then the incoming and the outgoing tangent. The letters stand clear of
  // (0, 0), so offsets mistaken for positions would pull the curve toward the origin and break the
  // box check.
  const std::string ell = "[[10, 0], [20, 0], [20, 50], [45, 50], [45, 60], [10, 60]]";
  const std::string oh = "[[130, 50, 0, " + num(-k) + ", 0, " + num(k) + "], [100, 80, " + num(k) + ", 0, " + num(-k) +
                         ", 0], [70, 50, 0, " + num(k) + ", 0, " + num(-k) + "], [100, 20, " + num(-k) + ", 0, " +
                         num(k) + ", 0]]";
  const std::string dee = "[[150, 20, " + num(k) + ", 0, 0, 0], [150, 80, 0, 0, " + num(k) + ", 0], [180, 50, 0, " +
                          num(k) + ", 0, " + num(-k) + "]]";
  struct Case {
    const char* glyph;
    std::string vertices;
    float lo[2], hi[2];
    double area;  // 0: only the same for both ways of serving
  };
  const Case cases[] = {
      {"L", ell, {10, 0}, {45, 60}, 10.0 * 60 + 25 * 10},
      {"O", oh, {70, 20}, {130, 80}, 3.14159265 * 30 * 30},
      {"D", dee, {150, 20}, {180, 80}, 0},
  };
  for (const Case& c : cases) {
    double areas[2] = {0, 0};
    int way = 0;
    // The same shape is served both ways, as control point positions and as offsets, and the
    // reader has to tell which it got from the outline itself.
    for (const char* tangents : {"absolute", "relative"}) {
      const std::string name = std::string(c.glyph) + "_" + tangents;
      SceneHost h(compText(glyphLayer(name, tangents, c.vertices), name));
      smoke::resetLayerGeomTessCache();
      const Sample s = sample(h);
      ASSERT_TRUE(s.ok) << name;
      const Bounds b = bounds(s.frame);
      for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(b.lo[i], c.lo[i], 1.0) << name << " axis " << i << ": no spike toward the layer's origin";
        EXPECT_NEAR(b.hi[i], c.hi[i], 1.0) << name << " axis " << i;
      }
      areas[way++] = std::fabs(capArea(s.frame, 5));
      if (c.area > 0) {
        // A sampled circle lies slightly inside the true one. Each quarter of the "O" has a
        // control polygon of about 52 px and so 7 steps, and a 28-sided polygon covers about 0.8%
        // less than the circle, within the 1.5% allowed.
        EXPECT_NEAR(areas[way - 1], c.area, 0.015 * c.area) << name;
      }
    }
    EXPECT_NEAR(areas[0], areas[1], 1e-3 * areas[0]) << c.glyph << ": both ways of serving give one outline";
  }
}

// The two suites are treated differently: without the path suite the layer merely has no outline
// and the call returns false, while a missing mask suite is thrown to the caller.
TEST_F(LayerGeom, TextWithoutThePathSuiteHasNoOutlines) {
  SceneHost h(compText(kLayers, "Title"));
  h.host.suites().remove("PF Path Data Suite", 1);
  EXPECT_FALSE(sample(h).ok) << "a text layer has no item rectangle to fall back to";
  h.host.suites().remove("AEGP Mask Suite", 6);
  EXPECT_THROW(sample(h), AEGP_MissingSuiteError);
}

TEST_F(LayerGeom, DegenerateTextScaleGivesTheIdentityMatrix) {
  SceneHost h(compText(kLayers, "Flat"));
  const Sample s = sample(h);
  ASSERT_TRUE(s.ok);
  // Indices divisible by 5 are the diagonal of a 4 by 4 matrix. The scale of 0.0002 percent leaves
  // nothing usable to invert, so the points cannot be taken back to layer space and identity is
  // used in place of the layer's matrix.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  const Bounds b = bounds(s.frame);
  EXPECT_EQ(b.hi[0], 40.0f) << "points stay as the host gave them";
}

TEST_F(LayerGeom, FailuresResetTheFrameAndHash) {
  struct Case {
    const char* pick;
    bool matrixSet;  // failed after reading the matrix
  };
  // "Empty" passes classification and has its matrix read before the lack of an outline is found,
  // so its matrix is overwritten. The other two fail earlier and leave the caller's matrix alone,
  // but the frame and the hash are reset in all three cases.
  for (const Case k : {Case{"", false}, Case{"Alembic", false}, Case{"Empty", true}}) {
    SceneHost h(compText(kLayers, k.pick));
    const Sample s = sample(h);
    EXPECT_FALSE(s.ok) << k.pick;
    EXPECT_EQ(s.hash, 0u) << k.pick;
    EXPECT_TRUE(s.frame.positions.empty()) << k.pick;
    EXPECT_FALSE(s.frame.valid) << k.pick;
    EXPECT_EQ(s.matrix[0], k.matrixSet ? 1.0f : -9.0f) << k.pick;
  }
  // A zeroed PF_InData offers no host to ask, and the call has to return false rather than use it.
  PF_InData none{};
  Sample s;
  EXPECT_FALSE(smoke::sampleLayerMesh(&none, kPlugin, kPick, 10, s.frame, s.matrix, s.hash, nullptr));
}

TEST_F(LayerGeom, CollinearMaskHasNoTriangleAndLeavesTheNextLayerAlone) {
  SceneHost h(compText(R"({"name": "Line", "kind": "shape", "masks": [{"vertices": [[0, 0], [50, 0], [100, 0]]}]},)" +
                           std::string(kLayers),
                       "Blob"));
  // Repoints the effect's layer parameter within one host, so the samples follow each other on the
  // same memo. The lambda returns nothing because ASSERT macros need a void function.
  auto pick = [&h](const char* name) {
    aehost::ParamValue v;
    v.num[0] = h.layer(name).id;
    ASSERT_EQ(h.fx->setValue(kPick, v), PF_Err_NONE);
  };
  const Sample blob = sample(h);
  ASSERT_TRUE(blob.ok);
  pick("Line");
  // Three points on one line enclose no area, so no triangle results and the call fails. The Blob
  // sample after it shows that the failure left nothing behind in the memo.
  EXPECT_FALSE(sample(h).ok);
  pick("Blob");
  const Sample again = sample(h);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.hash, blob.hash);
  EXPECT_EQ(again.frame.indices, blob.frame.indices);
}

// The memo is keyed by the outline it was made from: the same outline takes a new thickness,
// and an outline edited at the same layer and time (as between two commands) is never served
// the old triangles, whether or not anyone forgot the memo in between.
TEST_F(LayerGeom, MemoFollowsTheOutlineNotTheLayerAndTime) {
  SceneHost h(compText(kLayers, "Blob"));
  const Sample first = sample(h, 10);
  const Sample thicker = sample(h, 40);
  ASSERT_TRUE(first.ok && thicker.ok);
  // Thickness is split evenly about z = 0, so 40 puts the front cap at 20. The triangles do not
  // depend on it and stay equal, while the positions, and so the hash, change.
  EXPECT_EQ(bounds(thicker.frame).hi[2], 20.0f);
  EXPECT_EQ(thicker.frame.indices, first.frame.indices);
  EXPECT_NE(thicker.hash, first.hash);

  // A fifth corner at the same layer and time: another outline, other triangles.
  std::vector<AEGP_MaskVertex>& corners = h.host.scene.byName("Blob")->masks[0].keys[0].outline.vertices;
  // The corner goes between (60, 10) and (60, 40), pushing the right side out to x = 70. The memo
  // is deliberately not reset before the next sample.
  corners.insert(corners.begin() + 2, AEGP_MaskVertex{70, 25, 0, 0, 0, 0});
  const Sample edited = sample(h, 40);
  ASSERT_TRUE(edited.ok);
  EXPECT_NE(edited.hash, thicker.hash);
  EXPECT_NE(edited.frame.indices, thicker.frame.indices) << "not the memo of the old outline";
  EXPECT_EQ(bounds(edited.frame).hi[0], 70.0f);
  smoke::resetLayerGeomTessCache();
  const Sample fresh = sample(h, 40);
  EXPECT_EQ(fresh.hash, edited.hash) << "the memo gives what a fresh triangulation gives";
  EXPECT_EQ(fresh.frame.indices, edited.frame.indices);
}

// The outline identity that each frame's simulation step carries: the rings alone, so a layer
// that only moves keeps it and an edit changes it; nothing usable gives 0.
TEST_F(LayerGeom, OutlineIdentityFollowsTheRingsNotTheLayerMatrix) {
  SceneHost h(compText(kLayers, "Card"));
  // Uses EXPECT rather than ASSERT because this lambda returns a value.
  const auto outline = [&h](const char* name, double seconds = 0) {
    aehost::ParamValue v;
    v.num[0] = h.layer(name).id;
    EXPECT_EQ(h.fx->setValue(kPick, v), PF_Err_NONE);
    PF_InData in = h.in(seconds);
    return smoke::sampleLayerOutline(&in, kPlugin, kPick, nullptr);
  };
  const smoke::OutlineIdentity moved0 = outline("Card"), moved1 = outline("Card", 0.5);
  EXPECT_NE(moved0.hash, 0u);
  EXPECT_EQ(moved0.hash, moved1.hash) << "the card moves but keeps its rectangle";
  // An item rectangle keeps its four corners and is not cut every 8 px as mask edges are, so the
  // slab below has 8 vertices.
  EXPECT_EQ(moved0.points, 4u) << "the item's rectangle";
  const Sample mesh = sample(h);
  ASSERT_TRUE(mesh.ok);
  EXPECT_EQ(mesh.frame.vertexCount, 2 * moved0.points) << "the slab has both caps' points";

  const smoke::OutlineIdentity before = outline("Blob");
  // Moves one corner by a single pixel. The number of points can stay the same, so the identity
  // has to depend on the coordinates too.
  h.layer("Blob").masks[0].keys[0].outline.vertices[1].x += 1;
  EXPECT_NE(outline("Blob").hash, before.hash) << "an edited mask";
  EXPECT_EQ(outline("Empty").hash, 0u);
  EXPECT_EQ(outline("Fbx").points, 0u) << "model footage has no outline";
}

// A track with a single key, whose other fields keep their defaults.
aehost::MaskTrack maskOf(std::vector<AEGP_MaskVertex> vertices) {
  aehost::MaskTrack track;
  aehost::MaskTrack::Key key;
  key.outline.vertices = std::move(vertices);
  track.keys.push_back(key);
  return track;
}

// The centre is at (radius, radius), and the zero tangents make every side a straight line.
std::vector<AEGP_MaskVertex> circle(int n, double radius) {
  std::vector<AEGP_MaskVertex> v;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979 * i / n;
    v.push_back({radius + radius * std::cos(a), radius + radius * std::sin(a), 0, 0, 0, 0});
  }
  return v;
}

// Counts how often the message occurs, so a test can tell one report per call from one per dropped
// point.
int boundedLines(const std::string& log) {
  int n = 0;
  for (std::size_t at = log.find("outline input bounded"); at != std::string::npos;
       at = log.find("outline input bounded", at + 1))
    ++n;
  return n;
}

// A triangle of Blob's second mask, its corner (300, 0) replaced by `corner`.
aehost::MaskTrack triangleWith(AEGP_MaskVertex corner) {
  // Without the replaced corner the right triangle (200, 0), (300, 100), (200, 100) remains, with
  // an area of 5000. It starts at x = 200, clear of Blob's rectangle, so the two areas simply add
  // up.
  return maskOf({{200, 0, 0, 0, 0, 0}, corner, {300, 100, 0, 0, 0, 0}, {200, 100, 0, 0, 0, 0}});
}

TEST_F(LayerGeom, HostOutlinesAreBoundedWithOneLogLine) {
  struct Case {
    const char* name;
    std::vector<aehost::MaskTrack> extra;  // masks added after Blob's rectangle
    double area;
    int dropped;  // vertices or points dropped for their coordinates
  };
  // Blob's rectangle is 1500 and the remaining triangle 5000, so 6500 shows that only the bad
  // vertex went and not its whole mask.
  const double nan = std::nan(""), triangle = 1500 + 100 * 100 / 2.0;
  const Case cases[] = {
      {"NonFiniteVertexDropped", {triangleWith({300, 0, nan, 0, 0, 0})}, triangle, 1},
      // Finite doubles that a float cannot hold, or whose slab would overflow in floats.
      {"VertexPastTheFloatRangeDropped", {triangleWith({1e300, 0, 0, 0, 0, 0})}, triangle, 1},
      {"VertexNearTheFloatMaximumDropped", {triangleWith({300, 3.4e38, 0, 0, 0, 0})}, triangle, 1},
      {"TangentPastTheFloatRangeDropped", {triangleWith({300, 0, 0, 0, -1e300, 0})}, triangle, 1},
      {"TooManyVertices", {maskOf(circle(int(smoke::layer_rings::kMaxOutlineVertices) + 1, 1000))}, 1500, 0},
      {"TooManyRingPoints", {maskOf(circle(1000, 100000))}, 1500, 0},
  };
  for (const Case& k : cases) {
    SceneHost h(compText(kLayers, "Blob"));
    for (const auto& m : k.extra) h.layer("Blob").masks.push_back(m);
    smoke::resetLayerGeomTessCache();
    testsupport::OutputCapture stderrCapture;
    const Sample s = sample(h);
    const std::string log = stderrCapture.take();
    ASSERT_TRUE(s.ok) << k.name;
    EXPECT_NEAR(capArea(s.frame, 5), k.area, 1e-6) << k.name;
    EXPECT_EQ(boundedLines(log), 1) << k.name << ": " << log;
    EXPECT_NE(log.find("outline input bounded: " + std::to_string(k.dropped) + " points"), std::string::npos)
        << k.name << ": " << log;
    // Checked on the finished floats, since a value that fits in a double can still become
    // infinite when it is narrowed or when the normals are computed.
    for (float p : s.frame.positions) ASSERT_TRUE(std::isfinite(p)) << k.name;
    for (float n : s.frame.normals) ASSERT_TRUE(std::isfinite(n)) << k.name;
  }
}

// A layer whose only mask lies wholly past the float range has no ring left: no mesh, one line.
TEST_F(LayerGeom, AMaskWhollyPastTheFloatRangeGivesNoMesh) {
  SceneHost h(compText(kLayers, "Blob"));
  // Replaces Blob's rectangle rather than adding to it. All three vertices are dropped, and a
  // shape layer has no item rectangle to take the mask's place.
  h.layer("Blob").masks = {maskOf({{1e300, 0, 0, 0, 0, 0}, {2e300, 0, 0, 0, 0, 0}, {2e300, 1e300, 0, 0, 0, 0}})};
  smoke::resetLayerGeomTessCache();
  testsupport::OutputCapture stderrCapture;
  const Sample s = sample(h);
  const std::string log = stderrCapture.take();
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.hash, 0u);
  EXPECT_TRUE(s.frame.positions.empty());
  EXPECT_FALSE(s.frame.valid);
  EXPECT_NE(log.find("outline input bounded: 3 points"), std::string::npos) << log;
}

TEST(LayerRings, BezierPointsFollowTheControlPolygonLength) {
  struct Case {
    smoke::V2 p0, c1, c2, p3;
    std::size_t points;
  };
  // The step count is the control polygon's length divided by 8, rounded up and limited to 48: 8.5
  // gives 2, and 30 + 40 + 30 = 100 gives 13. The end point is left to the next segment, so joined
  // segments do not repeat a corner.
  const Case cases[] = {
      {{0, 0}, {0, 0}, {8, 0}, {8, 0}, 1},          // 8 px or less: the start point only
      {{0, 0}, {0, 0}, {8.5, 0}, {8.5, 0}, 2},      // two steps
      {{0, 0}, {0, 0}, {1000, 0}, {1000, 0}, 48},   // capped at 48
      {{0, 0}, {0, 30}, {40, 30}, {40, 0}, 13},     // control polygon 100 px
  };
  for (const Case& k : cases) {
    smoke::Ring ring;
    smoke::layer_rings::appendBezier(ring, k.p0, k.c1, k.c2, k.p3);
    ASSERT_EQ(ring.size(), k.points);
    EXPECT_EQ(ring[0].x, k.p0.x);
    if (k.points > 1) {
      // The curve's point at t = 1 / m.
      const double t = 1.0 / double(k.points), u = 1 - t;
      EXPECT_NEAR(ring[1].x, u * u * u * k.p0.x + 3 * t * u * u * k.c1.x + 3 * t * t * u * k.c2.x + t * t * t * k.p3.x,
                  1e-9);
      EXPECT_NEAR(ring[1].y, u * u * u * k.p0.y + 3 * t * u * u * k.c1.y + 3 * t * t * u * k.c2.y + t * t * t * k.p3.y,
                  1e-9);
    }
  }
}

TEST(LayerRings, SnappingToA256thOfAPixelHalvesAwayFromZero) {
  smoke::layer_rings::Dropped dropped;
  // In units of 1/256, the inputs 0.5 and -0.5 go to 1 and -1, and 1.25 goes to 1. 3.0009 is about
  // 768.2 and 2.9990 about 767.7, so both land on 768, which is exactly 3.
  const std::vector<smoke::Ring> rings = smoke::layer_rings::snapAndBound(
      {smoke::Ring{{0.5 / 256, -0.5 / 256}, {1.25 / 256, 10}, {3.0009, 2.9990}}}, dropped);
  ASSERT_EQ(rings.size(), 1u);
  // Exact comparison works here because multiples of 1/256 have an exact binary form.
  EXPECT_EQ(rings[0][0].x, 1.0 / 256);
  EXPECT_EQ(rings[0][0].y, -1.0 / 256);
  EXPECT_EQ(rings[0][1].x, 1.0 / 256);
  EXPECT_EQ(rings[0][2].x, 768.0 / 256);
  EXPECT_EQ(rings[0][2].y, 768.0 / 256);
  EXPECT_FALSE(dropped.any());
}

}  // namespace
