// The commands of velmoran-host, callable from tests without a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace aehost {

struct ParamsOptions {
  std::string file;
  double seconds = 0;
  std::size_t effect = 0;
};

// Loads the composition, instantiates the effect and returns the record it reads at the time.
// Throws std::runtime_error (CompositionError) with a message that names the file position.
std::string runParamsCommand(const ParamsOptions& o);

}  // namespace aehost
