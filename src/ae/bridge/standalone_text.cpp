// Writing the legacy viewer's text snapshot section by section in its own units, and the
// scale that converts between them and composition pixels.
#include "src/ae/bridge/standalone_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "src/ae/bridge/realtime_files.h"
#include "src/ae/diagnostics/logger.h"

namespace smoke {
namespace {

// Composition pixels per viewer unit: a radius of 200 pixels is written as 0.5. Vertical positions
// and vector components also change sign, because composition Y grows downwards and the viewer's
// grows upwards.
constexpr double kWorld = 400.0;
// The scale conversion: 0.005 as a single-precision constant, widened, times 400.
const double kScale = static_cast<double>(0.005f) * 400.0;
// The slots start at byte 0 of the record, so slot 2's field at offset 8 is read at 2 * kSlotBytes
// + 8. The literal offsets used below have to move with any change to the struct's layout.
constexpr int kSlotBytes = sizeof(SmokeParams::EmitterSlot);

// The record's fields by byte offset, as the file format fixes them.
struct Fields {
  const uint8_t* base;
  int slot;
  // Offsets given to f and i count from the start of the record and ignore the slot; e and ei add
  // it.
  double f(int off) const {
    float v;
    std::memcpy(&v, base + off, 4);
    return v;
  }
  long i(int off) const {
    int32_t v;
    std::memcpy(&v, base + off, 4);
    return v;
  }
  double e(int off) const { return f(slot * kSlotBytes + off); }
  long ei(int off) const { return i(slot * kSlotBytes + off); }
};

struct Writer {
  std::ostringstream os;
  // Nine significant digits are enough to bring a single-precision float back exactly; values
  // converted in double are rounded to them.
  Writer() { os << std::setprecision(9); }
  void num(const char* key, double v) { os << key << " = " << v << '\n'; }
  void integer(const char* key, long v) { os << key << " = " << v << '\n'; }
  void flag(const char* key, bool v) { integer(key, v ? 1 : 0); }
  void vec(const char* key, double x, double y, double z) {
    os << key << ".x = " << x << '\n' << key << ".y = " << y << '\n' << key << ".z = " << z << '\n';
  }
};

// Reads through i, which ignores r.slot, so it can run while the slot is still undecided. With
// slots 0 and 1 off and slot 2 on it returns 2.
int chosenSlot(const Fields& r) {
  for (int k = 0; k < 4; ++k)
    if (r.i(k * kSlotBytes) != 0) return k;
  // With every slot off, slot 0 still supplies the emitter keys, while emit_enabled is written as
  // 0.
  return 0;
}

// Types 1 and 2 share a code, and so do 3 and the unknown ones, so a code alone cannot be turned
// back into its type.
long shapeCode(long type) {
  switch (type) {
    case 1: case 2: return 0;
    case 3: return 1;
    case 4: return 4;
    case 5: return 5;
    default: return 1;
  }
}

void writeEmitter(Writer& w, const Fields& r, int width, int height) {
  bool any = false;
  for (int k = 0; k < 4; ++k) any = any || r.i(k * kSlotBytes) != 0;
  w.flag("emit_enabled", any);
  w.integer("emit_shape", shapeCode(r.ei(4)));
  // The viewer's origin is the composition's centre. In a 1920 by 1080 composition the point
  // (1160, 340) becomes x = 200 / 400 = 0.5 and y = -200 / -400 = 0.5; depth is scaled but neither
  // shifted nor flipped.
  w.vec("emit_position", (r.e(8) - width / 2.0) / kWorld, (r.e(12) - height / 2.0) / -kWorld, r.e(16) / kWorld);
  w.num("emit_sphere_radius", r.e(20) / kWorld);
  w.vec("emit_halfSize", r.e(24) / kWorld, r.e(28) / kWorld, r.e(32) / kWorld);
  // A velocity is a difference, so no centre is subtracted.
  w.vec("emit_velocity", r.e(44) / kWorld, -r.e(48) / kWorld, r.e(52) / kWorld);
  w.flag("emit_velocityIsWorldSpace", r.ei(56) != 0);
  w.num("emit_smoke", r.e(100));
  w.num("emit_temperature", r.e(104));
  w.integer("emit_fire_mode", r.ei(548));
  w.integer("smoke_ramp_enabled", 1);
  w.vec("smoke_ramp_low", r.e(108), r.e(112), r.e(116));
  w.vec("smoke_ramp_mid", r.e(120), r.e(124), r.e(128));
  w.vec("smoke_ramp_high", r.e(132), r.e(136), r.e(140));
  w.num("emit_coupleRateSmoke", r.e(404));
  w.num("emit_coupleRateTemp", r.e(408));
  w.num("emit_coupleRateVel", r.e(412));
}

// The orbit of the legacy viewer's camera around the chosen emitter.
void writeCamera(Writer& w, const Fields& r, const HostCamera& cam, int width, int height) {
  if (!cam.valid) return;
  const double cx = cam.position[0], cy = cam.position[1], cz = cam.position[2];
  const double px = r.e(8), py = r.e(12), pz = r.e(16);
  // The offset from the emitter to the camera in viewer units. The centre terms below cancel, and
  // dy is positive when the camera is above the emitter.
  const double dz = cz / kWorld - pz / kWorld;
  const double dx = (cx - width / 2.0) / kWorld - (px - width / 2.0) / kWorld;
  const double dy = (cy - height / 2.0) / -kWorld + (py - height / 2.0) / kWorld;
  const double radius = std::sqrt(dz * dz + dx * dx + dy * dy);
  // Written as a negated test so that a NaN radius is turned away too. A camera on top of the
  // emitter has no direction to divide out below.
  if (!(radius > 1e-4)) return;
  // Rounding can push the ratio just past 1, where asin gives NaN.
  const double pitch = std::asin(std::clamp(dy / radius, -1.0, 1.0));
  // Zero yaw is a camera on the negative Z side: 800 pixels in front of the emitter gives dz = -2,
  // radius 2 and atan2(0, 1) = 0. The same distance towards +X gives a quarter turn.
  const double yaw = std::atan2(dx / radius, -dz / radius);
  w.integer("host_camera", 1);
  w.num("host_cam_radius", radius);
  w.num("host_cam_yaw", yaw);
  w.num("host_cam_pitch", pitch);
  if (cam.fovY > 1e-4) w.num("fov_y_deg", cam.fovY * 180.0 / 3.14159265358979);
}

void writeMotion(Writer& w, const Fields& r, double fps) {
  // Frames to seconds: 12 frames at 24 per second become 0.5.
  w.num("burst_duration", r.f(7940) / fps);
  w.num("burst_interval", r.f(7944) / fps);
  w.flag("loop_enabled", r.i(7948) != 0);
  // The switch is derived from the amplitude, so an amplitude of 0 writes it as off. Vorticity,
  // emask, pressure noise and drag derive theirs in the same way.
  w.flag("noise_enabled", r.f(6656) > 0);
  w.num("noise_amplitude", r.f(6656));
  // kScale is slightly under 2, so a scale of 3 is written as 5.99999987, not 6.
  w.num("noise_scale", r.f(6660) * kScale);
  w.integer("noise_octaves", r.i(6664));
  w.num("noise_anim_speed", r.f(6668));
  w.integer("vel_shape_mode", r.i(7952));
  w.num("vel_shape_blend", r.f(7956));
  w.num("vel_curl_scale", r.f(7960) * kScale);
  w.num("vel_curl_amplitude", r.f(7964));
  w.integer("vel_curl_octaves", r.i(7968));
  w.num("vel_torus_major_radius", r.f(7972) / kWorld);
  w.num("vel_torus_magnitude", r.f(7976));
  w.num("vel_radial_magnitude", r.f(7980));
  w.num("vel_radial_falloff_radius", r.f(7984) / kWorld);
  w.flag("vorticity_enabled", r.f(6736) > 0);
  w.num("vorticity_strength", r.f(6736));
  w.num("vorticity_density_mask", r.f(6740));
  w.num("vorticity_temperature_mask", r.f(6744));
  w.num("vorticity_burn_mask", r.f(6748));
  w.flag("emask_enabled", r.f(6704) > 0);
  w.num("emask_threshold", r.f(6704));
  w.num("emask_scale", r.f(6708) * kScale);
  w.integer("emask_octaves", r.i(6712));
  w.num("emask_softness", r.f(6716));
  w.num("emask_anim_speed", r.f(6720));
  w.flag("pressure_noise_enabled", r.f(6772) > 0);
  w.num("pressure_noise_rate", r.f(6768));
  w.num("pressure_noise_intensity", r.f(6772));
  w.num("pressure_noise_scale", r.f(6776) * kScale);
  w.integer("pressure_noise_seed", r.i(6788));
  w.num("pressure_noise_speed", r.f(6784));
}

void writeCombustion(Writer& w, const Fields& r) {
  // Exactly 1 counts as on, unlike the switches tested against 0; writeLook uses the same test for
  // the colour map keys.
  w.flag("combustion_enabled", r.i(7896) == 1);
  w.num("combustion_ignitionTemp", r.f(7900));
  w.num("combustion_burn_per_temp", r.f(7904));
  w.num("combustion_fuel_per_burn", r.f(7908));
  w.num("combustion_temperature_per_burn", r.f(7912));
  w.num("combustion_smoke_per_burn", r.f(7916));
  w.num("combustion_expansion", r.f(7920));
  w.num("emit_fuel", r.f(7928));
  w.num("emit_coupleRateFuel", r.f(7932));
}

void writeSolver(Writer& w, const Fields& r, double fps) {
  w.num("density_cell_size", r.f(6792) / kWorld);
  w.num("velocity_solve_size", r.f(6796) / kWorld);
  w.integer("max_locations", r.i(6816));
  w.integer("steps_per_second", r.i(6820));
  w.num("fps", fps);
  const float frameDt = static_cast<float>(1.0 / fps);
  // Below 1 the derived step count falls back to 30, while steps_per_second above keeps the
  // record's own number.
  const long sps = r.i(6820) < 1 ? 30 : r.i(6820);
  // At 30 frames and 60 steps per second this gives 2 steps of 1/60 second. At 60 frames and 20
  // steps, 0.33 rounds to 0, and the floor of 1 keeps substep_dt from dividing by zero.
  const float steps = std::max(1.0f, std::round(frameDt * static_cast<float>(sps)));
  w.num("frame_dt", frameDt);
  w.num("steps_per_frame", steps);
  w.num("substep_dt", frameDt / steps);
  w.num("buoyancy_per_temp", r.f(6852));
  w.num("buoyancy_per_smoke", r.f(6856));
  w.num("gravity_y", r.f(6860) / -kWorld);
  w.num("cooling_rate", r.f(6864));
  w.num("smoke_damping", r.f(6868));
  w.num("smoke_fade", r.f(6872));
  w.flag("wind_enabled", std::max(r.f(6892), r.f(6896)) > 0);
  w.vec("wind_direction", r.f(6880), -r.f(6884), r.f(6888));
  w.num("wind_speed", r.f(6892) / kWorld);
  w.num("wind_chaos", r.f(6896));
  w.num("wind_chaos_scale", r.f(6900) * kScale);
  w.flag("drag_enabled", r.f(6904) > 0);
  w.num("drag_strength", r.f(6904));
  w.num("drag_base", r.f(6908));
  w.num("drag_velocity_coeff", r.f(6912));
}

void writeLook(Writer& w, const Fields& r) {
  w.num("alpha", r.f(7796));
  w.num("beer_extinction", r.f(7800));
  w.num("light_hg_g", r.f(7804));
  w.vec("light_sun_direction", r.f(7812), -r.f(7816), r.f(7820));
  // The sun colour also goes out as light_volume_base_color, and the ambient colour and strength
  // are written under two keys as well, so a change to one has to be made to both.
  w.vec("beer_sun_color", r.f(7824), r.f(7828), r.f(7832));
  w.num("beer_sun_intensity", r.f(7836));
  w.vec("light_volume_base_color", r.f(7824), r.f(7828), r.f(7832));
  w.vec("light_ambient_color", r.f(7840), r.f(7844), r.f(7848));
  w.num("light_ambient_multiplier", r.f(7852));
  w.vec("beer_ambient_color", r.f(7840), r.f(7844), r.f(7848));
  w.num("beer_ambient_intensity", r.f(7852));
  w.flag("shadow_enabled", r.i(7856) != 0);
  w.integer("shadow_num_steps", r.i(7860));
  w.num("shadowFactor", r.f(7864));
  if (r.i(7896) == 1) {
    w.integer("colormap_preset", r.i(7988));
    w.num("colormap_colorScale", r.f(7992));
    w.num("colormap_xmin", r.f(8008));
    w.num("colormap_xmax", r.f(8012));
  }
  w.num("volume_noise_amount", r.f(8340));
  w.num("volume_noise_scale", r.f(8344));
  // This count is a float in the record, unlike the other octaves rows, so it has to be read with
  // f.
  w.num("volume_noise_octaves", r.f(8348));
  w.num("volume_noise_anim_speed", r.f(8352));
  w.num("dissipation_fade_start", r.f(8356));
  w.num("dissipation_fade_end", r.f(8360));
  w.num("post_exposure", r.f(8396));
  w.integer("post_tonemap_mode", r.i(8400));
}

}  // namespace

int standaloneEmitterSlot(const SmokeParams& params) { return chosenSlot({reinterpret_cast<const uint8_t*>(&params), 0}); }

std::string buildStandaloneParamsFile(const SmokeParams& params, int width, int height, double framesPerSecond,
                                      const HostCamera& camera) {
  Fields r{reinterpret_cast<const uint8_t*>(&params), 0};
  // Has to come before writeEmitter and writeCamera, which read the slot's fields through e.
  r.slot = chosenSlot(r);
  // Zero, negative and NaN rates fail the test and become 30, since writeMotion and writeSolver
  // divide by the rate.
  const double fps = framesPerSecond > 0.001 ? framesPerSecond : 30.0;
  Writer w;
  w.os << "# Velmoran Realtime Sim snapshot (generated by the AE plugin).\n"
       << "# AE params converted to standalone world-units(+Y up). Calibration of\n"
       << "# the amplitude/frequency conversions is the Phase-2 (camera) pass.\n";
  writeEmitter(w, r, width, height);
  writeCamera(w, r, camera, width, height);
  writeMotion(w, r, fps);
  writeCombustion(w, r);
  writeSolver(w, r, fps);
  writeLook(w, r);
  return w.os.str();
}

}  // namespace smoke
