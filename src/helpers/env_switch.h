// Environment switches of the plug-in: on when set, non-empty and not beginning with "0".
#pragma once

#include <cstdlib>

namespace velmoran {

inline bool envSwitchOn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

}  // namespace velmoran
