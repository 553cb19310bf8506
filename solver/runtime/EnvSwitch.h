// Environment switches. An on/off switch is read one of two ways, and every such switch of both
// trees reads through these two rather than testing `getenv` itself (switches with readings of
// their own, such as the up axis or live sync, parse their value where they are read):
//   envSet      - set at all, to any value, the empty one too (the wide-time input, the
//                 auto-bake and purge switches, the solver's log switches);
//   envSwitchOn - set, not empty and not beginning with "0" (so "0" turns it off).
#pragma once

#include <cstdlib>

namespace velmoran {

inline bool envSet(const char* name) { return std::getenv(name) != nullptr; }

inline bool envSwitchOn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

// The frustum lines of pre-render, of the commit and of the block clip share one switch, so that
// one setting turns all three on or off together.
inline bool frustumLogOn() { return envSwitchOn("VELMORAN_FRUSTUM_LOG"); }

}  // namespace velmoran
