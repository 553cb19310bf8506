// The plug-in's one process-wide record, the identity of the host's main thread and the
// process-wide switches: the state every concern below the command entry reads.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ae/api/sp_basic.h"
#include "src/ae/app/cached_image.h"

class Renderer;

struct Global {
  Global();
  ~Global();  // destroys the renderer
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;

  // Null until global set-up made one; stays null when that failed.
  std::unique_ptr<Renderer> renderer;
  // Empty, or why the renderer could not be made; the render path shows it on the warning plate.
  std::string initError;
  // The status panel's header picture, loaded at global set-up and freed at set-down.
  velmoran::DrawbotCachedImage panelImage;
  // The id the host's utility suite gave at registration (0 until then).
  int32_t pluginId = 0;
  // Saved at global set-up: the hooks reach the host's suites through it outside a command.
  const SPBasicSuite* basicSuite = nullptr;

  static std::unique_ptr<Global> instance;
  // Creates the record on first use (host main thread only).
  static Global& get();

  bool engineReady() const { return renderer != nullptr && initError.empty(); }
};

namespace velmoran {

// Takes the renderer down at exit in dependency order (cached snapshots, session, custom pass,
// context, device) while the process-wide pools, the snapshot cache and the logger still stand:
// left to `Global::instance`, it would go after them. Registered once, by whichever of global
// set-up and the render path first has a renderer; the pools are made before registering, so
// the handler runs before their destructors.
void prepareRendererTeardown(Global& g);

// Recorded first by global set-up; callers that must run on the host's main thread compare.
void recordMainThread();
bool onMainThread();

// "VELMORAN_STATE_VALIDITY": set, non-empty and not beginning with "0". Widens the time input
// at global set-up and compares states in pre-render.
bool stateValiditySwitch();

}  // namespace velmoran
