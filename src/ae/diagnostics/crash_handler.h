// Fatal-signal reporting of the plug-in: a banner with the signal and faulting address, a
// backtrace and a closing banner go to standard error and the log file, then the signal is
// handed to whatever handler was installed before, so the host's own crash handling runs.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace crash_handler {

// Opens the log descriptor and installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT. Global set-up calls it once, after the logger has its folder and base name.
void install();

namespace detail {

inline constexpr int kMaxSignal = 64;
inline constexpr int kMaxFrames = 128;

int& log_fd();
std::atomic<bool>& in_handler();
struct sigaction* prev_handlers();  // kMaxSignal entries, indexed by signal number

const char* signal_name(int signal);

// Opening banner into buf (no allocation): "\n========== [CRASH] NAME[ @ 0xADDR] ==========\n".
// Returns the length written, truncated to capacity.
std::size_t format_banner(char* buf, std::size_t capacity, int signal, bool has_address,
                          std::uintptr_t address);

void handler(int signal, siginfo_t* info, void* context);

}  // namespace detail
}  // namespace crash_handler
