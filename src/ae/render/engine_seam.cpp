// The registered engine hooks, and a frame's clip from the culling planes with a margin.
#include "src/ae/render/engine_seam.h"

#include <cstdlib>

namespace smoke {
namespace {
EngineHooks& registered() {
  static EngineHooks hooks;
  return hooks;
}
}  // namespace

void setEngineHooks(const EngineHooks& hooks) { registered() = hooks.create != nullptr ? hooks : EngineHooks{}; }

const EngineHooks& engineHooks() { return registered(); }

FrameClip frameClip(const float* planes, float margin) {
  FrameClip clip{planes, margin, true};
  if (planes == nullptr) return clip;
  // The frustum switches are read on every call.
  const char* apply = std::getenv("VELMORAN_FRUSTUM_APPLY");
  if (apply != nullptr && apply[0] == '0') clip.apply = false;
  const char* marginText = std::getenv("VELMORAN_FRUSTUM_MARGIN");
  if (marginText != nullptr && marginText[0] != '\0') clip.margin = std::strtof(marginText, nullptr);
  return clip;
}

}  // namespace smoke
