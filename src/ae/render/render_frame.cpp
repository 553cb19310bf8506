// One frame through the renderer: render size, camera, the engine's render call, read-back into
// a staging buffer, the map wait and the conversion into the host's world.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/render/pixel_convert.h"
#include "src/ae/render/renderer.h"
#include "src/helpers/hex.h"
#include "src/helpers/ms_clock.h"

namespace {

using Clock = velmoran::MsClock;
using logger::lvl;
using logger::stream_logger;
using velmoran::hex;
using velmoran::msBetween;

bool hasPixels(const PF_LayerDef& world) { return world.data != nullptr && world.height >= 1 && world.rowbytes > 0; }

// Clears whole rows, stride padding included. The hasPixels test also keeps a negative rowbytes or
// height from turning into a huge size_t here.
void clearWorld(PF_LayerDef& world) {
  if (hasPixels(world)) std::memset(world.data, 0, size_t(world.rowbytes) * size_t(world.height));
}

// Shared by the waiter and the map callback; whichever lets go last frees it, so a wait that
// gives up never leaves the callback writing into a dead frame.
struct MapWait {
  std::atomic<bool> done{false};
  // Starts at two: one share for mapSceneColor and one for onMapped, each given up once through
  // letGo.
  std::atomic<int> holders{2};
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  Clock::time_point at{};
  // fetch_sub returns the count from before the subtraction: the first caller sees 2 and leaves
  // the object alone, the second sees 1 and deletes it. Neither side may touch a member after its
  // own call.
  void letGo() {
    if (holders.fetch_sub(1) == 1) delete this;
  }
};

void onMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
  auto* wait = static_cast<MapWait*>(userdata1);
  wait->status = status;
  wait->at = Clock::now();
  // Stored after status, because the waiter reads status only once it has seen done as true; the
  // atomic store makes the earlier write visible to it.
  wait->done.store(true);
  wait->letGo();
}

