/*
 * Runs one Xvfb child process and points this process's display variables at it. The child reports
 * its display number through a pipe, and the variables are overridden only once that number has
 * arrived. A single static Server holds both the process and the override, so an explicit stop and
 * the static destructor at exit share one clean-up path.
 */
#include "tests/support/virtual_display.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/scoped_environment.h"

extern char** environ;

namespace test_display {
namespace {

struct Server {
  pid_t pid = -1;
  bool ready = false;
  std::optional<ScopedEnvironment> display;  // the variables that point at it, while it runs
  ~Server() { stop(); }
  void stop() {
    display.reset();
    // Also makes a second stop harmless; kill() with -1 would signal every process it may reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

Server& server() {
  static Server instance;
  return instance;
}

// The server writes its display number to the descriptor once it accepts clients.
bool start(Server& s) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  // The child inherits the pipe's write end under the same number, so the number can be passed as
  // text.
  std::string fd = std::to_string(pipeFds[1]);
  std::string program = "Xvfb";
  std::string a1 = "-displayfd", a3 = "-screen", a4 = "0", a5 = "1280x1024x24", a6 = "-nolisten", a7 = "tcp";
  char* argv[] = {program.data(), a1.data(), fd.data(), a3.data(), a4.data(), a5.data(), a6.data(), a7.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int spawned = posix_spawnp(&s.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    s.pid = -1;
    ::close(pipeFds[0]);
    return false;
  }
  std::string number;
  // Reads up to the newline: "99\n" gives DISPLAY ":99". The 15 seconds apply to each byte. The
  // parent's write end is closed above, so a server that dies early ends the loop with end of
  // file.
  for (;;) {
    pollfd waiting{pipeFds[0], POLLIN, 0};
    if (::poll(&waiting, 1, 15000) <= 0) break;
    char c = 0;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipeFds[0]);
  // The pid stays set, so stop() still ends a server that never reported.
  if (number.empty()) return false;
  s.display.emplace();
  s.display->set("DISPLAY", (":" + number).c_str());
  s.display->set("WAYLAND_DISPLAY", nullptr);
  s.display->set("GDK_BACKEND", "x11");
  s.display->set("NO_AT_BRIDGE", "1");
  return true;
}

}  // namespace

bool ensureVirtualDisplay() {
  static std::once_flag once;
  // A failed start is not tried again.
  std::call_once(once, [] { server().ready = start(server()); });
  return server().ready;
}

void stopVirtualDisplay() { server().stop(); }

}  // namespace test_display
