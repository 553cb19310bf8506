// A host suite that a call cannot do without is missing: tell the user through the host's error
// message and fail the call; the effect command entry turns the exception into a host error.
#pragma once

#include "platform/ae/api/pf_effect.h"

[[noreturn]] void failSuiteMissing(PF_OutData* out_data);
