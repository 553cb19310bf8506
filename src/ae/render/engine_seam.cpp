#include "src/ae/render/engine_seam.h"

namespace smoke {
namespace {
EngineHooks& registered() {
  static EngineHooks hooks;
  return hooks;
}
}  // namespace

void setEngineHooks(const EngineHooks& hooks) { registered() = hooks.create != nullptr ? hooks : EngineHooks{}; }

const EngineHooks& engineHooks() { return registered(); }

}  // namespace smoke
