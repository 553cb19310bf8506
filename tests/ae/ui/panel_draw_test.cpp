// The status panel drawn through the host's drawing surface by the effect itself: the header
// picture, the gauges without an engine frame, the replay strip, the update banner and its
// click, a GPU name that is not valid UTF-8; checked on the call log and by pixel probes.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/ae/host/ui_events.h"
#include "platform/mac/bundle.h"
#include "platform/mac/opener.h"
#include "src/ae/app/global.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/render/renderer.h"
#include "src/ae/ui/status_panel.h"
#include "src/ae/ui/update_banner.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<json> texts(const aehost::UiEventOutcome& o) {
  std::vector<json> out;
  for (const json& c : o.calls)
    if (c["call"] == "text") out.push_back(c);
  return out;
}

const json* textNamed(const aehost::UiEventOutcome& o, const std::string& s) {
  for (const json& c : o.calls)
    if (c["call"] == "text" && c["text"] == s) return &c;
  return nullptr;
}

// The pixel at (x, y) is the colour within one step of 8-bit rounding.
::testing::AssertionResult rgbAt(const aehost::KeptDraw& d, int x, int y, std::vector<int> want) {
  const size_t i = (size_t(y) * d.outcome.width + x) * 4;
  const std::vector<int> got = {d.rgba[i], d.rgba[i + 1], d.rgba[i + 2]};
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > 1)
      return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") at " << x << ","
                                           << y;
  return ::testing::AssertionSuccess();
}

class PanelDraw : public VelmoranHost {
 protected:
  static void SetUpTestSuite() {
    // The plug-in bundle's resources, as the build lays them beside the plug-in library.
    bundleFolder_ = std::make_unique<testsupport::ScratchFolder>("velmoran_panel_bundle");
    bundle = bundleFolder_->path();
    fs::create_directories(bundle / "Contents" / "Resources");
    fs::copy_file(VELMORAN_RESOURCES_DIR "/cui_image.png", bundle / "Contents" / "Resources" / "cui_image.png",
                  fs::copy_options::overwrite_existing);
    macsvc::setBundlePathForTest(bundle.string());
  }
  static void TearDownTestSuite() {
    macsvc::setBundlePathForTest("");
    bundleFolder_.reset();
  }
  void SetUp() override {
    // The device and no update notice, whatever the caller's environment says.
    for (const char* name : {"VK_ICD_FILENAMES", "VELMORAN_UPDATE_VERSION", "VELMORAN_UPDATE_URL"}) env.set(name, nullptr);
    VelmoranHost::SetUp();
    auto& p = velmoran::SimProgressManager::Get();
    p.percent = 0;
    p.currentStep = 0;
    p.totalSteps = 0;
  }
  aehost::KeptDraw draw() { return aehost::drawAndKeep(*fx, {PF_Window_EFFECT, 1}, 0); }

  ScopedEnvironment env;
  static inline std::unique_ptr<testsupport::ScratchFolder> bundleFolder_;
  static inline fs::path bundle;
};

}  // namespace

