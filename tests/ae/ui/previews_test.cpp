// The preview images: the generators by checksum for fixed inputs and by their edge cases, and
// the drawing handlers through the host: inputs and fallbacks, the frame, the animation clock
// and the refresh requests of the 1.5 s after an edit.
#include <cmath>

#include "platform/ae/host/drawing.h"
#include "platform/ae/host/ui_events.h"
#include "src/ae/app/clock.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/ui/preview_noise.h"
#include "src/ae/ui/previews.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

using nlohmann::json;
namespace pv = smoke::preview;

// Tests preview images at three levels. The generators fill plain RGB buffers, which are compared
// by an order-sensitive 64-bit hash or by their pixel properties. PreviewDraw sends draw events
// through the host under a clock the test moves by hand, and counts the wake requests that keep an
// animation going. PreviewCall bypasses the host's layout and calls a handler with a hand-built
// parameter array and drawing session. The refresh state lives in a process-wide manager, so the
// fixture resets it before each test.
uint64_t fnv(const std::vector<uint8_t>& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Three bytes per pixel with no padding between rows, all zero at first. The cast makes the
// product a size_t before it can overflow an int.
std::vector<uint8_t> image(int w, int h) { return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 0); }

TEST(PreviewNoise, ValueNoiseIsBoundedLatticeExactAndSeeded) {
  // At a lattice point the blend is the corner's own value.
  uint32_t h = 7u;  // seed 7, corner (0, 0, 0)
  // These steps repeat the corner hash and rely on 32-bit wraparound in the multiplication.
  // Dividing by 2^31 and subtracting 1 maps the hash to the range from -1 to 1: 0 gives -1 and
  // 2^31 gives 0.
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  EXPECT_FLOAT_EQ(pv::npValueNoise(0, 0, 0, 7), static_cast<float>(h / 2147483648.0 - 1));
  float lo = 1, hi = -1;
  // x runs from -300 to about 439.6, so cells on both sides of zero are sampled.
  for (int i = 0; i < 2000; ++i) {
    const float v = pv::npValueNoise(i * 0.37f - 300, i * 0.11f, i * 0.053f, 99);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1);
  EXPECT_LE(hi, 1);
  // Bounds alone would also accept noise that is almost flat, so the samples must reach past half
  // the range on both sides.
  EXPECT_LT(lo, -0.5f);
  EXPECT_GT(hi, 0.5f);
  EXPECT_NE(pv::npValueNoise(0.3f, 0.4f, 0.5f, 0), pv::npValueNoise(0.3f, 0.4f, 0.5f, 13));
  EXPECT_EQ(pv::npFbm(0.3f, 0.4f, 0.5f, 5, 0), pv::npFbm(0.3f, 0.4f, 0.5f, 5, 1)) << "below 2 octaves: one";
  EXPECT_EQ(pv::npFbm(0.3f, 0.4f, 0.5f, 5, 20), pv::npFbm(0.3f, 0.4f, 0.5f, 5, 8)) << "above 8: eight";
  float v[3];
  pv::npNoiseVec3(1.2f, 3.4f, 0.5f, 3, v);
  // The second component is the same noise at a shifted position with its own seed, using the
  // caller's 3 octaves. Exact equality holds only while both sides do the same float arithmetic.
  EXPECT_EQ(v[1], pv::npFbm(1.2f + 31.17f, 3.4f + 73.19f, 0.5f + 17.23f, 1123, 3));
}

