// scripts/setup against another package-manager run that holds apt's locks: it waits, says so
// in one line, and goes on once the lock is free. apt runs on a private state folder
// (APT_CONFIG), so the machine's own locks, lists and packages are never touched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An empty package world of apt's own in a fresh folder: no sources, no installed package.
struct AptWorld {
  AptWorld() {
    std::string pattern = (testsupport::temporaryFolder() / "velmoran-setup-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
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
  ~AptWorld() {
    std::error_code error;
    fs::remove_all(root, error);
  }
  std::string root;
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
  SetupCall(const AptWorld& world, const std::vector<std::string>& aptArguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<std::string> args{"bash", "-c", "source \"$1\"; shift; apt_get \"$@\"", "bash", VELMORAN_SETUP_SCRIPT};
    args.insert(args.end(), aptArguments.begin(), aptArguments.end());
    std::vector<std::string> env{"APT_CONFIG=" + world.root + "/apt.conf", "VELMORAN_APT_LOCK_TIMEOUT=600"};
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

}  // namespace
