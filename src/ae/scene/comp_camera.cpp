// Reading the composition camera or its default, projecting world points into the layer,
// the frustum planes from view and projection, and the effect layer's rotation.
#include "src/ae/scene/comp_camera.h"

#include <cmath>
#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/render/flow_camera.h"

namespace smoke {
namespace {

bool hasHost(const PF_InData* in_data) {
  return in_data != nullptr && in_data->pica_basicP != nullptr && in_data->effect_ref != nullptr;
}

A_Time callTime(const PF_InData* in_data, const A_Time* time) {
  return time ? *time : A_Time{in_data->current_time, in_data->time_scale};
}

// Zero-filled as a whole first: frame keys hash every byte of the record.
CamData blankCamera(unsigned width, unsigned height) {
  CamData c;
  std::memset(&c, 0, sizeof c);
  c.aspect = height == 0 ? 1.0f : float(width) / float(height);
  return c;
}

float fovFromZoom(double zoom, unsigned height) {
  return zoom > 0 ? float(2.0 * std::atan((double(height) / zoom) * 0.5)) : 1.0f;
}

// A camera layer's type, zoom and layer-to-world matrix; failed reads keep the defaults
// (perspective, zoom 0).
void readCameraLayer(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t, unsigned height, CamData& c) {
  AEGP_CameraType type = AEGP_CameraType_PERSPECTIVE;
  if (s.CameraSuite2()->AEGP_GetCameraType(layer, &type) == A_Err_NONE && type == AEGP_CameraType_ORTHOGRAPHIC)
    c.isOrtho = 1;
  double zoom = 0;
  AEGP_StreamVal2 value{};
  AEGP_StreamType streamType = AEGP_StreamType_NO_DATA;
  if (s.StreamSuite6()->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ZOOM, AEGP_LTimeMode_CompTime, &t, 1,
                                                 &value, &streamType) == A_Err_NONE)
    zoom = value.one_d;
  A_Matrix4 m{};
  if (s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer, &t, &m) == A_Err_NONE)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const float v = float(m.mat[r][k]);
        c.camToWorld[4 * r + k] = r == 2 ? -v : v;
      }
  c.fovY = fovFromZoom(zoom, height);
}

// The camera the host uses for a composition without a camera layer: centred, `zoom` in front
// of the image plane, looking along +z. Row 2 is the negated forward axis, zeros included.
void setDefaultCamera(CamData& c, unsigned width, unsigned height, double zoom) {
  const float rows[4][4] = {{1, 0, 0, 0},
                            {0, 1, 0, 0},
                            {-0.0f, -0.0f, -1.0f, -0.0f},
                            {float(width) / 2, float(height) / 2, -float(zoom), 1}};
  std::memcpy(c.camToWorld, rows, sizeof rows);
  c.fovY = fovFromZoom(zoom, height);
  c.isOrtho = 0;
}

// The composition of the effect's layer; null when either cannot be found.
bool effectComp(AEGP_SuiteHandler& s, PF_InData* in_data, AEGP_CompH& comp) {
  AEGP_LayerH layer = nullptr;
  if (s.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) == A_Err_NONE && layer &&
      s.LayerSuite9()->AEGP_GetLayerParentComp(layer, &comp) == A_Err_NONE && comp)
    return true;
  comp = nullptr;
  return false;
}

double compDefaultZoom(AEGP_SuiteHandler& s, AEGP_CompH comp, unsigned height) {
  double distance = 0;
  if (comp && s.CameraSuite2()->AEGP_GetDefaultCameraDistanceToImagePlane(comp, &distance) == A_Err_NONE)
    return distance;
  return double(height);
}

bool isActiveCamera(AEGP_SuiteHandler& s, AEGP_LayerH layer, const A_Time& t) {
  A_Boolean active = 0;
  if (s.LayerSuite9()->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &t, &active) != A_Err_NONE || !active)
    return false;
  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  return s.LayerSuite9()->AEGP_GetLayerObjectType(layer, &type) == A_Err_NONE && type == AEGP_ObjectType_CAMERA;
}

// Both readers: `findCamera` answers the camera layer, or null and the composition it found
// (null too when none), whose default distance then places the default camera.
template <class FindCamera>
CamData readCamera(PF_InData* in_data, unsigned width, unsigned height, const A_Time* time, FindCamera findCamera) {
  CamData c = blankCamera(width, height);
  if (!hasHost(in_data)) return c;
  const A_Time t = callTime(in_data, time);
  AEGP_SuiteHandler s(in_data->pica_basicP);
  AEGP_CompH comp = nullptr;
  if (AEGP_LayerH camera = findCamera(s, t, comp)) {
    readCameraLayer(s, camera, t, height, c);
    return c;
  }
  setDefaultCamera(c, width, height, compDefaultZoom(s, comp, height));
  return c;
}