TEST(PreviewNoise, GeneratorsByChecksum) {
  std::vector<uint8_t> curl = image(40, 12), mask = image(40, 12), div = image(40, 12);
  pv::fillCurlMagPreview(curl.data(), 40, 12, 600, 0.01f, 0.6f, 3, 0.25f);
  pv::fillNoiseMaskPreview(mask.data(), 40, 12, 600, 0.015f, 0.4f, 0.1f, 3, 0);
  pv::fillDivergencePreview(div.data(), 40, 12, 600, 0.005f, 2, 7, 1);
  // The hashes pin exact bytes, so even a change in rounding or in the order of float operations
  // shows up here, not only a visibly different pattern.
  EXPECT_EQ(fnv(curl), 269900879550103081u);
  EXPECT_EQ(fnv(mask), 1474999677477560560u);
  EXPECT_EQ(fnv(div), 1509469900163463972u);
  // The curl image is grey and reaches its gain at its largest magnitude.
  EXPECT_EQ(*std::max_element(curl.begin(), curl.end()), static_cast<uint8_t>(0.6f * 255 + 0.5f));
  // Stops at the first pixel that is not grey instead of reporting thousands of them.
  for (size_t p = 0; p < curl.size(); p += 3) ASSERT_TRUE(curl[p] == curl[p + 1] && curl[p] == curl[p + 2]);
}

TEST(PreviewNoise, MaskWithoutHolesIsWhiteAndDivergenceSpansBothSigns) {
  std::vector<uint8_t> mask = image(240, 80);
  // The 0 after the scale is the amount of holes; with none, every byte must be 255 whatever the
  // noise gives.
  pv::fillNoiseMaskPreview(mask.data(), 240, 80, 600, 0.015f, 0, 0.1f, 3, 0);
  EXPECT_EQ(mask, std::vector<uint8_t>(mask.size(), 255));
  std::vector<uint8_t> div = image(200, 56);
  pv::fillDivergencePreview(div.data(), 200, 56, 600, 0.005f, 3, 0, 0);
  bool orange = false, blue = false, full = false;
  for (size_t p = 0; p < div.size(); p += 3) {
    // The margin of 10 keeps nearly neutral pixels from counting as either colour.
    orange = orange || div[p] > div[p + 2] + 10;
    blue = blue || div[p + 2] > div[p] + 10;
    // One of the two end colours is enough, because the largest magnitude may fall on either sign.
    full = full || (div[p] == 242 && div[p + 2] == 38) || (div[p] == 64 && div[p + 2] == 242);
  }
  EXPECT_TRUE(orange && blue) << "both signs show";
  EXPECT_TRUE(full) << "the largest magnitude reaches the full colour";
}

class PreviewDraw : public VelmoranHost {
 protected:
  void SetUp() override {
    // Installed before the host's set-up so that time read there already comes from the test. The
    // clock counts nanoseconds: 500,000 ms becomes 500,000,000,000.
    velmoran::setMonotonicClockForTest([this] { return nowMs * 1'000'000; });
    VelmoranHost::SetUp();
    auto& p = velmoran::SimProgressManager::Get();
    p.idleWake = &countWake;
    p.refreshPending = false;
    p.refreshRunning = false;
    p.lastParamChangeMs = 0;
    // Cleared after the host's set-up, so wakes counted in a test are its own.
    wakes = 0;
  }
  void TearDown() override {
    velmoran::SimProgressManager::Get().idleWake = nullptr;
    // The clock function refers to this fixture and must not outlive it.
    velmoran::setMonotonicClockForTest({});
  }
  aehost::KeptDraw draw(int index) { return aehost::drawAndKeep(*fx, {PF_Window_EFFECT, index}, 0); }
  // Static, and counting in a static member, because it is installed by address and has no fixture
  // object to work on.
  static int32_t countWake() {
    ++wakes;
    return 0;
  }
  // The preview's pixels: the image drawn at (16, 8) of the control.
  static std::vector<uint8_t> pixels(const aehost::KeptDraw& d, int w, int h) {
    std::vector<uint8_t> out;
    // Drops the alpha of each four-byte pixel and steps by the width of the whole control, not of
    // the image. With a width of 320, the first pixel starts at (8 * 320 + 16) * 4 = 10304.
    for (int y = 8; y < 8 + h; ++y)
      for (int x = 16; x < 16 + w; ++x)
        for (int c = 0; c < 3; ++c) out.push_back(d.rgba[(static_cast<size_t>(y) * d.outcome.width + x) * 4 + c]);
    return out;
  }
  // Far from zero, so the edit time of 0 set above lies 500 seconds back and no refresh window is
  // open until a test opens one.
  int64_t nowMs = 500'000;
  static inline int wakes = 0;
};

