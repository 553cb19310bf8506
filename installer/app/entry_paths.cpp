#include "installer/app/entry_paths.h"

#include <array>
#include <cctype>

namespace installer {
namespace {

// The package installs on Windows, where these names are devices whatever their extension,
// a name cannot end in a dot or a space, and these characters cannot be part of a name.
bool isWindowsReservedName(const std::string& part) {
  if (part.back() == '.' || part.back() == ' ') return true;
  if (part.find_first_of("<>\"|?*") != std::string::npos) return true;
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<const char*, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
  return numbered && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::optional<std::string> confinedPath(std::string_view entryPath) {
  std::string path(entryPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string result;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    for (char c : part) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == ':') return std::nullopt;
    }
    if (isWindowsReservedName(part)) return std::nullopt;
    if (!result.empty()) result += '/';
    result += part;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

EntryPlan planEntry(const char* pathName, EntryKind kind, const char* hardLinkTarget) {
  EntryPlan plan;
  if (pathName == nullptr || *pathName == '\0') return plan;
  const std::string_view name(pathName);
  if (name.find("__MACOSX") != std::string_view::npos || name.find(".DS_Store") != std::string_view::npos) {
    plan.verdict = EntryVerdict::SkipMacMetadata;
    return plan;
  }
  if (kind == EntryKind::Folder) {
    plan.verdict = EntryVerdict::SkipFolder;
    return plan;
  }
  if (kind == EntryKind::SymbolicLink) {
    plan.verdict = EntryVerdict::SkipLink;
    return plan;
  }
  const bool hardLink = hardLinkTarget != nullptr && *hardLinkTarget != '\0';
  if (!hardLink && kind != EntryKind::File) {
    plan.verdict = EntryVerdict::SkipSpecial;
    return plan;
  }
  const auto path = confinedPath(name);
  const auto target = hardLink ? confinedPath(hardLinkTarget) : std::optional<std::string>();
  if (!path || (hardLink && !target)) {
    plan.verdict = EntryVerdict::SkipUnsafe;
    return plan;
  }
  plan.path = *path;
  if (hardLink) {
    plan.verdict = EntryVerdict::CopyHardLink;
    plan.linkTarget = *target;
  } else {
    plan.verdict = EntryVerdict::Write;
  }
  return plan;
}

bool isWritten(EntryVerdict verdict) {
  return verdict == EntryVerdict::Write || verdict == EntryVerdict::CopyHardLink;
}

std::string printablePath(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

}  // namespace installer
