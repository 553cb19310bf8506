// Windows variables and special folders answered from their Linux counterparts.
#include "platform/win/environment.h"

#include <cstdlib>

namespace win {
namespace {

// Looks a name up in the real environment first and only then derives a substitute from Linux
// variables. A variable that is set but empty still answers a direct lookup as an empty string,
// whereas the substitutes treat it as unset, so an empty HOME does not yield "/.local/share".
std::optional<std::string> rawVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> nonEmptyVariable(const char* name) {
  auto value = rawVariable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

std::optional<std::string> specialFolderPath(SpecialFolder folder) {
  auto home = nonEmptyVariable("HOME");
  switch (folder) {
    case SpecialFolder::Profile:
      return home;
    case SpecialFolder::RoamingAppData:
      if (auto data = nonEmptyVariable("XDG_DATA_HOME")) return data;
      // With HOME as "/home/u" this gives "/home/u/.local/share"; without HOME there is no answer,
      // and the default drive root then goes under /tmp.
      if (home) return joinPath(joinPath(*home, ".local"), "share");
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  if (auto value = rawVariable(name.c_str())) return value;
  if (name == "USERPROFILE") return specialFolderPath(SpecialFolder::Profile);
  if (name == "APPDATA") return specialFolderPath(SpecialFolder::RoamingAppData);
  if (name == "TEMP" || name == "TMP") {
    if (auto tmp = nonEmptyVariable("TMPDIR")) return tmp;
    return std::string("/tmp");
  }
  return std::nullopt;
}

}  // namespace win
