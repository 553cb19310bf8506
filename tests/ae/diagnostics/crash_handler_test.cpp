// The crash handler: banner text, and real faults in forked children whose log and standard
// error the parent reads back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <cstring>
#include <regex>

#include "src/ae/diagnostics/crash_handler.h"
#include "src/ae/diagnostics/logger.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace crash_detail = crash_handler::detail;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The inner #if stays
// nested because a preprocessor without __has_feature could not parse the call. When this is true,
// SetUp skips the fixture's tests, while the CrashBanner ones still run.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Takes the returned count as the string length instead of looking for a terminator, so a wrong
// count shows up as missing or extra characters.
std::string banner(int sig, bool hasAddress, std::uintptr_t address) {
  char buf[160];
  return std::string(buf, crash_detail::format_banner(buf, sizeof buf, sig, hasAddress, address));
}

TEST(CrashBanner, Text) {
  EXPECT_EQ(banner(SIGSEGV, true, 0x10), "\n========== [CRASH] SIGSEGV @ 0x10 ==========\n");
  EXPECT_EQ(banner(SIGSEGV, true, 0), "\n========== [CRASH] SIGSEGV @ 0x0 ==========\n");
  EXPECT_EQ(banner(SIGBUS, true, 0xdeadbeef), "\n========== [CRASH] SIGBUS @ 0xdeadbeef ==========\n");
  // Sixteen hex digits, so this expectation holds only where pointers are 64 bits wide.
  EXPECT_EQ(banner(SIGFPE, true, UINTPTR_MAX), "\n========== [CRASH] SIGFPE @ 0xffffffffffffffff ==========\n");
  // With hasAddress false the address part is dropped, even though 0x10 is passed in.
  EXPECT_EQ(banner(SIGABRT, false, 0x10), "\n========== [CRASH] SIGABRT ==========\n");
  EXPECT_EQ(banner(SIGUSR1, true, 0x1f), "\n========== [CRASH] UNKNOWN @ 0x1f ==========\n");
}

TEST(CrashBanner, TruncatesToCapacity) {
  char buf[24];
  // The filler makes a write past the given capacity visible.
  std::memset(buf, '#', sizeof buf);
  // Twelve bytes are the newline, ten equals signs and one space. buf[12] must keep its '#', so
  // not even a terminator may follow the cut text.
  EXPECT_EQ(crash_detail::format_banner(buf, 12, SIGSEGV, true, 0x10), 12u);
  EXPECT_EQ(std::string(buf, 12), "\n========== ");
  EXPECT_EQ(buf[12], '#');
}

TEST(CrashBanner, SignalNames) {
  const std::pair<int, const char*> cases[] = {
      {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}, {SIGBUS, "SIGBUS"}, {SIGSEGV, "SIGSEGV"},
      {0, "UNKNOWN"},     {SIGTERM, "UNKNOWN"}, {SIGUSR1, "UNKNOWN"}, {63, "UNKNOWN"},
  };
  for (const auto& [sig, name] : cases) EXPECT_STREQ(crash_detail::signal_name(sig), name) << sig;
}

// volatile keeps a store that nobody reads from being optimized away.
__attribute__((noinline)) void writeAt(std::uintptr_t address) {
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Each level touches both ends of a 4096-byte array, so the stack runs out quickly. The addition
// after the recursive call leaves work to do on return, which stops the compiler from turning the
// recursion into a loop.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = frame[0];
  if (depth == INT_MAX) return 0;  // never reached; keeps the recursion from being flagged
  return recurse(depth + 1) + frame[sizeof frame - 1];
}

// Exit hooks of the fixture's previous handler.
void previousExits42(int, siginfo_t*, void*) {
  // A signal handler may call only async-signal-safe functions, which write and _exit are. sizeof
  // counts the terminator, hence the minus one.
  constexpr char kText[] = "previous handler ran\n";
  (void)!::write(2, kText, sizeof kText - 1);
  ::_exit(42);
}

// Raises SIGABRT while SIGSEGV is still being handled, which gives OnlyTheFirstSignalIsReported
// its second fatal signal.
void previousAborts(int, siginfo_t*, void*) { ::abort(); }

// status is the raw wait status, to be decoded with WIFSIGNALED, WIFEXITED and their companions
// before use.
struct Report {
  int status = -1;
  std::string log;
  std::string err;
};

class CrashChild : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it in declaration order.
  testsupport::ScratchFolder dir_{"velmoran_diag"};
  fs::path data_ = dir_ / "data";
  fs::path err_ = dir_ / "stderr.txt";
  // Has to match the folder and base name that crash() gives the logger under XDG_DATA_HOME.
  fs::path log_ = data_ / "Quorbalt" / "Velmoran.log";

  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizer owns the fault signals";
  }

  // Child: global set-up order (logger first, then the handler), then the fault.
  Report crash(const std::function<void()>& before, const std::function<void()>& fault) {
    Report r;
    std::error_code ec;
    // The error_code overload returns instead of throwing if the removal fails.
    fs::remove(log_, ec);  // each crash starts a fresh log
    r.status = testsupport::runInChild(
        [&] {
          ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
          logger::set_folder("Quorbalt");
          logger::set_log_base("Velmoran");
          // Puts a line in the log before the handler is installed, so a test can check that the
          // report is appended and does not overwrite it.
          logger::stream_logger(logger::lvl::info) << "start-up banner";
          before();
          fault();
        },
        err_);
    r.log = testsupport::readFile(log_);
    r.err = testsupport::readFile(err_);
    return r;
  }
};

int countOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// Banner, at least one frame line and the closing line, in that order.
void expectReport(const std::string& text, const std::string& openLine) {
  // The ASSERT checks here leave only this helper; the calling test carries on after a failure.
  const auto open = text.find(openLine);
  ASSERT_NE(open, std::string::npos) << text;
  const auto close = text.find("========== [/CRASH] ==========\n", open);
  ASSERT_NE(close, std::string::npos) << text;
  const std::string frames = text.substr(open + openLine.size(), close - open - openLine.size());
  EXPECT_TRUE(std::regex_search(frames, std::regex(R"(\[0x[0-9a-f]+\]\n)"))) << frames;
  // The closing line holds "[/CRASH]", whose slash keeps it out of this count.
  EXPECT_EQ(countOf(text, "[CRASH]"), 1);
}

TEST_F(CrashChild, FaultAtAddressWritesBannerFramesAndCloses) {
  const std::pair<std::uintptr_t, const char*> cases[] = {{0, "0x0"}, {0x10, "0x10"}};
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(text);
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by its plain name.
    const Report r = crash([] { crash_handler::install(); }, [address = address] { writeAt(address); });
    // Death by the signal shows that the handler reports the fault without swallowing it.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const std::string open = std::string("\n========== [CRASH] SIGSEGV @ ") + text + " ==========\n";
    expectReport(r.log, open);
    expectReport(r.err, open);
    EXPECT_LT(r.log.find("start-up banner"), r.log.find("[CRASH]")) << "appends to the logger's file";
  }
}

TEST_F(CrashChild, StackOverflowStillReported) {
  // With the normal stack used up, the handler can run only on an alternate signal stack.
  const Report r = crash([] { crash_handler::install(); }, [] { (void)recurse(0); });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  // The faulting address depends on where the stack ended, so only its form is checked.
  EXPECT_TRUE(std::regex_search(r.log, std::regex(R"(\n========== \[CRASH\] SIGSEGV @ 0x[0-9a-f]+ ==========\n)")))
      << r.log;
  const auto open = r.log.find("[CRASH] SIGSEGV");
  ASSERT_NE(open, std::string::npos);
  // "[CRASH]" is preceded by a newline, ten equals signs and a space, so open - 12 lands on the
  // newline that starts the banner. The length runs through the newline that ends it, giving
  // expectReport the exact opening line.
  expectReport(r.log, r.log.substr(open - 12, r.log.find('\n', open) + 1 - (open - 12)));
}

TEST_F(CrashChild, AbortIsReported) {
  const Report r = crash([] { crash_handler::install(); }, [] { ::abort(); });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
  // Matching stops at 0x because abort() supplies no predictable fault address.
  EXPECT_TRUE(r.log.find("========== [CRASH] SIGABRT @ 0x") != std::string::npos) << r.log;
  EXPECT_TRUE(r.log.find("========== [/CRASH] ==========\n") != std::string::npos);
}

// The host's own handler runs after the report, also when install is called twice.
TEST_F(CrashChild, HandsTheSignalToThePreviousHandler) {
  // A second install must not record the crash handler as its own predecessor, or the host's
  // handler would be lost.
  for (const int installs : {1, 2}) {
    SCOPED_TRACE(installs);
    const Report r = crash(
        [installs] {
          // The struct keyword is required, since the function sigaction hides the type of the
          // same name.
          struct sigaction host {};
          host.sa_sigaction = &previousExits42;
          host.sa_flags = SA_SIGINFO;
          ::sigemptyset(&host.sa_mask);
          ::sigaction(SIGSEGV, &host, nullptr);
          // Runs after the host's sigaction call, so install finds that handler already in place.
          for (int i = 0; i < installs; ++i) crash_handler::install();
        },
        [] { writeAt(0x10); });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    // Only previousExits42 ends the child with 42, so this proves it ran.
    EXPECT_EQ(WEXITSTATUS(r.status), 42);
    expectReport(r.log, "\n========== [CRASH] SIGSEGV @ 0x10 ==========\n");
    EXPECT_GT(r.err.find("previous handler ran"), r.err.find("[/CRASH]"));
  }
}

// A second fatal signal after the report goes to the default action without a second banner.
TEST_F(CrashChild, OnlyTheFirstSignalIsReported) {
  const Report r = crash(
      [] {
        struct sigaction host {};
        host.sa_sigaction = &previousAborts;
        host.sa_flags = SA_SIGINFO;
        ::sigemptyset(&host.sa_mask);
        ::sigaction(SIGSEGV, &host, nullptr);
        crash_handler::install();
      },
      [] { writeAt(0x10); });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  // The child dies of the host handler's abort, not of the original SIGSEGV.
  EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
  EXPECT_EQ(countOf(r.log, "[CRASH]"), 1);
  EXPECT_EQ(countOf(r.err, "[CRASH]"), 1);
  EXPECT_EQ(countOf(r.log, "SIGABRT"), 0);
}

TEST_F(CrashChild, WithoutLogFileReportsToStandardError) {
  // The log folder cannot be created: the logger and the handler's open both fail.
  std::ofstream(data_.string()) << "not a folder";
  const Report r = crash(
      [] { crash_handler::install(); },
      [] { writeAt(0x10); });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  // data_ is a regular file here, so no path below it can exist.
  EXPECT_FALSE(fs::exists(log_));
  expectReport(r.err, "\n========== [CRASH] SIGSEGV @ 0x10 ==========\n");
}

}  // namespace
