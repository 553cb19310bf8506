// Forking a child with address-space and time limits, reading its reply up to a size limit,
// and telling a crash, a limit or a time-out apart from a result.
#include "src/ae/models/fbx_isolated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define VELMORAN_SANITIZED 1
#endif
#endif
#if defined(VELMORAN_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace smoke::fbx {
namespace {

constexpr int kExitThrew = 70;
constexpr int kExitOutOfMemory = 71;
constexpr int kExitWriteFailed = 72;
constexpr int kExitSanitizer = 73;

std::mutex gLimitsMutex;
IsolationLimits gLimits;

#if defined(VELMORAN_SANITIZED)
[[noreturn]] void childDeath() { _exit(kExitSanitizer); }
#endif

// The host's crash handler, and a fuzzer's, must not treat the child's end as their own.
void resetChildSignals() {
  for (const int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGXCPU, SIGPIPE, SIGALRM, SIGTERM, SIGINT}) {
    ::signal(s, SIG_DFL);
  }
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
#if defined(VELMORAN_SANITIZED)
  __sanitizer_set_death_callback(+[] { childDeath(); });
#endif
}

std::uint64_t currentAddressSpace() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

void applyLimits(const IsolationLimits& limits) {
  // The address-space limit counts what the child inherited (a host's mappings, a sanitizer's
  // shadow), so the budget is added to the size it starts with.
  const rlim_t space = rlim_t(currentAddressSpace() + limits.addressSpaceBytes);
  const rlimit as{space, space};
  setrlimit(RLIMIT_AS, &as);
  const rlimit cpu{rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  const rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += std::size_t(n);
  }
  return true;
}

[[noreturn]] void runChild(int fd, const std::function<std::string()>& work, const IsolationLimits& limits) {
  resetChildSignals();
  applyLimits(limits);
  int code = 0;
  try {
    const std::string reply = work();
    code = writeAll(fd, reply) ? 0 : kExitWriteFailed;
  } catch (const std::bad_alloc&) {
    code = kExitOutOfMemory;
  } catch (...) {
    code = kExitThrew;
  }
  close(fd);
  _exit(code);
}

using Clock = std::chrono::steady_clock;

// Reads until end of file, the reply limit or the deadline; false when the deadline passed.
bool collect(int fd, Clock::time_point deadline, std::uint64_t limit, std::string& reply, bool& tooLong) {
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    if (reply.size() + std::uint64_t(n) > limit) {
      tooLong = true;
      return true;
    }
    reply.append(buffer, std::size_t(n));
  }
}

// Waits for the child until the deadline; kills it past that. True when it was killed. Where
// children are reaped by the system (SIGCHLD ignored) the status stays 0 and the reply, which
// must end with its own end mark, decides alone.
bool reap(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return false;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

IsolatedResult outcome(int status, bool killed, bool tooLong, std::string reply) {
  IsolatedResult r;
  if (killed) {
    r.end = IsolatedEnd::TimedOut;
    r.reason = "the importer did not finish in time";
  } else if (tooLong) {
    r.end = IsolatedEnd::Failed;
    r.reason = "the importer's reply was too large";
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.end = IsolatedEnd::Crashed;
    r.reason = r.signal == SIGXCPU || r.signal == SIGKILL ? "the importer ran out of time"
                                                          : "the importer crashed (" + std::string(strsignal(r.signal)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    r.end = IsolatedEnd::Replied;
    r.reply = std::move(reply);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) {
    r.end = IsolatedEnd::OutOfMemory;
    r.reason = "the importer ran out of memory";
  } else {
    r.end = IsolatedEnd::Failed;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.reason = code == kExitSanitizer ? "the importer failed a memory check"
                                      : "the importer stopped with code " + std::to_string(code);
  }
  return r;
}

}  // namespace

IsolatedResult runIsolated(const std::function<std::string()>& work, const IsolationLimits& limits) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return {IsolatedEnd::Failed, {}, 0, "no pipe for the importer: " + std::string(std::strerror(errno))};
  }
  std::fflush(nullptr);  // buffered output must not be written twice
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(fds[0]);
    close(fds[1]);
    return {IsolatedEnd::Failed, {}, 0, "the importer could not be started: " + std::string(std::strerror(e))};
  }
  if (pid == 0) {
    close(fds[0]);
    runChild(fds[1], work, limits);
  }
  close(fds[1]);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.wallSeconds);
  std::string reply;
  bool tooLong = false;
  const bool inTime = collect(fds[0], deadline, limits.replyBytes, reply, tooLong);
  close(fds[0]);
  int status = 0;
  // Past the deadline, or with a reply cut off, the child is stopped at once.
  const bool killed = reap(pid, inTime && !tooLong ? deadline : Clock::now(), status) && !tooLong;
  return outcome(status, killed || !inTime, tooLong, std::move(reply));
}

IsolationLimits fbxImportLimits() {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  return gLimits;
}

void setFbxImportLimits(const IsolationLimits& limits) {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  gLimits = limits;
}

}  // namespace smoke::fbx
