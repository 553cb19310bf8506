// A composition with every layer kind, read back through the host's suites at two times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fake_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/image_files.h"

namespace {

// Builds a JSON scene of eight layers, loads it into a host and checks what the host's suites
// report about it. SetUp writes a small picture, splices its path into this text and puts the fake
// effect on "Plate"; each test then calls the suites through an AEGP_SuiteHandler and finds layers
// by name. The numbers the tests expect come from this text, so a changed layer, keyframe or id
// has to be carried over to them. The path goes in unescaped, so it must already be valid inside a
// JSON string.
std::string sceneText(const std::string& png) {
  return R"({"project": {"bit_depth": 32},
  "composition": {"name": "Scene", "width": 200, "height": 100, "frame_rate": 10, "duration": 4, "id": 77,
                  "camera_distance": 500},
  "layers": [
    {"id": 5, "name": "Cam", "kind": "camera", "in": 1, "out": 3,
     "camera": {"type": "orthographic", "zoom": {"keyframes": [{"time": 0, "value": 400}, {"time": 2, "value": 800}]}},
     "transform": {"position": [0, 0, -500]}},
    {"name": "Key", "kind": "light", "parent": "Rig",
     "light": {"type": "spot", "intensity": {"keyframes": [{"time": 0, "value": 50, "interpolation": "hold"},
                                                           {"time": 2, "value": 150}]},
               "color": [1, 0.5, 0.25], "falloff": "inverse_square", "falloff_start": 10, "falloff_distance": 300,
               "cone_angle": 60, "cone_feather": 20, "shadow_darkness": 40}},
    {"id": 9, "name": "Rig", "kind": "null", "3d": true,
     "transform": {"position": {"keyframes": [{"time": 0, "value": [0, 0, 0]}, {"time": 2, "value": [100, 50, 0]}]},
                   "rotation_z": 90}},
    {"name": "Title", "kind": "text", "enabled": false,
     "text": {"tangents": "absolute", "outlines": [
       {"vertices": [[0, 0, 0, 0, 5, 0], [10, 0], [10, 10]]},
       {"closed": false, "vertices": [[0, 0], [1, 1]]}]}},
    {"name": "Blob", "kind": "shape", "guide": true, "masks": [
       {"keyframes": [{"time": 0, "vertices": [[0, 0], [100, 0, -10, 0, 10, 0], [100, 100]]},
                      {"time": 2, "vertices": [[0, 0], [200, 0, -20, 0, 20, 0], [200, 100]]},
                      {"time": 3, "vertices": [[0, 0], [1, 1]]}]},
       {"closed": false, "vertices": [[5, 5], [6, 6]]}]},
    {"name": "Model", "kind": "footage", "effects": false, "source": {"file": "/models/h\u00e9lix.glb"}},
    {"name": "Picture", "kind": "image", "source": {"png": ")" + png + R"("}},
    {"name": "Plate", "kind": "solid", "source": {"color": [0.2, 0.4, 0.6], "size": [20, 10]},
     "transform": {"anchor": [10, 5, 0], "scale": [200, 50, 100]}}],
  "effects": [{"effect": "Fake", "layer": "Plate", "params": {"Source": "Picture"}}]})";
}

