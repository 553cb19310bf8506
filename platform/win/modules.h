#pragma once
// The running program's file name and the address ranges of its loaded modules.
#include <cstdint>
#include <optional>
#include <string>

namespace win {

struct ModuleRange {
  std::uint64_t base = 0;  // load address of the module's image
  std::uint32_t size = 0;  // image size in bytes; 0 when it cannot be determined
};

// Full path of the process's executable file; empty when it cannot be read.
std::string executablePath();

// The module whose image holds the address, without taking a reference on it.
std::optional<ModuleRange> moduleContaining(const void* address);

// The process's main module (the executable itself).
std::optional<ModuleRange> mainModule();

}  // namespace win
