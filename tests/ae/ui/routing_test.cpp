// Which handler answers a custom-UI event: the panel, the previews, the gradient editors and
// the update banner in the effect controls; the layer window only applies a waiting commit.
#include "platform/ae/host/ui_events.h"
#include "src/ae/ui/status_panel.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

using nlohmann::json;

// The tests send draw, click and cursor events, addressed by window type and parameter index, to
// the effect that the base fixture sets up. They tell which code answered from what comes back:
// the number of drawing calls, the out flags, the cursor or a changed parameter stream.
class Routing : public VelmoranHost {
 protected:
  aehost::UiEventOutcome draw(int index, PF_WindowType w = PF_Window_EFFECT) {
    return aehost::sendDraw(*fx, {w, index}, 0);
  }
};

TEST_F(Routing, DrawsReachThePanelThePreviewsAndTheEditors) {
  struct Case {
    int index;
    // A lower bound on drawing calls; 258 is the gradient editor's 1 + 256 + 1, before the two
    // calls it adds for a stop.
    size_t minCalls;
  } cases[] = {{smoke::kParamPanel, 10}, {757, 10},  // no row of its own: the panel
               {smoke::kParamTurbPreview, 2}, {610, 2}, {smoke::kParamFireGradient, 258}, {334, 258}};
  for (const Case& c : cases) {
    const aehost::UiEventOutcome o = draw(c.index);
    EXPECT_EQ(o.err, PF_Err_NONE) << c.index;
    EXPECT_EQ(o.outFlags & PF_EO_HANDLED_EVENT, PF_EO_HANDLED_EVENT) << c.index;
    ASSERT_GE(o.calls.size(), c.minCalls) << c.index;
    // The previews need an exact count, because the panel and the gradient editor would also pass
    // a minimum of 2.
    if (c.index == smoke::kParamTurbPreview || c.index == 610) {
      EXPECT_EQ(o.calls.size(), 2u) << "a preview: frame and image";
    }
  }
  const aehost::UiEventOutcome layer = draw(smoke::kParamPanel, PF_Window_LAYER);
  EXPECT_EQ(layer.err, PF_Err_NONE);
  EXPECT_TRUE(layer.calls.empty()) << "the layer window draws nothing";
}

TEST_F(Routing, ClicksOnPreviewsTestOnlyTheBannerAndClicksOnGradientsReachTheEditor) {
  // The rectangle is global state; emptying it puts the click at (50, 20) outside the button,
  // whatever an earlier draw left there.
  smoke::s_updateButtonRect = {0, 0, 0, 0};
  const aehost::UiEventOutcome preview = aehost::sendClick(*fx, {PF_Window_EFFECT, smoke::kParamTurbPreview}, {50, 20}, 0, 1, 0);
  EXPECT_EQ(preview.err, PF_Err_NONE);
  EXPECT_EQ(preview.outFlags, 0) << "outside the banner's button the out flags stay as they were";
  const aehost::UiEventOutcome gradient =
      aehost::sendClick(*fx, {PF_Window_EFFECT, smoke::kParamFireGradient}, {100, 10}, 0, 1, 0);
  EXPECT_EQ(gradient.outFlags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  // The edit shows in a second parameter: adding a stop also moves the palette popup to 3.
  EXPECT_EQ(fx->stream(smoke::kParamFirePalette).constant().num[0], 3) << "the editor added a stop";
  const aehost::UiEventOutcome cursor =
      aehost::sendCursor(*fx, {PF_Window_EFFECT, 34}, {100, 10}, 0, 0);
  EXPECT_EQ(cursor.cursor, PF_Cursor_CROSSHAIRS);
}

}  // namespace