// GoogleTest builds a new fixture object for each test, so a suite removed from this host, or a
// failure scripted on it, doesn't reach the next test.
class SceneSuites : public ::testing::Test {
 protected:
  // The order matters: the picture is on disk before the scene that names it is loaded, and the
  // effect is instantiated before a test calls at(), which reads the time scale from the host's
  // composition.
  void SetUp() override {
    // Puts the fake effect's shared settings back to their defaults, so nothing set by an earlier
    // test in the same process carries over.
    fake::control() = {};
    // One picture per test: the tests run in parallel processes.
    const std::string png = ::testing::TempDir() + "/scene_picture_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    aehost::World pic(3, 2, PF_PixelFormat_ARGB32);
    // Components are in the order alpha, red, green, blue: this is opaque green, which the layer
    // parameter test looks for later.
    pic.fill({1, 0, 1, 0});
    aehost::writePng(pic, png);
    comp = aehost::parseComposition(sceneText(png), "scene.json");
    // The 0 picks the first entry of the scene's "effects" list, the one on "Plate" whose "Source"
    // is "Picture".
    fx = &aehost::instantiateEffect(host, fake::module(), comp, 0);
    basic = host.basicSuite();
  }
  // Rounds to the nearest tick instead of cutting off, because a decimal fraction can multiply to
  // just under a whole number: 0.29 s at a scale of 100 comes to slightly less than 29 and must
  // still give 29.
  A_Time at(double s) const { return {static_cast<int32_t>(std::lround(s * host.comp.timeScale)), host.comp.timeScale}; }
  // Finds a layer by walking the composition through the suites, so a lookup itself adds suite
  // calls. Without a match it records a failure and returns null, but the calling test goes on,
  // since ADD_FAILURE doesn't end it.
  AEGP_LayerH layer(AEGP_SuiteHandler& s, const char* name) {
    AEGP_CompH c = nullptr;
    EXPECT_EQ(s.CompSuite11()->AEGP_GetMostRecentlyUsedComp(&c), A_Err_NONE);
    // Stays 0 if the count can't be read, so the loop is skipped and the lookup ends in the
    // failure below.
    A_long n = 0;
    s.LayerSuite9()->AEGP_GetCompNumLayers(c, &n);
    for (A_long i = 0; i < n; ++i) {
      AEGP_LayerH l = nullptr;
      char buf[64];
      s.LayerSuite9()->AEGP_GetCompLayerByIndex(c, i, &l);
      s.LayerSuite9()->AEGP_GetLayerName(l, buf, sizeof buf);
      if (std::strcmp(buf, name) == 0) return l;
    }
    ADD_FAILURE() << "no layer " << name;
    return nullptr;
  }
  // Reads a one-dimensional layer stream at a composition time in seconds. The type is checked
  // because the result is read from the one_d member of a union, which would be meaningless for a
  // colour or a position.
  double oneD(AEGP_SuiteHandler& s, AEGP_LayerH l, AEGP_LayerStream which, double t) {
    AEGP_StreamVal2 v{};
    AEGP_StreamType type = 0;
    const A_Time time = at(t);
    EXPECT_EQ(s.StreamSuite6()->AEGP_GetLayerStreamValue(l, which, AEGP_LTimeMode_CompTime, &time, 0, &v, &type), A_Err_NONE);
    EXPECT_EQ(type, AEGP_StreamType_OneD);
    return v.one_d;
  }

  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* fx = nullptr;
  const SPBasicSuite* basic = nullptr;
};

