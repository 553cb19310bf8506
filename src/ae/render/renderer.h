// The plug-in's one WebGPU host: instance, adapter, device and queue, the pool of read-back
// buffers, the uncaptured-error log, and the simulation engine it owns. Made once by global
// set-up and kept until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "platform/webgpu/webgpu.h"
#include "src/ae/render/engine_seam.h"
#include "src/ae/render/map_wait.h"
#include "src/ae/render/pixel_convert.h"
#include "src/ae/render/render_result.h"

class Renderer {
 public:
  struct StagingBuffer {
    WGPUBuffer buffer = nullptr;
    uint64_t size = 0;  // bytes
  };

  // Throws std::runtime_error naming the failed step: "wgpu: could not create instance",
  // "wgpu: no adapters", "wgpu: could not acquire adapter" or "wgpu: could not acquire device".
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Best fit from the pool (the caller gets the pooled buffer's own size), else a new buffer of
  // exactly `bytes`; a buffer that cannot be created comes back null.
  StagingBuffer acquireStagingBuffer(uint64_t bytes);
  // Back into the pool, or released when the pool already holds 4; null buffers are ignored.
  void releaseStagingBuffer(StagingBuffer&& staging);
  uint64_t stagingPoolBytes() const;

  // Renders one frame into `output`; only a `Rendered` result may be baked or cached. The state
  // snapshot of a request that asks for a capture comes back in the result (when the engine
  // produced the frame) and belongs to the caller whatever the status. Throws std::runtime_error
  // "Renderer: unsupported PF_PixelFormat <decimal>" for a pixel format other than the three
  // host depths.
  RenderResult Render(const smoke::FrameRequest& request, PF_LayerDef* output, int pixelFormat);

  // Copies `sceneColor` into a staging buffer, waits for the map (while the device lives, up to
  // `mapTimeout`) and converts it into `output`, nearest-neighbour scaled when the sizes differ.
  // `mappedAt`, when given, receives the time the map wait ended; `frame` labels log lines.
  // `premultiplied` says the texture's colour is scaled by its alpha (the output gets it straight).
  // Throws like Render for an unsupported pixel format.
  RenderStatus readBackInto(WGPUTexture sceneColor, PF_LayerDef& output, int pixelFormat, int frame,
                            std::chrono::steady_clock::time_point* mappedAt = nullptr, bool premultiplied = false);

  // The read-back of a scene texture, mapped: `image` is valid until finishReadBack.
  struct MappedFrame {
    RenderStatus status = RenderStatus::MapFailed;
    StagingBuffer staging;
    smoke::TexelImage image{};
  };
  // Copies `sceneColor` into a staging buffer and waits for the map; status Rendered when
  // `image` can be read. `mappedAt`, when given, receives the time the wait ended; `frame`
  // (when not negative) names the frame in the lines of a long wait.
  MappedFrame mapSceneColor(WGPUTexture sceneColor, std::chrono::steady_clock::time_point* mappedAt = nullptr,
                            int frame = -1);
  // Unmaps and returns the staging buffer of a mapped frame (nothing for a failed one).
  void finishReadBack(MappedFrame& mapped);

  // Reports so far of the process-wide uncaptured-error callback.
  static uint64_t uncapturedErrorCount();

  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  std::vector<WGPUAdapter> adapters;
  std::string adapterName;
  std::unique_ptr<smoke::FlowEngine, smoke::FlowEngineDeleter> flowEngine;
  mutable std::mutex stagingMutex;
  std::vector<StagingBuffer> stagingPool;

  // What the device request had to lower or leave out for this adapter ("" when nothing).
  std::string clampedLimits;
  // The device's widest 2D texture in texels; a frame larger than this is not rendered.
  uint32_t maxTextureSize = 8192;
  // Set by the device-lost callback; read-back waits give up on it.
  bool isDeviceLost() const { return lostFlag_->load(); }
  // Longest wait for a read-back map before the frame is given up: a guard against a device
  // that hangs without being lost (minutes; VELMORAN_READBACK_LIMIT_S sets it in seconds).
  std::chrono::milliseconds mapTimeout = smoke::readBackLimitFromEnvironment();
  // How often a long read-back wait says that the frame is still rendering.
  std::chrono::milliseconds mapReportEvery{10000};

 private:
  // The steps of construction; each throws std::runtime_error naming what failed.
  void chooseAdapter();
  void openDevice();
  void createEngine();
  smoke::EngineHooks hooks_;  // the entry points of the engine this renderer created
  // Heap-held: a device whose creation failed may report its loss after the constructor threw,
  // so in that case the flag is left behind rather than freed under the callback.
  std::atomic<bool>* lostFlag_ = new std::atomic<bool>(false);
};

namespace smoke {
struct RenderSize {
  unsigned width;
  unsigned height;
};
// The scene texture's size for a preview scale: the scale clamped to 0.1..1 (full size from 0.999),
// each side rounded and at least 1.
RenderSize renderSizeFor(float scale, int outputWidth, int outputHeight);
// Bytes between read-back rows: the texel row rounded up to the copy alignment of 256.
uint64_t readBackPitch(uint32_t width, uint32_t bytesPerTexel);
}  // namespace smoke

// The current call stack as text, one "\n  #k  symbol" line per frame after the first `skip`.
std::string capture_backtrace(int skip, int depth);
