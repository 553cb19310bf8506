// Wavefront OBJ reader with its MTL material libraries, filling the mesh document.
#pragma once

#include <map>
#include <string>

#include "src/ae/models/mesh_document.h"
#include "src/ae/models/model_text.h"

namespace vox::obj {

// True when the file opened and gave at least one mesh with triangles; false with
// doc.error set otherwise. doc is emptied first.
bool load(const std::string& path, gltf::Document& doc);

using MaterialLibrary = std::map<std::string, gltf::Material>;

// Adds the materials of one MTL file to the library; false when the file cannot be opened.
bool readMaterialLibrary(const std::string& file, MaterialLibrary& library);

}  // namespace vox::obj