// Checks each layer's name, type, flags, id and index against a table, then follows the handles
// from the effect to its layer, composition, item and project.
TEST_F(SceneSuites, LayersKindsAndIdentities) {
  AEGP_SuiteHandler s(basic);
  AEGP_CompH c = nullptr;
  s.CompSuite11()->AEGP_GetMostRecentlyUsedComp(&c);
  A_long n = 0;
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetCompNumLayers(c, &n), A_Err_NONE);
  EXPECT_EQ(n, 8);
  struct Row {
    const char* name;
    AEGP_ObjectType type;
    AEGP_LayerFlags flags;
    int32_t id;
  };
  // The flags of a layer whose scene entry switches nothing off. Title loses the video flag
  // through "enabled": false, and Model loses the effects flag through "effects": false.
  constexpr AEGP_LayerFlags on = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_EFFECTS_ACTIVE;
  // Pins the constants to their numeric values. The table and the host use the same symbols, so a
  // wrong number in the header would otherwise cancel out and pass.
  static_assert(AEGP_LayerFlag_VIDEO_ACTIVE == 0x1 && AEGP_LayerFlag_EFFECTS_ACTIVE == 0x4 &&
                AEGP_LayerFlag_GUIDE_LAYER == 0x40000);
  // Rows are matched by position, so they must keep the scene's layer order with one row per
  // layer. Flags are compared whole, so an extra flag fails too; the camera and the light carry
  // the 3D flag without asking for it in the scene. Layers without an id get the lowest free
  // number in order: Cam claims 5, so Model has 4 and Picture 6.
  const Row rows[] = {
      {"Cam", AEGP_ObjectType_CAMERA, on | AEGP_LayerFlag_LAYER_IS_3D, 5},
      {"Key", AEGP_ObjectType_LIGHT, on | AEGP_LayerFlag_LAYER_IS_3D, 1},
      {"Rig", AEGP_ObjectType_AV, on | AEGP_LayerFlag_NULL_LAYER | AEGP_LayerFlag_LAYER_IS_3D, 9},
      {"Title", AEGP_ObjectType_TEXT, AEGP_LayerFlag_EFFECTS_ACTIVE, 2},
      {"Blob", AEGP_ObjectType_VECTOR, on | AEGP_LayerFlag_GUIDE_LAYER, 3},
      {"Model", AEGP_ObjectType_AV, AEGP_LayerFlag_VIDEO_ACTIVE, 4},
      {"Picture", AEGP_ObjectType_AV, on, 6},
      {"Plate", AEGP_ObjectType_AV, on, 7},
  };
  for (A_long i = 0; i < n; ++i) {
    AEGP_LayerH l = nullptr;
    ASSERT_EQ(s.LayerSuite9()->AEGP_GetCompLayerByIndex(c, i, &l), A_Err_NONE);
    char name[32];
    // The start values match no row, so a call that writes nothing can't pass for a right answer.
    AEGP_ObjectType type = -1;
    AEGP_LayerFlags flags = -1;
    int32_t id = 0;
    A_long index = -1;
    s.LayerSuite9()->AEGP_GetLayerName(l, name, sizeof name);
    s.LayerSuite9()->AEGP_GetLayerObjectType(l, &type);
    s.LayerSuite9()->AEGP_GetLayerFlags(l, &flags);
    s.LayerSuite9()->AEGP_GetLayerID(l, &id);
    s.LayerSuite9()->AEGP_GetLayerIndex(l, &index);
    const Row& r = rows[i];
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(type, r.type) << r.name;
    EXPECT_EQ(flags, r.flags) << r.name;
    EXPECT_EQ(id, r.id) << r.name;
    EXPECT_EQ(index, i);
    // Looks the layer up again by its id. The handles are compared as pointers, so the host must
    // give the same handle for a layer whichever way it is reached.
    AEGP_LayerH byId = nullptr;
    EXPECT_EQ(s.LayerSuite9()->AEGP_GetLayerFromLayerID(c, id, &byId), A_Err_NONE);
    EXPECT_EQ(byId, l);
  }
  // The effect's layer, its composition and the composition's item.
  AEGP_LayerH own = nullptr;
  ASSERT_EQ(s.PFInterfaceSuite1()->AEGP_GetEffectLayer(fx->ref(), &own), A_Err_NONE);
  EXPECT_EQ(own, layer(s, "Plate"));
  AEGP_CompH parent = nullptr;
  AEGP_ItemH item = nullptr;
  A_long itemId = 0, w = 0, h = 0;
  s.LayerSuite9()->AEGP_GetLayerParentComp(own, &parent);
  s.CompSuite11()->AEGP_GetItemFromComp(parent, &item);
  s.ItemSuite9()->AEGP_GetItemID(item, &itemId);
  s.ItemSuite9()->AEGP_GetItemDimensions(item, &w, &h);
  EXPECT_EQ(itemId, 77);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  A_Time duration{};
  ASSERT_EQ(s.ItemSuite9()->AEGP_GetItemDuration(item, &duration), A_Err_NONE);
  // Compares the quotient, not the raw value, because the duration is counted in ticks of the
  // host's time scale: value divided by scale must be the scene's 4 seconds.
  EXPECT_EQ(double(duration.value) / duration.scale, 4.0) << "the composition's length";
  AEGP_ItemH source = nullptr;
  s.LayerSuite9()->AEGP_GetLayerSourceItem(layer(s, "Plate"), &source);
  ASSERT_EQ(s.ItemSuite9()->AEGP_GetItemDuration(source, &duration), A_Err_NONE);
  EXPECT_EQ(duration.value, 0) << "a still has no length";
  // The one project and its depth.
  AEGP_ProjectH project = nullptr;
  AEGP_ProjBitDepth depth = -1;
  ASSERT_EQ(s.ProjSuite6()->AEGP_GetProjectByIndex(0, &project), A_Err_NONE);
  ASSERT_EQ(s.ProjSuite6()->AEGP_GetProjectBitDepth(project, &depth), A_Err_NONE);
  EXPECT_EQ(depth, AEGP_ProjBitDepth_32);
  // The composition file stands for the project's file.
  AEGP_MemHandle path = nullptr;
  ASSERT_EQ(s.ProjSuite6()->AEGP_GetProjectPath(project, &path), A_Err_NONE);
  void* text = nullptr;
  ASSERT_EQ(s.MemorySuite1()->AEGP_LockMemHandle(path, &text), A_Err_NONE);
  EXPECT_EQ(std::string(static_cast<const char*>(text)), host.scene.projectPath);
  EXPECT_TRUE(std::filesystem::path(host.scene.projectPath).is_absolute()) << host.scene.projectPath;
  s.MemorySuite1()->AEGP_FreeMemHandle(path);
  // Index 0 is the one valid project index; the next one is refused.
  EXPECT_EQ(s.ProjSuite6()->AEGP_GetProjectByIndex(1, &project), A_Err_PARAMETER);
  AEGP_LayerH rig = nullptr;
  // "Key" names "Rig" as its parent although "Rig" comes later in the scene, so parents have to be
  // resolved after the layers are known.
  s.LayerSuite9()->AEGP_GetLayerParent(layer(s, "Key"), &rig);
  EXPECT_EQ(rig, layer(s, "Rig"));
}

