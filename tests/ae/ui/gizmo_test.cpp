// The composition viewer's gizmos through the host's drawing surface and pointer events: the
// strokes per emitter shape, the grab rules of the first emitter's centre and ring, drags at full
// and half viewer resolution, handles at the size frames render for any composition height,
// far-off points, and the commit a draw of any window applies first.
#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/ae/host/ui_events.h"
#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/engine/flow_params.h"
#include "src/ae/scene/comp_camera.h"
#include "src/ae/ui/gizmo_view.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kEnabled = 11, kType = 12, kPosition = 15, kRadius = 16, kHalfSize = 17;
constexpr int kWorldScale = 486, kAutoScale = 487, kReferenceHeight = 488;
enum EmitterType { kSphere = 1, kBox = 2, kCylinder = 3, kTorus = 4, kLayerMesh = 5, kVdb = 6 };

const aehost::UiTarget kComp{PF_Window_COMP, 0};

// A stroke as "pen width x points".
struct Stroke {
  double width;
  size_t points;
  bool operator==(const Stroke&) const = default;
};

std::vector<Stroke> strokes(const aehost::UiEventOutcome& o) {
  std::vector<Stroke> out;
  for (const json& c : o.calls)
    if (c["call"] == "stroke") out.push_back({c["width"].get<double>(), c["path"].size()});
  return out;
}

std::vector<json> fills(const aehost::UiEventOutcome& o) {
  std::vector<json> out;
  for (const json& c : o.calls)
    if (c["call"] == "fill") out.push_back(c);
  return out;
}

