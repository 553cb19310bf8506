// The camera's view and projection matrices and the folding of a frame's lights into one sun and
// one ambient term.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/ae/render/flow_camera.h"
#include "src/ae/render/lights_wiring.h"

namespace {

using smoke::GpuLight;

// Checks the matrices buildFlowCamera makes from a host camera, and how mapAeLightsToFlow reduces
// a list of lights to one sun and one ambient term. The camera tests compare single matrix
// elements and also push points through view and then projection with apply. The light tests fill
// a record with known manual values first, because the mapping edits it in place and leaves some
// fields alone.
CamData camera(float fovY, bool ortho) {
  CamData c{};
  // Right +x, down +y, backward -z at the origin: the camera looks along +z.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) c.camToWorld[i] = m[i];
  c.fovY = fovY;
  c.isOrtho = ortho ? 1 : 0;
  return c;
}

// Column-vector product M * (x, y, z, 1) of a column-major matrix.
void apply(const float* m, const float in[3], float out[4]) {
  // The input's w is taken as 1, so a view-space result can be passed straight on to the
  // projection: the view matrix leaves w at 1.
  for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
}

TEST(FlowCamera, ViewOfAnOffsetRotatedCameraTakesItsPositionToTheOrigin) {
  // Camera at (10, 20, 30) with scaled axes: right = 2*x, down = 3*y, backward = 4*(-z).
  CamData c{};
  const float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -4, 0, 10, 20, 30, 1};
  for (int i = 0; i < 16; ++i) c.camToWorld[i] = m[i];
  const smoke::FlowCamera cam = smoke::buildFlowCamera(c, 100, 50, 1.0f, 20000.0f);
  // The axis scales 2, 3 and 4 are divided out, so the translation is the plain negated position.
  // The view's z axis is the reverse of the backward column, which turns -4 into +1.
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, -30, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(cam.view[i], expected[i]) << "element " << i;
  const float eye[3] = {10, 20, 30};
  float v[4];
  apply(cam.view, eye, v);
  EXPECT_FLOAT_EQ(v[0], 0.0f);
  EXPECT_FLOAT_EQ(v[1], 0.0f);
  EXPECT_FLOAT_EQ(v[2], 0.0f);
}

TEST(FlowCamera, PerspectiveFlipsYAndMapsDepthNearFarToZeroOne) {
  const float fov = 0.9f;
  const smoke::FlowCamera cam = smoke::buildFlowCamera(camera(fov, false), 200, 100, 1.0f, 20000.0f);
  const float t = std::tan(fov / 2);
  // The field of view is vertical; x is further divided by the aspect 200 / 100 = 2. With
  // tan(0.45) about 0.483, the y scale is about -2.07 and the x scale about 1.035.
  EXPECT_FLOAT_EQ(cam.projection[0], 1.0f / t / 2.0f);
  EXPECT_FLOAT_EQ(cam.projection[5], -1.0f / t);
  // This element copies view depth into clip w, which makes the later division by w a perspective
  // one.
  EXPECT_FLOAT_EQ(cam.projection[11], 1.0f);
  EXPECT_FLOAT_EQ(cam.view[10], 1.0f) << "points in front get positive view depth";
  struct Case {
    float z, depth;
  };
  for (const Case k : {Case{1.0f, 0.0f}, Case{20000.0f, 1.0f}}) {
    const float p[3] = {0, 0, k.z};
    float v[4], clip[4];
    apply(cam.view, p, v);
    apply(cam.projection, v, clip);
    EXPECT_NEAR(clip[2] / clip[3], k.depth, 1e-5) << "z " << k.z;
  }
  // A point below the centre (host y down) lands in negative clip y.
  const float below[3] = {0, 10, 100};
  float v[4], clip[4];
  apply(cam.view, below, v);
  apply(cam.projection, v, clip);
  // Clip w is the depth 100 here, so the sign of clip y survives the division.
  EXPECT_LT(clip[1], 0.0f);
  int zeros = 0;
  // These are the elements other than 0, 5, 10, 11 and 14, the five a centred perspective
  // projection uses.
  for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) zeros += cam.projection[i] == 0.0f;
  EXPECT_EQ(zeros, 11);
}

