// The composition camera through the stand-in host: the default camera of a composition without
// a camera layer, camera layers with zoom and transform, projection of known points, frustum
// planes around the view volume, and the effect layer's rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/render/flow_camera.h"
#include "src/ae/scene/comp_camera.h"
#include "tests/support/ae/scene_host.h"

namespace {

using scene_test::compText;
using scene_test::SceneHost;

// The disabled camera comes first and has another zoom, so a reader that picked it would give a
// different matrix and field of view. The text ends in a comma because it is spliced in front of
// other layers.
const char* kCameraLayers = R"(
    {"name": "Off Cam", "kind": "camera", "enabled": false, "camera": {"type": "perspective", "zoom": 900}},
    {"name": "Cam", "kind": "camera", "camera": {"type": "perspective", "zoom": 400},
     "transform": {"position": [30, 40, -400], "rotation_y": 90}},)";

TEST(CompCamera, WithoutCameraLayerTheDefaultCameraLooksAlongZFromTheCompositionDistance) {
  // The composition is 200 x 100 with a camera distance of 500, which puts the default camera at
  // its centre, (100, 50), and 500 in front of the z = 0 plane.
  SceneHost h(compText("", "", 200, 100, 500));
  PF_InData in = h.in(0);
  const CamData effect = smoke::acquireCamData(&in, 200, 100, nullptr);
  const CamData scene = smoke::acquireSceneCamData(&in, 200, 100, nullptr);
  EXPECT_EQ(std::memcmp(&effect, &scene, sizeof effect), 0) << "both readers build the same default camera";
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 100, 50, -500, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(effect.camToWorld[i], expected[i]) << "element " << i;
  // Negating row 2 turns its zeros into -0. EXPECT_EQ treats -0 and 0 as equal, so the sign gets a
  // check of its own; it matters wherever cameras are compared by their bytes.
  for (int i : {8, 9, 11}) EXPECT_TRUE(scene_test::negativeZero(effect.camToWorld[i])) << "row 2 element " << i - 8;
  // The field of view comes from height over zoom: 2 * atan(100 / 500 / 2) is about 0.199 radians.
  EXPECT_FLOAT_EQ(effect.fovY, float(2 * std::atan((100.0 / 500.0) * 0.5)));
  EXPECT_EQ(effect.aspect, 2.0f);
  EXPECT_EQ(effect.isOrtho, 0);
  EXPECT_EQ(effect.pad0, 0u);
}

TEST(CompCamera, CameraLayerGivesItsMatrixWithRowTwoNegatedAndTheViewAndProjection) {
  SceneHost h(compText(kCameraLayers, ""));
  PF_InData in = h.in(0);
  const CamData c = smoke::acquireSceneCamData(&in, 200, 100, nullptr);
  // Rotation of 90 degrees about y for row vectors: x axis -> -z, z axis -> +x.
  const float expected[16] = {0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 30, 40, -400, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(c.camToWorld[i], expected[i], 1e-6) << "element " << i;
  EXPECT_FLOAT_EQ(c.fovY, float(2 * std::atan((100.0 / 400.0) * 0.5)));

  const smoke::FlowCamera fc = smoke::buildFlowCamera(c, 200, 100, 1, 20000);
  // The camera looks along -row 2 = +x: a point 100 px ahead is at view depth 100 on its axis.
  const float p[4] = {130, 40, -400, 1};
  float v[4];
  // Multiplies the point as a row vector, so the translation sits in elements 12 to 14 and w = 1
  // adds it unscaled. The point lies 130 - 30 = 100 ahead of the camera.
  for (int r = 0; r < 4; ++r) v[r] = fc.view[r] * p[0] + fc.view[4 + r] * p[1] + fc.view[8 + r] * p[2] + fc.view[12 + r];
  EXPECT_NEAR(v[0], 0, 1e-4);
  EXPECT_NEAR(v[1], 0, 1e-4);
  EXPECT_NEAR(v[2], 100, 1e-4);
  // The zoom is the distance to the image plane in pixels: 1 / tan(fovY / 2) = zoom / (height / 2).
  EXPECT_NEAR(fc.projection[5], -400.0f / 50.0f, 1e-4);
  EXPECT_NEAR(fc.projection[0], 400.0f / 100.0f, 1e-4);
}

TEST(CompCamera, EffectCameraIsWhatTheHostReportsWhileTheSceneCameraWalksTheLayers) {
  SceneHost h(compText(kCameraLayers, ""));
  PF_InData in = h.in(0);
  EXPECT_EQ(smoke::acquireCamData(&in, 200, 100, nullptr).camToWorld[12], 30.0f);
  // From here on the host call for the effect camera fails. The effect reader then falls back to
  // the default camera, while the scene reader still finds the layer at x = 30, which shows that
  // it does not depend on that call.
  h.host.calls().failAlways("AEGP_GetEffectCamera", A_Err_GENERIC);
  const CamData effect = smoke::acquireCamData(&in, 200, 100, nullptr);
  EXPECT_EQ(effect.camToWorld[12], 100.0f) << "no camera from the host: the default camera";
  EXPECT_EQ(effect.camToWorld[14], -500.0f);
  const CamData scene = smoke::acquireSceneCamData(&in, 200, 100, nullptr);
  EXPECT_EQ(scene.camToWorld[12], 30.0f) << "the disabled camera above is skipped";
}

TEST(CompCamera, FailedReadsKeepTheirDefaults) {
  const std::string ortho = R"({"name": "Ortho", "kind": "camera", "camera": {"type": "orthographic", "zoom": 400},
                                "transform": {"position": [30, 40, -400]}},)";
  const float fov400 = float(2 * std::atan((100.0 / 400.0) * 0.5));
  struct Case {
    const char* call;
    float fovY;
    float x;  // camToWorld[12]
    int32_t isOrtho;
  };
  // One host call fails in each case, and just the value read through it may change: a lost zoom
  // counts as 0 and gives fovY 1, a lost transform leaves the position at 0, and a lost type means
  // perspective. The other two columns keep the layer's real values.
  const Case cases[] = {
      {"AEGP_GetLayerStreamValue", 1.0f, 30, 1},  // zoom 0: fovY exactly 1
      {"AEGP_GetLayerToWorldXform", fov400, 0, 1},
      {"AEGP_GetCameraType", fov400, 30, 0},      // counts as perspective
  };
  for (const Case& k : cases) {
    // A new host for each case, so that the failure set up for one call does not carry over to the
    // next.
    SceneHost h(compText(ortho, ""));
    PF_InData in = h.in(0);
    h.host.calls().failAlways(k.call, A_Err_GENERIC);
    const CamData c = smoke::acquireCamData(&in, 200, 100, nullptr);
    EXPECT_EQ(c.fovY, k.fovY) << k.call;
    EXPECT_EQ(c.camToWorld[12], k.x) << k.call;
    EXPECT_EQ(c.isOrtho, k.isOrtho) << k.call;
  }
  // Without a camera and without the composition's distance the zoom is the height.
  SceneHost h(compText("", ""));
  PF_InData in = h.in(0);
  h.host.calls().failAlways("AEGP_GetDefaultCameraDistanceToImagePlane", A_Err_GENERIC);
  const CamData c = smoke::acquireCamData(&in, 200, 100, nullptr);
  // The zoom falls back to the height of 100, which moves the camera to z = -100 and widens the
  // field of view to 2 * atan(0.5), about 0.927.
  EXPECT_EQ(c.camToWorld[14], -100.0f);
  EXPECT_FLOAT_EQ(c.fovY, float(2 * std::atan(0.5)));
}

