#pragma once
// Environment variables and special folders as the installer asks for them on Windows.
// On this machine the Windows-only variables fall back to their Linux counterparts.
#include <optional>
#include <string>

namespace win {

// Separator between a folder and a name inside it.
inline constexpr char kPathSeparator = '/';

// folder + separator + name.
std::string joinPath(const std::string& folder, const std::string& name);

// The variable's value when it is set. USERPROFILE, TEMP and APPDATA, when unset, give the
// folders that serve for them here (the home folder, the temporary folder, the roaming
// application-data folder); any other unset variable gives nothing.
std::optional<std::string> environmentVariable(const std::string& name);

enum class SpecialFolder {
  RoamingAppData,  // per-user application data that travels with the profile
  Profile,         // the user's profile folder
};

// The folder's path, or nothing when it cannot be determined.
std::optional<std::string> specialFolderPath(SpecialFolder folder);

}  // namespace win