// Follows a footage layer to its file path, then compares the effect's own layer pixels with those
// it gets by checking out a layer parameter.
TEST_F(SceneSuites, SourcesFootagePathAndLayerParameter) {
  AEGP_SuiteHandler s(basic);
  AEGP_ItemH item = nullptr;
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetLayerSourceItem(layer(s, "Model"), &item), A_Err_NONE);
  AEGP_ItemType type = 0;
  s.ItemSuite9()->AEGP_GetItemType(item, &type);
  EXPECT_EQ(type, AEGP_ItemType_FOOTAGE);
  AEGP_FootageH footage = nullptr;
  ASSERT_EQ(s.FootageSuite5()->AEGP_GetMainFootageFromItem(item, &footage), A_Err_NONE);
  AEGP_MemHandle path = nullptr;
  ASSERT_EQ(s.FootageSuite5()->AEGP_GetFootagePath(footage, 0, 0, &path), A_Err_NONE);
  void* p = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(s.MemorySuite1()->AEGP_LockMemHandle(path, &p), A_Err_NONE);
  s.MemorySuite1()->AEGP_GetMemHandleSize(path, &size);
  // The scene holds the accented letter as a JSON escape, since a raw string leaves the backslash
  // alone; here the compiler turns it into one UTF-16 unit. The path has 17 units, so with its
  // terminator the handle holds (17 + 1) * 2 = 36 bytes.
  const std::u16string expected = u"/models/h\u00e9lix.glb";
  ASSERT_EQ(size, (expected.size() + 1) * 2);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(p)), expected);
  s.MemorySuite1()->AEGP_UnlockMemHandle(path);
  EXPECT_EQ(s.MemorySuite1()->AEGP_FreeMemHandle(path), A_Err_NONE);
  // Freeing the same handle again must come back as an error, which requires the host to keep
  // track of the live handles.
  EXPECT_EQ(s.MemorySuite1()->AEGP_FreeMemHandle(path), A_Err_PARAMETER) << "freed once";

  // The solid's pixels at its own size, the picture's through the layer parameter.
  const PF_EffectWorld plate = fx->layerWorld(PF_LayerDefault_MYSELF);
  EXPECT_EQ(plate.width, 20);
  EXPECT_EQ(plate.height, 10);
  // Pixels are read as 8-bit alpha, red, green, blue, so byte 2 is green: 0.4 * 255 = 102. This
  // holds although the project's depth, reported through in.bit_depth below, is 32.
  EXPECT_EQ(static_cast<const uint8_t*>(plate.data)[2], std::lround(0.4 * 255)) << "green of the first pixel";
  PF_InData in = fx->inData(0, host.comp.timeStep);
  EXPECT_EQ(in.width, 20);
  EXPECT_EQ(in.bit_depth, 32);
  PF_ParamDef def{};
  // "Source" names the layer "Picture", so the checkout must give that layer's 3 by 2 pixels. A
  // successful checkout is paired with a checkin once the pixels have been read.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, fake::kSource, 0, 1, host.comp.timeScale, &def), PF_Err_NONE);
  EXPECT_EQ(def.u.ld.width, 3);
  EXPECT_EQ(def.u.ld.height, 2);
  EXPECT_EQ(static_cast<const uint8_t*>(def.u.ld.data)[2], 255) << "the picture is green";
  in.inter.checkin_param(in.effect_ref, &def);
}