TEST_F(PanelDraw, HeaderGaugesAndFooterBeforeAnyFrame) {
  const aehost::KeptDraw d = draw();
  ASSERT_EQ(d.outcome.err, PF_Err_NONE);
  EXPECT_EQ(d.outcome.outFlags & PF_EO_HANDLED_EVENT, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(d.outcome.leakedObjects, 0);
  ASSERT_FALSE(d.outcome.calls.empty());
  EXPECT_EQ(d.outcome.calls[0], (json{{"call", "image"}, {"at", {32.0, 0.0}}, {"size", {316, 80}}, {"opacity", 1.0}}));
  const json* awaiting = textNamed(d.outcome, "awaiting first frame");
  ASSERT_NE(awaiting, nullptr);
  EXPECT_EQ((*awaiting)["at"], (json{82.0, 154.0}));
  ASSERT_NE(textNamed(d.outcome, "-- / --"), nullptr);
  EXPECT_EQ((*textNamed(d.outcome, "-- / --"))["align"], "right");
  ASSERT_NE(textNamed(d.outcome, "VRAM"), nullptr);
  ASSERT_NE(textNamed(d.outcome, "GPU"), nullptr);
  const std::vector<json> t = texts(d.outcome);
  const json& gpuName = t.back();
  // Set-up may have found no device (the variable above is read once per process by the
  // driver): the footer then says so instead of naming one.
  const Renderer* renderer = Global::get().renderer.get();
  EXPECT_EQ(gpuName["text"], renderer && !renderer->adapterName.empty() ? renderer->adapterName : "(adapter unavailable)");
  EXPECT_EQ(gpuName["at"], (json{68.0, 180.0}));
  // Row backgrounds by probe: the green RAM row, the Blocks row and the footer.
  EXPECT_TRUE(rgbAt(d, 200, 82, {13, 41, 26}));
  EXPECT_TRUE(rgbAt(d, 200, 141, {13, 41, 26}));
  EXPECT_TRUE(rgbAt(d, 300, 164, {28, 28, 28}));
  EXPECT_FALSE(rgbAt(d, 40, 50, {28, 28, 28})) << "the header picture is drawn";
}

TEST_F(PanelDraw, ReplayProgressReplacesTheBanner) {
  env.set("VELMORAN_UPDATE_VERSION", "0.6.0");
  env.set("VELMORAN_UPDATE_URL", "https://example.invalid/velmoran");
  auto& p = velmoran::SimProgressManager::Get();
  p.percent = 42;
  p.currentStep = 5;
  p.totalSteps = 12;
  const aehost::KeptDraw d = draw();
  const json* strip = textNamed(d.outcome, "Caching \u00b7 frame 5 / 12 \u00b7 42%");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ((*strip)["at"], (json{190.0, 76.0}));
  EXPECT_EQ((*strip)["align"], "centre");
  EXPECT_EQ(textNamed(d.outcome, "Update"), nullptr);
  EXPECT_EQ(smoke::s_updateButtonRect.width, 0.f);
  bool fill = false;
  for (const json& c : d.outcome.calls)
    fill = fill || (c["call"] == "fill" && c["path"][0] == json{"rect", 32.0, 64.0, 316.0f * 0.42f, 16.0});
  EXPECT_TRUE(fill) << "the progress fill is 42% of the strip";
  for (int pct : {0, 100}) {
    p.percent = pct;
    EXPECT_NE(textNamed(draw().outcome, "Update"), nullptr) << pct << "%: the banner instead of the strip";
  }
}

TEST_F(PanelDraw, UpdateBannerAndItsButton) {
  env.set("VELMORAN_UPDATE_VERSION", "0.6.0");
  env.set("VELMORAN_UPDATE_URL", "https://example.invalid/velmoran");
  const aehost::KeptDraw d = draw();
  ASSERT_NE(textNamed(d.outcome, "Update available:  v0.6.0"), nullptr);
  EXPECT_EQ((*textNamed(d.outcome, "Update available:  v0.6.0"))["at"], (json{37.0, 75.5}));
  ASSERT_NE(textNamed(d.outcome, "Update"), nullptr);
  EXPECT_EQ(smoke::s_updateButtonRect.left, 296.f);
  EXPECT_EQ(smoke::s_updateButtonRect.top, 66.f);
  std::vector<std::string> opened;
  macsvc::setOpenerForTest([&](const std::string& a) {
    opened.push_back(a);
    return true;
  });
  EXPECT_EQ(aehost::sendClick(*fx, {PF_Window_EFFECT, 1}, {200, 70}, 0, 1, 0).outFlags, 0) << "beside the button";
  EXPECT_EQ(aehost::sendClick(*fx, {PF_Window_EFFECT, 1}, {344, 78}, 0, 1, 0).outFlags, PF_EO_HANDLED_EVENT);
  macsvc::setOpenerForTest(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/velmoran"});

  env.set("VELMORAN_UPDATE_VERSION", "0.5.1");
  EXPECT_EQ(textNamed(draw().outcome, "Update"), nullptr) << "not newer";
  EXPECT_EQ(smoke::s_updateButtonRect.width, 0.f);
}

// A long version text is cut with an ellipsis where its room ends, 4 pixels before the Update
// button, instead of running under it; a short one is drawn whole.
TEST_F(PanelDraw, ALongUpdateVersionIsEllipsisedBeforeTheButton) {
  env.set("VELMORAN_UPDATE_URL", "https://example.invalid/velmoran");
  env.set("VELMORAN_UPDATE_VERSION", "0.6.0-preview.20261216.build.1234567890.linux-x86_64");
  const aehost::KeptDraw d = draw();
  std::string text;
  for (const json& c : texts(d.outcome))
    if (c["text"].get<std::string>().rfind("Update available:  v", 0) == 0) text = c["text"];
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "\u2026") << text;
  EXPECT_EQ(text.rfind("Update available:  v0.6.0-preview.", 0), 0u) << text;
  // No amber glyph pixel in the gap between the text's room and the button (x 292..295 of the
  // strip's rows), where the strip alone is dark.
  const int buttonLeft = static_cast<int>(smoke::s_updateButtonRect.left);
  ASSERT_EQ(buttonLeft, 296);
  for (int y = 64; y < 80; ++y)
    for (int x = buttonLeft - 4; x < buttonLeft; ++x) {
      const size_t i = (size_t(y) * d.outcome.width + x) * 4;
      EXPECT_LT(d.rgba[i], 160) << "text at " << x << "," << y;
    }
  EXPECT_EQ(brennacott::ae::detail::ellipsised("0.6.0", 150, 10), "0.6.0");
  EXPECT_EQ(brennacott::ae::detail::ellipsised("0.6.0", 21, 10), "0.\u2026") << "whole characters with the ellipsis";
  EXPECT_EQ(brennacott::ae::detail::ellipsised("\u00e9\u00e9\u00e9", 25, 10), "\u00e9\u2026")
      << "cut between characters, never inside one";
}

TEST_F(PanelDraw, WithoutARendererOrWithADamagedGpuName) {
  Global& g = Global::get();
  ASSERT_NE(g.renderer, nullptr) << "set-up found no device: " << g.initError;
  const std::string name = g.renderer->adapterName;
  g.renderer->adapterName = "GPU \xFF\xFE name";
  aehost::KeptDraw d = draw();
  EXPECT_EQ(d.outcome.err, PF_Err_NONE);
  EXPECT_EQ(d.outcome.leakedObjects, 0);
  EXPECT_EQ(texts(d.outcome).back()["text"], "GPU \xEF\xBF\xBD\xEF\xBF\xBD name");
  g.renderer->adapterName = name;

  std::unique_ptr<Renderer> kept = std::move(g.renderer);
  d = draw();
  g.renderer = std::move(kept);
  EXPECT_EQ(texts(d.outcome).back()["text"], "(adapter unavailable)");
  EXPECT_NE(textNamed(d.outcome, "snap-pool 0 B + staging 0 B"), nullptr);
  EXPECT_NE(textNamed(d.outcome, "awaiting first frame"), nullptr);
}
