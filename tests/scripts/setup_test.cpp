// scripts/setup against another package-manager run that holds apt's locks: it waits, says so
// in one line, and goes on once the lock is free. apt runs on a private state folder
// (APT_CONFIG), so the machine's own locks, lists and packages are never touched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An empty package world of apt's own in a fresh folder: no sources, no installed package.
struct AptWorld {
  AptWorld() {
    for (const char* dir : {"state/lists/partial", "cache/archives/partial", "etc/apt.conf.d", "etc/sources.list.d",
                            "etc/preferences.d", "log"}) {
      fs::create_directories(root + "/" + dir);
    }
    for (const char* file : {"state/status", "etc/sources.list", "etc/apt.conf"}) std::ofstream(root + "/" + file);
    std::ofstream(root + "/apt.conf") << "Dir::State \"" << root << "/state\";\n"
                                      << "Dir::State::status \"" << root << "/state/status\";\n"
                                      << "Dir::State::Lists \"" << root << "/state/lists\";\n"
                                      << "Dir::Cache \"" << root << "/cache\";\n"
                                      << "Dir::Log \"" << root << "/log\";\n"
                                      << "Dir::Etc::Main \"" << root << "/etc/apt.conf\";\n"
                                      << "Dir::Etc::Parts \"" << root << "/etc/apt.conf.d\";\n"
                                      << "Dir::Etc::SourceList \"" << root << "/etc/sources.list\";\n"
                                      << "Dir::Etc::SourceParts \"" << root << "/etc/sources.list.d\";\n"
                                      << "Dir::Etc::PreferencesParts \"" << root << "/etc/preferences.d\";\n";
  }
  testsupport::ScratchFolder folder{"velmoran-setup-test"};
  std::string root = folder.string();
};

