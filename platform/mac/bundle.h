// Bundle lookup by identifier. The stand-in bundle of a loaded library is the folder that holds
// it, so its resources are "<folder>/Contents/Resources/...".
#pragma once

#include <string>

namespace macsvc {

// The path of the bundle with this identifier, or empty when no loaded bundle has it. Only the
// plug-in's own bundle exists here: the folder of the binary that holds this code.
std::string bundlePathForIdentifier(const std::string& identifier);

// The identifier the plug-in's bundle answers to; tests may point it at another folder.
inline constexpr const char* kPluginBundleIdentifier = "com.quorbalt.velmoran";
void setBundlePathForTest(const std::string& path);

}  // namespace macsvc
