// Converting an OpenVDB file to NanoVDB through the converter program shipped beside the plug-in.
#pragma once

#include <cstdint>
#include <string>

namespace smoke {

// The converter's path by the search order (environment override, the plug-in's sub-folders,
// the bundle's Helpers folder); empty when none is a regular executable.
std::string findVdbConverter();

// Converts `vdbPath` to the same path with the ".nvdb" extension. The converter writes a
// temporary name that replaces the output only after a clean exit, so an older output never
// passes for a new one and a failed run leaves the older one as it was. The wait is bounded by
// the input's size (vdbConverterTimeoutMs), and a line says how long it may last before it starts.
bool runVdbConverter(const std::string& vdbPath, std::string& nvdbPath, std::string& message);
bool runVdbConverter(const std::string& vdbPath, std::string& nvdbPath, std::string& message, int timeoutMs);

// The longest wait for a conversion of an input of `inputBytes`: 30 s plus 0.1 s per MiB, at
// most 30 minutes; longer when VELMORAN_VDB_CONVERT_LIMIT_S holds a whole number of seconds
// above that.
int vdbConverterTimeoutMs(uint64_t inputBytes);
inline constexpr const char* kVdbConvertLimitVariable = "VELMORAN_VDB_CONVERT_LIMIT_S";

}  // namespace smoke
