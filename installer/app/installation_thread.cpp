// The one installation thread: started by the page, refused while a run goes on, cancelled
// and joined when the window closes.
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "installer/app/cancellation.h"
#include "installer/app/installation.h"

namespace installer {
namespace {

struct InstallationThread {
  std::mutex mutex;  // the thread object; taken by the UI thread only
  std::thread thread;
  std::atomic<bool> running{false};
};

InstallationThread& installation() {
  static InstallationThread state;
  return state;
}

void installationThread(std::unique_ptr<bool> installCuda) {
  runInstallation(*installCuda);
  installation().running = false;
}

}  // namespace

bool startInstallationThread(bool installCuda) {
  InstallationThread& state = installation();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.running.exchange(true)) return false;
  if (state.thread.joinable()) state.thread.join();  // the previous run has ended
  clearCancel();
  try {
    state.thread = std::thread(installationThread, std::make_unique<bool>(installCuda));
  } catch (const std::system_error&) {
    state.running = false;
    return false;
  }
  return true;
}

bool installationRunning() { return installation().running; }

void cancelAndJoinInstallation() {
  InstallationThread& state = installation();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.thread.joinable()) return;
  if (state.running) requestCancel();
  state.thread.join();
  clearCancel();
}

}  // namespace installer