TEST(FlowCamera, NoFieldOfViewFallsBackToPointEightRadians) {
  // A tiny angle falls back like 0 does, as its tangent would give an enormous scale. Half of 0.8
  // is the 0.4 below.
  for (float fov : {0.0f, 1e-5f}) {
    const smoke::FlowCamera cam = smoke::buildFlowCamera(camera(fov, false), 64, 64, 1.0f, 20000.0f);
    EXPECT_FLOAT_EQ(cam.projection[5], -1.0f / std::tan(0.4f)) << fov;
  }
  const smoke::FlowCamera flat = smoke::buildFlowCamera(camera(1.0f, false), 64, 0, 1.0f, 100.0f);
  EXPECT_FLOAT_EQ(flat.projection[0], 1.0f / std::tan(0.5f)) << "height 0 uses aspect 1";
}

TEST(FlowCamera, OrthographicMapsOneUnitToOnePixel) {
  // The 200 x 100 output spans -100..100 by -50..50 units, hence the scales 1/100 and -1/50. Depth
  // is (z - 1) / (101 - 1), so z = 1 gives 0 and z = 101 gives 1, with w staying 1.
  const smoke::FlowCamera cam = smoke::buildFlowCamera(camera(1.0f, true), 200, 100, 1.0f, 101.0f);
  EXPECT_FLOAT_EQ(cam.projection[0], 1.0f / 100.0f);
  EXPECT_FLOAT_EQ(cam.projection[5], -1.0f / 50.0f);
  EXPECT_FLOAT_EQ(cam.projection[10], 1.0f / 100.0f);
  EXPECT_FLOAT_EQ(cam.projection[14], -1.0f / 100.0f);
  EXPECT_FLOAT_EQ(cam.projection[15], 1.0f);
  EXPECT_FLOAT_EQ(cam.projection[11], 0.0f);
}

// The kind is stored as a float in the first slot of the record. Leaving out the direction gives a
// zero vector, which the ambient and point cases do.
GpuLight light(int kind, float intensity, float r, float g, float b, float dx = 0, float dy = 0, float dz = 0) {
  GpuLight l{};
  l.ti_fs_fd[0] = float(kind);
  l.ti_fs_fd[1] = intensity;
  l.dir_ci[0] = dx, l.dir_ci[1] = dy, l.dir_ci[2] = dz;
  l.col_co[0] = r, l.col_co[1] = g, l.col_co[2] = b;
  return l;
}

smoke::FlowLightTerms manualTerms() {
  // Positional initialisation: the values must follow the member order of FlowLightTerms, or the
  // table's expected manual values no longer match.
  return smoke::FlowLightTerms{{0.4f, -1.0f, 0.3f}, {0.9f, 0.8f, 0.7f}, 1.0f, {0.1f, 0.2f, 0.3f}, 0.5f};
}

struct LightCase {
  const char* name;
  std::vector<GpuLight> lights;
  float sunIntensity;
  float sunColor[3];
  float sunDirection[3];
  float ambientIntensity;
  float ambientColor[3];
};

