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

// The frustum a frame's new blocks are clipped to, its switches already read.
struct FrameClip {
  const float* planes = nullptr;  // null, or six planes of four floats
  float margin = 0.0f;            // already replaced by VELMORAN_FRUSTUM_MARGIN when set
  bool apply = true;              // false when VELMORAN_FRUSTUM_APPLY starts with "0"
};
// The clip of a frame's planes (null: none) and margin, with the VELMORAN_FRUSTUM_APPLY and
// VELMORAN_FRUSTUM_MARGIN switches applied. A replay clips its steps with it too, so that a
// replayed frame allocates the blocks a rendered one does.
FrameClip frameClip(const float* planes, float margin);

// The state a frame starts from and the state it leaves, both through the request: the engine
// restores `restore` (borrowed; the caller keeps it alive for the call) before the frame, and with
// `capture` the renderer hands back a copy of the state after it.
struct SnapshotChannel {
  const FlowSimSnapshotCPU* restore = nullptr;
  bool capture = false;
};

// One frame as the render call asks for it: built once by its caller and read, by const
// reference, down to the engine.
struct FrameRequest {
  FlowSession* session = nullptr;
  const SmokeParams* params = nullptr;
  const CamData* camera = nullptr;
  const std::vector<GpuLight>* lights = nullptr;
  int frame = 0;
  uint64_t simHash = 0;
  int timeStep = 0;
  int timeScale = 1;
  FrameClip clip;
  SnapshotChannel snapshot;
};

// What the renderer adds for the engine: the camera built for the full output size and the
// render-scaled size of the scene-colour texture.
struct EngineFrameRequest {
  const FrameRequest* request = nullptr;
  const FlowCamera* camera = nullptr;
  unsigned renderWidth = 0;
  unsigned renderHeight = 0;
  uint32_t targetFrame = 0;  // the request's frame, 0 for frames before 0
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

// The frustum block of the solver parameters from a clip: planes copied in order, valid,
// applied unless switched off, with the clip's margin. Without planes the block is left.
template <class Params>
void applyFrustumClip(const FrameClip& clip, Params& params) {
  if (clip.planes == nullptr) return;
  for (int i = 0; i < 24; ++i) params.frustumPlanes[i] = clip.planes[i];
  params.frustumValid = true;
  params.frustumApply = clip.apply;
  params.frustumMargin = clip.margin;
}

}  // namespace smoke
