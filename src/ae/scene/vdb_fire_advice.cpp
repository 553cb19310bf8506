// Sampling a fire volume's hottest line, estimating the fire light seen through its smoke,
// and the warning that says which controls would make it read as fire.
#include "src/ae/scene/vdb_fire_advice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/slot_labels.h"
#include "src/ae/vdb/nanovdb_xform.h"

namespace smoke {

namespace {

constexpr int kLineSamples = 256;
// Smoke optical depth in front of the hottest point that the advice aims at. Thinner smoke shows
// the whole depth of hot fire, the palette's pale hot end under the smoke's own grey light;
// this deep, the eye sees the orange glow of the layers around the core through smoke that
// still gives the volume its shape.
constexpr float kFrontDepth = 16.0f;
// Fire light of the centre line the advice aims at, on the palette's scale (its red is near 1):
// with the smoke's own light added, the core stays below full scale.
constexpr float kCoreLight = 0.7f;
// Below this much fire light the smoke's own grey is what the eye sees.
constexpr float kHiddenLight = 0.1f;

// A value as a person writes it: two significant digits, no exponent, no trailing zeros.
std::string twoDigits(float v) {
  if (!(v > 0.0f) || !std::isfinite(v)) return std::to_string(v);
  const int exponent = int(std::floor(std::log10(double(v))));
  const double unit = std::pow(10.0, exponent - 1);
  const double rounded = std::round(double(v) / unit) * unit;
  std::ostringstream text;
  text << std::fixed << std::setprecision(std::max(0, 1 - exponent)) << rounded;
  std::string s = text.str();
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

float glowPosition(const FireGlowRange& glow, float temperature) {
  return std::clamp((temperature - glow.ignition) / std::max(glow.fullGlow - glow.ignition, 0.001f), 0.0f, 1.0f);
}

std::size_t hottestSample(const FireLine& line) {
  return std::size_t(std::max_element(line.temperature.begin(), line.temperature.end()) - line.temperature.begin());
}

std::string adviceText(const FireVolumeAdvice& a) {
  return "for fire, set \"Temperature Scale\" to about " + twoDigits(a.temperatureScale) + ", \"Smoke Scale\" to about " +
         twoDigits(a.smokeScale) + " and the layer's \"Fire Intensity\" to about " + twoDigits(a.fireIntensity);
}

// Half or more of the volume's glowing temperatures (from the ignition up) lie past the hot end.
bool clipsFlat(float hottest, const FireGlowRange& glow) { return hottest > 2.0f * glow.fullGlow - glow.ignition; }

}  // namespace

FireLine sampleFireLine(const NanoVdbGrid& grid) {
  FireLine line;
  float lo[3], hi[3];
  if (!grid.hasTemperature || grid.temperatureWords.empty() || !nanovdb_probe_world_bbox(grid, lo, hi)) return line;
  const float depth = hi[2] - lo[2];
  if (!(depth > 0.0f) || !std::isfinite(depth)) return line;
  line.step = depth / float(kLineSamples);
  std::vector<std::array<float, 3>> points(kLineSamples);
  for (int i = 0; i < kLineSamples; ++i)
    points[std::size_t(i)] = {0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), lo[2] + (float(i) + 0.5f) * line.step};
  line.density = sample_grid_at_world(grid.densityWords, points);
  line.temperature = sample_grid_at_world(grid.temperatureWords, points);
  if (line.density.empty() || line.temperature.empty()) return FireLine{};
  return line;
}

// The ray march's order per sample: the smoke dims what lies behind it, then the fire adds at
// the light that is left, where the smoke is (or everywhere with independent fire).
float fireLightThrough(const FireLine& line, float smokeScale, float temperatureScale, float fireIntensity,
                       const FireLook& look) {
  float transmittance = 1.0f, light = 0.0f;
  for (std::size_t i = 0; i < line.density.size(); ++i) {
    const float d = line.density[i] * smokeScale * look.densityMultiplier;
    const bool smoke = d > 0.001f;
    if (smoke) transmittance *= std::exp(-look.absorption * d * line.step);
    if (!smoke && !look.independent) continue;
    const float bbT = glowPosition(look.glow, line.temperature[i] * temperatureScale);
    light += transmittance * fireBrightnessAt(look, bbT) * fireIntensity * line.step;
  }
  return light * look.exposure;
}

FireVolumeAdvice adviseFireVolume(const FireLine& line, float hottest, const FireLook& look) {
  FireVolumeAdvice a;
  if (line.density.empty() || !(hottest > 0.0f) || !(look.glow.fullGlow > look.glow.ignition)) return a;
  a.temperatureScale = look.glow.fullGlow / hottest;
  const std::size_t core = hottestSample(line);
  double front = 0.0;
  for (std::size_t i = 0; i < core; ++i) front += double(line.density[i]);
  const double depthPerScale = front * double(line.step) * double(look.absorption) * double(look.densityMultiplier);
  if (!(depthPerScale > 0.0)) return a;
  a.smokeScale = float(double(kFrontDepth) / depthPerScale);
  const float light = fireLightThrough(line, a.smokeScale, a.temperatureScale, 1.0f, look);
  if (!(light > 0.0f) || !std::isfinite(light)) return a;
  a.fireIntensity = kCoreLight / light;
  a.valid = std::isfinite(a.smokeScale) && std::isfinite(a.fireIntensity);
  return a;
}

void warnOfFireVolume(const NanoVdbGrid& grid, const SmokeParams::EmitterSlot& slot, int k, const FireLook* look) {
  if (look == nullptr || !look->glow.drawn || slot.fireMode == 0 || !grid.hasTemperature ||
      grid.temperatureWords.empty())
    return;
  const FireGlowRange& glow = look->glow;
  const GridValueRange range = dump_grid_value_range(grid.temperatureWords, "temperature", "Temperature Scale");
  if (!range.measured || range.active == 0 || !(range.maximum > 0.0f) || !(glow.fullGlow > glow.ignition)) return;
  const FireLine line = sampleFireLine(grid);
  const FireVolumeAdvice advice = adviseFireVolume(line, range.maximum, *look);
  if (!advice.valid) return;
  const float hottest = range.maximum * slot.vdbTemperatureScale;
  if (clipsFlat(hottest, glow)) {
    const float flat = 100.0f * (hottest - glow.fullGlow) / (hottest - glow.ignition);
    VELMORAN_LOG(warn) << "[VDB] " << emitterLabel(k) << " fire clips: the temperature grid '" << grid.temperatureName
                       << "' reaches " << range.maximum << ", times \"Temperature Scale\" "
                       << slot.vdbTemperatureScale << " that is " << twoDigits(hottest)
                       << ", past the fire colours' hot end at " << twoDigits(glow.fullGlow) << ": the hottest "
                       << int(flat) << "% of its glowing temperatures draw in one flat colour; "
                       << adviceText(advice);
    return;
  }
  if (!(hottest > glow.ignition)) return;
  const float light = fireLightThrough(line, slot.vdbSmokeScale, slot.vdbTemperatureScale, look->fireIntensity, *look);
  if (light >= kHiddenLight) return;
  VELMORAN_LOG(warn) << "[VDB] " << emitterLabel(k) << " fire hidden: the smoke of '" << grid.densityName
                     << "' at \"Smoke Scale\" " << slot.vdbSmokeScale
                     << " covers its fire, which draws as grey smoke; " << adviceText(advice);
}

}  // namespace smoke
