// Model files as triangle meshes at a given time: the reader is chosen by extension (FBX,
// glTF/GLB, OBJ, else the archive interface), and what was read is kept for the process.
#pragma once

#include <string>

#include "src/ae/models/mesh_document.h"
#include "src/ae/models/mesh_frame.h"

namespace smoke {

// True when `out` holds a mesh with at least one vertex; `time` in seconds. Triangles with an
// index outside their mesh's vertices are dropped. On false `out` is untouched or reset.
bool sampleModelMesh(const std::string& path, double time, alembic::MeshFrame& out);

// The axis-aligned box of the model's positions at time 0, cached per path.
bool modelRecenterBBox(const std::string& path, float min[3], float max[3]);

// The document's meshes in one frame, in document order: positions carried by each mesh's
// matrix, indices offset by the vertices before the mesh; a triangle with a corner outside
// its own mesh is dropped, so it can never reach into a neighbour or past the frame.
alembic::MeshFrame bakeModelDocument(const vox::gltf::Document& doc);

// The extension from the path's last "." (folders included), lower-cased; empty without ".".
std::string modelPathExtension(const std::string& path);

}  // namespace smoke