// A path element ["line", x, y] within float rounding of (x, y).
::testing::AssertionResult lineTo(const json& e, double x, double y) {
  if (e[0] == "line" && std::fabs(e[1].get<double>() - x) < 1e-3 && std::fabs(e[2].get<double>() - y) < 1e-3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << e.dump();
}

// Arrows: four shafts (pen 0.5, two points) each followed by its head (pen 1, three points).
std::vector<Stroke> arrows() {
  std::vector<Stroke> a;
  for (int i = 0; i < 4; ++i) a.insert(a.end(), {{0.5, 2}, {1.0, 3}});
  return a;
}

std::vector<Stroke> concat(std::vector<Stroke> a, const std::vector<Stroke>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Gizmos : public VelmoranHost {
 protected:
  void SetUp() override {
    VelmoranHost::SetUp();
    // The default camera looks at the composition's plane z = 0 from the front: world x and y
    // there are composition pixels.
    set(kPosition, num(960, 540, 0));
    set(kRadius, num(100));
  }
  aehost::UiEventOutcome drawComp() {
    const aehost::UiEventOutcome o = aehost::sendDraw(*fx, kComp, 0);
    EXPECT_EQ(o.err, PF_Err_NONE);
    EXPECT_EQ(o.leakedObjects, 0);
    return o;
  }
  std::vector<aehost::UiEventOutcome> drag(std::vector<PF_Point> points) {
    return aehost::sendDrag(*fx, kComp, points, 0, 0);
  }
  std::array<double, 4> value(int index) { return fx->stream(index).constant().num; }
};

TEST_F(Gizmos, StrokesPerEmitterShape) {
  std::vector<Stroke> sphere = {{1.0, 33}, {0.25, 33}, {0.25, 33}};
  std::vector<Stroke> box(12, Stroke{1.0, 2});
  std::vector<Stroke> cylinder = {{1.0, 33}, {1.0, 33}, {0.25, 2}, {0.25, 2}, {0.25, 2}, {0.25, 2}};
  std::vector<Stroke> torus = {{1.0, 33}, {1.0, 33}};
  for (int i = 0; i < 8; ++i) torus.push_back({0.25, 33});
  const struct {
    const char* name;
    bool enabled;
    int type;
    std::vector<Stroke> want;
    size_t squares;
  } cases[] = {
      {"sphere", true, kSphere, concat(sphere, arrows()), 1},
      {"box", true, kBox, concat(box, arrows()), 1},
      {"cylinder", true, kCylinder, concat(cylinder, arrows()), 1},
      {"torus", true, kTorus, concat(torus, arrows()), 1},
      {"volume", true, kVdb, arrows(), 1},
      {"layer or mesh", true, kLayerMesh, {}, 0},
      {"disabled sphere", false, kSphere, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(kEnabled, num(c.enabled));
    set(kType, num(c.type));
    const aehost::UiEventOutcome o = drawComp();
    EXPECT_EQ(strokes(o), c.want);
    const std::vector<json> squares = fills(o);
    ASSERT_EQ(squares.size(), c.squares);
    if (c.squares) {
      EXPECT_EQ(squares[0]["path"][0], (json{"rect", 957.0, 537.0, 6.0, 6.0})) << "the centre square";
      EXPECT_EQ(squares[0]["colour"], (json{0.25f, 0.45f, 1.0f, 1.0f}));
    }
    EXPECT_EQ(o.outFlags & PF_EO_HANDLED_EVENT, PF_EO_HANDLED_EVENT);
  }
}

TEST_F(Gizmos, SphereCircleAndArrowsLieWhereTheEmitterIs) {
  const aehost::UiEventOutcome o = drawComp();
  const json& circle = o.calls.at(0)["path"];
  EXPECT_EQ(circle[0], (json{"move", 1060.0, 540.0})) << "screen radius 100 at angle 0";
  EXPECT_NEAR(circle[8][2].get<double>(), 640.0, 1e-3) << "a quarter turn later: straight below";
  ASSERT_EQ(circle.size(), 33u);
  EXPECT_NEAR(circle[32][1].get<double>(), 1060.0, 1e-3) << "closed";
  EXPECT_NEAR(circle[32][2].get<double>(), 540.0, 1e-3);
  // Arrow length min(0.55 * 100, 20) = 20: the first shaft ends at the centre + (20, 0).
  const json& shaft = o.calls.at(3)["path"];
  EXPECT_EQ(shaft, (json{{"move", 960.0, 540.0}, {"line", 980.0, 540.0}}));
  EXPECT_EQ(o.calls.at(3)["colour"], (json{1.0f, 0.92f, 0.25f, 1.0f}));
  // Every point went through the host's layer-to-viewer callback.
  EXPECT_FALSE(host.services.journal.calls("source_to_frame").empty());
}

TEST_F(Gizmos, ClicksGrabTheCentreOrTheRingAndOtherwiseNothing) {
  const struct {
    const char* name;
    PF_Point at;
    bool handled;
  } cases[] = {
      {"13 px from the centre", {960 + 13, 540}, true},
      {"exactly 14 px from the centre", {960 + 14, 540}, false},
      {"on the ring, 7 px inside", {960, 540 + 93}, true},
      {"between centre and ring", {960 + 50, 540}, false},
      {"8 px outside the ring", {960 + 108, 540}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const aehost::UiEventOutcome o = aehost::sendClick(*fx, kComp, c.at, 0, 1, 0);
    EXPECT_EQ(o.err, PF_Err_NONE);
    EXPECT_EQ(o.outFlags & PF_EO_HANDLED_EVENT, c.handled ? PF_EO_HANDLED_EVENT : 0);
  }
  set(kRadius, num(4));
  EXPECT_EQ(aehost::sendClick(*fx, kComp, {960 + 4, 540 + 0}, 0, 1, 0).outFlags & PF_EO_HANDLED_EVENT,
            PF_EO_HANDLED_EVENT)
      << "within 14 px the centre is grabbed";
  EXPECT_EQ(aehost::sendClick(*fx, kComp, {960 + 18, 540}, 0, 1, 0).outFlags, 0) << "a ring of 4 px cannot be grabbed";
}

TEST_F(Gizmos, MoveAndRadiusDrags) {
  // A move: the emitter follows the mouse on its own depth plane.
  const auto moved = drag({{960 + 13, 540}, {1200, 600}, {1300, 400}});
  ASSERT_EQ(moved.size(), 3u);
  for (const auto& o : moved) EXPECT_EQ(o.outFlags & PF_EO_HANDLED_EVENT, PF_EO_HANDLED_EVENT);
  EXPECT_NEAR(value(kPosition)[0], 1300, 1e-6);
  EXPECT_NEAR(value(kPosition)[1], 400, 1e-6);
  EXPECT_EQ(value(kPosition)[2], 0);
  // A radius drag from the ring out to 160 px, then back to the centre: it stops at 1.
  drag({{1300 + 100, 400}, {1300 + 160, 400}});
  EXPECT_NEAR(value(kRadius)[0], 160, 1e-6);
  drag({{1300 + 160, 400}, {1300 + 80, 400}, {1300, 400}});
  EXPECT_EQ(value(kRadius)[0], 1);
}

TEST_F(Gizmos, TheDepthIsKeptAndTheMoveLandsUnderTheMouse) {
  set(kPosition, num(960, 540, 500));
  const aehost::UiEventOutcome before = drawComp();
  const json centre = fills(before).at(0)["path"][0];
  const PF_Point c{static_cast<int32_t>(std::lround(centre[1].get<double>() + 3)),
                   static_cast<int32_t>(std::lround(centre[2].get<double>() + 3))};
  drag({c, {c.h + 100, c.v + 50}});
  EXPECT_EQ(value(kPosition)[2], 500) << "the depth that was read";
  const json after = fills(drawComp()).at(0)["path"][0];
  EXPECT_NEAR(after[1].get<double>() + 3, c.h + 100, 0.01) << "the centre is drawn under the mouse again";
  EXPECT_NEAR(after[2].get<double>() + 3, c.v + 50, 0.01);
}

// Only what is drawn can be grabbed: a disabled emitter, one of layer or mesh type, and the
// ring of a shape that has no ring stay where they are.
TEST_F(Gizmos, HandlesThatAreNotDrawnCannotBeGrabbed) {
  const struct {
    const char* name;
    bool enabled;
    int type;
    PF_Point at;
  } cases[] = {
      {"disabled, centre", false, kSphere, {960, 540}},
      {"layer or mesh, centre", true, kLayerMesh, {960, 540}},
      {"box, ring", true, kBox, {960 + 100, 540}},
      {"volume, ring", true, kVdb, {960 + 100, 540}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(kEnabled, num(c.enabled));
    set(kType, num(c.type));
    const auto events = drag({c.at, {500, 300}});
    ASSERT_EQ(events.size(), 1u) << "no drag follows";
    EXPECT_EQ(events[0].outFlags, 0);
    EXPECT_EQ(value(kPosition)[0], 960);
    EXPECT_EQ(value(kRadius)[0], 100);
  }
  set(kEnabled, num(1));
  set(kType, num(kVdb));
  drag({{960, 540}, {500, 300}});
  EXPECT_NEAR(value(kPosition)[0], 500, 1e-6) << "a volume's centre moves";
}

// At half resolution the host reports points in the reduced layer's pixels and stores what the
// effect writes after scaling it up again: the stored value is the full-resolution one.
TEST_F(Gizmos, AtHalfResolutionTheFullResolutionValueIsStored) {
  host.viewer.downsampleX = {1, 2};
  host.viewer.downsampleY = {1, 2};
  set(kPosition, num(960, 540, 200));
  const json centre = fills(drawComp()).at(0)["path"][0];
  host.viewer.downsampleX = host.viewer.downsampleY = {1, 1};
  EXPECT_EQ(fills(drawComp()).at(0)["path"][0], centre) << "drawn where the full-resolution view draws it";
  host.viewer.downsampleX = host.viewer.downsampleY = {1, 2};
  const PF_Point c{static_cast<int32_t>(std::lround(centre[1].get<double>() + 3)),
                   static_cast<int32_t>(std::lround(centre[2].get<double>() + 3))};
  drag({c, {c.h - 200, c.v + 100}});
  host.viewer.downsampleX = host.viewer.downsampleY = {1, 1};
  const json after = fills(drawComp()).at(0)["path"][0];
  EXPECT_NEAR(after[1].get<double>() + 3, c.h - 200, 0.01);
  EXPECT_NEAR(after[2].get<double>() + 3, c.v + 100, 0.01);
  EXPECT_EQ(value(kPosition)[2], 200);
  // The events of the composition window report the viewer's resolution.
  bool reported = false;
  for (const json& e : host.services.journal.entries())
    reported = reported || (e.value("event", "") == "drag" && e["downsample"] == json{{1, 2}, {1, 2}});
  EXPECT_TRUE(reported);
}

// Frames scale lengths set in pixels by World Scale and, with Auto-Scale to Comp, by the
// composition's height over Reference Height. The handles must show the emitter where a frame
// puts it, and a radius drag must write the value that renders at the dragged size.
class GizmoScale : public Gizmos {
 protected:
  // The first emitter as the frame's solver parameters hold it.
  smoke::FlowEngineParams::Emitter rendered() {
    const smoke::FlowEngineParams f =
        smoke::buildFlowParams(read(0), int(host.comp.timeStep), int(host.comp.timeScale));
    EXPECT_GE(f.emitterCount, 1);
    return f.emitters[0];
  }
  // A world point where the frame's camera puts it on the composition.
  std::array<float, 2> onComp(float x, float y, float z) {
    const auto w = unsigned(host.comp.width), h = unsigned(host.comp.height);
    PF_InData in = fx->inData(0, host.comp.timeStep);
    const CamData cam = smoke::acquireCamData(&in, w, h, nullptr);
    std::array<float, 2> p{};
    EXPECT_TRUE(smoke::projectWorldToComp(cam, w, h, x, y, z, p[0], p[1]));
    return p;
  }
  // The rendered sphere's radius in composition pixels.
  double renderedRadius() {
    const smoke::FlowEngineParams::Emitter e = rendered();
    const float* c = e.position;
    return onComp(c[0] + e.extent[0], c[1], c[2])[0] - onComp(c[0], c[1], c[2])[0];
  }
};

TEST_F(GizmoScale, HandlesAndRadiusDragsMatchTheRenderedSize) {
  const struct {
    int height;
    bool autoScale;
    double worldScale;
    int referenceHeight;
    double pixelsPerUnit;  // what the frame makes of one unit of Radius
  } cases[] = {
      {1080, true, 1, 1080, 1},     {180, true, 1, 1080, 1.0 / 6}, {2160, true, 1, 1080, 2},
      {180, false, 1, 1080, 1},     {180, false, 0.5, 1080, 0.5},  {720, true, 1.5, 1440, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << " px high, auto-scale " << c.autoScale << ", world scale "
                                      << c.worldScale << ", reference " << c.referenceHeight);
    host.comp.height = c.height;
    host.comp.width = c.height * 16 / 9;
    const double cx = host.comp.width / 2.0, cy = c.height / 2.0;
    set(kAutoScale, num(c.autoScale));
    set(kWorldScale, num(c.worldScale));
    set(kReferenceHeight, num(c.referenceHeight));
    set(kEnabled, num(1));
    set(kType, num(kSphere));
    set(kPosition, num(cx, cy, 0));
    set(kRadius, num(240));

    const double radius = renderedRadius();
    EXPECT_NEAR(radius, 240 * c.pixelsPerUnit, 1e-3 * radius);
    const json ring = drawComp().calls.at(0)["path"];
    EXPECT_NEAR(ring[0][1].get<double>() - cx, radius, 1e-2) << "the ring lies on the rendered sphere";

    // Out from the drawn ring to 48 px from the centre: the frame then renders 48 px.
    const int32_t grab = int32_t(std::lround(cx + radius)), row = int32_t(std::lround(cy));
    drag({{grab, row}, {int32_t(std::lround(cx)) + 48, row}});
    EXPECT_NEAR(renderedRadius(), 48, 1e-2);
    EXPECT_NEAR(value(kRadius)[0], 48 / c.pixelsPerUnit, 1e-2) << "the value stays in the parameter's own units";

    // A box's near edge runs between the rendered box's corners.
    set(kType, num(kBox));
    set(kHalfSize, num(120, 60, 90));
    const json edge = drawComp().calls.at(0)["path"];
    const smoke::FlowEngineParams::Emitter box = rendered();
    const float *p = box.position, *e = box.extent;
    const auto from = onComp(p[0] - e[0], p[1] - e[1], p[2] - e[2]), to = onComp(p[0] + e[0], p[1] - e[1], p[2] - e[2]);
    EXPECT_NEAR(edge[0][1].get<double>(), from[0], 1e-2);
    EXPECT_NEAR(edge[0][2].get<double>(), from[1], 1e-2);
    EXPECT_TRUE(lineTo(edge[1], to[0], to[1])) << "edge (0, 1) ends at the rendered corner";

    // An attracting force's falloff circle, with the emitter out of the way.
    set(kEnabled, num(0));
    const int force = smoke::forceParam(0, 0);
    set(force + 1, num(4));  // Attract / Repel
    set(force + 2, num(cx, cy, 0));
    set(force + 6, num(300));
    const json circle = drawComp().calls.at(0)["path"];
    const smoke::FlowEngineParams f =
        smoke::buildFlowParams(read(0), int(host.comp.timeStep), int(host.comp.timeScale));
    EXPECT_NEAR(circle[0][1].get<double>(), onComp(float(cx) + f.forces[0].falloff, float(cy), 0)[0], 1e-2);
    set(force + 1, num(1));
  }
}

TEST_F(Gizmos, FarOffPointsSaturateInsteadOfWrapping) {
  EXPECT_EQ(smoke::fixedFromDouble(1e12), std::numeric_limits<PF_Fixed>::max());
  EXPECT_EQ(smoke::fixedFromDouble(-1e12), std::numeric_limits<PF_Fixed>::min());
  EXPECT_EQ(smoke::fixedFromDouble(std::nan("")), 0);
  EXPECT_EQ(smoke::fixedFromDouble(1.5 / 65536), 2);
  EXPECT_EQ(smoke::fixedFromDouble(-1.5 / 65536), -2);
  // 100000 px to the right: past the fixed range of 32768, drawn at its edge, not on the left.
  set(kPosition, num(100000, 540, 0));
  const json square = fills(drawComp()).at(0)["path"][0];
  EXPECT_GT(square[1].get<double>(), 32760);
}

TEST_F(Gizmos, ForcesAndCollidersDrawTheirOutlines) {
  set(kEnabled, num(0));
  const int force = smoke::forceParam(0, 0);
  set(force + 1, num(6));  // Directional
  set(force + 2, num(400, 300, 0));
  set(force + 3, num(0, 0, 0));
  set(force + 5, num(0));
  EXPECT_TRUE(strokes(drawComp()).empty()) << "no direction: the centre square only";
  set(force + 3, num(3, 4, 0));
  aehost::UiEventOutcome o = drawComp();
  ASSERT_EQ(strokes(o).size(), 1u);
  EXPECT_TRUE(lineTo(o.calls[0]["path"][1], 400.0 + 150 * 0.6, 300.0 + 150 * 0.8)) << "150 units long";
  set(force + 16, num(1));  // Limit to Region
  set(force + 17, num(80));
  o = drawComp();
  EXPECT_EQ(strokes(o), (std::vector<Stroke>{{0.25, 33}, {1.0, 2}}));
  EXPECT_TRUE(lineTo(o.calls[1]["path"][1], 400.0 + 80 * 0.6, 300.0 + 80 * 0.8)) << "the region's length";
  set(force + 1, num(1));
  const int collider = smoke::colliderParam(0, 0);
  set(collider + 1, num(3));  // Box
  set(collider + 4, num(600, 500, 0));
  o = drawComp();
  EXPECT_EQ(strokes(o), std::vector<Stroke>(12, Stroke{1.0, 2}));
  ASSERT_EQ(fills(o).size(), 1u);
  EXPECT_EQ(fills(o)[0]["path"][0], (json{"rect", 597.5, 497.5, 5.0, 5.0}));
  EXPECT_EQ(fills(o)[0]["colour"], (json{1.0f, 0.22f, 0.22f, 0.85f}));
}

// A draw in any window first brings back a commit the closed viewer left for this instance; the
// layer window then answers nothing.
TEST_F(Gizmos, ADrawInTheLayerWindowAppliesAPendingCommitFirst) {
  const testsupport::ScratchFolder root("velmoran_gizmo_commit");
  smoke::setRealtimeTempRootForTest(root.string());
  fx->setLayer(addPlateLayer(host));
  PF_InData in = fx->inData(0, host.comp.timeStep);
  smoke::RealtimeOwner owner;
  ASSERT_TRUE(smoke::effectIdentity(&in, owner));
  constexpr uint64_t kToken = 0x5eedf00dULL;
  smoke::SmokeParams committed = read(0);
  smoke::armRealtimeSession(owner, kToken, committed, false);
  const smoke::ParamKey* cell = nullptr;
  for (const smoke::ParamKey& k : smoke::kParamKeys)
    if (k.kind == smoke::ParamKind::Float && k.index == smoke::kParamSmokeCellSize) cell = &k;
  ASSERT_NE(cell, nullptr);
  *reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&committed) + cell->offset) = 11.0f;
  ASSERT_TRUE(smoke::writeFileAtomically(smoke::realtimeCommitPath(), smoke::encodeRealtimeParams(committed, kToken)));

  const aehost::UiEventOutcome o = aehost::sendDraw(*fx, {PF_Window_LAYER, 0}, 0);
  EXPECT_EQ(o.err, PF_Err_NONE);
  EXPECT_EQ(o.outFlags, 0);
  EXPECT_TRUE(o.calls.empty());
  EXPECT_FALSE(fs::exists(smoke::realtimeCommitPath())) << "the commit was taken";
  EXPECT_FALSE(smoke::realtimeSession().armed.load());
  EXPECT_DOUBLE_EQ(value(smoke::kParamSmokeCellSize)[0], 11.0);
  smoke::setRealtimeTempRootForTest("");
}

}  // namespace
