// Each preview's draw: the values read from the event, the image made from the preview noise,
// animated by its speed control, framed at the control's corner.
#include "src/ae/ui/previews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/ae/params/params_indices.h"
#include "src/ae/ui/canvas.h"
#include "src/ae/ui/preview_noise.h"
#include "src/ae/ui/preview_params.h"

namespace smoke {

namespace {

using preview::Clock;
using preview::ParamValues;

constexpr float kSpan = 600;
constexpr DRAWBOT_ColorRGBA kFrameGrey{0.35f, 0.35f, 0.35f, 1};

// Without in_data the count is 0, so each lookup takes its fallback and the preview still has
// values to draw from.
ParamValues valuesOf(PF_InData* in_data, PF_ParamDef** params) {
  return {params, in_data ? in_data->num_params : 0};
}

// The first solver ("0.1.0") scales some previews' frequencies differently.
bool firstSolver(const ParamValues& v) { return v.number(kParamSolverVersion, 0) == 1; }

// The image with its one-pixel grey frame, at the control's top-left corner + (16, 8).
PF_Err drawImage(PF_InData* in_data, PF_EventExtra* extra, const std::vector<uint8_t>& rgb, int w, int h) {
  // Precondition: extra is not null, which drawCurl, drawDivergence and drawNoiseMaskPreview check
  // before they call.
  if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  velmoran::ui::Canvas canvas(in_data, extra);
  if (!canvas.ready()) return canvas.error();
  const float x0 = static_cast<float>(extra->effect_win.current_frame.left);
  const float y0 = static_cast<float>(extra->effect_win.current_frame.top);
  // Painted before the image, which then covers all but the outer pixel: a 200 by 56 image gets a
  // 202 by 58 box starting at (15, 7).
  canvas.fillRect(kFrameGrey, {x0 + 15, y0 + 7, static_cast<float>(w + 2), static_cast<float>(h + 2)});
  canvas.image(rgb.data(), w, h, {x0 + 16, y0 + 8});
  if (canvas.error()) return canvas.error();
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

// Seconds of animation for a speed input: speed × elapsed, and a refresh request, when the
// speed is above 0; 0 otherwise.
float animatedTime(Clock clock, double speed) {
  // Written as a negation so that a NaN speed also counts as still.
  if (!(speed > 0)) return 0;
  preview::noteAnimatedDraw();
  return static_cast<float>(speed) * preview::elapsedSeconds(clock);
}

struct Curl {
  float frequency, gain;
  int octaves;
  float time;
};

// The shared end of the turbulence-like previews: fills a 200 by 56 image over kSpan and hands it
// to drawImage. The area test comes first so that events for other areas do not pay for the noise.
PF_Err drawCurl(PF_InData* in_data, PF_EventExtra* extra, const Curl& c) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  constexpr int w = 200, h = 56;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  preview::fillCurlMagPreview(rgb.data(), w, h, kSpan, c.frequency, c.gain, c.octaves, c.time);
  return drawImage(in_data, extra, rgb, w, h);
}

PF_Err drawDivergence(PF_InData* in_data, PF_EventExtra* extra, float frequency, int octaves, uint32_t seed,
                      float time) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  constexpr int w = 200, h = 56;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  preview::fillDivergencePreview(rgb.data(), w, h, kSpan, frequency, octaves, seed, time);
  return drawImage(in_data, extra, rgb, w, h);
}

// frequency = v × 0.005, or 0.01 when the parameter is missing.
float turbulenceFrequency(const ParamValues& v, int index) {
  const std::optional<double> f = v.number(index);
  return f ? static_cast<float>(*f * 0.005) : 0.01f;
}

}  // namespace

int forcePreviewSlot(int index) {
  // Index 631 gives d = 42 and so slot 2; 590 gives d = 1, which 21 does not divide, and 757 gives
  // slot 8, past the last; both return -1.
  const int d = index - 589;
  return d >= 0 && d % 21 == 0 && d / 21 <= 7 ? d / 21 : -1;
}

