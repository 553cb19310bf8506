// What one call of Renderer::Render produced, and how long its phases took.
#pragma once

struct FlowSimSnapshotCPU;

// Millisecond timings of one rendered frame; all zero when nothing was rendered.
struct RenderTimings {
  float setupMs = 0.0f;     // start until the camera matrices are built
  float dispatchMs = 0.0f;  // solver parameters, lights, frustum, the engine's render call, the snapshot
  float gpuMs = 0.0f;       // end of the engine call until the read-back buffer is mapped
  float cpuCopyMs = 0.0f;   // pixel conversion, unmapping and returning the staging buffer
  float totalMs = 0.0f;
};

// Only `Rendered` leaves a frame in the output that may be baked or cached; every other status
// means the caller draws its warning plate instead.
enum class RenderStatus : int {
  Rendered = 0,
  NoOutput,            // no output world, or one without pixels
  EngineDisabled,      // no session or no engine: output cleared
  NoSceneTexture,      // the engine produced no texture: output cleared
  UnsupportedTexture,  // the scene texture is neither RGBA32Float nor RGBA16Float: output untouched
  StagingFailed,       // no read-back buffer could be created: output untouched
  MapFailed,           // the read-back did not map (error, time-out or lost device): output untouched
  FrameTooLarge,       // wider or taller than the device's textures: nothing simulated, output untouched
};

const char* renderStatusText(RenderStatus status);

struct RenderResult {
  RenderStatus status = RenderStatus::NoOutput;
  RenderTimings timings;
  // The state after the frame when the request asked for a capture and the engine produced the
  // frame; the caller's to keep or free whatever the status.
  FlowSimSnapshotCPU* snapshot = nullptr;
  bool rendered() const { return status == RenderStatus::Rendered; }
};
