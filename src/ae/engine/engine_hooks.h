// The engine's entry points as the renderer reaches them. Global set-up registers them before it
// makes the renderer (nothing registers them at load, so no link line can leave them out); tests
// that make a renderer of their own register them, or a fake engine's, through the seam.
#pragma once

#include "src/ae/render/engine_seam.h"

namespace smoke {

// The hook table of this engine: create, destroy, render scale, frame render and snapshot.
EngineHooks flowEngineHooks();
// Registers flowEngineHooks() with the renderer's seam.
void registerFlowEngineHooks();

}  // namespace smoke
