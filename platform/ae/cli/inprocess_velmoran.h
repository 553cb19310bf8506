// The Velmoran effect's code linked into the host process. Its command entry dispatches the
// commands whose handlers exist in this build; the rest do nothing, as the effect does for any
// command it does not handle.
#pragma once

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/effect_module.h"
#include "src/ae/params/smoke_params.h"

namespace aehost {

EffectModule velmoranInProcess();

// The parameter record the effect reads at `time` (host units) through its own reader.
smoke::SmokeParams readVelmoranRecord(EffectInstance& fx, int32_t time, PF_RationalScale downsampleX = {1, 1},
                                      PF_RationalScale downsampleY = {1, 1});

}  // namespace aehost