TEST_F(PreviewDraw, GridTurbulenceDetailFallsBackToThreeOctavesAndStandsStillAtSpeedZero) {
  set(422, num(0));  // animation speed
  set(421, num(3));
  const std::vector<uint8_t> three = pixels(draw(smoke::kParamTurbPreview), 200, 56);
  // A detail out of range is replaced by the default rather than clamped: 9 must match three
  // octaves, not eight. Time advances before each draw, so a pattern that still moved would
  // differ.
  for (double detail : {0.0, 9.0}) {
    set(421, num(detail));
    nowMs += 700;
    EXPECT_EQ(pixels(draw(smoke::kParamTurbPreview), 200, 56), three) << "detail " << detail;
  }
  EXPECT_EQ(wakes, 0) << "speed 0: no refresh is asked for";
  set(467, num(0));
  set(466, num(2));
  const std::vector<uint8_t> two = pixels(draw(smoke::kParamDivergencePreview), 200, 56);
  // The pressure preview has its own default of two octaves.
  for (double detail : {0.0, 9.0}) {
    set(466, num(detail));
    EXPECT_EQ(pixels(draw(smoke::kParamDivergencePreview), 200, 56), two) << "pressure detail " << detail;
  }
  set(421, num(5));
  // Shows that a valid detail does take effect; without this, a handler that ignored the control
  // would pass the loop above.
  EXPECT_NE(pixels(draw(smoke::kParamTurbPreview), 200, 56), three);

  const aehost::KeptDraw d = draw(smoke::kParamTurbPreview);
  EXPECT_EQ(d.outcome.outFlags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(d.outcome.leakedObjects, 0);
  // Asserted because the next lines index both calls.
  ASSERT_EQ(d.outcome.calls.size(), 2u);
  // The frame lies one pixel outside the image on each side: 16 - 1, 8 - 1, 200 + 2 and 56 + 2.
  EXPECT_EQ(d.outcome.calls[0]["path"][0], json({"rect", 15, 7, 202, 58}));
  EXPECT_EQ(d.outcome.calls[1]["call"], "image");
}

TEST_F(PreviewDraw, AnEditKeepsAnimatedPreviewsRefreshingForOneAndAHalfSeconds) {
  set(422, num(1));  // animation speed
  // Stands in for an edit at the current time, which opens the refresh window.
  velmoran::SimProgressManager::Get().lastParamChangeMs = nowMs;
  const std::vector<uint8_t> first = pixels(draw(smoke::kParamTurbPreview), 200, 56);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(velmoran::SimProgressManager::Get().refreshPending.load());
  EXPECT_EQ(velmoran::SimProgressManager::Get().lastPanelDrawMs.load(), nowMs);
  // Exactly 1500 ms after the edit still counts as inside the window, so this draw asks again.
  nowMs += 1500;
  EXPECT_NE(pixels(draw(smoke::kParamTurbPreview), 200, 56), first) << "time moves the pattern";
  EXPECT_EQ(wakes, 2);
  nowMs += 500;
  draw(smoke::kParamTurbPreview);
  EXPECT_EQ(wakes, 2) << "two seconds after the edit the preview draws without asking for more";
}

// No preview input is supervised: the controls update that follows every change starts the
// refreshes, so a preview animates after its own inputs change too.
TEST_F(PreviewDraw, TheControlsUpdateAfterAnUnsupervisedChangeStartsTheRefreshes) {
  set(422, num(1));  // the grid turbulence's animation speed, changed by the user
  // The set-up cleared the edit time, and no user change is reported here, so this update is what
  // opens the window.
  ASSERT_EQ(fx->updateParamsUi(0), PF_Err_NONE);
  const std::vector<uint8_t> first = pixels(draw(smoke::kParamTurbPreview), 200, 56);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(velmoran::SimProgressManager::Get().refreshPending.load());
  nowMs += 1000;
  EXPECT_NE(pixels(draw(smoke::kParamTurbPreview), 200, 56), first) << "the pattern moves";
  EXPECT_EQ(wakes, 2);
}

TEST_F(PreviewDraw, ForcePressureSlotsShowDivergenceOthersGreyCurl) {
  // Each force slot takes 21 parameters. For slot 2 the block starts at 577 + 42 = 619, its type
  // is 620 and its preview 631.
  const int k = 2, b = 577 + 21 * k;
  ASSERT_EQ(smoke::forcePreviewSlot(b + 12), k);
  EXPECT_EQ(smoke::forcePreviewSlot(757), -1) << "589 + 21 * 8 is no force preview";
  set(b + 1, num(3));  // "Pressure"
  const std::vector<uint8_t> pressure = pixels(draw(b + 12), 200, 56);
  bool coloured = false;
  // Differing red and blue tell the coloured divergence image from the grey curl image, where the
  // channels are equal.
  for (size_t p = 0; p < pressure.size(); p += 3) coloured = coloured || pressure[p] != pressure[p + 2];
  EXPECT_TRUE(coloured);
  set(b + 1, num(1));
  const std::vector<uint8_t> curl = pixels(draw(b + 12), 200, 56);
  // The largest magnitude is scaled to the gain: 0.6 * 255 + 0.5 = 153.5, cut to 153.
  EXPECT_EQ(*std::max_element(curl.begin(), curl.end()), 153) << "grey with gain 0.6";
}

TEST_F(PreviewDraw, MaskWithoutHolesDrawsWhite) {
  set(449, num(0));
  const aehost::KeptDraw d = draw(smoke::kParamMaskPreview);
  EXPECT_EQ(pixels(d, 240, 80), std::vector<uint8_t>(240 * 80 * 3, 255));
}

// The retired wind and palette rows have no size of their own in the effect controls; their
// handlers are called with a frame the test lays out.
class PreviewCall : public PreviewDraw {
 protected:
  using Handler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef**, PF_EventExtra*);
  // Builds the draw event by hand; the handler reaches the session through the context record. The
  // array holds pointers into defs, so defs must not be resized during the call. The handler gets
  // no PF_OutData, and its flags are read from the event. If rgba is given, it receives 288 pixels
  // of row 20, three bytes each.
  aehost::UiEventOutcome call(Handler h, std::vector<PF_ParamDef>& defs, std::vector<uint8_t>* rgba = nullptr) {
    aehost::DrawSession session(320, 60);
    PF_ContextRecord context{PF_Window_EFFECT, 0, &session};
    PF_EventExtra e{};
    e.contextH = &context;
    e.e_type = PF_Event_DRAW;
    e.effect_win.area = PF_EA_CONTROL;
    e.effect_win.current_frame = {0, 0, 320, 60};
    std::vector<PF_ParamDef*> array;
    for (PF_ParamDef& d : defs) array.push_back(&d);
    PF_InData in = fx->inData(0, 100);
    in.num_params = static_cast<int32_t>(defs.size());
    aehost::UiEventOutcome o;
    o.err = h(&in, nullptr, array.data(), &e);
    o.outFlags = e.evt_out_flags;
    o.calls = session.calls();
    o.leakedObjects = session.leakedObjects();
    if (rgba)
      for (int x = 16; x < 16 + 288; ++x) {
        const std::vector<uint8_t> p = session.pixel(x, 20);
        rgba->insert(rgba->end(), p.begin(), p.begin() + 3);
      }
    return o;
  }
  // Every entry is zero-initialized, so a test fills in only the inputs it is about and the rest
  // exercise the fallbacks.
  static std::vector<PF_ParamDef> emptyArray() { return std::vector<PF_ParamDef>(smoke::kParamCount); }
  static PF_ParamDef slider(double v) {
    PF_ParamDef d{};
    d.param_type = PF_Param_FLOAT_SLIDER;
    d.u.fs_d.value = v;
    return d;
  }
};