void columnTimes(const float* m, const float in[4], float out[4]) {
  for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

}  // namespace

CamData acquireCamData(PF_InData* in_data, unsigned width, unsigned height, const A_Time* time) {
  return readCamera(in_data, width, height, time, [in_data](AEGP_SuiteHandler& s, const A_Time& t, AEGP_CompH& comp) {
    AEGP_LayerH camera = nullptr;
    if (s.PFInterfaceSuite1()->AEGP_GetEffectCamera(in_data->effect_ref, &t, &camera) == A_Err_NONE && camera)
      return camera;
    effectComp(s, in_data, comp);
    return AEGP_LayerH{nullptr};
  });
}

CamData acquireSceneCamData(PF_InData* in_data, unsigned width, unsigned height, const A_Time* time) {
  return readCamera(in_data, width, height, time, [in_data](AEGP_SuiteHandler& s, const A_Time& t, AEGP_CompH& comp) {
    A_long count = 0;
    if (!effectComp(s, in_data, comp) || s.LayerSuite9()->AEGP_GetCompNumLayers(comp, &count) != A_Err_NONE) count = 0;
    for (A_long i = 0; i < count; ++i) {
      AEGP_LayerH layer = nullptr;
      if (s.LayerSuite9()->AEGP_GetCompLayerByIndex(comp, i, &layer) == A_Err_NONE && layer &&
          isActiveCamera(s, layer, t))
        return layer;
    }
    return AEGP_LayerH{nullptr};
  });
}

bool projectWorldToComp(const CamData& cam, unsigned width, unsigned height, float x, float y, float z, float& outX,
                        float& outY) {
  const FlowCamera fc = buildFlowCamera(cam, width, height, 1.0f, 20000.0f);
  const float world[4] = {x, y, z, 1.0f};
  float view[4], clip[4];
  columnTimes(fc.view, world, view);
  columnTimes(fc.projection, view, clip);
  if (clip[3] <= 1e-4f) return false;
  outX = (clip[0] / clip[3] * 0.5f + 0.5f) * float(width);
  outY = (0.5f - clip[1] / clip[3] * 0.5f) * float(height);
  return true;
}

FrustumPlanes extractFrustumPlanes(const float* view, const float* proj) {
  float m[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += proj[4 * k + r] * view[4 * c + k];
      m[4 * c + r] = sum;
    }
  auto row = [&m](int k, int i) { return m[4 * i + k]; };
  // Plane = row3 + sign * row(k): left, right, bottom, top; then near (row 2) and far.
  struct Combo {
    int row;
    float sign;
    float w;
  };
  const Combo combos[6] = {{0, 1, 1}, {0, -1, 1}, {1, 1, 1}, {1, -1, 1}, {2, 1, 0}, {2, -1, 1}};
  FrustumPlanes out{};
  for (int p = 0; p < 6; ++p) {
    float* plane = out.planes[p];
    for (int i = 0; i < 4; ++i) plane[i] = combos[p].w * row(3, i) + combos[p].sign * row(combos[p].row, i);
    const float len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    if (len > 1e-12f)
      for (float& v : out.planes[p]) v /= len;
  }
  return out;
}

FrustumPlanes extractFrustumPlanes(const CamData& cam, unsigned width, unsigned height, float nearZ, float farZ) {
  const FlowCamera fc = buildFlowCamera(cam, width, height, nearZ, farZ);
  return extractFrustumPlanes(fc.view, fc.projection);
}

bool fetchEffectLayerRotation(PF_InData* in_data, float* out9) {
  for (int i = 0; i < 9; ++i) out9[i] = i % 4 == 0 ? 1.0f : 0.0f;
  if (!hasHost(in_data)) return false;
  AEGP_SuiteHandler s(in_data->pica_basicP);
  AEGP_LayerH layer = nullptr;
  if (s.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != A_Err_NONE || !layer) return false;
  // The call's own time and scale, not converted to composition time.
  const A_Time t{in_data->current_time, in_data->time_scale};
  A_Matrix4 m{};
  if (s.LayerSuite9()->AEGP_GetLayerToWorldXform(layer, &t, &m) != A_Err_NONE) return false;
  for (int r = 0; r < 3; ++r) {
    const float v[3] = {float(m.mat[r][0]), float(m.mat[r][1]), float(m.mat[r][2])};
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < 1e-8f) len = 1.0f;
    for (int k = 0; k < 3; ++k) out9[3 * r + k] = v[k] / len;
  }
  return true;
}

}  // namespace smoke
