#include "src/ae/bridge/realtime_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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
}

std::string realtimeExchangeDir() {
  const std::string root = tempRoot();
  if (root.empty()) return {};
  // The temporary directory itself is the system's; from there on nothing is followed.
  Fd rootFd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (rootFd.fd < 0) return {};
  const std::string name = "velmoran-" + std::to_string(::geteuid());
  if (::mkdirat(rootFd.fd, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
  Fd dirFd{::openat(rootFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dirFd.fd < 0 || !folderIsPrivate(dirFd.fd)) {
    VELMORAN_LOG(warn) << "[RealtimeSim] exchange folder " << (fs::path(root) / name).string()
                       << " is not a private folder of this user; real-time exchange disabled.";
    return {};
  }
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

bool decodeRealtimeParams(const std::vector<uint8_t>& bytes, SmokeParams& params, uint64_t* token) {
  if (bytes.size() < kRealtimeParamsHeader || std::memcmp(bytes.data(), "VMRS", 4) != 0) return false;
  uint32_t version = 0;
  uint64_t payload = 0;
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&payload, bytes.data() + 8, 8);
  if (version != kRealtimeParamsVersion || bytes.size() < kRealtimeParamsFileSize ||
      payload != kRealtimeParamsPayload)
    return false;
  if (token) std::memcpy(token, bytes.data() + 16, 8);
  std::memcpy(&params, bytes.data() + kRealtimeParamsHeader, sizeof(SmokeParams));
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

namespace {

using Clock = std::chrono::system_clock;

// Removes the stale exchange files directly in `dir` (entries themselves, links never followed).
int sweepFolder(const fs::path& dir, Clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  int removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("velmoran_realtime_", 0) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::error_code rec;
    if (now - Clock::from_time_t(st.st_mtime) > std::chrono::seconds(60) && fs::remove(it->path(), rec) && !rec)
      ++removed;
  }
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
    removed += sweepFolder(it->path(), now);
    fs::remove(it->path(), sec);  // only when empty: a session folder still in use keeps its files
  }
  if (removed > 0)
    VELMORAN_LOG(info) << "[RealtimeSim] swept " << removed << " stale realtime temp file(s) on startup.";
}

}  // namespace smoke