// The real device under the map wait: ticks and event processing, with a short pause.
class DevicePoll : public smoke::MapWaitDevice {
 public:
  // Keeps references only, so the waiter must hold its share of the MapWait for as long as this
  // object is polled.
  DevicePoll(const Renderer& renderer, const MapWait& wait) : renderer_(renderer), wait_(wait) {}
  bool mapped() override { return wait_.done.load(); }
  bool lost() override { return renderer_.isDeviceLost(); }
  // The tick and the event processing can run onMapped inside this call. The second look at done
  // then skips the pause, so a map that has just resolved is noticed without delay.
  void poll() override {
    wgpuDeviceTick(renderer_.device);
    wgpuInstanceProcessEvents(renderer_.instance);
    if (!wait_.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  Clock::time_point now() override { return Clock::now(); }

 private:
  const Renderer& renderer_;
  const MapWait& wait_;
};

}  // namespace

namespace smoke {
RenderSize renderSizeFor(float scale, int outputWidth, int outputHeight) {
  // NaN is caught first because std::clamp would hand it through, and converting it to unsigned
  // below would be undefined.
  const float s = std::isnan(scale) ? 1.0f : std::clamp(scale, 0.1f, 1.0f);
  RenderSize size{unsigned(std::max(outputWidth, 0)), unsigned(std::max(outputHeight, 0))};
  // Adding 0.5 before the cast rounds to nearest: 1081 at scale 0.5 gives 540.5 + 0.5 = 541. The
  // max keeps a tiny side from rounding down to an empty texture.
  if (s < 0.999f) {
    size.width = std::max(1u, unsigned(float(size.width) * s + 0.5f));
    size.height = std::max(1u, unsigned(float(size.height) * s + 0.5f));
  }
  return size;
}

// Integer division rounds up to the next multiple: 100 texels of 8 bytes are 800, and (800 + 255)
// / 256 * 256 = 1024, while 1920 texels of 16 bytes are 30720, already a multiple, and stay so.
// Widening to 64 bits before multiplying avoids a 32-bit wrap.
uint64_t readBackPitch(uint32_t width, uint32_t bytesPerTexel) {
  const uint64_t a = WGPU_COPY_BYTES_PER_ROW_ALIGNMENT;
  return (uint64_t(width) * bytesPerTexel + a - 1) / a * a;
}
}  // namespace smoke

const char* renderStatusText(RenderStatus status) {
  switch (status) {
    case RenderStatus::Rendered: return "rendered";
    case RenderStatus::NoOutput: return "no output";
    case RenderStatus::EngineDisabled: return "engine disabled";
    case RenderStatus::NoSceneTexture: return "the engine produced no frame";
    case RenderStatus::UnsupportedTexture: return "unsupported scene texture format";
    case RenderStatus::StagingFailed: return "no read-back buffer";
    case RenderStatus::MapFailed: return "read-back failed";
    case RenderStatus::FrameTooLarge: return "frame larger than the GPU's texture size limit";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

// Runs the phases in order, with a time stamp between them: size and camera, the engine's render
// hook, then readBackInto for the copy, wait and conversion. Early returns leave the timings at
// zero.
RenderResult Renderer::Render(const smoke::FrameRequest& request, PF_LayerDef* output, int pixelFormat) {
  RenderResult result;
  const Clock::time_point t0 = Clock::now();
  // The result still has its default status here, NoOutput.
  if (output == nullptr || output->data == nullptr) return result;
  const smoke::EngineHooks& hooks = hooks_;
  smoke::FlowSession* session = request.session;
  const int frame = request.frame;
  if (session == nullptr || flowEngine == nullptr || hooks.render == nullptr) {
    clearWorld(*output);
    result.status = RenderStatus::EngineDisabled;
    return result;
  }

  // An engine without a renderScale hook renders at the full output size.
  const smoke::RenderSize size =
      smoke::renderSizeFor(hooks.renderScale != nullptr ? hooks.renderScale(session) : 1.0f, output->width,
                           output->height);
  const unsigned width = size.width;
  const unsigned height = size.height;
  // Checked before the engine is called, so an oversized frame does not advance the simulation.
  if (width > maxTextureSize || height > maxTextureSize) {
    stream_logger(lvl::err) << "Render frame=" << frame << " " << width << "x" << height
                            << " exceeds the GPU's texture size limit of " << maxTextureSize << " px";
    result.status = RenderStatus::FrameTooLarge;
    return result;
  }
  // Built from the output's size, not the scaled render size, so a preview scale changes the texel
  // count but not the camera's inputs.
  const smoke::FlowCamera flowCamera = smoke::buildFlowCamera(
      *request.camera, unsigned(std::max(output->width, 0)), unsigned(std::max(output->height, 0)), 1.0f, 20000.0f);
  const Clock::time_point t1 = Clock::now();

  // The engine takes an unsigned frame number, so a negative one becomes 0 here; the log lines
  // keep the original.
  const smoke::EngineFrameRequest engineRequest{&request, &flowCamera, width, height, uint32_t(std::max(frame, 0))};
  const smoke::EngineFrame rendered = hooks.render(flowEngine.get(), engineRequest);
  WGPUTexture sceneColor = rendered.texture;
  // Taken straight after the engine call and before the read-back, so the result carries the
  // snapshot even when the read-back then fails.
  if (request.snapshot.capture && sceneColor != nullptr && hooks.snapshotAfterRender != nullptr) {
    result.snapshot = hooks.snapshotAfterRender(flowEngine.get(), session);
    VELMORAN_LOG(trace) << "atomicSnap f=" << frame << " snap=" << static_cast<const void*>(result.snapshot);
  }
  const Clock::time_point t2 = Clock::now();
  if (sceneColor == nullptr) {
    stream_logger(lvl::err) << "Render frame=" << frame << " FlowEngine returned null texture";
    clearWorld(*output);
    result.status = RenderStatus::NoSceneTexture;
    return result;
  }

  Clock::time_point t3 = t2;
  result.status = readBackInto(sceneColor, *output, pixelFormat, frame, &t3, rendered.premultiplied);
  // These two end before any map wait, so there is nothing to time. MapFailed carries on, so that
  // the time lost in its wait is recorded.
  if (result.status == RenderStatus::UnsupportedTexture || result.status == RenderStatus::StagingFailed)
    return result;
  const Clock::time_point t4 = Clock::now();

  RenderTimings& t = result.timings;
  t.setupMs = float(msBetween(t0, t1));
  t.dispatchMs = float(msBetween(t1, t2));
  t.gpuMs = float(msBetween(t2, t3));
  t.cpuCopyMs = float(msBetween(t3, t4));
  t.totalMs = float(msBetween(t0, t4));
  perf::Frame& timing = perf::frame();
  timing.add("gpu-setup", t.setupMs);
  timing.add("gpu-dispatch", t.dispatchMs);
  timing.add("gpu-wait", t.gpuMs);
  timing.add("gpu-copy", t.cpuCopyMs);
  VELMORAN_LOG(debug) << "[GPU] f=" << frame << "  dispatch=" << t.dispatchMs << "ms" << "  gpu=" << t.gpuMs << "ms"
                      << " (offscreen + raymarch + readback wait)" << "  cpuCopy=" << t.cpuCopyMs << "ms"
                      << "  total=" << t.totalMs << "ms";
  return result;
}

// On success the buffer stays mapped and the caller must pass the frame to finishReadBack. On
// failure the buffer has already been pooled or given up here. The status starts as MapFailed, so
// the later error returns need not set it.
Renderer::MappedFrame Renderer::mapSceneColor(WGPUTexture sceneColor, Clock::time_point* mappedAt, int frame) {
  MappedFrame out;
  const uint32_t w = wgpuTextureGetWidth(sceneColor);
  const uint32_t h = wgpuTextureGetHeight(sceneColor);
  const WGPUTextureFormat format = wgpuTextureGetFormat(sceneColor);
  const bool floatSource = format == WGPUTextureFormat_RGBA32Float;
  if (!floatSource && format != WGPUTextureFormat_RGBA16Float) {
    stream_logger(lvl::err) << "Render: unsupported sceneColor format 0x" << hex(format);
    out.status = RenderStatus::UnsupportedTexture;
    return out;
  }
  // Four channels of 4 bytes make 16, four of 2 bytes make 8.
  const uint32_t bpp = floatSource ? 16 : 8;
  const uint64_t pitch = smoke::readBackPitch(w, bpp);
  const uint64_t bytes = pitch * h;
  // A pooled buffer may be larger than asked for, so the map and the mapped range below use
  // `bytes` and not the buffer's size.
  out.staging = acquireStagingBuffer(bytes);
  if (out.staging.buffer == nullptr) {
    stream_logger(lvl::err) << "Render: could not create a staging buffer of " << bytes << " bytes";
    out.status = RenderStatus::StagingFailed;
    return out;
  }

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUTexelCopyTextureInfo src{};
  src.texture = sceneColor;
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst{};
  dst.buffer = out.staging.buffer;
  dst.layout.bytesPerRow = uint32_t(pitch);
  dst.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
  const WGPUExtent3D extent{w, h, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  // The copy has to be submitted before the map is requested, so that the map resolves only after
  // the texels have arrived.
  wgpuQueueSubmit(queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);

  // Non-blocking polls until the map resolves or the device is lost, bounded by the guard.
  auto* wait = new MapWait();
  WGPUBufferMapCallbackInfo cb{};
  // The callback may run at any moment, even on another thread, which is why MapWait uses atomics.
  cb.mode = WGPUCallbackMode_AllowSpontaneous;
  cb.callback = onMapped;
  cb.userdata1 = wait;
  DevicePoll poll(*this, *wait);
  const auto limitSeconds = std::chrono::duration_cast<std::chrono::seconds>(mapTimeout).count();
  const std::string limitText = "the read-back limit of " + std::to_string(limitSeconds) + " s (VELMORAN_READBACK_LIMIT_S)";
  int reports = 0;
  const auto stillRendering = [&](std::chrono::seconds waited) {
    // For the log and a verbose host: the host itself tells a user, in one line, that a frame
    // is still rendering. The first line says how long the wait may last; later ones only count.
    stream_logger(lvl::info) << "[GPU-WAIT] " << (frame >= 0 ? "frame " + std::to_string(frame) : std::string("a frame"))
                             << " has waited " << waited.count() << " s for the GPU"
                             << (reports++ == 0 ? "; the wait lasts while the device lives, up to " + limitText : "");
  };
  // From here the callback owns one share of `wait`.
  wgpuBufferMapAsync(out.staging.buffer, WGPUMapMode_Read, 0, size_t(bytes), cb);
  const smoke::MapWaitEnd end = smoke::waitForMap(poll, mapTimeout, mapReportEvery, stillRendering);
  if (mappedAt != nullptr) *mappedAt = Clock::now();
  // Read once, so that the status and the clean-up below agree even if the callback arrives in
  // between. Without done, wait->status may still be about to be written, so Aborted stands in for
  // it.
  const bool finished = wait->done.load();
  const WGPUMapAsyncStatus status = finished ? wait->status : WGPUMapAsyncStatus_Aborted;
  // The MapWait may be gone after this line, so neither `wait` nor `poll` may be used below it.
  wait->letGo();

  if (end != smoke::MapWaitEnd::Mapped) {
    stream_logger(lvl::err) << "Render: mapAsync "
                            << (end == smoke::MapWaitEnd::DeviceLost ? "ended by a lost device"
                                                                     : "gave up after " + limitText)
                            << " status=" << unsigned(status);
    if (!finished) {
      // A map still pending cannot go back to the pool: give the buffer up, which resolves it.
      wgpuBufferDestroy(out.staging.buffer);
      wgpuBufferRelease(out.staging.buffer);
      out.staging = StagingBuffer{};
      return out;
    }
    // The map can succeed just after the wait has given up. The buffer must then be unmapped
    // before pooling, since a mapped buffer cannot be the target of the next submitted copy.
    if (status == WGPUMapAsyncStatus_Success) wgpuBufferUnmap(out.staging.buffer);
    releaseStagingBuffer(std::move(out.staging));
    return out;
  }
  const void* mapped = status == WGPUMapAsyncStatus_Success
                           ? wgpuBufferGetConstMappedRange(out.staging.buffer, 0, size_t(bytes))
                           : nullptr;
  if (mapped == nullptr) {
    stream_logger(lvl::err) << "Render: mapAsync failed status=" << unsigned(status);
    if (status == WGPUMapAsyncStatus_Success) wgpuBufferUnmap(out.staging.buffer);
    releaseStagingBuffer(std::move(out.staging));
    return out;
  }
  // The image points straight into the mapped range and copies nothing, so unmapping the buffer
  // ends its life.
  out.image = smoke::TexelImage{static_cast<const unsigned char*>(mapped), size_t(pitch), int(w), int(h), floatSource};
  out.status = RenderStatus::Rendered;
  return out;
}

// Unmaps before pooling, then empties the image because its pointer no longer leads to readable
// memory. Releasing nulls the buffer, so a second call returns at once.
void Renderer::finishReadBack(MappedFrame& mapped) {
  if (mapped.staging.buffer == nullptr) return;
  if (mapped.status == RenderStatus::Rendered) wgpuBufferUnmap(mapped.staging.buffer);
  releaseStagingBuffer(std::move(mapped.staging));
  mapped.image = smoke::TexelImage{};
}

RenderStatus Renderer::readBackInto(WGPUTexture sceneColor, PF_LayerDef& output, int pixelFormat, int frame,
                                    Clock::time_point* mappedAt, bool premultiplied) {
  const WGPUTextureFormat format = wgpuTextureGetFormat(sceneColor);
  if (format == WGPUTextureFormat_RGBA32Float || format == WGPUTextureFormat_RGBA16Float)
    VELMORAN_LOG(debug) << "Render readback: sceneColor actual " << wgpuTextureGetWidth(sceneColor) << "x"
                        << wgpuTextureGetHeight(sceneColor) << " requested " << output.width << "x" << output.height
                        << " format=0x" << hex(format) << " bpp=" << (format == WGPUTextureFormat_RGBA32Float ? 16 : 8);
  MappedFrame mapped = mapSceneColor(sceneColor, mappedAt, frame);
  if (mapped.status != RenderStatus::Rendered) return mapped.status;
  // The texture's format does not tell this, so the caller's flag is passed on for the conversion.
  mapped.image.premultiplied = premultiplied;

  const std::optional<smoke::CastKind> kind = smoke::castKindFor(pixelFormat);
  if (!kind) {
    // The buffer is handed back before the throw; nothing else would unmap it or return it to the
    // pool.
    finishReadBack(mapped);
    throw std::runtime_error("Renderer: unsupported PF_PixelFormat " + std::to_string(pixelFormat));
  }
  // The frame's fingerprint costs a pass over the pixels: only with debug logging on.
  const bool debugOn = logger::detail::settings_copy().min_level <= lvl::debug;
  // Taken from the mapped texels before conversion, so it describes the engine's frame whatever
  // the host's depth or output size.
  const smoke::FrameDigest digest = debugOn ? smoke::digestFrame(mapped.image) : smoke::FrameDigest{};
  smoke::convertIntoWorld(*kind, mapped.image, output);
  if (debugOn)
    VELMORAN_LOG(debug) << "[FRAMEDBG] px ae=" << frame << " pxH=" << hex(digest.hash) << " meanLum=" << digest.meanLum;
  // Has to follow the conversion and the digest, which both read the mapped memory.
  finishReadBack(mapped);
  return RenderStatus::Rendered;
}
