// The effect on a composition in the stand-in host, as the frame benchmarks drive it.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "src/ae/app/global.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/plugin/effect_main.h"

namespace bench {

// Puts the effect's command entry, linked into the benchmark, on `comp`'s first effect; throws when
// the engine did not come up, so that no figure is measured without a device.
inline aehost::EffectInstance& stageVelmoran(aehost::Host& host, const aehost::Composition& comp) {
  smoke::registerFlowEngineHooks();
  aehost::EffectModule m;
  m.name = "Velmoran";
  m.matchName = "QuorbaltVelmoran";
  m.category = "Quorbalt";
  m.entry = &velmoran::effectMain;
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, m, comp, 0);
  if (!Global::get().engineReady()) throw std::runtime_error("no engine: " + Global::get().initError);
  return fx;
}

}  // namespace bench
