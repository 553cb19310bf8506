// The reader of a legacy viewer's text commit: its keys back into the command's parameters.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/standalone_text.h"
#include "src/ae/diagnostics/logger.h"

namespace smoke {
namespace {

struct CommitKey {
  const char* key;
  int index;  // global: the parameter index; emitter: the field within the chosen slot
  double factor;
};

constexpr CommitKey kGlobalKeys[] = {
    {"buoyancy_per_temp", 498, 1}, {"buoyancy_per_smoke", 499, 1}, {"gravity_y", 502, -400},
    {"cooling_rate", 505, 1}, {"smoke_damping", 508, 1}, {"smoke_fade", 509, 1},
    {"wind_speed", 514, 400}, {"wind_chaos", 515, 1}, {"wind_chaos_scale", 516, 400},
    {"drag_strength", 519, 1}, {"drag_base", 520, 1}, {"drag_velocity_coeff", 521, 1},
    {"noise_amplitude", 419, 1}, {"noise_scale", 420, 400}, {"noise_octaves", 421, 1},
    {"noise_anim_speed", 422, 1}, {"emask_threshold", 449, 1}, {"emask_scale", 450, 400},
    {"emask_octaves", 451, 1}, {"emask_softness", 452, 1}, {"emask_anim_speed", 453, 1},
    {"vorticity_strength", 524, 1}, {"vorticity_density_mask", 525, 1}, {"vorticity_temperature_mask", 526, 1},
    {"pressure_noise_rate", 462, 1}, {"pressure_noise_intensity", 463, 1}, {"pressure_noise_scale", 464, 400},
    {"pressure_noise_speed", 467, 1}, {"density_cell_size", 483, 400}, {"steps_per_second", 491, 1},
    {"max_locations", 489, 1}, {"alpha", 748, 1}, {"beer_extinction", 749, 1},
    {"light_hg_g", 750, 1}, {"shadowFactor", 792, 1}, {"vorticity_burn_mask", 527, 1},
    {"combustion_ignitionTemp", 472, 1}, {"combustion_burn_per_temp", 473, 1}, {"combustion_fuel_per_burn", 474, 1},
    {"combustion_temperature_per_burn", 475, 1}, {"combustion_smoke_per_burn", 476, 1},
    {"combustion_expansion", 477, 1}, {"emit_fuel", 479, 1}, {"emit_coupleRateFuel", 480, 1},
    {"vel_shape_blend", 431, 1}, {"vel_curl_scale", 432, 400}, {"vel_curl_amplitude", 433, 1},
    {"vel_curl_octaves", 434, 1}, {"vel_torus_major_radius", 436, 400}, {"vel_torus_magnitude", 437, 1},
    {"vel_radial_magnitude", 438, 1}, {"vel_radial_falloff_radius", 439, 400}, {"volume_noise_amount", 753, 1},
    {"volume_noise_scale", 754, 1}, {"volume_noise_octaves", 755, 1}, {"volume_noise_anim_speed", 756, 1},
    {"dissipation_fade_start", 759, 1}, {"dissipation_fade_end", 760, 1}, {"post_exposure", 797, 1},
};
static_assert(std::size(kGlobalKeys) == 59);

constexpr CommitKey kEmitterKeys[] = {
    {"emit_smoke", 18, 1}, {"emit_temperature", 19, 1}, {"emit_coupleRateSmoke", 25, 1},
    {"emit_coupleRateTemp", 26, 1}, {"emit_coupleRateVel", 27, 1}, {"emit_sphere_radius", 6, 400},
    {"emit_fire_mode", 20, 1},
};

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

int chosenSlot(PF_ParamDef* params[], int count) {
  for (int k = 0; k < 4; ++k) {
    const int idx = 11 + 100 * k;
    if (idx < count && params[idx] && params[idx]->param_type == PF_Param_CHECKBOX && params[idx]->u.bd.value)
      return k;
  }
  return 0;
}

// Writes one value by the parameter's type, within its registered range. False when refused.
bool writeValue(PF_ParamDef& p, double v) {
  switch (p.param_type) {
    case PF_Param_SLIDER: {
      const double r = std::round(v);
      if (r < p.u.sd.valid_min || r > p.u.sd.valid_max) return false;
      p.u.sd.value = static_cast<int32_t>(r);
      break;
    }
    case PF_Param_POPUP: {
      const double r = std::round(v);
      if (r < 1 || r > p.u.pd.num_choices) return false;
      p.u.pd.value = static_cast<int32_t>(r);
      break;
    }
    case PF_Param_CHECKBOX: p.u.bd.value = v != 0 ? 1 : 0; break;
    case PF_Param_FLOAT_SLIDER:
      if (v < p.u.fs_d.valid_min || v > p.u.fs_d.valid_max) return false;
      p.u.fs_d.value = v;
      break;
    default: return true;  // counted, not written
  }
  p.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  return true;
}

void applyKey(const CommitKey& k, int index, const std::map<std::string, double>& values, PF_ParamDef* params[],
              int count, int& found) {
  const auto it = values.find(k.key);
  if (it == values.end()) return;
  ++found;
  if (index < 0 || index >= count || !params[index]) return;
  const double v = it->second * k.factor;
  if (!std::isfinite(v) || !writeValue(*params[index], v))
    VELMORAN_LOG(warn) << "[RealtimeSim] text commit: " << k.key << " = " << it->second
                       << " is outside the parameter's range; kept the current value.";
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

int applyTextCommitText(const std::string& text, PF_ParamDef* params[], int count) {
  const auto values = parseTextCommit(text);
  const int slot = chosenSlot(params, count);
  int found = 0;
  for (const CommitKey& k : kGlobalKeys) applyKey(k, k.index, values, params, count, found);
  for (const CommitKey& k : kEmitterKeys) applyKey(k, 10 + 100 * slot + k.index, values, params, count, found);
  return found;
}

int applyTextCommit(const std::string& path, PF_ParamDef* params[], int count) {
  std::vector<uint8_t> bytes;
  if (!readExchangeFile(path, bytes)) return 0;
  return applyTextCommitText(std::string(bytes.begin(), bytes.end()), params, count);
}

}  // namespace smoke
