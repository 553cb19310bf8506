// The two previews that are not noise images: the wind chaos arrows and the fire colour ramp
// with its brightness curve.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "src/ae/params/params_indices.h"
#include "src/ae/ui/canvas.h"
#include "src/ae/ui/preview_noise.h"
#include "src/ae/ui/preview_params.h"
#include "src/ae/ui/previews.h"

namespace smoke {

namespace {

using Rgb = std::array<float, 3>;
constexpr float kPi = 3.14159265358979f;
constexpr DRAWBOT_ColorRGBA kFrameGrey{0.35f, 0.35f, 0.35f, 1};

constexpr Rgb kBlackbody[9] = {{1, 0.22f, 0},         {1, 0.467f, 0.027f}, {1, 0.6f, 0.22f},
                               {1, 0.714f, 0.435f},   {1, 0.792f, 0.588f}, {1, 0.855f, 0.718f},
                               {1, 0.902f, 0.824f},   {1, 0.941f, 0.914f}, {1, 0.976f, 0.992f}};
constexpr Rgb kEmber[9] = {{0, 0, 0},                {0.502f, 0.173f, 0},      {0.776f, 0.333f, 0.071f},
                           {0.996f, 0.463f, 0.11f},  {0.961f, 0.482f, 0.125f}, {0.922f, 0.498f, 0.137f},
                           {0.886f, 0.514f, 0.145f}, {0.918f, 0.624f, 0.302f}, {0.996f, 0.765f, 0.443f}};

Rgb mix(const Rgb& a, const Rgb& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
float smoothstep(float u) { return u * u * (3 - 2 * u); }

// Blends the two stops around c: 0.3 gives 8c = 2.4, so stop 2 moves 0.4 of the way to stop 3. At
// c = 1 both indices are 8 and the blend weight is 0. The weight itself is not clamped, so c must
// lie in 0..1.
Rgb tableColour(const Rgb (&table)[9], float c) {
  const int i = std::clamp(static_cast<int>(std::floor(8 * c)), 0, 8);
  return mix(table[i], table[std::min(i + 1, 8)], 8 * c - static_cast<float>(i));
}

struct FireLook {
  int palette;
  float exponent, tintMix, brightnessExponent, physical;
  Rgb tint, cool, mid, hot;
};

FireLook fireLookOf(const preview::ParamValues& v) {
  FireLook f;
  // The popup counts from 1 and the palette from 0; a missing value gives 0, and anything from 2
  // up takes the three-colour ramp in fireColour.
  f.palette = std::max(0, static_cast<int>(v.number(kParamFirePalette, 1)) - 1);
  // The positive floor keeps the power of an input below 1 from rising above 1, which would run
  // past the colour tables.
  f.exponent = std::max(static_cast<float>(v.number(772, 1)), 0.001f);
  f.tint = v.colour(775).value_or(Rgb{1, 1, 1});
  f.tintMix = std::clamp(static_cast<float>(v.number(776, 0)), 0.0f, 1.0f);
  f.cool = v.colour(777).value_or(Rgb{0.95f, 0.1f, 0.02f});
  f.mid = v.colour(778).value_or(Rgb{1, 0.4f, 0.02f});
  f.hot = v.colour(779).value_or(Rgb{1, 0.75f, 0.2f});
  f.brightnessExponent = static_cast<float>(v.number(773, 1));
  f.physical = static_cast<float>(v.number(774, 0.5));
  return f;
}

Rgb fireColour(const FireLook& f, float v) {
  const float c = std::pow(std::min(v, 1.0f), f.exponent);
  Rgb col;
  if (f.palette == 0) col = tableColour(kBlackbody, c);
  else if (f.palette == 1) col = tableColour(kEmber, c);
  else if (c < 0.6f) col = mix(f.cool, f.mid, smoothstep(std::clamp(c / 0.3f, 0.0f, 1.0f)));
  else col = mix(f.mid, f.hot, smoothstep(std::clamp((c - 0.6f) / 0.4f, 0.0f, 1.0f)));
  // Multiplies by the tint and blends that in: with tintMix 0.5 and a tint channel of 0, the
  // channel halves. A white tint changes nothing.
  for (int k = 0; k < 3; ++k) col[k] += (col[k] * f.tint[k] - col[k]) * f.tintMix;
  return col;
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

PF_Err drawWindChaos(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const preview::ParamValues v{params, in_data ? in_data->num_params : 0};
  const float chaos = static_cast<float>(v.number(515, 0));
  const std::optional<double> frequency = v.number(516);
  // A missing frequency acts like a value of 2: 2 × 0.15 = 0.3.
  const float scale = frequency ? static_cast<float>(*frequency * 0.15) : 0.3f;
  float tau = 0;
  if (chaos > 0) {
    preview::noteAnimatedDraw();
    tau = 0.25f * preview::elapsedSeconds(preview::Clock::Wind);
  }
  velmoran::ui::Canvas canvas(in_data, extra);
  if (!canvas.ready()) return canvas.error();
  const float x0 = static_cast<float>(extra->effect_win.current_frame.left) + 16;
  const float y0 = static_cast<float>(extra->effect_win.current_frame.top) + 8;
  // The grey box is one pixel larger on each side and goes down first; the dark box then leaves a
  // one-pixel frame.
  canvas.fillRect(kFrameGrey, {x0 - 1, y0 - 1, 202, 58});
  canvas.fillRect({0.12f, 0.12f, 0.12f, 1}, {x0, y0, 200, 56});
  // Four rows of eight cells, 25 by 14 each, fill the 200 by 56 box exactly.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const float n0 = preview::npValueNoise(scale * fj, scale * fi, tau, 0);
      const float n1 = preview::npValueNoise(2 * scale * fj, 2 * scale * fi, 2 * tau, 13);
      // n0 + 0.5 n1 lies within ±1.5, so the division brings it to ±1 and chaos sets the largest
      // turn: 1000 allows ±180 degrees, 500 allows ±90.
      const float theta = (chaos / 1000) * kPi * (n0 + 0.5f * n1) / 1.5f;
      const DRAWBOT_PointF32 c{x0 + (fj + 0.5f) * 25, y0 + (fi + 0.5f) * 14};
      const float dx = std::cos(theta) * 5, dy = std::sin(theta) * 5;
      const DRAWBOT_PointF32 tip{c.x + dx, c.y + dy};
      // Each barb is 4 long and leaves the tip at about 140 degrees from the arrow's direction, so
      // it points back along the shaft.
      auto head = [&](float a) { return DRAWBOT_PointF32{tip.x + 4 * std::cos(a), tip.y + 4 * std::sin(a)}; };
      canvas.strokeLines({{{c.x - dx, c.y - dy}, tip}, {tip, head(theta + 2.4504423f)}, {tip, head(theta - 2.4504423f)}},
                         {0.8f, 0.8f, 0.8f, 0.9f}, 1);
    }
  if (canvas.error()) return canvas.error();
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

PF_Err drawFireGradient(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_EventExtra* extra) {
  if (!extra || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const FireLook look = fireLookOf({params, in_data ? in_data->num_params : 0});
  constexpr int w = 288, h = 40;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  for (int j = 0; j < w; ++j) {
    // Sampling at the column's centre keeps the input strictly between 0 and 1; one colour serves
    // all 40 rows.
    const Rgb c = fireColour(look, (static_cast<float>(j) + 0.5f) / w);
    for (int i = 0; i < h; ++i)
      for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(i) * w + j) * 3 + k] = toByte(c[k]);
  }
  // The brightness curve over the ramp, normalised to its largest value.
  const float a = std::clamp(look.physical, 0.0f, 1.0f);
  const float b = std::max(look.brightnessExponent, 0.001f);
  // The share a moves the exponent from the user's b to 4: with b = 1, a = 0.5 gives e = 2.5.
  const float e = b + (4 - b) * a, s = 1 + 9 * a;
  std::vector<float> curve(w);
  // The small start value keeps the later division defined when the whole curve underflows to 0.
  float largest = 1e-6f;
  for (int l = 0; l < w; ++l) largest = std::max(largest, curve[l] = s * std::pow((static_cast<float>(l) + 0.5f) / w, e));

  velmoran::ui::Canvas canvas(in_data, extra);
  if (!canvas.ready()) return canvas.error();
  const float x0 = static_cast<float>(extra->effect_win.current_frame.left) + 16;
  const float y0 = static_cast<float>(extra->effect_win.current_frame.top) + 8;
  canvas.fillRect(kFrameGrey, {x0 - 1, y0 - 1, w + 2, h + 2});
  canvas.image(rgb.data(), w, h, {x0, y0});
  std::vector<DRAWBOT_PointF32> points(w);
  // Height is inverted because y grows downward: the largest value sits at y0, and half of it at
  // y0 + 20.
  for (int l = 0; l < w; ++l)
    points[l] = {x0 + static_cast<float>(l), y0 + h * (1 - std::min(curve[l] / largest, 1.0f))};
  canvas.strokeLines({points}, {0.45f, 0.85f, 1.0f, 0.9f}, 1);
  if (canvas.error()) return canvas.error();
  extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

}  // namespace smoke
