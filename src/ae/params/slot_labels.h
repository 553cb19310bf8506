// The names a user knows the effect's slots by, as their parameter groups show them: slot 0 of
// the emitters is "Emitter 1". Messages name slots this way.
#pragma once

#include <string>

namespace smoke {

inline std::string emitterLabel(int slot) { return "Emitter " + std::to_string(slot + 1); }

}  // namespace smoke
