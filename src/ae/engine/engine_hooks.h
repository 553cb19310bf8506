// The engine's entry points as the renderer reaches them. Global set-up registers them before it
// makes the renderer (nothing registers them at load, so no link line can leave them out); tests
// that make a renderer of their own register them, or a fake engine's, through the seam.
#pragma once

#include "src/ae/render/engine_seam.h"

#include "src/ae/engine/flow_params.h"

namespace smoke {

// The solver parameters of one step of `request`'s simulation with `params` (its own frame's, or
// an earlier frame's when the replay steps it): the effect's parameters, the request's lights and
// its frustum clip. The render, the replay and the bake step with these alike, so every shadow
// pass of a step sees the light the frame's render sees.
FlowEngineParams stepFlowParams(const SmokeParams& params, const FrameRequest& request);

// The hook table of this engine: create, destroy, render scale, frame render and snapshot.
EngineHooks flowEngineHooks();
// Registers flowEngineHooks() with the renderer's seam.
void registerFlowEngineHooks();

}  // namespace smoke
