#pragma once
// The installation sequence: the components of this build, one after another, with progress,
// errors, completion and the installation events.
#include <cstdint>
#include <string>
#include <vector>

namespace installer {

struct Component {
  std::string url;
  std::string destDir;
  std::string name;
  std::string sha256;  // 64 hexadecimal digits; a package without them is refused
};

// The components of the build settings, in installation order.
std::vector<Component> buildComponentList(bool installCuda);

// The page's overall percent for component i of n at (done, total) of that component.
int componentPercent(std::uint64_t done, std::uint64_t total, int i, int n);

void runInstallation(bool installCuda);

// The installation thread: one run at a time, started by the page's Install button.
// False when a run is still going or the thread cannot be started.
bool startInstallationThread(bool installCuda);
bool installationRunning();
// Cancels a running installation (its transfers stop) and waits for its thread.
void cancelAndJoinInstallation();

}  // namespace installer
