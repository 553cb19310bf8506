// Reading the composition's light layers stream by stream (a failed read keeps its default),
// the manual lights, the choice between them, and their hash.
#include "src/ae/scene/lights_fetch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/records/scene_records.h"
#include "src/helpers/change_hash.h"

namespace smoke {
namespace {

GpuLight blankLight(GpuLightKind kind, float intensity, const float* colour) {
  GpuLight l;
  std::memset(&l, 0, sizeof l);
  l.ti_fs_fd[0] = float(kind);
  l.ti_fs_fd[1] = intensity;
  for (int i = 0; i < 3; ++i) l.col_co[i] = colour[i];
  return l;
}

// One stream of a light layer at composition time, expressions applied; false when unread.
bool readStream(AEGP_SuiteHandler& s, AEGP_LayerH layer, AEGP_LayerStream which, const A_Time& t,
                AEGP_StreamVal2& value) {
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  value = {};
  return s.StreamSuite6()->AEGP_GetLayerStreamValue(layer, which, AEGP_LTimeMode_CompTime, &t, 0, &value, &type) ==
         A_Err_NONE;
}

double readOneD(AEGP_SuiteHandler& s, AEGP_LayerH layer, AEGP_LayerStream which, const A_Time& t, double fallback) {
  AEGP_StreamVal2 v;
  return readStream(s, layer, which, t, v) ? v.one_d : fallback;
}

// The light's streams; every read that fails keeps its default.
GpuLight readLight(AEGP_SuiteHandler& s, AEGP_LayerH layer, GpuLightKind kind, const A_Time& t) {
  const float white[3] = {1, 1, 1};
  GpuLight l = blankLight(kind, float(readOneD(s, layer, AEGP_LayerStream_INTENSITY, t, 100) / 100), white);
  AEGP_StreamVal2 v;
  if (readStream(s, layer, AEGP_LayerStream_COLOR, t, v)) {
    l.col_co[0] = float(v.color.redF);
    l.col_co[1] = float(v.color.greenF);
    l.col_co[2] = float(v.color.blueF);
  }
  const double falloffMenu = readOneD(s, layer, AEGP_LayerStream_LIGHT_FALLOFF_TYPE, t, 0);
  l.pos_ft[3] = falloffMenu > 0.5 ? float(falloffMenu - 1) : 0.0f;
  l.ti_fs_fd[2] = float(readOneD(s, layer, AEGP_LayerStream_LIGHT_FALLOFF_START, t, 0));
  l.ti_fs_fd[3] = float(readOneD(s, layer, AEGP_LayerStream_LIGHT_FALLOFF_DISTANCE, t, 0));
  // Cone: half-angle h widened and narrowed by the feather fraction, in degrees.
  const float h = float(readOneD(s, layer, AEGP_LayerStream_CONE_ANGLE, t, 90)) * 0.5f;
  const float k = float(readOneD(s, layer, AEGP_LayerStream_CONE_FEATHER, t, 50)) / 100.0f;
  const float inner = std::max(h - h * k, 0.0f);
  const float outer = std::min(h + h * k, 90.0f);
  l.dir_ci[3] = std::cos(inner * 3.1415927f / 180.0f);
  l.col_co[3] = std::cos(outer * 3.1415927f / 180.0f);
  l.shadow_cd[3] = kind == kLightAmbient ? 1.0f : float(readOneD(s, layer, AEGP_LayerStream_SHADOW_DARKNESS, t, 100) / 100);
  A_Matrix4 m{};
  if (s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer, &t, &m) == A_Err_NONE) {
    for (int i = 0; i < 3; ++i) l.pos_ft[i] = float(m.mat[3][i]);
    const float d[3] = {float(m.mat[2][0]), float(m.mat[2][1]), float(m.mat[2][2])};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len > 1e-6f)
      for (int i = 0; i < 3; ++i) l.dir_ci[i] = d[i] / len;
  }
  return l;
}

