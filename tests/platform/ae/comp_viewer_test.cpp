// Events of the composition window: the 16.16 coordinate callbacks through the effect layer's
// transform and the viewer's zoom (recorded, saturating far off), and point parameters at a
// reduced viewer resolution, reported reduced and stored at full resolution again.
#include <gtest/gtest.h>

#include <limits>

#include "fake_effect.h"
#include "platform/ae/host/comp_viewer.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/ui_events.h"

namespace {

// What the effect saw in its last event, and what it does with the points it is given.
struct Seen {
  PF_RationalScale dsx{}, dsy{};
  double checkedOut[3] = {}, inArray[3] = {};
  PF_FixedPoint toFrame{}, toSource{}, toComp{}, toLayer{};
  PF_Err err = 0;
  bool write = false;  // write (10, 20, 30) into "Where"
  int askDrags = 0;     // drag events to ask for after a click, each asking for the next
  int drags = 0;
} seen;

PF_FixedPoint fixedPt(double x, double y) { return {PF_FixedFromDouble(x), PF_FixedFromDouble(y)}; }

PF_Err entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* l, void* extra) {
  if (cmd != PF_Cmd_EVENT) return fake::entry(cmd, in, out, params, l, extra);
  auto* e = static_cast<PF_EventExtra*>(extra);
  if (e->e_type == PF_Event_DRAG) ++seen.drags;
  if (seen.drags < seen.askDrags) e->u.do_click.send_drag = 1;
  seen.dsx = in->downsample_x, seen.dsy = in->downsample_y;
  PF_ParamDef def{};
  in->inter.checkout_param(in->effect_ref, fake::kWhere, in->current_time, in->time_step, in->time_scale, &def);
  seen.checkedOut[0] = def.u.point3d_d.x_value, seen.checkedOut[1] = def.u.point3d_d.y_value;
  seen.checkedOut[2] = def.u.point3d_d.z_value;
  in->inter.checkin_param(in->effect_ref, &def);
  const PF_Point3DDef& p = params[fake::kWhere]->u.point3d_d;
  seen.inArray[0] = p.x_value, seen.inArray[1] = p.y_value, seen.inArray[2] = p.z_value;
  if (e->cbs.source_to_frame) {
    seen.toFrame = fixedPt(10, 20);
    seen.err |= e->cbs.source_to_frame(e->cbs.refcon, e->contextH, &seen.toFrame);
    seen.toSource = seen.toFrame;
    seen.err |= e->cbs.frame_to_source(e->cbs.refcon, e->contextH, &seen.toSource);
    seen.toComp = fixedPt(10, 20);
    seen.err |= e->cbs.layer_to_comp(e->cbs.refcon, e->contextH, in->current_time, int32_t(in->time_scale), &seen.toComp);
    seen.toLayer = seen.toComp;
    seen.err |= e->cbs.comp_to_layer(e->cbs.refcon, e->contextH, in->current_time, int32_t(in->time_scale), &seen.toLayer);
  }
  if (seen.write) {
    params[fake::kWhere]->u.point3d_d.x_value = 10;
    params[fake::kWhere]->u.point3d_d.y_value = 20;
    params[fake::kWhere]->u.point3d_d.z_value = 30;
    params[fake::kWhere]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
  return PF_Err_NONE;
}

class CompViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::control() = {};
    seen = {};
    aehost::EffectModule m = fake::module();
    m.entry = &entry;
    fx = &host.addEffect(m);
    ASSERT_EQ(fx->setup(), PF_Err_NONE) << fx->lastError();
    host.comp.width = 400;
    host.comp.height = 200;
    // The effect's layer: half size, its origin at (100, 50) of the composition.
    auto layer = std::make_unique<aehost::SceneLayer>();
    layer->id = 1;
    layer->kind = aehost::LayerKind::Solid;
    layer->outPoint = 10;
    for (int s = 1; s < AEGP_LayerStream_COUNT; ++s)
      layer->streams[size_t(s)].setConstant(aehost::streamDefault(AEGP_LayerStream(s), 0));
    aehost::ParamValue v;
    v.num = {50, 50, 100, 0};
    layer->streams[AEGP_LayerStream_SCALE].setConstant(v);
    v.num = {100, 50, 0, 0};
    layer->streams[AEGP_LayerStream_POSITION].setConstant(v);
    v.num = {0, 0, 0, 0};
    layer->streams[AEGP_LayerStream_ANCHORPOINT].setConstant(v);
    host.scene.layers.push_back(std::move(layer));
    fx->setLayer(host.scene.layers[0].get());
  }
  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
};