TEST(CompCamera, ZoomZeroOrthographicAndNoHost) {
  SceneHost h(compText(R"({"name": "Ortho", "kind": "camera", "camera": {"type": "orthographic", "zoom": 0}},)", ""));
  PF_InData in = h.in(0);
  // Height 0 would make the aspect a division by zero, so it is expected to be 1, just as zoom 0
  // gives the fixed fovY of 1.
  const CamData c = smoke::acquireCamData(&in, 200, 0, nullptr);
  EXPECT_EQ(c.isOrtho, 1);
  EXPECT_EQ(c.fovY, 1.0f);
  EXPECT_EQ(c.aspect, 1.0f) << "height 0";
  const CamData none = smoke::acquireCamData(nullptr, 200, 100, nullptr);
  CamData zero;
  // The structure is cleared as raw bytes because the memcmp below covers all of it, padding
  // included. The aspect still comes from the arguments, 200 / 100.
  std::memset(&zero, 0, sizeof zero);
  zero.aspect = 2.0f;
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0) << "without host access only the aspect is set";
}

TEST(CompCamera, MissingSuiteLeavesTheCall) {
  SceneHost h(compText("", ""));
  PF_InData in = h.in(0);
  h.host.suites().remove("AEGP PF Interface Suite", 1);
  // A missing suite is not treated like a failed call: there is no default camera, and the
  // exception passes through acquireCamData to its caller.
  EXPECT_THROW(smoke::acquireCamData(&in, 200, 100, nullptr), AEGP_MissingSuiteError);
}

CamData defaultCamera(bool ortho) {
  CamData c;
  std::memset(&c, 0, sizeof c);
  // The same default camera as in the first test, written out by hand with the negative zeros of
  // row 2, so the projection tests need no host.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, -0.0f, -0.0f, -1, -0.0f, 100, 50, -500, 1};
  std::memcpy(c.camToWorld, m, sizeof m);
  c.fovY = float(2 * std::atan((100.0 / 500.0) * 0.5));
  c.aspect = 2;
  c.isOrtho = ortho ? 1 : 0;
  return c;
}