PF_Err drawNoisePreview(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  // The gain grows linearly from 0.15: a value of 10 gives 0.65.
  const Curl c{turbulenceFrequency(v, 420), static_cast<float>(0.15 + 0.05 * v.number(419, 0)), v.octaves(421, 3),
               animatedTime(Clock::Turbulence, v.number(422, 0))};
  return drawCurl(in_data, extra, c);
}

PF_Err drawMotionFieldTurb(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  const std::optional<double> detail = v.number(434);
  // Rounds to nearest, unlike ParamValues::octaves, which drops the fraction: 2.6 gives 3 octaves
  // here and 2 there. A missing value becomes 0 and so falls to 3 below.
  const int rounded = detail ? static_cast<int>(*detail + 0.5) : 0;
  // Gain is the value over 2000, so the missing-value default of 1000 gives 0.5 and 3000 reaches
  // the cap of 1.5. The fixed speed of 1 keeps this preview animated whatever the parameters say.
  const Curl c{turbulenceFrequency(v, 432), std::clamp(static_cast<float>(v.number(433, 1000) / 2000), 0.0f, 1.5f),
               rounded >= 1 && rounded <= 8 ? rounded : 3, animatedTime(Clock::MotionField, 1)};
  return drawCurl(in_data, extra, c);
}

PF_Err drawDetailTurb(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  const Curl c{turbulenceFrequency(v, 443), static_cast<float>(0.15 + 0.05 * v.number(442, 0)), v.octaves(444, 3),
               animatedTime(Clock::Detail, 1)};
  return drawCurl(in_data, extra, c);
}

PF_Err drawNoiseMaskPreview(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  // The first solver gets half the frequency: the default 3 gives 0.0075 there and 0.015
  // otherwise.
  const float frequency = static_cast<float>(v.number(450, 3) * (firstSolver(v) ? 0.0025 : 0.005));
  const float hole = std::clamp(static_cast<float>(v.number(449, 0.4)), 0.0f, 1.0f);
  const float softness = std::clamp(static_cast<float>(v.number(452, 0.1)), 0.01f, 0.5f);
  const float time = animatedTime(Clock::Mask, v.number(453, 0));
  constexpr int w = 240, h = 80;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  preview::fillNoiseMaskPreview(rgb.data(), w, h, kSpan, frequency, hole, softness, v.octaves(451, 3), time);
  return drawImage(in_data, extra, rgb, w, h);
}

PF_Err drawPressureDivergence(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  // Here the first solver's frequency is 1.5 times higher, 0.0075 against 0.005 for a value of 1;
  // negative values count as 0.
  const float frequency =
      static_cast<float>(std::max(v.number(464, 1), 0.0) * (firstSolver(v) ? 0.0075 : 0.005));
  // Passing through a signed integer makes negative seeds wrap, -1 becoming 4294967295; a direct
  // cast of a negative double to unsigned is undefined.
  const auto seed = static_cast<uint32_t>(static_cast<int64_t>(v.number(465, 0)));
  return drawDivergence(in_data, extra, frequency, v.octaves(466, 2), seed,
                        animatedTime(Clock::Pressure, v.number(467, 1)));
}

PF_Err drawForcePreview(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra, int force) {
  // The -1 that forcePreviewSlot gives for a foreign index ends here without an error, before
  // forceParam is asked for a slot outside 0..7.
  if (!extra || extra->effect_win.area != PF_EA_CONTROL || force < 0 || force > 7) return PF_Err_NONE;
  const ParamValues v = valuesOf(in_data, params);
  const int b = forceParam(force, 0);
  const float frequency = turbulenceFrequency(v, b + 7);
  const int octaves = v.octaves(b + 8, 3);
  // All eight slots share one clock, so slots with equal speed run in step.
  const float time = animatedTime(Clock::Force, v.number(b + 9, 0));
  constexpr int kPressure = 3;
  if (v.number(b + 1, 0) == kPressure)
    return drawDivergence(in_data, extra, frequency, octaves,
                          static_cast<uint32_t>(static_cast<int64_t>(v.number(b + 11, 0))), time);
  // Types other than pressure, a missing one included, get the curl picture with a fixed gain of
  // 0.6.
  return drawCurl(in_data, extra, {frequency, 0.6f, octaves, time});
}

}  // namespace smoke
