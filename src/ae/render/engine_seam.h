// SEAM: where the simulation engine plugs into the renderer.
//
// The renderer owns the engine and drives one frame through it, but the engine is built
// apart from the renderer. Until the engine's entry points are registered here (global set-up
// does it, smoke::registerFlowEngineHooks(), before it makes the renderer; a test may register a
// fake engine's instead), every renderer runs with the engine disabled and says so at error
// level: renders clear the output and report `RenderStatus::EngineDisabled`, exactly as after a
// failed engine start.
// The engine side builds the solver parameters of the frame (its own record, which carries
// the light and frustum fields the renderer's helpers fill), steps or restores the session
// and returns its scene-colour texture.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/webgpu/webgpu.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/records/scene_records.h"
#include "src/ae/render/flow_camera.h"

struct FlowSimSnapshotCPU;

namespace smoke {

class FlowEngine;
struct FlowSession;

// Everything the engine needs for one rendered frame.
struct EngineFrameRequest {
  FlowSession* session;
  const SmokeParams* params;
  const std::vector<GpuLight>* lights;
  const FlowCamera* camera;  // built for the full output size
  unsigned renderWidth;      // the render-scaled size of the scene-colour texture
  unsigned renderHeight;
  int frame;                 // already clamped to 0 or more
  uint64_t simHash;
  int timeStep;
  int timeScale;
  const float* clipPlanes;   // null, or six planes of four floats
  float clipMargin;          // already replaced by VELMORAN_FRUSTUM_MARGIN when set
  bool clipApply;            // false when VELMORAN_FRUSTUM_APPLY starts with "0"
};

// The frame the engine produced: its scene-colour texture (owned by the engine; null when the
// frame could not be produced) and whether that colour is premultiplied by alpha, as the solver's
// own ray march writes it; the host takes straight colour, so the read-back divides it out.
struct EngineFrame {
  WGPUTexture texture = nullptr;
  bool premultiplied = false;
};

struct EngineHooks {
  // Throws on failure; the renderer then keeps running with the engine disabled.
  FlowEngine* (*create)(WGPUDevice device, WGPUQueue queue) = nullptr;
  void (*destroy)(FlowEngine* engine) = nullptr;
  float (*renderScale)(const FlowSession* session) = nullptr;
  EngineFrame (*render)(FlowEngine* engine, const EngineFrameRequest& request) = nullptr;
  // The CPU state after the frame, owned by the caller; may be null.
  FlowSimSnapshotCPU* (*snapshotAfterRender)(FlowEngine* engine, FlowSession* session) = nullptr;
};

// Registers the engine's entry points; a table without `create` unregisters them.
void setEngineHooks(const EngineHooks& hooks);
const EngineHooks& engineHooks();

// Owning pointer to the engine: destroys it through the hook it was created with.
struct FlowEngineDeleter {
  void (*destroy)(FlowEngine* engine) = nullptr;
  void operator()(FlowEngine* engine) const {
    if (engine != nullptr && destroy != nullptr) destroy(engine);
  }
};

}  // namespace smoke

namespace smoke {

// The frustum block of the solver parameters from a request: planes copied in order, valid,
// applied unless switched off, with the request's margin. Without planes the block is left.
template <class Params>
void applyFrustumClip(const EngineFrameRequest& request, Params& params) {
  if (request.clipPlanes == nullptr) return;
  for (int i = 0; i < 24; ++i) params.frustumPlanes[i] = request.clipPlanes[i];
  params.frustumValid = true;
  params.frustumApply = request.clipApply;
  params.frustumMargin = request.clipMargin;
}

}  // namespace smoke