// A write lock on the file the way apt and dpkg take theirs; released when it goes.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// setup's apt_get with these arguments in a child, its standard output and error on one pipe.
class SetupCall {
 public:
  SetupCall(const AptWorld& world, const std::vector<std::string>& aptArguments, const std::string& lockTimeout = "600") {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<std::string> args{"bash", "-c", "source \"$1\"; shift; apt_get \"$@\"", "bash", VELMORAN_SETUP_SCRIPT};
    args.insert(args.end(), aptArguments.begin(), aptArguments.end());
    std::vector<std::string> env{"APT_CONFIG=" + world.root + "/apt.conf", "VELMORAN_APT_LOCK_TIMEOUT=" + lockTimeout};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("APT_CONFIG=", 0) != 0 && entry.rfind("VELMORAN_APT_LOCK_TIMEOUT=", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, "/bin/bash", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~SetupCall() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads output until a line begins with the prefix (true) or the output ends or time is up.
  bool waitForLine(const std::string& prefix, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    for (std::size_t from = 0;;) {
      for (std::size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1) {
        if (output.compare(from, prefix.size(), prefix) == 0) return true;
      }
      if (!readSome(until)) return false;
    }
  }
  // Reads to the end of the output and returns the exit code; -1 when time is up first.
  int finish(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (readSome(until)) {
    }
    if (Clock::now() >= until) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  std::string output;

 private:
  bool readSome(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char block[4096];
    const ssize_t got = ::read(out_, block, sizeof block);
    if (got <= 0) return false;
    output.append(block, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int count = 0;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    count += text.compare(from, prefix.size(), prefix) == 0 ? 1 : 0;
    from = end + 1;
  }
  return count;
}

// A fresh machine's automatic updates hold the lists' lock while they update and the dpkg lock
// while they install: set-up waits for either, says so in one line, and finishes once it is free.
TEST(SetupScript, WaitsForALockHeldByAnotherPackageManagerRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "scripts/setup runs apt-get as root";
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get on this machine";
  struct Case {
    const char* name;
    const char* lock;  // in the private state folder
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the package lists' lock, while updating", "state/lists/lock", {"update", "-q"}},
      {"the dpkg lock, while installing", "state/lock-frontend", {"install", "-y", "-q", "--no-install-recommends"}},
  };
  const std::string waitLine = "setup: waiting up to 600 s for another package-manager run: Could not get lock ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AptWorld world;
    const std::string lockPath = world.root + "/" + c.lock;
    HeldLock other(lockPath);
    ASSERT_TRUE(other.held());
    SetupCall setup(world, c.arguments);
    ASSERT_TRUE(setup.started());
    ASSERT_TRUE(setup.waitForLine(waitLine + lockPath + ".", std::chrono::seconds(120))) << setup.output;
    EXPECT_TRUE(setup.running()) << "set-up must wait, not give up:\n" << setup.output;
    other.release();
    EXPECT_EQ(setup.finish(std::chrono::seconds(120)), 0) << setup.output;
    EXPECT_EQ(countLinesStartingWith(setup.output, "setup: waiting"), 1) << setup.output;
    EXPECT_EQ(setup.output.find("Waiting for cache lock"), std::string::npos) << setup.output;
    EXPECT_EQ(setup.output.find("E: "), std::string::npos) << setup.output;
  }
}

// The one time-out is whole seconds from 0: anything else would wait for ever (apt takes a
// negative one so) or stop on a shell error. It is refused in one line before apt runs.
TEST(SetupScript, RefusesALockTimeOutThatIsNoWholeNumberOfSeconds) {
  if (::geteuid() != 0) GTEST_SKIP() << "scripts/setup runs apt-get as root";
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get on this machine";
  for (const char* value : {"-1", "abc", "1.5", "10s", " 5", "0x1F", "2147483648", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("VELMORAN_APT_LOCK_TIMEOUT='") + value + "'");
    AptWorld world;
    HeldLock other(world.root + "/state/lists/lock");  // a call that ran apt would wait or fail on it
    ASSERT_TRUE(other.held());
    SetupCall setup(world, {"update", "-q"}, value);
    ASSERT_TRUE(setup.started());
    EXPECT_EQ(setup.finish(std::chrono::seconds(120)), 2) << setup.output;
    EXPECT_EQ(setup.output, "setup: VELMORAN_APT_LOCK_TIMEOUT must be a whole number of seconds from 0 to 2147483647, "
                            "not '" + std::string(value) + "'\n");
  }
}

// 0 gives up at once; a leading zero is still decimal seconds (bash alone would read 08 as octal).
TEST(SetupScript, AcceptsWholeSecondsFromZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "scripts/setup runs apt-get as root";
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get on this machine";
  {
    SCOPED_TRACE("0");
    AptWorld world;
    const std::string lockPath = world.root + "/state/lists/lock";
    HeldLock other(lockPath);
    ASSERT_TRUE(other.held());
    SetupCall setup(world, {"update", "-q"}, "0");
    ASSERT_TRUE(setup.started());
    EXPECT_NE(setup.finish(std::chrono::seconds(120)), 0) << setup.output;
    EXPECT_EQ(countLinesStartingWith(setup.output, "setup: waiting"), 0) << setup.output;
    EXPECT_NE(setup.output.find("E: Could not get lock " + lockPath), std::string::npos) << setup.output;
  }
  {
    SCOPED_TRACE("08");
    AptWorld world;
    HeldLock other(world.root + "/state/lists/lock");
    ASSERT_TRUE(other.held());
    SetupCall setup(world, {"update", "-q"}, "08");
    ASSERT_TRUE(setup.started());
    ASSERT_TRUE(setup.waitForLine("setup: waiting up to 8 s for another package-manager run: Could not get lock ",
                                  std::chrono::seconds(120)))
        << setup.output;
    other.release();
    setup.finish(std::chrono::seconds(120));
    EXPECT_EQ(setup.output.find("value too great"), std::string::npos) << setup.output;
  }
}

// The parent chain of a process, read from /proc; empty when it has gone.
std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold spaces and brackets, so read after the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

bool descendsFrom(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto parent = parentOf(pid);
    if (!parent) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

// The DPkg::Lock::Timeout that a running apt-get started by the call was given; empty while none runs.
std::optional<long> runningAptLockTimeout(pid_t setupPid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream cmdline(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    if (args.empty() || fs::path(args[0]).filename() != "apt-get" || !descendsFrom(pid, setupPid)) continue;
    const std::string option = "DPkg::Lock::Timeout=";
    for (const std::string& arg : args) {
      if (arg.rfind(option, 0) == 0) return std::stol(arg.substr(option.size()));
    }
  }
  return std::nullopt;
}

// One call waits at most its time-out in all: after a wait on the download cache's lock, the try
// that then waits for the dpkg lock is given only what is left, not the whole time again.
TEST(SetupScript, ATryAfterAWaitGetsOnlyTheTimeLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "scripts/setup runs apt-get as root";
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get on this machine";
  AptWorld world;
  const std::string cacheLock = world.root + "/cache/archives/lock";
  auto cache = std::make_unique<HeldLock>(cacheLock);
  ASSERT_TRUE(cache->held());
  SetupCall setup(world, {"install", "-y", "-q", "--no-install-recommends"});
  ASSERT_TRUE(setup.started());
  // apt took the dpkg lock, failed on the cache's and ended; the next try comes after a pause.
  ASSERT_TRUE(setup.waitForLine(
      "setup: waiting up to 600 s for another package-manager run: Could not get lock " + cacheLock + ".",
      std::chrono::seconds(120)))
      << setup.output;
  HeldLock dpkg(world.root + "/state/lock-frontend");
  ASSERT_TRUE(dpkg.held());
  cache.reset();
  std::optional<long> given;
  for (const auto until = Clock::now() + std::chrono::seconds(120); !given && Clock::now() < until;) {
    given = runningAptLockTimeout(setup.pid());
    if (!given) ::poll(nullptr, 0, 50);
  }
  ASSERT_TRUE(given.has_value()) << setup.output;
  EXPECT_LT(*given, 600) << "the retry must not wait the whole time-out again";
  EXPECT_GT(*given, 0);
  dpkg.release();
  EXPECT_EQ(setup.finish(std::chrono::seconds(120)), 0) << setup.output;
  EXPECT_EQ(countLinesStartingWith(setup.output, "setup: waiting"), 1) << setup.output;
}

// An npm of the test's own: it installs the library as `npm ci` does and, as npm does, tells of
// a newer npm on standard error unless its update notifier is off (by option or environment).
const char* kFakeNpm = R"(#!/bin/bash
notify=1
for a in "$@"; do
  case $a in --no-update-notifier | --update-notifier=false) notify=0 ;; esac
done
[ "${npm_config_update_notifier:-${NPM_CONFIG_UPDATE_NOTIFIER:-}}" = false ] && notify=0
echo "npm $*" >>"$(dirname "$0")/calls"
mkdir -p node_modules/bun-webgpu-linux-x64 && : >node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so
echo "added 1 package in 1s"
if [ $notify = 1 ]; then echo "npm notice New major version of npm available! 10.8.2 -> 11.0.0" >&2; fi
exit 0
)";

// Runs setup's install_webgpu for a checkout at `checkout` with `npm` found first on the path;
// its standard output and error together, and its exit code.
std::string installWebgpu(const fs::path& checkout, const fs::path& bin, int* status) {
  const std::string command = "PATH='" + bin.string() + "':\"$PATH\" bash -c 'source \"$1\"; here=$2; install_webgpu' " +
                              "bash '" VELMORAN_SETUP_SCRIPT "' '" + checkout.string() + "' 2>&1";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, got);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return out;
}

// Set-up's output is what a user needs: the library's install, without npm advertising its own
// newer releases; with the library in place a second set-up does not run npm at all.
TEST(SetupScript, InstallsTheWebgpuLibraryWithoutNpmsUpdateNotice) {
  const testsupport::ScratchFolder checkout("velmoran_setup_npm");
  const fs::path bin = checkout / "bin";
  fs::create_directories(bin);
  fs::create_directories(checkout / "third_party/webgpu");
  std::ofstream(bin / "npm") << kFakeNpm;
  fs::permissions(bin / "npm", fs::perms::owner_all);
  int status = -1;
  const std::string first = installWebgpu(checkout, bin, &status);
  EXPECT_EQ(status, 0) << first;
  EXPECT_TRUE(fs::exists(checkout / "third_party/webgpu/node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so"));
  EXPECT_NE(first.find("added 1 package"), std::string::npos) << first;
  EXPECT_EQ(first.find("npm notice"), std::string::npos) << first;
  const std::string second = installWebgpu(checkout, bin, &status);
  EXPECT_EQ(status, 0) << second;
  EXPECT_EQ(second, "");
  std::ifstream calls(bin / "calls");
  const std::string called((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(called.begin(), called.end(), '\n'), 1) << called;
}

}  // namespace