// Samples animated and constant streams between, on and after their keyframes, then checks the
// camera and light types and which camera the effect sees.
TEST_F(SceneSuites, StreamsOverTimeCameraAndLights) {
  AEGP_SuiteHandler s(basic);
  AEGP_LayerH cam = layer(s, "Cam"), key = layer(s, "Key"), rig = layer(s, "Rig");
  // Linear keys blend, hold keys hold.
  EXPECT_DOUBLE_EQ(oneD(s, cam, AEGP_LayerStream_ZOOM, 1), 600);
  // Past the last key the stream keeps that key's value.
  EXPECT_DOUBLE_EQ(oneD(s, cam, AEGP_LayerStream_ZOOM, 2.5), 800);
  // The first key holds, so 50 stays in force right up to the next key; a linear blend would
  // already give 145 at 1.9 s.
  EXPECT_DOUBLE_EQ(oneD(s, key, AEGP_LayerStream_INTENSITY, 1.9), 50);
  EXPECT_DOUBLE_EQ(oneD(s, key, AEGP_LayerStream_INTENSITY, 2), 150);
  EXPECT_DOUBLE_EQ(oneD(s, key, AEGP_LayerStream_CONE_ANGLE, 1), 60);
  EXPECT_DOUBLE_EQ(oneD(s, key, AEGP_LayerStream_LIGHT_FALLOFF_TYPE, 1), 3) << "menu entry 3, inverse square";
  EXPECT_DOUBLE_EQ(oneD(s, key, AEGP_LayerStream_SHADOW_DARKNESS, 3), 40);

  AEGP_StreamRefH color = nullptr;
  // A colour isn't one-dimensional, so oneD can't read it. This takes the longer way: get a stream
  // reference, get a value from it, then dispose of the value and after that the stream.
  ASSERT_EQ(s.StreamSuite6()->AEGP_GetNewLayerStream(1, key, AEGP_LayerStream_COLOR, &color), A_Err_NONE);
  AEGP_StreamValue2 v{};
  const A_Time t1 = at(1);
  ASSERT_EQ(s.StreamSuite6()->AEGP_GetNewStreamValue(1, color, AEGP_LTimeMode_CompTime, &t1, 0, &v), A_Err_NONE);
  EXPECT_EQ(v.val.color.greenF, 0.5);
  // The scene gives three components; alpha is filled in as 1.
  EXPECT_EQ(v.val.color.alphaF, 1);
  s.StreamSuite6()->AEGP_DisposeStreamValue(&v);
  EXPECT_EQ(s.StreamSuite6()->AEGP_DisposeStream(color), A_Err_NONE);
  AEGP_StreamRefH none = nullptr;
  EXPECT_EQ(s.StreamSuite6()->AEGP_GetNewLayerStream(1, rig, AEGP_LayerStream_ZOOM, &none), A_Err_PARAMETER)
      << "only cameras zoom";

  // Both start at a value that neither expected type has, so a call that writes nothing is
  // noticed.
  AEGP_CameraType ct = -5;
  AEGP_LightType lt = -5;
  s.CameraSuite2()->AEGP_GetCameraType(cam, &ct);
  s.LightSuite3()->AEGP_GetLightType(key, &lt);
  EXPECT_EQ(ct, AEGP_CameraType_ORTHOGRAPHIC);
  EXPECT_EQ(lt, AEGP_LightType_SPOT);
  double distance = 0;
  AEGP_CompH c = nullptr;
  s.CompSuite11()->AEGP_GetMostRecentlyUsedComp(&c);
  s.CameraSuite2()->AEGP_GetDefaultCameraDistanceToImagePlane(c, &distance);
  EXPECT_EQ(distance, 500);

  // The effect's camera is the camera layer active at the time.
  AEGP_LayerH effectCam = reinterpret_cast<AEGP_LayerH>(1);
  const A_Time t05 = at(0.5), t2 = at(2);
  s.PFInterfaceSuite1()->AEGP_GetEffectCamera(fx->ref(), &t05, &effectCam);
  EXPECT_EQ(effectCam, nullptr) << "before the camera's in point";
  // The camera runs from 1 s to 3 s, so it is found at 2 s but not at 0.5 s.
  s.PFInterfaceSuite1()->AEGP_GetEffectCamera(fx->ref(), &t2, &effectCam);
  EXPECT_EQ(effectCam, cam);
}

// Checks that a layer's matrix combines its own anchor and scale with its parent's animated
// position and rotation at the requested time.
TEST_F(SceneSuites, LayerToWorldFollowsParentsOverTime) {
  AEGP_SuiteHandler s(basic);
  // The light sits at its parent's origin; the parent moves and turns 90 degrees about z.
  A_Matrix4 m{};
  const A_Time t1 = at(1), t2 = at(2);
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer(s, "Key"), &t1, &m), A_Err_NONE);
  // Points are row vectors, so the translation is in row 3. At 1 s "Rig" is halfway to (100, 50,
  // 0), which puts the light at (50, 25).
  EXPECT_NEAR(m.mat[3][0], 50, 1e-9);
  EXPECT_NEAR(m.mat[3][1], 25, 1e-9);
  EXPECT_NEAR(m.mat[0][1], 1, 1e-9) << "x turns to y";
  s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer(s, "Key"), &t2, &m);
  EXPECT_NEAR(m.mat[3][0], 100, 1e-9);
  // The solid: anchor (10, 5) at the origin, scaled 200 % by 50 %: its corner (20, 10) lands at (20, 2.5).
  s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer(s, "Plate"), &t1, &m);
  // Multiplies the corner by the matrix by hand. Scale 2 and anchor 10 give a translation of -20,
  // so x = 20 * 2 - 20 = 20; likewise y = 10 * 0.5 - 2.5 = 2.5.
  const double x = 20 * m.mat[0][0] + 10 * m.mat[1][0] + m.mat[3][0];
  const double y = 20 * m.mat[0][1] + 10 * m.mat[1][1] + m.mat[3][1];
  EXPECT_NEAR(x, 20, 1e-9);
  EXPECT_NEAR(y, 2.5, 1e-9);
  // Starts at 1 so that the expected 0 has to come from the call.
  A_Boolean active = 1;
  s.LayerSuite9()->AEGP_IsVideoActive(layer(s, "Title"), AEGP_LTimeMode_CompTime, &t1, &active);
  EXPECT_EQ(active, 0) << "disabled";
}

