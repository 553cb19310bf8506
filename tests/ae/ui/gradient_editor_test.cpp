// The gradient editors as the host drives them: clicks that add, select and remove stops, the
// colour dialog, drags with their clamps and the pull-off removal, the cursor and the drawing;
// a value with a stop count no editor makes is handled within its sixteen stops.
#include "platform/ae/host/ui_events.h"
#include "src/ae/ui/gradient_editor.h"
#include "tests/ae/ui/gradient_fixture.h"

namespace {

using namespace gradient_test;
using nlohmann::json;
constexpr int kPalette = smoke::kParamFirePalette;
constexpr float kBandY = 40;  // inside every marker's hit band (B - 6 .. B + 22, B = 32.5)

// Position 0 maps to x = 6.5 and position 1 to 262.5. The pointer takes whole pixels and lround
// rounds halves away from zero, so at() turns 134.5 into 135. A pointer can thus sit half a pixel,
// about 0.002 of the ramp, away from the position asked for.
float stopX(float pos) { return 6.5f + 256 * pos; }
PF_Point at(float x, float y) { return {static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))}; }

// Tests store a gradient with use(), send pointer events to its control and read the stored value
// back. The palette serves as the witness of a commit: it starts at 1, and an edit committed to
// the fire gradient turns it to 3.
class GradientEditor : public VelmoranHost {
 protected:
  void SetUp() override {
    VelmoranHost::SetUp();
    set(kPalette, num(1));  // "Blackbody"
  }
  // Writes the parameter directly, not through the editor, so preparing a gradient leaves the
  // palette as it was.
  void use(int index, const smoke::FireGradientArb& g) { setBytes(index, bytesOf(g)); }
  smoke::FireGradientArb value(int index = kFire) { return valueOf(host, fx->stream(index).constant().arb); }
  aehost::UiEventOutcome click(PF_Point p, int32_t modifiers = 0, int clicks = 1, int index = kFire) {
    return aehost::sendClick(*fx, {PF_Window_EFFECT, index}, p, modifiers, clicks, 0);
  }
  // Returns one outcome for the press and one for each drag event that followed, so the size tells
  // how long the editor kept the gesture going.
  std::vector<aehost::UiEventOutcome> drag(std::vector<PF_Point> points, int index = kFire) {
    return aehost::sendDrag(*fx, {PF_Window_EFFECT, index}, points, 0, 0);
  }
  double palette() { return fx->stream(kPalette).constant().num[0]; }
  // Counts over the whole journal of the test, not since the last event. Entries without a "call"
  // field count as an empty name.
  int journalCount(const std::string& call) {
    int n = 0;
    for (const json& e : host.services.journal.entries())
      if (e.value("call", "") == call) ++n;
    return n;
  }
};

