// The FBX import proper: the file read by the import library and turned into the plug-in's
// own rig and animation. The library can crash, abort or exhaust memory on a damaged file, so
// this runs only inside the isolated child (fbx_isolated.h); the host never calls it directly.
#pragma once

#include <string>

#include "src/ae/models/fbx_rig.h"

namespace smoke::fbx {

struct ImportedModel {
  Rig rig;
  bool animated = false;  // false: the rest pose at every time
  RigAnimation animation;
};

// Reads the file; false with `error` (the library's description, or "not an FBX scene").
bool importModel(const std::string& path, ImportedModel& out, std::string& error);

}  // namespace smoke::fbx