TEST_F(CompViewer, CallbacksGoThroughTheLayerTransformAndTheZoomAndAreRecorded) {
  host.viewer.zoom = 2;
  EXPECT_EQ(aehost::controlFrame(*fx, {PF_Window_COMP, 0}).right, 800) << "the viewer is the composition zoomed";
  ASSERT_EQ(aehost::sendClick(*fx, {PF_Window_COMP, 0}, {0, 0}, 0, 1, 0).err, PF_Err_NONE);
  EXPECT_EQ(seen.err, PF_Err_NONE);
  // Layer (10, 20) is composition (105, 60), the viewer's (210, 120); and back again.
  EXPECT_EQ(seen.toFrame.x, 210 << 16);
  EXPECT_EQ(seen.toFrame.y, 120 << 16);
  EXPECT_EQ(seen.toSource.x, 10 << 16);
  EXPECT_EQ(seen.toSource.y, 20 << 16);
  EXPECT_EQ(seen.toComp.x, 105 << 16);
  EXPECT_EQ(seen.toLayer.y, 20 << 16);
  const auto calls = host.services.journal.calls("source_to_frame");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["in"], (nlohmann::json{10 << 16, 20 << 16}));
  EXPECT_EQ(calls[0]["out"], (nlohmann::json{210 << 16, 120 << 16}));
  EXPECT_EQ(host.services.journal.calls("layer_to_comp").at(0)["time_scale"], host.comp.timeScale);
}

// As a host does, the drag request is cleared before each event: drags go on only while the
// effect asks again in every one.
TEST_F(CompViewer, DragsGoOnOnlyWhileTheEffectAsksForThem) {
  seen.askDrags = 2;
  const std::vector<PF_Point> points = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  const auto events = aehost::sendDrag(*fx, {PF_Window_COMP, 0}, points, 0, 0);
  EXPECT_EQ(events.size(), 3u) << "the click and the two drags asked for";
  EXPECT_EQ(seen.drags, 2);
}

TEST_F(CompViewer, FarOffPointsSaturate) {
  host.viewer.zoom = 16;
  const PF_EventCallbacks cbs = aehost::compViewerCallbacks(*fx, 0);
  PF_FixedPoint pt = fixedPt(30000, -30000);
  ASSERT_EQ(cbs.source_to_frame(cbs.refcon, nullptr, &pt), PF_Err_NONE);
  EXPECT_EQ(pt.x, std::numeric_limits<PF_Fixed>::max());
  EXPECT_EQ(pt.y, std::numeric_limits<PF_Fixed>::min());
}

TEST_F(CompViewer, AtHalfResolutionPointsAreReportedHalvedAndStoredWhole) {
  host.viewer.downsampleX = {1, 2};
  host.viewer.downsampleY = {1, 2};
  seen.write = true;
  ASSERT_EQ(aehost::sendClick(*fx, {PF_Window_COMP, 0}, {0, 0}, 0, 1, 0).err, PF_Err_NONE);
  EXPECT_EQ(seen.dsx.den, 2u);
  EXPECT_EQ(seen.dsy.den, 2u);
  EXPECT_DOUBLE_EQ(seen.checkedOut[0], 0.5) << "the default (1, 2, 3) at half resolution";
  EXPECT_DOUBLE_EQ(seen.checkedOut[2], 1.5);
  EXPECT_DOUBLE_EQ(seen.inArray[1], 1.0);
  EXPECT_EQ(fx->stream(fake::kWhere).constant().num, (std::array<double, 4>{20, 40, 60, 0}));
  // The effect controls are not the viewer: their events see full resolution.
  seen.write = false;
  ASSERT_EQ(aehost::sendClick(*fx, {PF_Window_EFFECT, fake::kAmount}, {0, 0}, 0, 1, 0).err, PF_Err_NONE);
  EXPECT_EQ(seen.dsx.den, 1u);
  EXPECT_DOUBLE_EQ(seen.checkedOut[0], 20);
}

}  // namespace