// The light kind of a layer that lights the frame at the time; false for anything else.
bool lightKindOf(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t, GpuLightKind& kind) {
  A_Boolean active = 0;
  if (s.LayerSuite9()->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &t, &active) != A_Err_NONE || !active)
    return false;
  AEGP_ObjectType object = AEGP_ObjectType_NONE;
  if (s.LayerSuite9()->AEGP_GetLayerObjectType(layer, &object) != A_Err_NONE || object != AEGP_ObjectType_LIGHT)
    return false;
  AEGP_LightType type = AEGP_LightType_NONE;
  if (s.LightSuite3()->AEGP_GetLightType(layer, &type) != A_Err_NONE) return false;
  if (type < AEGP_LightType_PARALLEL || type > AEGP_LightType_AMBIENT) return false;
  kind = GpuLightKind(type);  // host light types 0..3 are the kind codes in the same order
  return true;
}

}  // namespace

std::vector<GpuLight> buildManualLights(const float* direction, float intensity, const float* colour,
                                        float ambientIntensity, const float* ambientColour) {
  std::vector<GpuLight> lights;
  const float len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  if (len > 1e-4f) {
    // The parameter points towards the light; the record holds the direction it travels.
    GpuLight sun = blankLight(kLightParallel, intensity, colour);
    for (int i = 0; i < 3; ++i) sun.dir_ci[i] = -direction[i] / len;
    lights.push_back(sun);
  }
  lights.push_back(blankLight(kLightAmbient, ambientIntensity, ambientColour));
  return lights;
}

std::vector<GpuLight> fetchCompLights(PF_InData* in_data, const A_Time* time) {
  std::vector<GpuLight> lights;
  if (!in_data || !in_data->effect_ref) return lights;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  const A_Time callTime = time ? *time : A_Time{in_data->current_time, in_data->time_scale};
  A_Time t{};
  if (s.PFInterfaceSuite1()->AEGP_ConvertEffectToCompTime(in_data->effect_ref, callTime.value, callTime.scale, &t) !=
      A_Err_NONE)
    return lights;
  AEGP_LayerH own = nullptr;
  AEGP_CompH comp = nullptr;
  A_long count = 0;
  if (s.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &own) != A_Err_NONE || !own ||
      s.LayerSuite9()->AEGP_GetLayerParentComp(own, &comp) != A_Err_NONE || !comp ||
      s.LayerSuite9()->AEGP_GetCompNumLayers(comp, &count) != A_Err_NONE || count <= 0)
    return lights;
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    GpuLightKind kind = kLightParallel;
    if (s.LayerSuite9()->AEGP_GetCompLayerByIndex(comp, i, &layer) != A_Err_NONE || !layer) continue;
    if (!lightKindOf(s, layer, t, kind)) continue;
    lights.push_back(readLight(s, layer, kind, t));
    if (lights.size() == kMaxFrameLights) {
      VELMORAN_LOG(info) << "fetchCompLights: capped at " << kMaxFrameLights << " lights";
      break;
    }
  }
  return lights;
}

std::vector<GpuLight> gatherFrameLights(PF_InData* in_data, const SmokeParams& params, const A_Time* time) {
  if (!params.useHostLights)
    return buildManualLights(params.lightDirection, params.lightIntensity, params.lightColor, params.ambientIntensity,
                             params.ambientColor);
  std::vector<GpuLight> lights = fetchCompLights(in_data, time);
  if (lights.empty()) {
    const float white[3] = {1, 1, 1};
    lights.push_back(blankLight(kLightAmbient, 0.5f, white));
  }
  return lights;
}

std::uint64_t hashLights(const std::vector<GpuLight>& lights) {
  const auto count = static_cast<std::uint32_t>(lights.size());
  const unsigned char countBytes[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                                       static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
  std::uint64_t h = changeHashBytes(kChangeHashBasis, countBytes, sizeof countBytes);
  return changeHashBytes(h, lights.data(), lights.size() * sizeof(GpuLight));
}

}  // namespace smoke