// Reads mask shapes at times between, across and after their keyframes, and checks how open and
// closed outlines count their segments.
TEST_F(SceneSuites, MaskOutlinesOverTime) {
  AEGP_SuiteHandler s(basic);
  AEGP_LayerH blob = layer(s, "Blob");
  A_long masks = 0;
  ASSERT_EQ(s.MaskSuite6()->AEGP_GetLayerNumMasks(blob, &masks), A_Err_NONE);
  ASSERT_EQ(masks, 2);
  struct Case {
    A_long mask;
    double t;
    A_Boolean open;
    A_long segments;
    double x1, outX1;  // vertex 1
  };
  // At 1 s vertex 1 lies halfway between x 100 and 200, and its tangent between 10 and 20: 150 and
  // 15. At 2.5 s the neighbouring keys have three and two vertices and can't be blended, so the
  // earlier shape holds. At 3.5 s the last key applies. A closed outline has as many segments as
  // vertices; an open one has one fewer, so the second mask's two vertices make one segment.
  const Case cases[] = {{0, 1, 0, 3, 150, 15}, {0, 2.5, 0, 3, 200, 20}, {0, 3.5, 0, 2, 1, 0}, {1, 1, 1, 1, 6, 0}};
  for (const Case& c : cases) {
    AEGP_MaskRefH mask = nullptr;
    ASSERT_EQ(s.MaskSuite6()->AEGP_GetLayerMaskByIndex(blob, c.mask, &mask), A_Err_NONE);
    AEGP_StreamRefH stream = nullptr;
    ASSERT_EQ(s.MaskSuite6()->AEGP_GetNewMaskStream(1, mask, AEGP_MaskStream_OUTLINE, &stream), A_Err_NONE);
    AEGP_StreamValue2 v{};
    const A_Time t = at(c.t);
    ASSERT_EQ(s.StreamSuite6()->AEGP_GetNewStreamValue(1, stream, AEGP_LTimeMode_CompTime, &t, 0, &v), A_Err_NONE);
    // Starts at 9, which is neither of the answers the table expects.
    A_Boolean open = 9;
    A_long segments = 0;
    AEGP_MaskVertex v1{}, wrap{}, first{};
    s.MaskOutlineSuite3()->AEGP_IsMaskOutlineOpen(v.val.mask, &open);
    s.MaskOutlineSuite3()->AEGP_GetMaskOutlineNumSegments(v.val.mask, &segments);
    s.MaskOutlineSuite3()->AEGP_GetMaskOutlineVertexInfo(v.val.mask, 1, &v1);
    EXPECT_EQ(open, c.open) << c.t;
    EXPECT_EQ(segments, c.segments) << c.t;
    EXPECT_DOUBLE_EQ(v1.x, c.x1) << c.t;
    // Mask tangents are offsets from their vertex: at 1 s this is 15, not 150 + 15. The scene's
    // text outlines use absolute tangents instead.
    EXPECT_DOUBLE_EQ(v1.tan_out_x, c.outX1) << c.t;
    // For a closed outline the segment count is one past the last vertex index, and asking for it
    // wraps round to vertex 0. For an open outline it is the index of the last vertex, so nothing
    // is checked about wrapping there.
    const A_Err wrapped = s.MaskOutlineSuite3()->AEGP_GetMaskOutlineVertexInfo(v.val.mask, segments, &wrap);
    s.MaskOutlineSuite3()->AEGP_GetMaskOutlineVertexInfo(v.val.mask, 0, &first);
    if (!c.open) {
      EXPECT_EQ(wrapped, A_Err_NONE) << "a closed outline's last segment ends at its first vertex";
      EXPECT_EQ(wrap.x, first.x);
    }
    EXPECT_EQ(s.StreamSuite6()->AEGP_DisposeStreamValue(&v), A_Err_NONE);
    // The handle kept in v is used on purpose after its disposal: the host has to recognise it as
    // no longer valid and return an error.
    EXPECT_EQ(s.MaskOutlineSuite3()->AEGP_GetMaskOutlineNumSegments(v.val.mask, &segments), A_Err_PARAMETER)
        << "a disposed outline is gone";
    s.StreamSuite6()->AEGP_DisposeStream(stream);
    EXPECT_EQ(s.MaskSuite6()->AEGP_DisposeMask(mask), A_Err_NONE);
  }
}

