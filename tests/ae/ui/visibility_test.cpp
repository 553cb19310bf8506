// Parameter visibility: the emitter field rules over shape, emission and picked layer, and the
// collider, force and solver-version rules and the smoke-mode grey-out as the host sees them
// after UPDATE_PARAMS_UI.
#include <set>

#include "platform/ae/host/composition.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/ui/visibility.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;

enum Layer { NoLayer, RenderableModel, OtherModel, Geometry };

struct FieldCase {
  int shape;  // 0 Sphere .. 5 VDB
  bool particles;
  Layer layer;
  std::set<int> shown;
  std::set<int> hidden;
};

TEST(EmitterFieldVisible, ShapeEmissionAndPickedLayerChooseTheFields) {
  // 3 layer, 5 Position, 6 Radius, 7 Box Half-Size, 8 Cylinder Height, 9 Torus Tube, 10 Velocity,
  // 13 Rotation, 20 fire-only, 29 model controls, 30 Mesh Scale, 45 never, 48 Layer Depth,
  // 51 Emission, 53 Rate, 72 VDB path, 81 shape extras.
  const FieldCase cases[] = {
      {0, false, NoLayer, {5, 6, 10, 13, 20, 51, 81}, {3, 7, 8, 9, 29, 30, 45, 48, 53, 72}},
      {0, true, NoLayer, {6, 51, 53}, {20}},
      {1, false, NoLayer, {7}, {6, 8, 9}},
      {2, false, NoLayer, {6, 8}, {7, 9}},
      {3, true, NoLayer, {6, 9, 53, 81}, {7, 8, 20}},
      {4, false, NoLayer, {3, 5, 10, 30}, {6, 13, 20, 29, 48, 51, 53, 81}},
      {4, true, NoLayer, {3}, {51, 53} /* particles never show on a mesh slot */},
      {4, false, RenderableModel, {3, 29}, {5, 30, 48}},
      {4, false, OtherModel, {5, 30}, {29, 48}},
      {4, false, Geometry, {3, 48}, {5, 29, 30}},
      {5, false, NoLayer, {5, 13, 51, 72}, {3, 10, 20, 81}},
      {5, true, NoLayer, {53, 72}, {20}},
  };
  for (const FieldCase& c : cases) {
    const bool model = c.layer == RenderableModel;
    const bool geometry = c.layer == Geometry;
    for (int f : c.shown)
      EXPECT_TRUE(smoke::emitterFieldVisible(f, c.shape, model, geometry, c.particles))
          << "field " << f << " shape " << c.shape << " particles " << c.particles << " layer " << c.layer;
    for (int f : c.hidden)
      EXPECT_FALSE(smoke::emitterFieldVisible(f, c.shape, model, geometry, c.particles))
          << "field " << f << " shape " << c.shape << " particles " << c.particles << " layer " << c.layer;
  }
  for (int f : {1, 2, 18, 19, 21, 24, 99}) EXPECT_TRUE(smoke::emitterFieldVisible(f, 4, true, false, true)) << f;
}

// Nothing here renders: the effect sets up without a GPU, as on a machine that has none.
class Visibility : public VelmoranHost {
 protected:
  WithoutGpu noGpu;
  bool hidden(int index) const { return (fx->streamFlags(index) & AEGP_DynStreamFlag_HIDDEN) != 0; }
  // The user sets a value; the host sends UPDATE_PARAMS_UI as after any change.
  void change(int index, double value) {
    set(index, num(value));
    ASSERT_EQ(fx->updateParamsUi(0), PF_Err_NONE) << fx->lastError();
  }
};

TEST_F(Visibility, SwitchingAnEmitterShapeShowsItsControlsAndSwitchingBackRestoresThem) {
  const int radius = emitterParam(0, EmitterField::Radius), box = emitterParam(0, EmitterField::HalfSize),
            type = emitterParam(0, EmitterField::Type);
  EXPECT_FALSE(hidden(radius)) << "set-up already updated the controls";
  EXPECT_TRUE(hidden(box));
  change(type, 2);
  EXPECT_TRUE(hidden(radius));
  EXPECT_FALSE(hidden(box));
  change(type, 1);
  EXPECT_FALSE(hidden(radius));
  EXPECT_TRUE(hidden(box));
  change(emitterParam(0, EmitterField::Emission), 2);  // Particles
  EXPECT_FALSE(hidden(emitterParam(0, EmitterField::ParticleRate)));
  EXPECT_TRUE(hidden(emitterParam(0, EmitterField::FireMode)));
}