TEST(LightsWiring, CaseTable) {
  // Only the red component is compared with the marker, so a case that expects an ambient colour
  // must not use -1 there.
  const float keep[3] = {-1, -1, -1};  // marker: the field keeps its manual value
  // Sun directions are the light's own, normalised and reversed: (0, 0, 2) gives (0, 0, -1). Spot
  // and point lights that are not the sun add a quarter of their strength to the ambient (0.5
  // gives 0.125), as does a parallel light that loses a tie. Ambient colour is a mean weighted by
  // strength: red and blue at 1.5 each give (0.5, 0, 0.5), while their sum of 3 is capped at 2. A
  // non-empty list without a sun sets the sun intensity to 0 but keeps its manual colour and
  // direction.
  const std::vector<LightCase> cases = {
      {"empty list keeps the manual light", {}, 1.0f, {0.9f, 0.8f, 0.7f}, {0.4f, -1.0f, 0.3f}, 0.5f, {0.1f, 0.2f, 0.3f}},
      {"one white parallel light", {light(0, 1, 1, 1, 1, 0, 0, 2)}, 1.0f, {1, 1, 1}, {0, 0, -1}, 0.0f, {keep[0], keep[1], keep[2]}},
      // spot strength 0.5 then parallel strength 2: the spot is replaced and adds nothing.
      {"spot then brighter parallel",
       {light(1, 0.5f, 1, 1, 1, 1, 0, 0), light(0, 2, 1, 1, 1, 0, 1, 0)}, 2.0f, {1, 1, 1}, {0, -1, 0}, 0.0f, {keep[0], keep[1], keep[2]}},
      // parallel first, then the weaker spot joins the ambient at a quarter.
      {"parallel then weaker spot",
       {light(0, 2, 1, 1, 1, 0, 1, 0), light(1, 0.5f, 1, 0, 0, 1, 0, 0)}, 2.0f, {1, 1, 1}, {0, -1, 0}, 0.125f, {1, 0, 0}},
      {"two ambients cap at 2",
       {light(3, 1.5f, 1, 0, 0), light(4, 1.5f, 0, 0, 1)}, 0.0f, {0.9f, 0.8f, 0.7f}, {0.4f, -1.0f, 0.3f}, 2.0f, {0.5f, 0, 0.5f}},
      {"point light adds a quarter", {light(2, 2, 0, 1, 0)}, 0.0f, {0.9f, 0.8f, 0.7f}, {0.4f, -1.0f, 0.3f}, 0.5f, {0, 1, 0}},
      {"over-bright sun colour clamps, zero direction stays",
       {light(0, 3, 2, 0.5f, -1)}, 3.0f, {1, 0.5f, 0}, {0, 0, 0}, 0.0f, {keep[0], keep[1], keep[2]}},
      {"a dim negative sun gives intensity 0", {light(0, -0.5f, 1, 1, 1, 0, 0, 1)}, 0.0f, {1, 1, 1}, {0, 0, -1}, 0.0f,
       {keep[0], keep[1], keep[2]}},
      {"equal strengths keep the first as sun",
       {light(0, 1, 1, 1, 1, 1, 0, 0), light(0, 1, 1, 1, 1, 0, 1, 0)}, 1.0f, {1, 1, 1}, {-1, 0, 0}, 0.25f, {1, 1, 1}},
  };
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh terms for each case, or fields kept from the previous one would pass for manual
    // values.
    smoke::FlowLightTerms t = manualTerms();
    smoke::mapAeLightsToFlow(c.lights, t);
    EXPECT_FLOAT_EQ(t.sunIntensity, c.sunIntensity);
    EXPECT_FLOAT_EQ(t.ambientIntensity, c.ambientIntensity);
    const smoke::FlowLightTerms m = manualTerms();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(t.sunColor[i], c.sunColor[i]) << i;
      EXPECT_FLOAT_EQ(t.sunDirection[i], c.sunDirection[i]) << i;
      EXPECT_FLOAT_EQ(t.ambientColor[i], c.ambientColor[0] == keep[0] ? m.ambientColor[i] : c.ambientColor[i]) << i;
    }
  }
}

// The record-shaped overload writes the same fields of any parameter record that has them.
struct ParamsLike {
  // Not a light field; it is there to show that the mapping leaves the rest of the record alone.
  float other = 7.0f;
  float sunDirection[3] = {0.4f, -1.0f, 0.3f};
  float sunColor[3] = {1, 1, 1};
  float sunIntensity = 1.0f;
  float ambientColor[3] = {1, 1, 1};
  float ambientIntensity = 0.3f;
};

TEST(LightsWiring, WritesTheLightFieldsOfAParameterRecord) {
  ParamsLike p;
  smoke::mapAeLightsToFlow(std::vector<GpuLight>{light(0, 0.5f, 1, 0, 0, 0, 0, -4)}, p);
  EXPECT_FLOAT_EQ(p.sunDirection[2], 1.0f);
  EXPECT_FLOAT_EQ(p.sunColor[1], 0.0f);
  EXPECT_FLOAT_EQ(p.sunIntensity, 0.5f);
  // The record's default of 0.3 is replaced by 0, because the list is not empty and holds no
  // ambient light.
  EXPECT_FLOAT_EQ(p.ambientIntensity, 0.0f);
  EXPECT_FLOAT_EQ(p.other, 7.0f);
}

}  // namespace
