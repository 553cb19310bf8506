// Running the purge script, and emptying the disk-cache folder it reports of its regular files,
// refusing the root, the home folder and a folder reached through a link.
#include "src/helpers/ae_cache_purge.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/diagnostics/logger.h"

namespace ae_cache {

namespace fs = std::filesystem;
using logger::lvl;
using logger::stream_logger;

const char* const kPurgeScript =
    "var result = '';try {  app.purge(PurgeTarget.IMAGE_CACHES);  app.purge(PurgeTarget.SNAPSHOT_CACHES);  "
    "result = 'ram_ok|';} catch(e) { result = 'ram_err=' + e.toString() + '|'; }try {  var p = "
    "app.preferences.getPrefAsString(    'Disk Cache Controls', 'Folder 7', PREFType.PREF_Type_MACHINE_SPECIFIC  );"
    "  result += 'path=' + p;} catch(e) { result += 'path_err=' + e.toString(); }result;";

namespace {

constexpr std::string_view kDiskCachePrefix = "Disk Cache";

// The handle's text up to its first NUL (or its end), then the handle is freed.
std::string takeText(AEGP_SuiteHandler& suites, AEGP_MemHandle handle) {
  const AEGP_MemorySuite1* mem = suites.MemorySuite1();
  std::string text;
  void* ptr = nullptr;
  uint64_t size = 0;
  if (mem->AEGP_GetMemHandleSize(handle, &size) == A_Err_NONE && mem->AEGP_LockMemHandle(handle, &ptr) == A_Err_NONE) {
    if (ptr) {
      const char* chars = static_cast<const char*>(ptr);
      text.assign(chars, ::strnlen(chars, static_cast<std::size_t>(size)));
    }
    mem->AEGP_UnlockMemHandle(handle);
  }
  mem->AEGP_FreeMemHandle(handle);
  return text;
}

// The path lexically, made absolute, without a trailing separator.
fs::path plainAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return abs;
}

std::optional<fs::path> canonicalOf(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(text, ec);
  if (ec) return std::nullopt;
  return c;
}

bool isHomeFolder(const fs::path& canonical) {
  if (auto home = canonicalOf(std::getenv("HOME")); home && *home == canonical) return true;
  const passwd* pw = ::getpwuid(::getuid());
  auto own = canonicalOf(pw ? pw->pw_dir : nullptr);
  return own && *own == canonical;
}

// Why a named folder must not be purged; nothing when it may. A folder that does not resolve
// is left to the open, which reports it.
std::optional<std::string> refusalOf(const std::string& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  if (canonical != plainAbsolute(folder)) return "reached through a link";
  if (canonical == canonical.root_path()) return "the root folder";
  if (isHomeFolder(canonical)) return "the home folder";
  return std::nullopt;
}

// Names in an open folder, "." and ".." left out; the descriptor stays open.
std::vector<std::string> entryNames(int dirFd) {
  std::vector<std::string> names;
  const int own = ::dup(dirFd);
  if (own < 0) return names;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool isKind(int dirFd, const std::string& name, mode_t kind) {
  struct stat st{};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Removes the regular files directly in the folder; links and sub-folders stay.
int32_t removeRegularFiles(int dirFd) {
  int32_t removed = 0;
  for (const std::string& name : entryNames(dirFd))
    if (isKind(dirFd, name, S_IFREG) && ::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
  return removed;
}

}  // namespace

std::string diskCachePathOf(const std::string& reply) {
  const std::size_t at = reply.find("path=");
  if (at == std::string::npos) return {};
  std::string path = reply.substr(at + 5);
  const std::size_t end = path.find_last_not_of(" \r\n");
  path.resize(end == std::string::npos ? 0 : end + 1);
  return path;
}

int32_t deleteDiskCacheFiles(const std::string& folder) {
  if (folder.size() < 5) return 0;
  if (const auto why = refusalOf(folder)) {
    stream_logger(lvl::warn) << "[AECachePurge] Refusing disk cache path: " << folder << " (" << *why << ")";
    return 0;
  }
  // Entries are opened relative to the opened folder and never through a link, so nothing
  // swapped in after the check can steer the deletion elsewhere.
  const int base = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base < 0) {
    const int e = errno;
    stream_logger(lvl::warn) << "[AECachePurge] Cannot open base path: " << folder << " (" << std::strerror(e) << ")";
    return 0;
  }
  int32_t removed = 0;
  for (const std::string& name : entryNames(base)) {
    if (name.size() < kDiskCachePrefix.size() || name.compare(0, kDiskCachePrefix.size(), kDiskCachePrefix) != 0)
      continue;
    if (!isKind(base, name, S_IFDIR)) continue;
    const int dir = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    stream_logger(lvl::info) << "[AECachePurge] Found disk cache dir: " << (fs::path(folder) / name).string();
    removed += removeRegularFiles(dir);
    ::close(dir);
  }
  ::close(base);
  return removed;
}

PurgeResult purge(const SPBasicSuite* basic, AEGP_PluginID pluginId) {
  PurgeResult result;
  AEGP_SuiteHandler suites(basic);
  AEGP_MemHandle reply = nullptr;
  const A_Err err = suites.UtilitySuite13()->AEGP_ExecuteScript(pluginId, kPurgeScript, false, &reply, nullptr);
  if (err != A_Err_NONE) {
    if (reply) takeText(suites, reply);  // a reply handed back with a failure is still ours to free
    result.message = "ExtendScript execution failed, err=" + std::to_string(err);
    stream_logger(lvl::err) << "[AECachePurge] " << result.message;
    return result;
  }
  if (reply) {
    result.message = takeText(suites, reply);
    VELMORAN_LOG(debug) << "[AECachePurge] Script result: " << result.message;
  }
  result.diskCachePath = diskCachePathOf(result.message);
  if (!result.diskCachePath.empty()) {
    result.filesDeleted = deleteDiskCacheFiles(result.diskCachePath);
    stream_logger(lvl::info) << "[AECachePurge] Deleted " << result.filesDeleted
                             << " disk cache files from: " << result.diskCachePath;
  } else {
    stream_logger(lvl::warn) << "[AECachePurge] Could not determine disk cache path";
  }
  result.ok = result.message.find("ram_ok") != std::string::npos;
  return result;
}

}  // namespace ae_cache
