// The composition camera of a frame read from the host, the default camera of a composition
// without one, projection of world points into the effect layer's pixel grid, and the six
// clipping planes of a camera.
#pragma once

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/records/scene_records.h"

namespace smoke {

// Six planes (a, b, c, d), a*x + b*y + c*z + d >= 0 inside: left, right, bottom, top, near, far.
struct FrustumPlanes {
  float planes[6][4];
};

// The camera the host assigns to the effect at the time (null: the call's current time).
CamData acquireCamData(PF_InData* in_data, unsigned width, unsigned height, const A_Time* time);
// The topmost video-active camera layer of the effect's composition at the time.
CamData acquireSceneCamData(PF_InData* in_data, unsigned width, unsigned height, const A_Time* time);

// True and the pixel position when the point lies in front of the camera; otherwise false and
// both outputs untouched.
bool projectWorldToComp(const CamData& cam, unsigned width, unsigned height, float x, float y, float z, float& outX,
                        float& outY);

FrustumPlanes extractFrustumPlanes(const CamData& cam, unsigned width, unsigned height, float nearZ, float farZ);
// From column-major view and projection matrices acting on column vectors.
FrustumPlanes extractFrustumPlanes(const float* view, const float* proj);

// The normalised rotation (row-major 3 x 3) of the effect's own layer at the call's time; the
// identity and false when it cannot be read.
bool fetchEffectLayerRotation(PF_InData* in_data, float* out9);

}  // namespace smoke
