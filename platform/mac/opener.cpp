// Opening an address: a test's opener, else a record file when one is named, else xdg-open
// spawned directly (never through a shell) and reaped on a thread of its own.
#include "platform/mac/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace macsvc {
namespace {

std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}
std::function<bool(const std::string&)>& testOpener() {
  static std::function<bool(const std::string&)> f;
  return f;
}

}  // namespace

void setOpenerForTest(std::function<bool(const std::string&)> opener) {
  std::lock_guard<std::mutex> lock(openerMutex());
  testOpener() = std::move(opener);
}

bool openWithSystem(const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(openerMutex());
    if (testOpener()) return testOpener()(address);
  }
  if (const char* record = std::getenv("VELMORAN_OPENER_RECORD"); record && *record) {
    std::ofstream out(record, std::ios::app);
    out << address << '\n';
    return static_cast<bool>(out);
  }
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace macsvc