TEST(CompCamera, ProjectionOfKnownPoints) {
  struct Case {
    bool ortho;
    float x, y, z;
    bool visible;
    float px, py;
  };
  // Perspective: pixel = centre + zoom * offset / depth, the image plane at depth 500.
  const Case cases[] = {
      {false, 110, 70, 0, true, 110, 70},    // on the image plane: unchanged
      {false, 110, 70, 500, true, 105, 60},  // twice as deep: half the offset
      {false, 100, 50, -400, true, 100, 50},
      {false, 100, 50, -500, false, 0, 0},   // at the camera
      {false, 120, 50, -900, false, 0, 0},   // behind it
      {true, 130, 60, 0, true, 130, 60},     // orthographic: a pure offset
      {true, 130, 60, -9000, true, 130, 60},
  };
  for (const Case& k : cases) {
    // The start value -7 must survive for a point that is not visible: the function leaves its
    // outputs alone when it returns false.
    float ox = -7, oy = -7;
    const bool seen = smoke::projectWorldToComp(defaultCamera(k.ortho), 200, 100, k.x, k.y, k.z, ox, oy);
    EXPECT_EQ(seen, k.visible) << k.x << "," << k.y << "," << k.z;
    EXPECT_NEAR(ox, k.visible ? k.px : -7, 1e-3);
    EXPECT_NEAR(oy, k.visible ? k.py : -7, 1e-3);
  }
}

// The signed distance of a point from a plane, positive on the inner side. It is a true distance
// only because the planes have unit normals, which the test below checks first.
float side(const float* plane, float x, float y, float z) { return plane[0] * x + plane[1] * y + plane[2] * z + plane[3]; }

TEST(CompCamera, FrustumPlanesContainTheViewVolume) {
  const smoke::FrustumPlanes f = smoke::extractFrustumPlanes(defaultCamera(false), 200, 100, 1, 20000);
  for (const auto& p : f.planes) EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-5);
  struct Case {
    float x, y, z;
    int outside;  // the plane it lies outside of; -1 inside all
  };
  // The planes come in the order left, right, largest y, smallest y, near, far. With the camera at
  // z = -500, z = -499.5 is at depth 0.5, before the near distance 1, and z = 19600 is at 20100,
  // past 20000. The last point is at depth 1000, where the view spans x from -100 to 300, so -300
  // is outside on the left.
  const Case cases[] = {
      {100, 50, 0, -1},     {1, 1, 0, -1},       {199, 99, 0, -1},   {100, 50, -498, -1}, {100, 50, 19400, -1},
      {-1, 50, 0, 0},       {201, 50, 0, 1},     {100, 101, 0, 2},   {100, -1, 0, 3},     {100, 50, -499.5f, 4},
      {100, 50, 19600, 5},  {-300, 50, 500, 0},
  };
  for (const Case& k : cases)
    for (int p = 0; p < 6; ++p) {
      const float d = side(f.planes[p], k.x, k.y, k.z);
      // For a point outside, only the plane named in the case is checked; a point inside must be
      // on the positive side of all six.
      if (p == k.outside) {
        EXPECT_LT(d, 0) << "plane " << p << " point " << k.x << "," << k.y << "," << k.z;
      } else if (k.outside < 0) {
        EXPECT_GT(d, 0) << "plane " << p << " point " << k.x << "," << k.y << "," << k.z;
      }
    }
}

TEST(CompCamera, DegeneratePlaneStaysUnnormalised) {
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float proj[16] = {};
  // Row 0 = (1, 0, 0, 5), row 3 = (1, 0, 0, 7): row3 - row0 has no normal.
  proj[0] = 1, proj[12] = 5;
  proj[3] = 1, proj[15] = 7;
  const smoke::FrustumPlanes f = smoke::extractFrustumPlanes(view, proj);
  // Row 3 + row 0 is (2, 0, 0, 12), which normalises to (1, 0, 0, 6). Row 3 - row 0 is (0, 0, 0,
  // 2), whose normal has length 0; it has to stay as it is, since dividing by that length would
  // fill it with infinities or NaN.
  const float left[4] = {1, 0, 0, 6}, right[4] = {0, 0, 0, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f.planes[0][i], left[i]);
    EXPECT_FLOAT_EQ(f.planes[1][i], right[i]);
  }
}

TEST(CompCamera, EffectLayerRotationIsNormalised) {
  SceneHost h(compText("", ""));
  // The scale is in percent and differs per axis, so the rows of the layer matrix have lengths 2,
  // 3 and 1. Each must be divided by its own length to leave the pure rotation of 90 degrees about
  // z.
  h.layer("Plate").streams[AEGP_LayerStream_SCALE].setConstant(aehost::ParamValue{{200, 300, 100, 0}});
  h.layer("Plate").streams[AEGP_LayerStream_ROTATION].setConstant(aehost::ParamValue{{90, 0, 0, 0}});
  PF_InData in = h.in(0);
  float r[9];
  ASSERT_TRUE(smoke::fetchEffectLayerRotation(&in, r));
  const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], expected[i], 1e-6) << i;
  h.host.calls().failAlways("AEGP_GetLayerToWorldXform", A_Err_GENERIC);
  EXPECT_FALSE(smoke::fetchEffectLayerRotation(&in, r));
  // On failure the array is still written, with the identity: indices 0, 4 and 8 are the diagonal.
  // The rotation from the successful call above must not remain in it.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], i % 4 == 0 ? 1.0f : 0.0f) << i;
  EXPECT_FALSE(smoke::fetchEffectLayerRotation(nullptr, r));
}

}  // namespace
