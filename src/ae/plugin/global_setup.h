// Global set-up and set-down: what lives for the rest of the process once the host loaded the
// effect (main thread record, logger, crash handler, renderer, host registration and hooks).
#pragma once

#include "platform/ae/api/pf_effect.h"

namespace velmoran {

// Each failing step is logged and set-up carries on, except that a refused host registration
// ends it before the hooks. A suite the host cannot give throws AEGP_MissingSuiteError.
void GlobalSetup(PF_InData* in_data);
void GlobalSetdown(PF_InData* in_data);

// The build line's values, supplied by the build.
const char* buildCommit();
const char* buildTimeStamp();

}  // namespace velmoran
