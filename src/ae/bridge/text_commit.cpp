// The reader of a legacy viewer's text commit: its keys as the values of their parameters.
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "src/ae/bridge/standalone_text.h"

namespace smoke {
namespace {

// How the snapshot's writer made a key of the record's value, so that reading it back is the
// exact inverse: the world keys were divided by 400 (gravity by -400), the scale keys multiplied
// by the scale constant, "Emits" written zero-based as the record keeps it.
enum class Back { Same, World, NegWorld, Scale, OneBased };

struct CommitKey {
  const char* key;
  int index;  // global: the parameter index; emitter: the field within the chosen slot
  Back back;
};

constexpr Back S = Back::Same, W = Back::World, C = Back::Scale;

constexpr CommitKey kGlobalKeys[] = {
    {"buoyancy_per_temp", 498, S}, {"buoyancy_per_smoke", 499, S}, {"gravity_y", 502, Back::NegWorld},
    {"cooling_rate", 505, S}, {"smoke_damping", 508, S}, {"smoke_fade", 509, S},
    {"wind_speed", 514, W}, {"wind_chaos", 515, S}, {"wind_chaos_scale", 516, C},
    {"drag_strength", 519, S}, {"drag_base", 520, S}, {"drag_velocity_coeff", 521, S},
    {"noise_amplitude", 419, S}, {"noise_scale", 420, C}, {"noise_octaves", 421, S},
    {"noise_anim_speed", 422, S}, {"emask_threshold", 449, S}, {"emask_scale", 450, C},
    {"emask_octaves", 451, S}, {"emask_softness", 452, S}, {"emask_anim_speed", 453, S},
    {"vorticity_strength", 524, S}, {"vorticity_density_mask", 525, S}, {"vorticity_temperature_mask", 526, S},
    {"pressure_noise_rate", 462, S}, {"pressure_noise_intensity", 463, S}, {"pressure_noise_scale", 464, C},
    {"pressure_noise_speed", 467, S}, {"density_cell_size", 483, W}, {"steps_per_second", 491, S},
    {"max_locations", 489, S}, {"alpha", 748, S}, {"beer_extinction", 749, S},
    {"light_hg_g", 750, S}, {"shadowFactor", 792, S}, {"vorticity_burn_mask", 527, S},
    {"combustion_ignitionTemp", 472, S}, {"combustion_burn_per_temp", 473, S}, {"combustion_fuel_per_burn", 474, S},
    {"combustion_temperature_per_burn", 475, S}, {"combustion_smoke_per_burn", 476, S},
    {"combustion_expansion", 477, S}, {"emit_fuel", 479, S}, {"emit_coupleRateFuel", 480, S},
    {"vel_shape_blend", 431, S}, {"vel_curl_scale", 432, C}, {"vel_curl_amplitude", 433, S},
    {"vel_curl_octaves", 434, S}, {"vel_torus_major_radius", 436, W}, {"vel_torus_magnitude", 437, S},
    {"vel_radial_magnitude", 438, S}, {"vel_radial_falloff_radius", 439, W}, {"volume_noise_amount", 753, S},
    {"volume_noise_scale", 754, S}, {"volume_noise_octaves", 755, S}, {"volume_noise_anim_speed", 756, S},
    {"dissipation_fade_start", 759, S}, {"dissipation_fade_end", 760, S}, {"post_exposure", 797, S},
};
static_assert(std::size(kGlobalKeys) == 59);

constexpr CommitKey kEmitterKeys[] = {
    {"emit_smoke", 18, S}, {"emit_temperature", 19, S}, {"emit_coupleRateSmoke", 25, S},
    {"emit_coupleRateTemp", 26, S}, {"emit_coupleRateVel", 27, S}, {"emit_sphere_radius", 6, W},
    {"emit_fire_mode", 20, Back::OneBased},
};

constexpr double kWorld = 400.0;
// The writer's scale factor: 0.005 as a single-precision constant, widened, times 400.
const double kScale = static_cast<double>(0.005f) * 400.0;

// A converted key came from a single-precision record value: narrowed back to one, the factor's
// round-off goes (a "noise_scale" of 3 is 1.5, not 1.50000003).
double parameterValue(Back back, double v) {
  switch (back) {
    case Back::World: return static_cast<float>(v * kWorld);
    case Back::NegWorld: return static_cast<float>(v * -kWorld);
    case Back::Scale: return static_cast<float>(v / kScale);
    case Back::OneBased: return v + 1;
    default: return v;
  }
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The whole text must be one finite number: "nan", infinities and trailing text are refused.
bool toFinite(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

std::string nineDigits(double v) {
  std::ostringstream os;
  os << std::setprecision(9) << v;
  return os.str();
}

// The same value in the text's units: equal, equal at the snapshot's 9 digits, or equal once
// narrowed to the single precision a viewer may keep it in.
bool sameText(double a, double b) {
  return a == b || static_cast<float>(a) == static_cast<float>(b) || nineDigits(a) == nineDigits(b);
}

void addKey(const CommitKey& k, int index, const std::map<std::string, double>& values,
            const std::map<std::string, double>* given, TextCommitEdits& out) {
  const auto it = values.find(k.key);
  if (it == values.end()) return;
  ++out.found;
  if (given) {
    const auto was = given->find(k.key);
    if (was != given->end() && sameText(it->second, was->second)) return;
  }
  out.edits.push_back({k.key, index, parameterValue(k.back, it->second), it->second});
}

}  // namespace

std::map<std::string, double> parseTextCommit(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    double v = 0;
    if (!toFinite(trim(line.substr(eq + 1)), v)) continue;
    values[trim(line.substr(0, eq))] = v;
  }
  return values;
}

TextCommitEdits textCommitEdits(const std::string& text, int slot, const SmokeParams* given) {
  const auto values = parseTextCommit(text);
  // What the snapshot wrote: none of the keys read back depends on the layer, the time base
  // or the camera.
  std::map<std::string, double> snapshot;
  if (given) snapshot = parseTextCommit(buildStandaloneParamsFile(*given, 0, 0, 0, HostCamera{}));
  TextCommitEdits out;
  const auto* was = given ? &snapshot : nullptr;
  for (const CommitKey& k : kGlobalKeys) addKey(k, k.index, values, was, out);
  for (const CommitKey& k : kEmitterKeys) addKey(k, 10 + 100 * slot + k.index, values, was, out);
  return out;
}

}  // namespace smoke
