// Spawning a detached child with its own streams, folder, session and merged environment,
// waiting on it with a time-out, and finding the plug-in's own folder.
#include "src/ae/bridge/process_spawn.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

// Starts a program through posix_spawn and follows the child to its end. spawnProgram keeps argv
// and the merged environment in its own strings, has prepare record the child's set-up, then
// returns a pid or an error number. That pid goes either to waitForChild, which blocks until an
// outcome is known, or to reapInBackground, since a child can be reaped just once. The override
// folder, guarded by its mutex, is the only state kept between calls.
extern char** environ;

namespace fs = std::filesystem;

namespace smoke {
namespace {

std::mutex& dirMutex() {
  static std::mutex m;
  return m;
}
std::string& dirOverride() {
  static std::string d;
  return d;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& setEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& s : setEnv) {
      const size_t eq = s.find('=');
      // The compared part includes the '=', so HOME=/x replaces our HOME entry but leaves HOMEDIR
      // alone; an entry without '=' replaces nothing.
      if (eq != std::string::npos && entry.compare(0, eq + 1, s, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  return env;
}

// The pointers borrow from `strings`, which must stay alive and unchanged until the spawn returns;
// the null entry marks the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Streams, working folder and session of a detached child, through the spawn's own attributes.
int prepare(const SpawnRequest& r, posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr) {
  int rc = 0;
  if (r.detached) {
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
      rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  if (rc == 0 && !r.workingDir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, r.workingDir.c_str());
  return rc;
}

}  // namespace

SpawnResult spawnProgram(const SpawnRequest& request) {
  SpawnResult result;
  std::vector<std::string> argv;
  argv.push_back(request.program);
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env = mergedEnvironment(request.setEnv);
  auto argvPtrs = pointers(argv);
  auto envPtrs = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  result.error = prepare(request, actions, attr);
  if (result.error == 0)
    result.error = posix_spawn(&result.pid, request.program.c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A failed spawn leaves the pid unspecified; -1 is a value reapInBackground ignores.
  if (result.error != 0) result.pid = -1;
  return result;
}

void reapInBackground(pid_t pid) {
  // To waitpid, 0 or -1 stands for a whole set of children, and the thread could take an exit
  // status another wait needs.
  if (pid <= 0) return;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

WaitOutcome waitForChild(pid_t pid, int timeoutMs, int& exitCode) {
  exitCode = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return WaitOutcome::Failed;
    // Checked after the poll, so a child that has already ended is reported as such even with a
    // time-out of 0.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL only ends the child; this blocking wait collects it, and its status is dropped.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return WaitOutcome::TimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    return WaitOutcome::Exited;
  }
  return WaitOutcome::Signaled;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

bool isRegularExecutable(const std::string& path) {
  struct stat st {};
  // On a directory X_OK means search permission, hence the regular-file test before it.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void setPluginModuleDirForTest(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dirMutex());
  dirOverride() = dir;
}

std::string pluginModuleDir() {
  {
    std::lock_guard<std::mutex> lock(dirMutex());
    if (!dirOverride().empty()) return dirOverride();
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&pluginModuleDir), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  // The loader may report a relative path, which is resolved against the current folder.
  const fs::path p = fs::absolute(info.dli_fname, ec);
  return ec ? std::string() : p.parent_path().string();
}

}  // namespace smoke
