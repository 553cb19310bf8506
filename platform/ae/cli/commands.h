// The commands of velmoran-host, callable from tests without a process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ae/api/pf_basic.h"

namespace aehost {

class Host;

struct ParamsOptions {
  std::string file;
  std::string plugin;  // the effect's shared library
  double seconds = 0;
  std::size_t effect = 0;
};

// Loads the plug-in and the composition, sets the effect up and lists the value of every
// parameter at the time as the host serves it. Throws std::runtime_error (CompositionError for
// the file) with a message that names the file position.
std::string runParamsCommand(const ParamsOptions& o);

// Loads the plug-in, sets it up on a plain composition of its own and lists every parameter:
// index, full name, kind, range and default or choices.
std::string runParamsListCommand(const std::string& plugin);

struct RenderOptions {
  std::string file;
  std::string plugin;
  std::string outDir;
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
  int depth = 0;  // 0: the project's depth
  std::size_t effect = 0;
  // Render effect `effect` alone: its layer through the effect, every other layer as its own
  // pixels. Otherwise every effect layer of the composition renders through its effect.
  bool alone = false;
  bool layerOnly = false;  // write the effect's layer alone instead of the composite (implies `alone`)
  std::function<void()> afterSetUp;  // called once the effect is set up, before the frames
  // A queued render: the viewer first shows the first frame, as when the project opens; then
  // the user presses Render with the composition queued, the command hooks see the press, and
  // the frames render on a render thread between the queue monitor's job and item callbacks.
  bool queue = false;
  // While a frame renders, a line at least this often (the effect's or "still rendering").
  std::chrono::milliseconds stillRenderingEvery{10000};
};

// Global set-up, parameter set-up, pre-render and render per frame, set-down; one image file
// per frame: every effect layer's output (bottom first, each rendered through its effect)
// composited with the layers beneath the topmost one over the composition's background, or
// with `layerOnly` the layer of effect `effect` alone. `progress` gets one
// line per frame; `notice`, once per layer, the name of a layer the composite cannot draw.
// Throws std::runtime_error with the effect's message when a frame fails.
void runRenderCommand(const RenderOptions& o, const std::function<void(const std::string&)>& progress,
                      const std::function<void(const std::string&)>& notice = {});

struct BakeOptions {
  std::string file;
  std::string plugin;
  std::size_t effect = 0;
  bool alone = false;  // bake effect `effect` alone; otherwise every instance of the composition
  int32_t cancelAtFrame = -1;  // the user cancels the progress dialog at this frame; -1 never
  std::function<void()> afterSetUp;  // called once the effect is set up, before the bake
  // While a frame bakes, a line at least this often (the effect's or "still rendering").
  std::chrono::milliseconds stillRenderingEvery{10000};
};

// What the bake command saw: the effect's answer and the dialog's last (count, total).
struct BakeOutcome {
  PF_Err err = PF_Err_NONE;
  int32_t updates = 0;
  int32_t total = 0;
  bool cancelled = false;
  std::string error;  // an error the effect asked the host to show (a bake that could not write frames)
};

// The bake's last line: finished, cancelled or failed, and why; a bake that stored no frame, or
// not every frame it went through, failed.
std::string bakeEnd(const BakeOutcome& outcome);
// Whether the bake failed (a failing exit): its command failed, it showed an error (it could
// not store frames it went through) or it baked nothing.
inline bool bakeFailed(const BakeOutcome& o) { return o.err != PF_Err_NONE || !o.error.empty() || o.updates == 0; }

// Global set-up and parameter set-up, then the effect's private bake command at time 0 to each
// instance of the composition (or effect `effect` alone), sent the way the host's effect suite
// sends commands to an effect instance, then set-down.
// `progress` gets one line per frame as the effect advances its progress dialog.
BakeOutcome runBakeCommand(const BakeOptions& o, const std::function<void(const std::string&)>& progress);

// Every script the effect runs from now on gets the answer of the host's purge script: the
// memory caches purged and the folder of the disk cache (made when missing).
void answerScripts(Host& host);

// The file name of a frame: the composition's name made file-safe, the frame number with four
// digits, and ".png" or ".exr".
std::string frameFileName(const std::string& compName, int32_t frame, int depth);

}  // namespace aehost
