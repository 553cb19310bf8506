// The plug-in's bundle folder, found from the loaded library's own path or set by a test.
#include "platform/mac/bundle.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace macsvc {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::string& overridePath() {
  static std::string p;
  return p;
}

}  // namespace

void setBundlePathForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  overridePath() = path;
}

std::string bundlePathForIdentifier(const std::string& identifier) {
  if (identifier != kPluginBundleIdentifier) return {};
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (!overridePath().empty()) return overridePath();
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&bundlePathForIdentifier), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const auto p = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::string() : p.parent_path().string();
}

}  // namespace macsvc
