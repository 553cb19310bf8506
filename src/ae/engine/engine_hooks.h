// The engine's entry points as the renderer reaches them, registered before the renderer is made.
#pragma once

#include "src/ae/render/engine_seam.h"

namespace smoke {

// The hook table of this engine: create, destroy, render scale, frame render and snapshot.
EngineHooks flowEngineHooks();
// Registers flowEngineHooks() with the renderer's seam.
void registerFlowEngineHooks();

}  // namespace smoke
