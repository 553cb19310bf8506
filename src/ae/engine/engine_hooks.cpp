// The engine's hooks for the renderer: a frame's step parameters with the lights wired in, the
// frame render, and their registration at global set-up.
#include "src/ae/engine/engine_hooks.h"

#include "src/ae/engine/flow_engine.h"
#include "src/ae/render/lights_wiring.h"

namespace smoke {

FlowEngineParams stepFlowParams(const SmokeParams& params, const FrameRequest& request) {
  FlowEngineParams flow = buildFlowParams(params, request.timeStep, request.timeScale);
  if (request.lights != nullptr) mapAeLightsToFlow(*request.lights, flow);
  applyFrustumClip(request.clip, flow);
  return flow;
}

namespace {

EngineFrame renderFrame(FlowEngine* engine, const EngineFrameRequest& r) {
  const FrameRequest& request = *r.request;
  const FlowEngineParams params = stepFlowParams(*request.params, request);
  EngineFrame frame;
  frame.texture = engine->render(r, params);
  // The custom pass writes straight colour; the solver's own ray march premultiplies it.
  frame.premultiplied = !params.useCustomRaymarch;
  return frame;
}

}  // namespace

EngineHooks flowEngineHooks() {
  EngineHooks h;
  h.create = [](WGPUDevice device, WGPUQueue queue) { return new FlowEngine(device, queue); };
  h.destroy = [](FlowEngine* engine) { delete engine; };
  h.renderScale = [](const FlowSession* session) { return session->renderScale; };
  h.render = renderFrame;
  h.snapshotAfterRender = [](FlowEngine* engine, FlowSession* session) { return engine->snapshotAfterRender(session); };
  return h;
}

void registerFlowEngineHooks() { setEngineHooks(flowEngineHooks()); }

}  // namespace smoke
