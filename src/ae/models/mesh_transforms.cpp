// Pixels per model unit, and the import, bounding-box placement and layer-driven matrices of a
// model-file mesh.
#include "src/ae/models/mesh_transforms.h"

#include <cmath>

namespace smoke {

float pixelsPerUnit(int unitIndex) {
  // The scale rests on 2000 pixels per metre.
  switch (unitIndex) {
    case 1: return 20.0f;
    case 2: return 2.0f;
    case 3: return 50.8f;
    case 4: return 609.6f;
    default: return 2000.0f;
  }
}

void buildMeshLocalToWorld(const float bboxMin[3], const float bboxMax[3], const float position[3],
                           const float rotationDeg[3], float scale, float out[16]) {
  const float c[3] = {(bboxMin[0] + bboxMax[0]) * 0.5f, (bboxMin[1] + bboxMax[1]) * 0.5f,
                      (bboxMin[2] + bboxMax[2]) * 0.5f};
  const float ax = rotationDeg[0] * 0.017453292f;
  const float ay = rotationDeg[1] * 0.017453292f;
  const float az = rotationDeg[2] * 0.017453292f;
  const float cx = std::cos(ax), sx = std::sin(ax);
  const float cy = std::cos(ay), sy = std::sin(ay);
  const float cz = std::cos(az), sz = std::sin(az);
  // R = Rz·Ry·Rx in column-vector form; R[i][j] is row i, column j.
  const float R[3][3] = {
      {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
      {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
      {-sy, cy * sx, cy * cx},
  };
  // Row k is the image of model axis k: s·R·e_k, with y and z negated (y up to y down).
  const float flip[3] = {1.0f, -1.0f, -1.0f};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) out[k * 4 + j] = flip[k] * scale * R[j][k];
    out[k * 4 + 3] = 0.0f;
  }
  // The centre goes to `position`: translation = position − c·(rows 0 to 2).
  for (int j = 0; j < 3; ++j) {
    out[12 + j] = position[j] - (c[0] * out[j] + c[1] * out[4 + j] + c[2] * out[8 + j]);
  }
  out[15] = 1.0f;
}

void buildImportTransform(int upAxis, bool flipZ, bool flipY, int unitIndex, float scale,
                          float out[16]) {
  const float s = scale <= 0.0f ? 1.0f : scale;
  const float k = s * pixelsPerUnit(unitIndex);
  const float fz = flipZ ? -k : k;
  const float fy = flipY ? -k : k;
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  out[0] = k;
  out[15] = 1.0f;
  if (upAxis != 0) {
    out[5] = fy;
    out[10] = fz;
  } else {
    out[6] = -fy;
    out[9] = fz;
  }
}

void buildMeshLocalToWorldFromAE(const float layerToWorld[16], int unitIndex, int upAxis,
                                 bool flipZ, bool flipY, float scale, float out[16]) {
  float I[16];
  buildImportTransform(upAxis, flipZ, flipY, unitIndex, scale, I);
  float result[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += I[r * 4 + k] * layerToWorld[k * 4 + c];
      result[r * 4 + c] = sum;
    }
  }
  for (int i = 0; i < 16; ++i) out[i] = result[i];  // out may alias layerToWorld
}

}  // namespace smoke
