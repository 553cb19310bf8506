// A gradient value whose stored stop count is 1000, in a handle of exactly its 268 bytes, goes
// through every reader and every editor gesture; the sanitizer fails the test on any access
// past the handle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ae/host/drawing.h"
#include "platform/ae/host/host.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/ui/gradient_editor.h"
#include "src/ae/ui/gradient_value.h"

namespace {

// The tests call the gradient editor and the value callbacks directly, without an effect instance,
// on a value that claims more stops than the sixteen it has room for. The fixture stores the same
// bytes in two host handles, puts the first into a parameter array and connects the in-data to the
// host. The editor gestures edit that one handle in turn, so their order matters: a refused add, a
// drag that leaves 15 stops, then a removal that leaves 14.
constexpr int kFire = smoke::kParamFireGradient;

class OversizedCount : public ::testing::Test {
 protected:
  void SetUp() override {
    smoke::FireGradientArb g;
    std::memset(&g, 0, sizeof g);
    g.version = 1;
    g.count = 1000;
    g.selected = 999;
    // Positions run from 0 to 1 in steps of 1/15, and the stops share one colour, so a sample has
    // a known answer.
    for (int i = 0; i < 16; ++i) g.stops[i] = {i / 15.0f, 1, 0.5f, 0};
    std::vector<uint8_t> bytes(sizeof g);
    std::memcpy(bytes.data(), &g, sizeof g);
    value = host.handles().createWith(bytes);
    other = host.handles().createWith(bytes);
    // The array is indexed by parameter number and ends at the gradient, so the palette's index
    // must be the lower one.
    defs.resize(kFire + 1);
    defs[kFire].param_type = PF_Param_ARBITRARY_DATA;
    defs[kFire].u.arb_d.value = value;
    defs[smoke::kParamFirePalette].param_type = PF_Param_POPUP;
    defs[smoke::kParamFirePalette].u.pd.value = 1;
    // These pointers stay valid only while defs is not resized again.
    for (PF_ParamDef& d : defs) array.push_back(&d);
    in.utils = host.utils();
    in.pica_basicP = host.basicSuite();
    in.num_params = static_cast<int32_t>(defs.size());
  }
  // The point goes into the click member of the event union; a cursor event has to set its own
  // member afterwards.
  PF_EventExtra event(PF_EventType type, int x, int y, int32_t modifiers = 0) {
    PF_EventExtra e{};
    e.contextH = &context;
    e.e_type = type;
    e.effect_win = {kFire, PF_EA_CONTROL, {0, 0, 300, 52}, 0, 0};
    e.u.do_click.screen_point = {x, y};
    e.u.do_click.modifiers = modifiers;
    e.u.do_click.num_clicks = 1;
    return e;
  }
  // Returns a copy with the count exactly as stored, so a test can tell a mended count from an
  // untouched one.
  smoke::FireGradientArb read(PF_Handle h) {
    smoke::FireGradientArb g;
    const std::vector<uint8_t> b = host.handles().bytes(h);
    std::memcpy(&g, b.data(), sizeof g);
    return g;
  }
  aehost::Host host;
  PF_Handle value = nullptr, other = nullptr;
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> array;
  PF_InData in{};
  PF_ContextRecord context{PF_Window_EFFECT, 0, nullptr};
};

TEST_F(OversizedCount, EditorGesturesStayWithinSixteenStops) {
  aehost::DrawSession session(300, 52);
  context.host_window = &session;
  PF_EventExtra draw = event(PF_Event_DRAW, 0, 0);
  ASSERT_EQ(smoke::fireGradEditorEvent(&in, nullptr, array.data(), &draw), PF_Err_NONE);
  // For sixteen stops this is 290 calls; taking the count of 1000 at its word would give 2258.
  EXPECT_EQ(session.calls().size(), 1u + 256 + 1 + 2 * 16);
  context.host_window = nullptr;

  PF_EventExtra cursor = event(PF_Event_ADJUST_CURSOR, 262, 40);
  cursor.u.adjust_cursor.screen_point = {262, 40};
  smoke::fireGradEditorEvent(&in, nullptr, array.data(), &cursor);
  EXPECT_EQ(cursor.u.adjust_cursor.set_cursor, PF_Cursor_RESIZE_HORIZONTAL);

  // The refused add does not rewrite the count, which stays 1000 until a stop is removed.
  PF_EventExtra add = event(PF_Event_DO_CLICK, 130, 10);
  smoke::fireGradEditorEvent(&in, nullptr, array.data(), &add);
  EXPECT_EQ(read(value).count, 1000) << "sixteen stops: full";

  PF_EventExtra grab = event(PF_Event_DO_CLICK, 262, 40);
  smoke::fireGradEditorEvent(&in, nullptr, array.data(), &grab);
  ASSERT_TRUE(grab.u.do_click.send_drag);
  // Copied after the click was handled, so the drag carries along whatever the handler wrote into
  // the event.
  PF_EventExtra drag = grab;
  drag.e_type = PF_Event_DRAG;
  drag.u.do_click.screen_point = {200, 70};  // pulled below the control
  smoke::fireGradEditorEvent(&in, nullptr, array.data(), &drag);
  // The removal counts from the sixteen real stops, 16 - 1 = 15, not from 1000.
  EXPECT_EQ(read(value).count, 15);

  PF_EventExtra remove = event(PF_Event_DO_CLICK, 7, 40, PF_Mod_OPT_ALT_KEY);
  smoke::fireGradEditorEvent(&in, nullptr, array.data(), &remove);
  EXPECT_EQ(read(value).count, 14);
}

TEST_F(OversizedCount, ValueCallbacksStayWithinSixteenStops) {
  EXPECT_FLOAT_EQ(smoke::sampleGradient(read(value), 1.0f)[1], 0.5f);
  // Starts at a value other than equal, so the comparison passes only if the callback writes its
  // result.
  PF_ArbCompareResult r = -1;
  PF_ArbParamsExtra x{};
  x.refconPV = reinterpret_cast<void*>(smoke::kFireGradArbRefcon);
  x.which_function = PF_ArbFunc_COMPARE;
  x.u.compare_params = {value, other, &r};
  EXPECT_EQ(smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x), PF_Err_NONE);
  EXPECT_EQ(r, PF_ArbCompare_EQUAL);
  PF_ArbitraryH blended = nullptr;
  x.which_function = PF_ArbFunc_INTERPOLATE;
  x.u.interp_params = {value, other, 0.5, &blended};
  EXPECT_EQ(smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x), PF_Err_NONE);
  // Blending carries the stored count over, while unflattening below reduces it to 16.
  EXPECT_EQ(read(blended).count, 1000);
  PF_ArbitraryH copy = nullptr;
  x.which_function = PF_ArbFunc_COPY;
  x.u.copy_params = {value, &copy};
  EXPECT_EQ(smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x), PF_Err_NONE);
  const std::vector<uint8_t> flat = host.handles().bytes(value);
  PF_ArbitraryH reopened = nullptr;
  x.which_function = PF_ArbFunc_UNFLATTEN;
  x.u.unflatten_params = {static_cast<uint32_t>(flat.size()), flat.data(), &reopened};
  EXPECT_EQ(smoke::fireGradHandleArbitrary(&in, nullptr, nullptr, nullptr, &x), PF_Err_NONE);
  ASSERT_NE(reopened, nullptr) << "a saved count of 1000 is mended, not refused";
  EXPECT_EQ(read(reopened).count, 16);
}

}  // namespace