TEST_F(Visibility, ColliderForceAndSolverVersionRules) {
  const int picker = smoke::colliderParam(1, 2), holdout = smoke::colliderParam(1, 8);
  EXPECT_TRUE(hidden(picker));
  change(smoke::colliderParam(1, 1), 4);  // Layer / Mesh (beta)
  EXPECT_FALSE(hidden(picker));
  EXPECT_FALSE(hidden(holdout));
  EXPECT_TRUE(hidden(smoke::colliderParam(0, 2))) << "the other colliders keep theirs hidden";

  const int k = 3;
  EXPECT_TRUE(hidden(smoke::forceParam(k, 2))) << "a force of type None shows nothing";
  change(smoke::forceParam(k, 1), 5);  // Tornado
  for (int g : {2, 3, 4, 5, 6}) EXPECT_FALSE(hidden(smoke::forceParam(k, g))) << g;
  for (int g : {7, 10, 17}) EXPECT_TRUE(hidden(smoke::forceParam(k, g))) << g;
  change(smoke::forceParam(k, 16), 1);  // region on
  EXPECT_FALSE(hidden(smoke::forceParam(k, 17)));
  change(smoke::forceParam(k, 1), 3);  // Pressure
  for (int g : {6, 7, 10, 11}) EXPECT_FALSE(hidden(smoke::forceParam(k, g))) << g;
  EXPECT_TRUE(hidden(smoke::forceParam(k, 3)));

  for (int i : {501, 768, 773}) EXPECT_TRUE(hidden(i)) << i;
  change(smoke::kParamSolverVersion, 3);  // 0.1.2
  EXPECT_TRUE(hidden(430));
  EXPECT_FALSE(hidden(420));
  change(smoke::kParamSolverVersion, 6);  // 0.1.5
  for (int i : {411, 420, 430, 445, 455, 465, 470, 512, 522}) EXPECT_TRUE(hidden(i)) << i;
  EXPECT_FALSE(hidden(471));
  EXPECT_FALSE(hidden(emitterParam(2, 24)));
  for (int f : {21, 22, 23}) EXPECT_TRUE(hidden(emitterParam(2, f))) << f;
  change(smoke::kParamSolverVersion, 1);
  for (int i : {411, 430, 512}) EXPECT_FALSE(hidden(i)) << i;
  EXPECT_TRUE(hidden(emitterParam(2, 24)));
  EXPECT_TRUE(hidden(769));
  change(767, 3);  // Solid Flame
  EXPECT_FALSE(hidden(769));
}

TEST_F(Visibility, TheFireOnlyControlIsGreyedOutInSmokeModeOnly) {
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(fx->uiFlags(emitterParam(k, EmitterField::FireMode)) & PF_PUI_DISABLED) << k;
  host.services.journal.clear();
  change(smoke::kParamSimulationMode, 2);  // Fire
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(fx->uiFlags(emitterParam(k, EmitterField::FireMode)) & PF_PUI_DISABLED) << k;
  EXPECT_EQ(host.services.journal.calls("PF_UpdateParamUI").size(), 4u);
  change(smoke::kParamSimulationMode, 1);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(fx->uiFlags(emitterParam(k, EmitterField::FireMode)) & PF_PUI_DISABLED) << k;
}