TEST_F(PreviewCall, WindChaosZeroDrawsStaticHorizontalArrows) {
  std::vector<PF_ParamDef> defs = emptyArray();
  const aehost::UiEventOutcome o = call(&smoke::drawWindChaos, defs);
  ASSERT_EQ(o.err, PF_Err_NONE);
  EXPECT_EQ(o.leakedObjects, 0);
  // The first two calls are not arrows; the 32 after them are, which is why the loops start at 2.
  ASSERT_EQ(o.calls.size(), 2u + 32);
  for (size_t i = 2; i < o.calls.size(); ++i) {
    const json& path = o.calls[i]["path"];
    ASSERT_EQ(path.size(), 6u);
    EXPECT_EQ(path[0][2], path[1][2]) << "a horizontal shaft";
    // The first two path steps are the ends of the shaft, each stored as kind, x, y; at zero chaos
    // it points right and is 10 long.
    EXPECT_FLOAT_EQ(path[1][1].get<float>() - path[0][1].get<float>(), 10);
  }
  EXPECT_EQ(wakes, 0);
  defs[515] = slider(800);
  const aehost::UiEventOutcome tilted = call(&smoke::drawWindChaos, defs);
  int slanted = 0;
  for (size_t i = 2; i < tilted.calls.size(); ++i) slanted += tilted.calls[i]["path"][0][2] != tilted.calls[i]["path"][1][2];
  // Some arrows may still come out level, so more than half of the 32 must tilt.
  EXPECT_GT(slanted, 16);
}

