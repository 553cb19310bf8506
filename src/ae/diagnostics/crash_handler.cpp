// The fatal-signal handler on its own stack: banners formatted into fixed buffers, a backtrace,
// and the signal handed on to the previous handler or the default action.
#include "src/ae/diagnostics/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "src/ae/diagnostics/logger.h"

namespace crash_handler {
namespace detail {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the handler's flag must be usable in a signal handler");

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr char kOpenLead[] = "\n========== [CRASH] ";
constexpr char kOpenTail[] = " ==========\n";
constexpr char kClose[] = "========== [/CRASH] ==========\n";

// A stack overflow leaves no room on the faulting stack, so the handler runs on its own.
constexpr std::size_t kAltStackSize = 128 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

// Loops until everything is written or a write returns less than 1.
void write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 1) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

std::size_t append(char* buf, std::size_t capacity, std::size_t pos, const char* text) {
  while (*text != '\0' && pos < capacity) buf[pos++] = *text++;
  return pos;
}

std::size_t append_hex(char* buf, std::size_t capacity, std::size_t pos, std::uintptr_t value) {
  char digits[2 * sizeof(std::uintptr_t)];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (count > 0 && pos < capacity) buf[pos++] = digits[--count];
  return pos;
}

void install_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
    return;  // the host already gave this thread an alternate stack; keep it
  stack_t ours{};
  ours.ss_sp = g_alt_stack;
  ours.ss_size = kAltStackSize;
  ours.ss_flags = 0;
  ::sigaltstack(&ours, nullptr);
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &handler;
}

}  // namespace

int& log_fd() {
  static int fd = -1;
  return fd;
}

std::atomic<bool>& in_handler() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct sigaction* prev_handlers() {
  static struct sigaction table[kMaxSignal];
  return table;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "UNKNOWN";
  }
}

std::size_t format_banner(char* buf, std::size_t capacity, int signal, bool has_address,
                          std::uintptr_t address) {
  std::size_t pos = append(buf, capacity, 0, kOpenLead);
  pos = append(buf, capacity, pos, signal_name(signal));
  if (has_address) {
    pos = append(buf, capacity, pos, " @ 0x");
    pos = append_hex(buf, capacity, pos, address);
  }
  return append(buf, capacity, pos, kOpenTail);
}

void handler(int signal, siginfo_t* info, void* /*context*/) {
  // Only the first fatal signal of the process is reported.
  if (in_handler().exchange(true)) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    ::raise(signal);
    return;
  }
  const int fd = log_fd();

  char banner[160];
  const std::size_t len = format_banner(banner, sizeof banner, signal, info != nullptr,
                                        info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  write_all(2, banner, len);
  if (fd >= 0) write_all(fd, banner, len);

  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  if (fd >= 0) ::backtrace_symbols_fd(frames, count, fd);
  ::backtrace_symbols_fd(frames, count, 2);

  if (fd >= 0) write_all(fd, kClose, sizeof kClose - 1);
  write_all(2, kClose, sizeof kClose - 1);
  if (fd >= 0) ::fsync(fd);

  // Hand the signal on: the previous handler, or the default action that ends the process.
  if (signal > 0 && signal < kMaxSignal) ::sigaction(signal, &prev_handlers()[signal], nullptr);
  ::raise(signal);
}

}  // namespace detail

void install() {
  using namespace detail;
  if (log_fd() < 0) {
    const std::string path = logger::detail::log_path().string();
    log_fd() = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }

  // backtrace() loads its unwinder on first use, which allocates: do it here, not in the handler.
  void* warm[4];
  (void)::backtrace(warm, 4);

  install_alt_stack();

  struct sigaction action{};
  action.sa_sigaction = &handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int sig : kHandledSignals) {
    struct sigaction previous{};
    if (::sigaction(sig, &action, &previous) != 0) continue;
    // A repeated install must not save the handler itself as the one to hand on to.
    if (!is_ours(previous)) prev_handlers()[sig] = previous;
  }
}

}  // namespace crash_handler