// Reads a text layer's outlines, checks that they become invalid together with their set, and then
// takes the path-data suite away from the host. The layer is disabled, which doesn't stop its
// outlines from being read.
TEST_F(SceneSuites, TextOutlinesThroughThePathDataSuite) {
  AEGP_SuiteHandler s(basic);
  AEGP_TextOutlinesH outlines = nullptr;
  const A_Time t = at(1);
  ASSERT_EQ(s.TextLayerSuite1()->AEGP_GetNewTextOutlines(layer(s, "Title"), &t, &outlines), A_Err_NONE);
  A_long n = 0;
  s.TextLayerSuite1()->AEGP_GetNumTextOutlines(outlines, &n);
  ASSERT_EQ(n, 2);
  PF_PathOutlinePtr path = nullptr;
  ASSERT_EQ(s.TextLayerSuite1()->AEGP_GetIndexedTextOutline(outlines, 0, &path), A_Err_NONE);
  A_Boolean open = 9;
  A_long segments = 0;
  PF_PathVertex v0{}, v1{};
  s.PathDataSuite1()->PF_PathIsOpen(path, &open);
  s.PathDataSuite1()->PF_PathNumSegments(path, &segments);
  s.PathDataSuite1()->PF_PathVertexInfo(path, 0, &v0);
  s.PathDataSuite1()->PF_PathVertexInfo(path, 1, &v1);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(segments, 3);
  // A vertex is written as x, y, the incoming tangent's offset and the outgoing one's. This vertex
  // lies at x 0, so an offset and a position would both read 5; the next check, at x 10, tells the
  // two apart.
  EXPECT_EQ(v0.tan_out_x, 5) << "absolute: the control point's position";
  EXPECT_EQ(v1.tan_in_x, 10) << "absolute: a zero offset is the vertex itself";
  s.TextLayerSuite1()->AEGP_GetIndexedTextOutline(outlines, 1, &path);
  s.PathDataSuite1()->PF_PathIsOpen(path, &open);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(s.TextLayerSuite1()->AEGP_DisposeTextOutlines(outlines), A_Err_NONE);
  // Path still points to the second outline of the disposed set. The error is a PF code because
  // this suite belongs to the effect interface.
  EXPECT_EQ(s.PathDataSuite1()->PF_PathNumSegments(path, &segments), PF_Err_BAD_CALLBACK_PARAM) << "disposed with its set";

  // A host without the path-data suite.
  host.suites().remove(PF_PathDataSuite1::kName, PF_PathDataSuite1::kVersion);
  // Uses a new handler because s has already obtained the suite. Construction is outside the
  // EXPECT_THROW, so a missing suite may raise its error only when it is asked for.
  AEGP_SuiteHandler fresh(basic);
  EXPECT_THROW(fresh.PathDataSuite1(), AEGP_MissingSuiteError);
}

