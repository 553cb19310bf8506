// The exchange folder made private (a fallback folder when the per-user name is taken), the
// session files by token, and writes to exclusive temporary names renamed into place.
#include "src/ae/bridge/realtime_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include "src/ae/diagnostics/logger.h"

namespace fs = std::filesystem;

namespace smoke {
namespace {

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}

std::string& rootOverride() {
  static std::string root;
  return root;
}

// The folder used instead of the per-user name when that name is taken by someone else, and the
// temporary directory it was made in.
struct Fallback {
  std::string root;
  std::string dir;
};
Fallback& fallbackFolder() {
  static Fallback f;
  return f;
}

std::string tempRoot() {
  {
    std::lock_guard<std::mutex> lock(rootMutex());
    if (!rootOverride().empty()) return rootOverride();
  }
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  return ec ? std::string() : tmp.string();
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Our own folder, not a link, not reachable by others; tightened when we own it but it is wider.
bool folderIsPrivate(int dirFd) {
  struct stat st {};
  if (::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(dirFd, 0700) != 0) return false;
  return true;
}

std::string sessionFolderName(uint64_t token) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "session-%016llx", static_cast<unsigned long long>(token));
  return buf;
}

// Makes (or opens) a private sub-folder of `parent` without following links.
bool makePrivateFolder(const std::string& parent, const std::string& name) {
  Fd parentFd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (parentFd.fd < 0) return false;
  if (::mkdirat(parentFd.fd, name.c_str(), 0700) != 0 && errno != EEXIST) return false;
  Fd dirFd{::openat(parentFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  return dirFd.fd >= 0 && folderIsPrivate(dirFd.fd);
}

std::string sessionFile(uint64_t token, const char* name) {
  const std::string dir = realtimeSessionDir(token);
  return dir.empty() ? std::string() : (fs::path(dir) / name).string();
}

std::string randomSuffix() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

bool writeAll(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void setRealtimeTempRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex());
  rootOverride() = root;
  fallbackFolder() = {};
}

namespace {

bool isPrivateFolder(const std::string& path) {
  Fd dirFd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  return dirFd.fd >= 0 && folderIsPrivate(dirFd.fd);
}

// A fresh private folder of this process in `root` (kept for the process's life), when the
// per-user name is taken by another user or a link: the editor keeps working.
std::string privateFallback(const std::string& root, const std::string& taken) {
  std::lock_guard<std::mutex> lock(rootMutex());
  Fallback& f = fallbackFolder();
  if (!f.dir.empty() && f.root == root && isPrivateFolder(f.dir)) return f.dir;
  std::string pattern = (fs::path(root) / ("velmoran-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()) || !isPrivateFolder(pattern)) {
    f = {};
    VELMORAN_LOG(warn) << "[RealtimeSim] exchange folder " << taken
                       << " is not a private folder of this user and no other could be made; real-time exchange "
                          "disabled.";
    return {};
  }
  f = {root, pattern};
  VELMORAN_LOG(warn) << "[RealtimeSim] exchange folder " << taken << " is not a private folder of this user; using "
                     << f.dir << " instead.";
  return f.dir;
}

}  // namespace

std::string realtimeExchangeDir() {
  const std::string root = tempRoot();
  if (root.empty()) return {};
  // The temporary directory itself is the system's; from there on nothing is followed.
  Fd rootFd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (rootFd.fd < 0) return {};
  const std::string name = "velmoran-" + std::to_string(::geteuid());
  if (::mkdirat(rootFd.fd, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
  Fd dirFd{::openat(rootFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dirFd.fd < 0 || !folderIsPrivate(dirFd.fd)) return privateFallback(root, (fs::path(root) / name).string());
  return (fs::path(root) / name).string();
}

std::string realtimeSessionDir(uint64_t token) {
  if (token == 0) return {};
  const std::string base = realtimeExchangeDir();
  if (base.empty()) return {};
  const std::string name = sessionFolderName(token);
  if (!makePrivateFolder(base, name)) return {};
  return (fs::path(base) / name).string();
}

std::string realtimeCommitPathFor(uint64_t token) { return sessionFile(token, "velmoran_realtime_commit.txt"); }
std::string realtimeLivePathFor(uint64_t token) { return sessionFile(token, "velmoran_realtime_live.bin"); }
std::string realtimeAeToViewerPathFor(uint64_t token) { return sessionFile(token, "velmoran_realtime_ae.bin"); }
std::string realtimeSnapshotPathFor(uint64_t token, bool legacyText) {
  return sessionFile(token, legacyText ? "velmoran_realtime_params.txt" : "velmoran_realtime_params.bin");
}

std::vector<uint8_t> encodeRealtimeParams(const SmokeParams& params, uint64_t token) {
  std::vector<uint8_t> out(kRealtimeParamsFileSize, 0);
  std::memcpy(out.data(), "VMRS", 4);
  const uint32_t version = kRealtimeParamsVersion;
  const uint64_t payload = kRealtimeParamsPayload;
  std::memcpy(out.data() + 4, &version, 4);
  std::memcpy(out.data() + 8, &payload, 8);
  std::memcpy(out.data() + 16, &token, 8);
  std::memcpy(out.data() + kRealtimeParamsHeader, &params, sizeof(SmokeParams));
  return out;
}

std::string realtimeParamsProblem(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "VMRS", 4) != 0) return "not a parameter file";
  if (bytes.size() < kRealtimeParamsHeader)
    return "cut short: " + std::to_string(bytes.size()) + " bytes, the header alone takes 24";
  uint32_t version = 0;
  uint64_t payload = 0;
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&payload, bytes.data() + 8, 8);
  if (version != kRealtimeParamsVersion)
    return "version " + std::to_string(version) + ", expected " + std::to_string(kRealtimeParamsVersion);
  if (bytes.size() < kRealtimeParamsFileSize)
    return "cut short: " + std::to_string(bytes.size()) + " of " + std::to_string(kRealtimeParamsFileSize) + " bytes";
  if (payload != kRealtimeParamsPayload)
    return "payload size " + std::to_string(payload) + ", expected " + std::to_string(kRealtimeParamsPayload);
  return {};
}

bool decodeRealtimeParams(const std::vector<uint8_t>& bytes, SmokeParams& params, uint64_t* token) {
  if (!realtimeParamsProblem(bytes).empty()) return false;
  if (token) std::memcpy(token, bytes.data() + 16, 8);
  std::memcpy(&params, bytes.data() + kRealtimeParamsHeader, sizeof(SmokeParams));
  return true;
}

int64_t fileTimeNs(int64_t seconds, int64_t nanoseconds) {
  // Past the year 2262 (or before 1678) nanoseconds no longer fit: the nearest end instead.
  int64_t ns = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, nanoseconds, &ns))
    return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return ns;
}