TEST_F(Visibility, ARepeatedUpdateWithNothingRelevantChangedTouchesNoStream) {
  change(emitterParam(0, 2), 3);
  const int streams = host.calls().count("AEGP_GetNewEffectStreamByIndex");
  const std::size_t flagWrites = host.services.journal.calls("AEGP_SetDynamicStreamFlag").size();
  ASSERT_EQ(fx->updateParamsUi(0), PF_Err_NONE);
  change(emitterParam(0, 6), 250);  // the radius is no part of the signature
  EXPECT_EQ(host.calls().count("AEGP_GetNewEffectStreamByIndex"), streams);
  change(emitterParam(0, 2), 4);
  EXPECT_GT(host.calls().count("AEGP_GetNewEffectStreamByIndex"), streams);
  EXPECT_GT(host.services.journal.calls("AEGP_SetDynamicStreamFlag").size(), flagWrites);
  EXPECT_TRUE(host.services.streams.empty()) << "every stream disposed of";
}

// A text layer picked by a "Layer / Mesh (beta)" slot is geometry: Layer Depth shows, the
// position and the model controls do not.
TEST(VisibilityOnLayers, ATextLayerPickedByAMeshSlotShowsLayerDepth) {
  const char* text = R"js({"composition": {"name": "T", "width": 320, "height": 180, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Title", "kind": "text", "text": {"outlines": [{"closed": true, "vertices": [[0, 0], [40, 0], [40, 60]]}]}},
               {"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
    "effects": [{"effect": "Velmoran", "layer": "Plate",
                 "params": {"Emitter 1 > Type": "Layer / Mesh (beta)", "Emitter 1 > 3D Layer | 3D Object": "Title"}}]})js";
  const WithoutGpu noGpu;
  aehost::Host host;
  aehost::Composition comp = aehost::parseComposition(text, "text.json");
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranModule(), comp, 0);
  auto hidden = [&](int f) { return (fx.streamFlags(emitterParam(0, f)) & AEGP_DynStreamFlag_HIDDEN) != 0; };
  EXPECT_FALSE(hidden(48)) << "Layer Depth";
  EXPECT_FALSE(hidden(3));
  for (int f : {5, 30, 31, 29, 51, 53}) EXPECT_TRUE(hidden(f)) << f;
}

}  // namespace

namespace {

// Picking another model file for a "Layer / Mesh (beta)" slot: an .obj the host renders shows
// the model controls, an .abc it does not shows the mesh scale and rotation instead. Both are
// model footage, so only what decides the rows tells the two updates apart.
TEST(VisibilityOnLayers, SwappingThePickedModelFileSwapsTheModelAndMeshRows) {
  const char* text = R"js({"composition": {"name": "M", "width": 320, "height": 180, "frame_rate": 24, "duration": 1},
    "layers": [{"name": "Ship OBJ", "kind": "footage", "source": {"file": "/models/ship.obj"}},
               {"name": "Ship ABC", "kind": "footage", "source": {"file": "/models/ship.abc"}},
               {"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
    "effects": [{"effect": "Velmoran", "layer": "Plate",
                 "params": {"Emitter 1 > Type": "Layer / Mesh (beta)", "Emitter 1 > 3D Layer | 3D Object": "Ship OBJ"}}]})js";
  const WithoutGpu noGpu;
  aehost::Host host;
  aehost::Composition comp = aehost::parseComposition(text, "models.json");
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranModule(), comp, 0);
  auto hidden = [&](EmitterField f) { return (fx.streamFlags(emitterParam(0, f)) & AEGP_DynStreamFlag_HIDDEN) != 0; };
  auto pick = [&](const char* name) {
    ASSERT_EQ(fx.setValue(emitterParam(0, EmitterField::Layer), paramValue(fx.scene().byName(name)->id)), PF_Err_NONE);
    ASSERT_EQ(fx.updateParamsUi(0), PF_Err_NONE) << fx.lastError();
  };
  const struct {
    const char* layer;
    bool renderable;
  } picks[] = {{"Ship OBJ", true}, {"Ship ABC", false}, {"Ship OBJ", true}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.layer);
    pick(p.layer);
    EXPECT_EQ(hidden(EmitterField::ModelScale), !p.renderable) << "the model controls";
    EXPECT_EQ(hidden(EmitterField::MeshScale), p.renderable);
    EXPECT_EQ(hidden(EmitterField::Position), p.renderable);
  }
}

}  // namespace
