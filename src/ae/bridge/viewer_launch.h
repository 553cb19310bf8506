// Finding the real-time viewer beside the plug-in, writing its launch snapshot into the
// session's folder and starting it detached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/ae/bridge/launch_snapshot.h"

namespace smoke {

struct ViewerChoice {
  std::string path;
  bool legacyText = false;  // the older viewer that reads the text snapshot
};

// First hit of the search (the environment override, the plug-in's sub-folders, the bundle's
// Helpers folder); empty path when none. Only a regular executable counts.
ViewerChoice findRealtimeViewer();

// The viewer's argv after its own path, in the order the viewer expects.
struct ViewerCommand {
  std::vector<std::string> args;
  std::vector<std::string> env;  // VELMORAN_FFX_TEMPLATE when the template exists
  std::string workingDir;
};
ViewerCommand viewerCommand(const ViewerChoice& viewer, const std::string& snapshot, uint64_t token);

// Writes the snapshot and starts the viewer. True only when the viewer was started; the caller
// arms the session only then. `legacyText` tells which snapshot the viewer was given.
bool launchRealtimeSim(const SmokeParams& params, int width, int height, double framesPerSecond,
                       const HostCamera& camera, int timeStep, int timeScale, int durationFrames,
                       const std::vector<uint8_t>& meshBlob, const std::vector<GpuLight>& lights,
                       const std::vector<uint8_t>& keyframes, uint64_t token, bool* legacyText = nullptr);

}  // namespace smoke