bool exchangeFileWriteNs(const std::string& path, int64_t* out) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = fileTimeNs(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

bool readExchangeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  if (path.empty()) return false;
  // Without blocking: a pipe or device planted at the path must not hang the host.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return false;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size) {
  if (path.empty()) return false;
  const std::string tmp = path + ".tmp." + randomSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, static_cast<const uint8_t*>(data), size);
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  return writeFileAtomically(path, bytes.data(), bytes.size());
}

std::string setAsideDamagedCommit(const std::string& path) {
  // A name the start-up sweep leaves alone: the file is kept for whoever looks into the damage.
  const std::string kept = (fs::path(path).parent_path() / ("velmoran_damaged_commit-" + randomSuffix() + ".bin")).string();
  return ::rename(path.c_str(), kept.c_str()) == 0 ? kept : path;
}

namespace {

// Held by the process that launched a session's viewer for as long as the session may still
// bring edits back; the start-up sweep of any process leaves a folder whose lock is held. The
// lock belongs to one open file, so even another open of the same file in this process sees it.
constexpr const char* kSessionLockName = "velmoran_realtime_session.lock";

std::mutex& locksMutex() {
  static std::mutex m;
  return m;
}
std::map<uint64_t, int>& heldLocks() {
  static std::map<uint64_t, int> fds;
  return fds;
}

}  // namespace

bool holdRealtimeSessionLock(uint64_t token) {
  const std::string dir = realtimeSessionDir(token);
  if (dir.empty()) return false;
  std::lock_guard<std::mutex> lock(locksMutex());
  if (heldLocks().count(token)) return true;
  const std::string path = (fs::path(dir) / kSessionLockName).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  heldLocks()[token] = fd;
  return true;
}

void releaseRealtimeSessionLock(uint64_t token) {
  std::lock_guard<std::mutex> lock(locksMutex());
  auto it = heldLocks().find(token);
  if (it == heldLocks().end()) return;
  ::close(it->second);
  heldLocks().erase(it);
}

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kStaleAge = std::chrono::seconds(60);

bool olderThanStale(const fs::path& p, Clock::time_point now) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && now - Clock::from_time_t(st.st_mtime) > kStaleAge;
}

// Removes the stale exchange files directly in `dir` (entries themselves, links never followed).
int sweepFolder(const fs::path& dir, Clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  int removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("velmoran_realtime_", 0) != 0) continue;
    std::error_code rec;
    if (olderThanStale(it->path(), now) && fs::remove(it->path(), rec) && !rec) ++removed;
  }
  return removed;
}

// The session folder's lock when no live process holds it (-1 when one does). A folder without
// a lock file has no owner to wait for.
int takeAbandonedLock(const fs::path& dir, bool* held) {
  *held = false;
  const int fd = ::open((dir / kSessionLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  *held = errno == EWOULDBLOCK;
  ::close(fd);
  return -1;
}

// A session folder of an ended session: its stale files, then the folder once empty. A folder
// just made (its launch may not have locked it yet) or locked by its launching process is kept.
int sweepSessionFolder(const fs::path& dir, Clock::time_point now) {
  if (!olderThanStale(dir, now)) return 0;
  bool held = false;
  const int fd = takeAbandonedLock(dir, &held);
  if (held) return 0;
  const int removed = sweepFolder(dir, now);
  std::error_code ec;
  fs::remove(dir, ec);  // only when empty
  if (fd >= 0) ::close(fd);
  return removed;
}

}  // namespace

void sweepStaleRealtimeFiles() {
  const std::string dir = realtimeExchangeDir();
  if (dir.empty()) return;
  const auto now = Clock::now();
  int removed = sweepFolder(dir, now);
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (it->path().filename().string().rfind("session-", 0) != 0 || !it->is_directory(sec) ||
        it->is_symlink(sec))
      continue;
    removed += sweepSessionFolder(it->path(), now);
  }
  if (removed > 0)
    VELMORAN_LOG(info) << "[RealtimeSim] swept " << removed << " stale realtime temp file(s) on startup.";
}

}  // namespace smoke