// Reaches the effect's parameters as streams, changes flags and a value through them, and compares
// the result with the host's own effect object.
TEST_F(SceneSuites, EffectStreamsFlagsAndGenericCalls) {
  AEGP_SuiteHandler s(basic);
  AEGP_EffectRefH effect = nullptr;
  ASSERT_EQ(s.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(1, fx->ref(), &effect), A_Err_NONE);
  // The picked layer of a layer parameter, as its stream gives it.
  AEGP_StreamRefH source = nullptr;
  ASSERT_EQ(s.DynamicStreamSuite4()->AEGP_GetNewEffectStreamByIndex(1, effect, fake::kSource, &source), A_Err_NONE);
  AEGP_StreamValue2 v{};
  const A_Time t = at(1);
  ASSERT_EQ(s.StreamSuite6()->AEGP_GetNewStreamValue(1, source, AEGP_LTimeMode_CompTime, &t, 0, &v), A_Err_NONE);
  // A layer parameter's stream gives the layer's id, not its index: "Picture" is at index 6 and
  // also has id 6, which was assigned because 5 was taken.
  EXPECT_EQ(v.val.layer_id, 6) << "\"Picture\"";
  // Flags as the visibility code sets them.
  AEGP_DynStreamFlags flags = -1;
  // The last argument chooses between setting the flag, here with 1, and clearing it, below with
  // 0. The flag is read back both through the suite and from fx, to show that both see the same
  // state.
  ASSERT_EQ(s.DynamicStreamSuite4()->AEGP_SetDynamicStreamFlag(source, AEGP_DynStreamFlag_HIDDEN, 0, 1), A_Err_NONE);
  s.DynamicStreamSuite4()->AEGP_GetDynamicStreamFlags(source, &flags);
  EXPECT_EQ(flags, AEGP_DynStreamFlag_HIDDEN);
  EXPECT_EQ(fx->streamFlags(fake::kSource), AEGP_DynStreamFlag_HIDDEN);
  s.DynamicStreamSuite4()->AEGP_SetDynamicStreamFlag(source, AEGP_DynStreamFlag_HIDDEN, 0, 0);
  EXPECT_EQ(fx->streamFlags(fake::kSource), 0);
  // Writing a value back.
  AEGP_StreamRefH amount = nullptr;
  s.DynamicStreamSuite4()->AEGP_GetNewEffectStreamByIndex(1, effect, fake::kAmount, &amount);
  AEGP_StreamValue2 nine{};
  // The value carries the handle of the stream it is meant for as well as the number.
  nine.streamH = amount;
  nine.val.one_d = 9;
  ASSERT_EQ(s.DynamicStreamSuite4()->AEGP_SetStreamValue(1, amount, &nine), A_Err_NONE);
  s.StreamSuite6()->AEGP_GetNewStreamValue(1, amount, AEGP_LTimeMode_CompTime, &t, 0, &v);
  EXPECT_EQ(v.val.one_d, 9);
  // The effects on the plate, found by match name, and a generic call to one of them.
  A_long count = 0;
  s.EffectSuite4()->AEGP_GetLayerNumEffects(layer(s, "Plate"), &count);
  ASSERT_EQ(count, 1);
  AEGP_EffectRefH onLayer = nullptr;
  AEGP_InstalledEffectKey key = 0;
  char match[64] = {};
  // Goes from the layer to the effect, from there to the installed key, and from the key to the
  // match name. That name is "TestFake", not the "Fake" by which the scene refers to the effect.
  s.EffectSuite4()->AEGP_GetLayerEffectByIndex(1, layer(s, "Plate"), 0, &onLayer);
  s.EffectSuite4()->AEGP_GetInstalledKeyFromLayerEffect(onLayer, &key);
  s.EffectSuite4()->AEGP_GetEffectMatchName(key, match, sizeof match);
  EXPECT_STREQ(match, "TestFake");
  EXPECT_EQ(s.EffectSuite4()->AEGP_EffectCallGeneric(1, onLayer, &t, PF_Cmd_COMPLETELY_GENERAL, nullptr), A_Err_NONE);
  EXPECT_EQ(s.EffectSuite4()->AEGP_DisposeEffect(onLayer), A_Err_NONE);
  // The first reference, effect, is still held here, so references to one effect must be tracked
  // separately for this second disposal to be refused.
  EXPECT_EQ(s.EffectSuite4()->AEGP_DisposeEffect(onLayer), A_Err_PARAMETER);
  s.EffectSuite4()->AEGP_DisposeEffect(effect);
}

// Scripts failures by function name and checks that the call log keeps successful and failing
// calls alike, in order.
TEST_F(SceneSuites, CallsCanFailAndAreRecorded) {
  AEGP_SuiteHandler s(basic);
  // Looked up before recording starts, so that the suite calls made by layer() stay out of the
  // log.
  AEGP_LayerH plate = layer(s, "Plate");
  host.calls().record(true);
  // The count starts at 1 and the failure happens once: the second call fails and the third
  // succeeds again.
  host.calls().failAt("AEGP_GetLayerID", A_Err_ALLOC, 2);
  int32_t id = 0;
  EXPECT_EQ(s.LayerSuite9()->AEGP_GetLayerID(plate, &id), A_Err_NONE);
  EXPECT_EQ(s.LayerSuite9()->AEGP_GetLayerID(plate, &id), A_Err_ALLOC);
  EXPECT_EQ(s.LayerSuite9()->AEGP_GetLayerID(plate, &id), A_Err_NONE);
  // 42 is an arbitrary code, which shows that the scripted error is handed back unchanged.
  host.calls().failAlways("AEGP_GetNumProjects", 42);
  A_long projects = 0;
  EXPECT_EQ(s.ProjSuite6()->AEGP_GetNumProjects(&projects), 42);
  EXPECT_EQ(host.calls().log(),
            (std::vector<std::string>{"AEGP_GetLayerID", "AEGP_GetLayerID", "AEGP_GetLayerID", "AEGP_GetNumProjects"}));
  // The address of a local variable poses as a layer handle, so the host must compare it with the
  // handles it gave out before using it. This call comes after the log comparison, which would
  // otherwise see a fifth entry.
  EXPECT_EQ(s.LayerSuite9()->AEGP_GetLayerID(reinterpret_cast<AEGP_LayerH>(&projects), &id), A_Err_PARAMETER)
      << "a reference the host never gave";
}

}  // namespace