TEST_F(PreviewCall, FirePaletteCustomWithFallbackColoursRunsFromCoolToHot) {
  std::vector<PF_ParamDef> defs = emptyArray();
  defs[smoke::kParamFirePalette].param_type = PF_Param_POPUP;
  // Selects Custom while the colour entries stay zeroed, so the handler has to supply its own
  // colours.
  defs[smoke::kParamFirePalette].u.pd.value = 3;
  std::vector<uint8_t> row;
  const aehost::UiEventOutcome o = call(&smoke::drawFireGradient, defs, &row);
  ASSERT_EQ(o.err, PF_Err_NONE);
  ASSERT_EQ(o.calls.size(), 3u) << "frame, ramp, brightness curve";
  // One path step for each of the 288 columns of the ramp.
  EXPECT_EQ(o.calls[2]["path"].size(), 288u);
  auto near = [](const uint8_t* p, std::array<float, 3> c) {
    // Allows 6 of 255 levels per channel: 0.1 * 255 = 25.5 accepts 20 to 31.
    for (int k = 0; k < 3; ++k)
      if (std::abs(p[k] - c[k] * 255) > 6) return false;
    return true;
  };
  EXPECT_TRUE(near(row.data(), {0.95f, 0.1f, 0.02f}));
  // The last of the 288 pixels starts at byte 3 * 287 = 861.
  EXPECT_TRUE(near(row.data() + 3 * 287, {1, 0.75f, 0.2f}));
  // Without the array the palette falls back to "Blackbody".
  std::vector<uint8_t> blackbody;
  // An empty array makes num_params 0, so the handler must not read any entry.
  std::vector<PF_ParamDef> none;
  call(&smoke::drawFireGradient, none, &blackbody);
  // Green tells the palettes apart at the cool end: 0.22 * 255 is about 56 against 25.5 for
  // Custom, well beyond the tolerance.
  EXPECT_TRUE(near(blackbody.data(), {1, 0.22f, 0.0f}));
}

}  // namespace
