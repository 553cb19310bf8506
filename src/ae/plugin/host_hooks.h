// The idle and command hooks global set-up registers with the host.
#pragma once

#include "platform/ae/api/aegp_types.h"

extern "C" {
A_Err VelmoranIdleHook(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon, int32_t* max_sleep);
A_Err VelmoranCommandHook(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon refcon, AEGP_Command command,
                          AEGP_HookPriority priority, A_Boolean already_handled, A_Boolean* handled);
}
