// The open verb as a directly started desktop opener, or the handler a test set.
#include "platform/win/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace win {
namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<bool(const std::string&)>& handlerSetting() {
  static std::function<bool(const std::string&)> handler;
  return handler;
}

bool startOpener(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // The opener returns quickly; reap it off the caller's thread so no zombie is left.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return true;
}

}  // namespace

bool shellOpen(const std::string& target) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex());
    handler = handlerSetting();
  }
  if (handler) return handler(target);
  return startOpener(target);
}

void setShellOpenHandler(std::function<bool(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  handlerSetting() = std::move(handler);
}

}  // namespace win
