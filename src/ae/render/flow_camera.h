// The composition camera in the ray march's terms: a view and a projection matrix, both stored
// column by column (element = column * 4 + row) for column vectors.
#pragma once

#include "src/ae/records/scene_records.h"

namespace smoke {

struct FlowCamera {
  float view[16];
  float projection[16];
};
static_assert(sizeof(FlowCamera) == 32 * sizeof(float), "view then projection, 32 floats");

// Perspective projections flip y (the host's y points down) and map depth near..far to 0..1;
// orthographic ones map one camera unit to one output pixel. The camera's aspect field is not
// read: the aspect comes from width / height.
FlowCamera buildFlowCamera(const CamData& camera, unsigned width, unsigned height, float nearPlane, float farPlane);

}  // namespace smoke