TEST_F(GradientEditor, AltClickKeepsTwoStopsYetCommitsAndTheFirePaletteBecomesCustom) {
  use(kFire, make({{0, 1, 0, 0}, {1, 0, 0, 1}}));
  const aehost::UiEventOutcome o = click(at(stopX(0), kBandY), PF_Mod_OPT_ALT_KEY);
  EXPECT_EQ(o.err, PF_Err_NONE);
  EXPECT_EQ(o.outFlags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(value().count, 2);
  EXPECT_EQ(palette(), 3) << "committed: the palette is \"Custom\"";
  EXPECT_EQ(journalCount("PF_InvalidateRect"), 1);

  // Stop 3 is selected. Removing stop 1 of the four leaves indices 0 to 2, so the old selection no
  // longer names a stop.
  use(kFire, make(ramp(4), 3));
  click(at(stopX(1.0f / 3), kBandY), PF_Mod_OPT_ALT_KEY);
  const smoke::FireGradientArb g = value();
  ASSERT_EQ(g.count, 3);
  EXPECT_FLOAT_EQ(g.stops[1].x, 2.0f / 3) << "later stops move down";
  EXPECT_EQ(g.selected, -1) << "a selection past the end is cleared";
}

TEST_F(GradientEditor, ClicksSelectAddOrDoNothing) {
  // The middle stop sits exactly under pixel column 135.
  const float middle = (135 - 6.5f) / 256;
  use(kFire, make({{0, 0, 0, 0}, {middle, 1, 1, 1}, {1, 0, 0, 0}}));
  // The press lands at x = 140, 5 px beside the marker's centre, and must still hit it.
  const aehost::UiEventOutcome select = click(at(stopX(middle) + 5, kBandY));
  EXPECT_EQ(select.outFlags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(value().selected, 1);
  EXPECT_EQ(palette(), 1) << "selecting commits nothing";
  EXPECT_EQ(journalCount("PF_InvalidateRect"), 1) << "but redraws";
  EXPECT_EQ(drag({at(stopX(middle), kBandY), at(stopX(middle), kBandY)}).size(), 2u) << "and starts a drag";

  set(kPalette, num(1));
  // On the ramp above the marker band, at the middle stop's own x: a new stop before it.
  click(at(135, 10));
  // Pixel 135 converts back to (135 - 6.5) / 256, exactly the middle stop's position. With equal
  // positions the order is what is tested: the new stop takes index 1 and the old one moves to 2.
  smoke::FireGradientArb g = value();
  ASSERT_EQ(g.count, 4);
  EXPECT_EQ(g.selected, 1);
  EXPECT_FLOAT_EQ(g.stops[1].x, middle);
  EXPECT_NEAR(g.stops[1].r, 1.0f, 0.01f) << "the colour the gradient has there";
  EXPECT_FLOAT_EQ(g.stops[2].x, middle);
  EXPECT_EQ(palette(), 3);

  // Row 10 lies above the marker band, so the click asks for a new stop although the stop at 8/15
  // is only about a pixel away.
  use(kFire, make(ramp(16)));
  click(at(stopX(0.53f), 10));
  EXPECT_EQ(value().count, 16) << "a sixteen-stop ramp takes no more";
  const smoke::FireGradientArb before = value();
  click(at(290, 10));  // beside the ramp
  // Comparing the bytes also covers the selection, which a count alone would miss.
  EXPECT_EQ(bytesOf(value()), bytesOf(before));
}

TEST_F(GradientEditor, DragsKeepStopsInOrderAndPullingOffRemoves) {
  use(kFire, make({{0, 0, 0, 0}, {0.5f, 1, 1, 1}, {1, 0, 0, 0}}));
  EXPECT_EQ(drag({at(stopX(0.5f), kBandY), at(stopX(1), kBandY), at(stopX(1) + 30, kBandY)}).size(), 3u)
      << "the editor asks again for each drag";
  EXPECT_FLOAT_EQ(value().stops[1].x, 1 - 0.001f) << "0.001 before the last stop";
  // The pointer ends at x = -14, which would be position -0.08 without the clamp.
  drag({at(stopX(0), kBandY), at(stopX(0) - 20, kBandY)});
  EXPECT_FLOAT_EQ(value().stops[0].x, 0) << "the first stop stops at 0";

  use(kFire, make(ramp(4)));
  // The third point would drag a stop to 0.1 if the gesture went on after the removal at the
  // second.
  const std::vector<aehost::UiEventOutcome> d =
      drag({at(stopX(2.0f / 3), kBandY), at(stopX(2.0f / 3), 52 + 7), at(stopX(0.1f), kBandY)});
  ASSERT_EQ(d.size(), 2u) << "the removal ends the gesture: the editor asks for no further drag";
  const smoke::FireGradientArb g = value();
  ASSERT_EQ(g.count, 3) << "more than 6 px below the control removes the stop";
  EXPECT_FLOAT_EQ(g.stops[1].x, 1.0f / 3) << "the rest of the gesture changes nothing";
  EXPECT_FLOAT_EQ(g.stops[2].x, 1);
  // The press selected stop 2, and index 2 still exists among the three left, so the removal
  // itself must clear the selection.
  EXPECT_EQ(g.selected, -1);

  use(kFire, make(ramp(2)));
  // The pointer is 20 px below the control, far enough to remove a stop, but with two left the
  // drag only moves it.
  drag({at(stopX(1), kBandY), at(stopX(0.6f), 52 + 20)});
  EXPECT_EQ(value().count, 2) << "two stops are never pulled off";
  // x = 160 gives 0.5996; the tolerance covers the rounding to whole pixels.
  EXPECT_NEAR(value().stops[1].x, 0.6f, 0.003f);
}

TEST_F(GradientEditor, DoubleClickOpensTheStopColourDialog) {
  use(kFire, make({{0, 0, 0, 0}, {0.5f, 0.2f, 0.3f, 0.4f}, {1, 0, 0, 0}}));
  // Two channels lie outside 0..1 on purpose: the stop must store them clamped, as 1 and 0.
  host.services.colorDialogAnswer = std::array<float, 3>{1.5f, -0.2f, 0.5f};
  click(at(stopX(0.5f), kBandY), 0, 2);
  smoke::FireGradientArb g = value();
  EXPECT_FLOAT_EQ(g.stops[1].r, 1);
  EXPECT_FLOAT_EQ(g.stops[1].g, 0);
  EXPECT_FLOAT_EQ(g.stops[1].b, 0.5f);
  EXPECT_EQ(g.selected, 1);
  EXPECT_EQ(palette(), 3);
  const json* dialog = nullptr;
  for (const json& e : host.services.journal.entries())
    if (e.value("call", "") == "PF_AppColorPickerDialog") dialog = &e;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ((*dialog)["title"], "Stop Color");
  EXPECT_EQ((*dialog)["sample"], json({0.2f, 0.3f, 0.4f, 1.0f}));
  // The gradient's handle must be unlocked again once the dialog has returned.
  EXPECT_EQ(host.handles().lockCount(fx->stream(kFire).constant().arb), 0);

  set(kPalette, num(1));
  host.services.colorDialogAnswer.reset();  // the user cancels
  click(at(stopX(0), kBandY), 0, 2);
  EXPECT_FLOAT_EQ(value().stops[0].r, 0);
  // Stop 1 is still selected from the first double click: the cancelled one on stop 0 does not
  // even move the selection.
  EXPECT_EQ(value().selected, 1);
  EXPECT_EQ(palette(), 1) << "a cancelled dialog changes nothing";

  host.services.applicationId = "PrMr";  // a host without the dialog
  // A white answer is ready, so a dialog opened by mistake would show in the stop's red channel as
  // well as in the count. Here the double click only selects.
  host.services.colorDialogAnswer = std::array<float, 3>{1, 1, 1};
  const int dialogs = host.services.colorDialogs;
  click(at(stopX(1), kBandY), 0, 2);
  EXPECT_EQ(host.services.colorDialogs, dialogs);
  EXPECT_EQ(value().selected, 2);
  EXPECT_FLOAT_EQ(value().stops[2].r, 0);
}

TEST_F(GradientEditor, SmokeGradientEditsLeaveTheFirePaletteAlone) {
  use(134, make(ramp(3)));
  click(at(stopX(0.25f), 10), 0, 1, 134);
  EXPECT_EQ(value(134).count, 4);
  // Seven is the count of the default fire gradient, which this test never sets.
  EXPECT_EQ(value(kFire).count, 7) << "the fire gradient is another parameter";
  EXPECT_EQ(palette(), 1);
}

TEST_F(GradientEditor, CursorAndDrawing) {
  use(kFire, make({{0, 1, 0, 0}, {0.5f, 0, 1, 0}, {1, 0, 0, 1}}, 1));
  auto cursor = [&](PF_Point p) { return aehost::sendCursor(*fx, {PF_Window_EFFECT, kFire}, p, 0, 0).cursor; };
  EXPECT_EQ(cursor(at(stopX(0.5f), kBandY)), 22);
  EXPECT_EQ(cursor(at(stopX(0.25f), 10)), 8);
  // Row 45 is inside the marker band, but x = 290 is 27 px past the last marker.
  EXPECT_EQ(cursor(at(290, 45)), 0);

  const aehost::KeptDraw d = aehost::drawAndKeep(*fx, {PF_Window_EFFECT, kFire}, 0);
  ASSERT_EQ(d.outcome.err, PF_Err_NONE);
  EXPECT_EQ(d.outcome.outFlags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(d.outcome.leakedObjects, 0);
  // The frame, 256 ramp columns, the outline, then a filled and outlined marker per stop.
  ASSERT_EQ(d.outcome.calls.size(), 1u + 256 + 1 + 2 * 3);
  // Call 0 is the frame, 1 to 256 the columns and 257 the outline. Marker i then fills at 258 + 2i
  // and strokes at 259 + 2i, so 260 and 261 belong to the middle stop and 263 to the last.
  EXPECT_EQ(d.outcome.calls[0]["colour"], json({0.11f, 0.11f, 0.11f, 1.0f}));
  EXPECT_EQ(d.outcome.calls[1]["colour"], json({1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(d.outcome.calls[257]["call"], "stroke");
  EXPECT_EQ(d.outcome.calls[260]["colour"], json({0.0f, 1.0f, 0.0f, 1.0f})) << "the middle stop's marker";
  EXPECT_EQ(d.outcome.calls[261]["width"], 2) << "the selected stop in white";
  EXPECT_EQ(d.outcome.calls[261]["colour"], json({1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(d.outcome.calls[263]["width"], 1);
  EXPECT_EQ(d.outcome.calls[263]["colour"], json({0.0f, 0.0f, 0.0f, 1.0f}));
  // Byte offset of row 32, x = 134, at four bytes a pixel; adding 1 reads green, the middle stop's
  // colour.
  const std::size_t mid = (32 * d.outcome.width + 6 + 128) * 4;  // the ramp's middle column
  EXPECT_NEAR(d.rgba[mid + 1], 255, 3);
}

// A value from a crafted project that bypassed the refusal at unflatten: count 1000 in a
// 268-byte handle. Every reader keeps to the sixteen stops (the sanitized build of these
// readers checks the same in tests/ae/ui_sanitized).
TEST_F(GradientEditor, AThousandStopsAreReadAsSixteen) {
  // The arguments after the ramp are the selection, 900, and the stored count, 1000; both lie
  // beyond the sixteen stops that exist.
  use(kFire, make(ramp(16), 900, 1000));
  const aehost::KeptDraw d = aehost::drawAndKeep(*fx, {PF_Window_EFFECT, kFire}, 0);
  EXPECT_EQ(d.outcome.calls.size(), 1u + 256 + 1 + 2 * 16);
  click(at(stopX(0.51f), 10));
  EXPECT_EQ(value().count, 1000) << "full: nothing is added";
  drag({at(stopX(1), kBandY), at(stopX(0.2f), kBandY)});
  // The last real stop is held 0.001 after its neighbour at 14/15, the lower counterpart of the
  // clamp before a following stop.
  EXPECT_FLOAT_EQ(value().stops[15].x, 14.0f / 15 + 0.001f);
  // The parameters read for a frame carry the limited count, while the stored value keeps its
  // 1000.
  EXPECT_EQ(read(0).fireGradientCount, 16);
}

}  // namespace
