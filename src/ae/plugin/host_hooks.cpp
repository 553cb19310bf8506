#include "src/ae/plugin/host_hooks.h"

// The window refresh during replays, the viewer's live edits and the auto-bake join these hooks
// with the companion-hook work; until then they leave every host command to the host.
A_Err VelmoranIdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, int32_t*) { return A_Err_NONE; }

A_Err VelmoranCommandHook(AEGP_GlobalRefcon, AEGP_CommandRefcon, AEGP_Command, AEGP_HookPriority, A_Boolean,
                          A_Boolean* handled) {
  if (handled) *handled = 0;
  return A_Err_NONE;
}
