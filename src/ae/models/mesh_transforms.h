// Matrices that carry a model-file mesh into composition space (pixels, y down). All are
// 16 floats in the host's row-major, row-vector layout: a point p maps to p·M.
#pragma once

namespace smoke {

// Pixels per model unit for the unit choice "Meters|Centimeters|Millimeters|Inches|Feet"
// (0-based); any other index counts as metres.
float pixelsPerUnit(int unitIndex);

// Centres the mesh on its bounding box, turns y up into y down, rotates (x first, then y,
// then z), scales uniformly and moves it to `position`.
void buildMeshLocalToWorld(const float bboxMin[3], const float bboxMax[3], const float position[3],
                           const float rotationDeg[3], float scale, float out[16]);

// Model units and axes to pixels: upAxis 0 is "Y Axis (glTF / AE)", 1 "Z Axis (Blender /
// Maya)"; a scale of 0 or less counts as 1.
void buildImportTransform(int upAxis, bool flipZ, bool flipY, int unitIndex, float scale,
                          float out[16]);

// The import transform followed by the layer-to-world matrix of a model layer.
void buildMeshLocalToWorldFromAE(const float layerToWorld[16], int unitIndex, int upAxis,
                                 bool flipZ, bool flipY, float scale, float out[16]);

}  // namespace smoke
