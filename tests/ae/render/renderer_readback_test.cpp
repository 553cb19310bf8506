// One frame through the renderer on the software device: the engine's texture read back through
// a staging buffer and converted into each host depth, render scale, the statuses of frames that
// must not be baked or cached, and a read-back on a lost device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "src/ae/render/pixel_convert.h"
#include "src/ae/render/renderer.h"
#include "tests/ae/render/render_fixture.h"
#include "tests/support/after_all_tests.h"
#include "tests/support/output_capture.h"
#include "tests/support/scoped_environment.h"

namespace {

using rendertest::makeTexture;
using testsupport::OutputCapture;
using rendertest::World;

// A deterministic texel pattern with values outside 0..1 and a NaN, as float or half.
std::vector<float> pattern(uint32_t w, uint32_t h) {
  std::vector<float> v(size_t(w) * h * 4);
  // The remainder runs over 0..100, so the values lie between -20/64 = -0.3125 and 80/64 = 1.25.
  // Dividing by 64 keeps each of them exact in a half as well as in a float, so both texture
  // formats can carry the same picture.
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(int(i * 37 % 101) - 20) / 64.0f;
  // Element 5 is the second channel of the second texel, so the pattern needs at least two texels.
  v[5] = std::nanf("");
  return v;
}

uint16_t toHalf(float f) {  // round to nearest for the pattern's values (all exactly representable)
  if (std::isnan(f)) return 0x7E00;
  if (f == 0.0f) return std::signbit(f) ? 0x8000 : 0;
  int e;
  // Worked for -0.3125: frexp gives m = 0.625 and e = -1, so the exponent field is 13, the
  // mantissa is (1.25 - 1) * 1024 = 256 and the result is 0xB500. Only normal halves are handled;
  // the pattern's smallest non-zero magnitude, 1/64, still has exponent field 9.
  const float m = std::frexp(std::fabs(f), &e);  // f = m * 2^e, m in [0.5, 1)
  const uint16_t sign = f < 0 ? 0x8000 : 0;
  const int exponent = e - 1 + 15;
  const uint16_t mantissa = uint16_t(std::lround((m * 2.0f - 1.0f) * 1024.0f));
  return uint16_t(sign | (exponent << 10) | mantissa);
}

// What the engine seam sees and returns, for the frame tests.
struct FakeEngine {
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  float scale = 1.0f;
  bool produce = true;
  bool premultiplied = false;  // the frame's colour is scaled by its alpha
  float alpha = 1.0f;
  smoke::EngineFrameRequest last{};
  // Copied by value during the call, because `last` keeps only pointers, and the FrameRequest the
  // fixture builds is a local that is gone once its render() returns.
  smoke::FrameRequest lastRequest{};  // what `last` pointed to during the call
  smoke::FlowCamera lastCamera{};
  // A recognisable non-null address that the tests only compare; nothing may dereference it.
  FlowSimSnapshotCPU* snapshot = reinterpret_cast<FlowSimSnapshotCPU*>(uintptr_t(0x5EED));
  // The fake owns these. A frame's texture has to outlive the render hook, since the renderer
  // reads it back after the hook has returned, so they are kept until the destroy hook releases
  // them.
  std::vector<WGPUTexture> textures;
  // The frustum block as a parameter record carries it.
  struct {
    float frustumPlanes[24] = {};
    bool frustumValid = false;
    bool frustumApply = false;
    float frustumMargin = 0.0f;
  } params;
};
// The hooks capture nothing and reach their state through this one object, so whatever a test
// changes here lasts into the next test unless SetUp resets it.
FakeEngine gFake;

smoke::EngineHooks fakeHooks() {
  smoke::EngineHooks h;
  // Keeps the renderer's device and queue, because the render hook must create its textures on the
  // same device that later copies from them. The engine handle is just the address of gFake.
  h.create = [](WGPUDevice d, WGPUQueue q) {
    gFake.device = d;
    gFake.queue = q;
    return reinterpret_cast<smoke::FlowEngine*>(&gFake);
  };
  h.destroy = [](smoke::FlowEngine*) {
    for (WGPUTexture t : gFake.textures) wgpuTextureRelease(t);
    gFake.textures.clear();
  };
  h.renderScale = [](const smoke::FlowSession*) { return gFake.scale; };
  h.render = [](smoke::FlowEngine*, const smoke::EngineFrameRequest& request) -> smoke::EngineFrame {
    // Recording comes before the `produce` check, so a test can inspect the request even for a
    // frame that yields no texture.
    gFake.last = request;
    gFake.lastRequest = *request.request;
    gFake.lastCamera = *request.camera;
    smoke::applyFrustumClip(request.request->clip, gFake.params);
    if (!gFake.produce) return {};
    // Texel (x, y) = (x / 1000, y / 1000, 0.5, alpha).
    std::vector<float> texels;
    for (uint32_t y = 0; y < request.renderHeight; ++y)
      for (uint32_t x = 0; x < request.renderWidth; ++x)
        texels.insert(texels.end(), {x / 1000.0f, y / 1000.0f, 0.5f, gFake.alpha});
    // Rows are handed over tightly packed, 16 bytes for each RGBA float texel. The colour encodes
    // the texel's own position, which lets a test tell which texel an output pixel came from.
    gFake.textures.push_back(makeTexture(gFake.device, gFake.queue, WGPUTextureFormat_RGBA32Float,
                                         request.renderWidth, request.renderHeight, texels.data(), 16));
    return {gFake.textures.back(), gFake.premultiplied};
  };
  h.snapshotAfterRender = [](smoke::FlowEngine*, smoke::FlowSession*) { return gFake.snapshot; };
  return h;
}

// Runs frames and read-backs on one Renderer shared by the whole suite, with the fake engine
// behind it. A test sets the knobs in gFake, calls render() or readBackInto(), then checks the
// output world and what the hooks recorded. A test that destroys the device must not use this
// fixture.
class ReadBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // If the suite is set up again while the renderer still exists, it is kept, and the teardown
    // is not registered a second time.
    if (renderer()) return;
    // The hooks are installed just around the constructor and reset straight after it. The shared
    // renderer therefore has to pick them up while it is being built, and renderers built later do
    // not get the fake through this call.
    smoke::setEngineHooks(fakeHooks());
    renderer() = std::make_unique<Renderer>();
    smoke::setEngineHooks({});
    testsupport::runAfterAllTests(endRenderer);
  }
  static std::unique_ptr<Renderer>& renderer() {
    static std::unique_ptr<Renderer> r;
    return r;
  }
  // The device goes before the process ends, with every kernel it still runs or compiles.
  static void endRenderer() { renderer().reset(); }
  Renderer& r() { return *renderer(); }
  // Resets the knobs a test may turn. The recorded requests, `params` and the textures are not
  // reset, so a test that depends on their starting value sets it itself.
  void SetUp() override {
    gFake.scale = 1.0f;
    gFake.produce = true;
    gFake.premultiplied = false;
    gFake.alpha = 1.0f;
    // Both variables influence the frustum block, as the half-scale test shows, so values from the
    // shell that runs the tests must not reach a frame.
    env.set("VELMORAN_FRUSTUM_APPLY", nullptr);
    env.set("VELMORAN_FRUSTUM_MARGIN", nullptr);
  }

  // A non-null `snap` does two jobs: it makes the request ask for a snapshot and it receives the
  // result. It is overwritten whatever the status, so a caller can preload it and see that a
  // failed frame sets it to null. The constants 99 and 24 come back as simHash and timeScale in
  // the half-scale test.
  RenderResult render(PF_LayerDef* out, int format, int frame = 3, FlowSimSnapshotCPU** snap = nullptr,
                      const float* planes = nullptr, smoke::FlowSession* session = fakeSession()) {
    const smoke::SmokeParams params{};
    const std::vector<smoke::GpuLight> lights;
    const smoke::FrameRequest request{session, &params, &cam_, &lights, frame, 99, 1, 24,
                                      smoke::frameClip(planes, 4.0f), {nullptr, snap != nullptr}};
    const RenderResult result = r().Render(request, out, format);
    if (snap != nullptr) *snap = result.snapshot;
    return result;
  }
  // The address of a static serves as a non-null session. There is no session behind it, so hooks
  // may pass it along but not read through it.
  static smoke::FlowSession* fakeSession() {
    static int token;
    return reinterpret_cast<smoke::FlowSession*>(&token);
  }
  CamData cam_{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, 0.8f, 2.0f, 0, 0};
  ScopedEnvironment env;  // what a test sets goes back when it ends
};

struct DepthCase {
  WGPUTextureFormat format;
  PF_PixelFormat pixelFormat;
  uint32_t width, height;
};

TEST_F(ReadBack, MatchesTheCpuConversionForEveryTextureFormatAndDepth) {
  const DepthCase cases[] = {
      {WGPUTextureFormat_RGBA32Float, PF_PixelFormat_ARGB32, 37, 5},
      {WGPUTextureFormat_RGBA32Float, PF_PixelFormat_ARGB64, 37, 5},
      {WGPUTextureFormat_RGBA32Float, PF_PixelFormat_ARGB128, 37, 5},
      {WGPUTextureFormat_RGBA16Float, PF_PixelFormat_ARGB32, 100, 3},
      {WGPUTextureFormat_RGBA16Float, PF_PixelFormat_ARGB64, 100, 3},
      {WGPUTextureFormat_RGBA16Float, PF_PixelFormat_ARGB128, 100, 3},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " depth " << PF_BytesPerPixel(c.pixelFormat));
    const bool isFloat = c.format == WGPUTextureFormat_RGBA32Float;
    const std::vector<float> values = pattern(c.width, c.height);
    std::vector<uint16_t> halves;
    // The halves are computed for float cases too, but uploaded only for RGBA16Float. Both vectors
    // must stay alive to the end of the loop body, because `texels` points into one of them and
    // the reference conversion reads it again.
    for (float v : values) halves.push_back(toHalf(v));
    const void* texels = isFloat ? static_cast<const void*>(values.data()) : halves.data();
    const size_t texelBytes = isFloat ? 16 : 8;
    WGPUTexture texture = makeTexture(r().device, r().queue, c.format, c.width, c.height, texels, texelBytes);

    const int px = PF_BytesPerPixel(c.pixelFormat);
    World world(int(c.width), int(c.height), px);
    EXPECT_EQ(r().readBackInto(texture, world.world, int(c.pixelFormat), 0), RenderStatus::Rendered);

    // Reference: the same texels, as uploaded, converted into a world on the CPU.
    World expected(int(c.width), int(c.height), px);
    const smoke::CastKind kind = *smoke::castKindFor(int(c.pixelFormat));
    // The reference reads the upload with its tight stride, for example 37 * 16 = 592 bytes, while
    // the GPU copy of the same row has a 768-byte pitch. Equal results therefore also show that
    // the row padding was skipped.
    const smoke::TexelImage uploaded{static_cast<const unsigned char*>(texels), c.width * texelBytes, int(c.width),
                                     int(c.height), isFloat};
    smoke::convertIntoWorld(kind, uploaded, expected.world);
    EXPECT_EQ(world.bytes, expected.bytes);
    wgpuTextureRelease(texture);
  }
  // The 100-pixel half rows (800 bytes) are copied with a 1024-byte pitch.
  EXPECT_EQ(smoke::readBackPitch(100, 8), 1024u);
  // 37 * 16 = 592 bytes round up to 3 * 256 = 768, while a row of exactly 256 bytes gets no extra
  // padding.
  EXPECT_EQ(smoke::readBackPitch(37, 16), 768u);
  EXPECT_EQ(smoke::readBackPitch(16, 16), 256u);
}

TEST_F(ReadBack, UnsupportedTextureFormatLeavesTheOutputUntouched) {
  // The texels are 200 and an untouched world holds 0x5A, so a single copied byte would show.
  const std::vector<uint8_t> texels(8 * 2 * 4, 200);
  WGPUTexture texture = makeTexture(r().device, r().queue, WGPUTextureFormat_RGBA8Unorm, 8, 2, texels.data(), 4);
  World world(8, 2, 4);
  OutputCapture capture;
  EXPECT_EQ(r().readBackInto(texture, world.world, int(PF_PixelFormat_ARGB32), 0), RenderStatus::UnsupportedTexture);
  EXPECT_NE(capture.take().find("Render: unsupported sceneColor format 0x12"), std::string::npos);
  EXPECT_TRUE(world.allBytes(0x5A));
  wgpuTextureRelease(texture);
}

TEST_F(ReadBack, UnsupportedPixelFormatThrowsAfterReturningTheBuffer) {
  const std::vector<float> values = pattern(4, 4);
  WGPUTexture texture = makeTexture(r().device, r().queue, WGPUTextureFormat_RGBA32Float, 4, 4, values.data(), 16);
  World world(4, 4, 16);
  // Taken before the call to judge the pool afterwards. A buffer borrowed from the pool must leave
  // its size no smaller, and one created for an empty pool must end up in it, hence at least
  // max(before, 1).
  const size_t pooledBefore = r().stagingPool.size();
  const int bogus = int(PF_FourCC('a', 'e', '6', '4'));
  try {
    r().readBackInto(texture, world.world, bogus, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Renderer: unsupported PF_PixelFormat " + std::to_string(bogus));
  }
  EXPECT_TRUE(world.allBytes(0x5A));
  EXPECT_GE(r().stagingPool.size(), std::max<size_t>(pooledBefore, 1)) << "the staging buffer went back to the pool";
  // A pooled buffer has to be unmapped as well as returned, since WebGPU rejects a submit that
  // copies into a mapped buffer.
  for (const auto& s : r().stagingPool) EXPECT_EQ(wgpuBufferGetMapState(s.buffer), WGPUBufferMapState_Unmapped);
  wgpuTextureRelease(texture);
}

TEST_F(ReadBack, HalfScaleRendersAQuarterAndReplicatesTwoByTwo) {
  gFake.scale = 0.5f;
  env.set("VELMORAN_FRUSTUM_APPLY", "0");
  env.set("VELMORAN_FRUSTUM_MARGIN", "2.5");
  float planes[24];
  // Each element holds its own index, so finding 23 in the last one shows that the block was
  // copied to its end and in order.
  for (int i = 0; i < 24; ++i) planes[i] = float(i);
  World world(64, 32, 4);
  FlowSimSnapshotCPU* snap = nullptr;
  const RenderResult result = render(&world.world, int(PF_PixelFormat_ARGB32), -3, &snap, planes);
  ASSERT_EQ(result.status, RenderStatus::Rendered);
  EXPECT_TRUE(result.rendered());

  // What the engine was asked for.
  EXPECT_EQ(gFake.last.renderWidth, 32u);
  EXPECT_EQ(gFake.last.renderHeight, 16u);
  EXPECT_EQ(gFake.last.targetFrame, 0u) << "negative frames reach the engine as 0";
  EXPECT_EQ(gFake.lastRequest.simHash, 99u);
  EXPECT_EQ(gFake.lastRequest.timeScale, 24);
  // The scale changes the number of texels but not the view, so the expected camera uses 64 x 32
  // and not the 32 x 16 the engine renders. memcmp demands the same bits, not just close values.
  const smoke::FlowCamera full = smoke::buildFlowCamera(cam_, 64, 32, 1.0f, 20000.0f);
  EXPECT_EQ(std::memcmp(&gFake.lastCamera, &full, sizeof full), 0) << "camera built for the full output size";
  EXPECT_TRUE(gFake.params.frustumValid);
  EXPECT_FALSE(gFake.params.frustumApply);
  EXPECT_FLOAT_EQ(gFake.params.frustumMargin, 2.5f);
  EXPECT_FLOAT_EQ(gFake.params.frustumPlanes[23], 23.0f);
  EXPECT_EQ(snap, gFake.snapshot);

  // Texel (x, y) fills output pixels (2x..2x+1, 2y..2y+1).
  const auto* px = reinterpret_cast<const PF_Pixel*>(world.bytes.data());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      // Worked for pixel (63, 31): it comes from texel (31, 15), so red is 0.031 * 255 + 0.5 =
      // 8.4, stored as 8, and green is 0.015 * 255 + 0.5 = 4.3, stored as 4.
      const PF_Pixel& p = px[y * 64 + x];
      ASSERT_EQ(p.red, uint8_t((x / 2) / 1000.0f * 255 + 0.5f)) << x << "," << y;
      ASSERT_EQ(p.green, uint8_t((y / 2) / 1000.0f * 255 + 0.5f)) << x << "," << y;
      ASSERT_EQ(p.blue, 128);
      ASSERT_EQ(p.alpha, 255);
    }
  EXPECT_GT(result.timings.totalMs, 0.0f);
  EXPECT_GE(result.timings.totalMs, result.timings.gpuMs);
}

// The host takes straight colour: a frame the engine marks premultiplied is divided by its
// alpha on the way into the output, a straight one is copied as it is.
TEST_F(ReadBack, PremultipliedFramesReachTheOutputStraight) {
  // Both passes use alpha 0.5, which shows that the engine's flag, not the alpha value, decides
  // whether the colour is divided.
  gFake.alpha = 0.5f;
  for (const bool premultiplied : {false, true}) {
    SCOPED_TRACE(premultiplied ? "premultiplied" : "straight");
    gFake.premultiplied = premultiplied;
    World world(16, 4, 16);
    ASSERT_EQ(render(&world.world, int(PF_PixelFormat_ARGB128)).status, RenderStatus::Rendered);
    const auto* px = reinterpret_cast<const PF_PixelFloat*>(world.bytes.data());
    // Dividing by 0.5 doubles the colour: blue 0.5 becomes 1.0, and red at x = 10 goes from 0.010
    // to 0.020. Alpha itself stays 0.5 in both passes.
    const float k = premultiplied ? 2.0f : 1.0f;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        const PF_PixelFloat& p = px[y * 16 + x];
        ASSERT_FLOAT_EQ(p.red, x / 1000.0f * k) << x << "," << y;
        ASSERT_FLOAT_EQ(p.green, y / 1000.0f * k) << x << "," << y;
        ASSERT_FLOAT_EQ(p.blue, 0.5f * k);
        ASSERT_FLOAT_EQ(p.alpha, 0.5f);
      }
  }
}

TEST_F(ReadBack, FramesThatMustNotBeCachedSayWhy) {
  // Without planes the frustum block is left alone.
  gFake.params.frustumValid = false;
  World plain(16, 8, 16);
  EXPECT_EQ(render(&plain.world, int(PF_PixelFormat_ARGB128)).status, RenderStatus::Rendered);
  EXPECT_FALSE(gFake.params.frustumValid);

  World noSession(16, 8, 4);
  // Preloaded with a non-null address, so the null expected below can only come from the call.
  FlowSimSnapshotCPU* snap = gFake.snapshot;
  const RenderResult disabled = render(&noSession.world, int(PF_PixelFormat_ARGB32), 3, &snap, nullptr, nullptr);
  EXPECT_EQ(disabled.status, RenderStatus::EngineDisabled);
  EXPECT_TRUE(noSession.allBytes(0)) << "cleared to transparent black";
  EXPECT_EQ(snap, nullptr);
  EXPECT_EQ(disabled.timings.totalMs, 0.0f);

  gFake.produce = false;
  World noTexture(16, 8, 8);
  // The capture has to exist before the frame runs, or the log line would be missed.
  OutputCapture capture;
  const RenderResult none = render(&noTexture.world, int(PF_PixelFormat_ARGB64), 7, &snap);
  EXPECT_NE(capture.take().find("Render frame=7 FlowEngine returned null texture"), std::string::npos);
  EXPECT_EQ(none.status, RenderStatus::NoSceneTexture);
  EXPECT_FALSE(none.rendered());
  EXPECT_TRUE(noTexture.allBytes(0));
  EXPECT_EQ(snap, nullptr) << "no snapshot of a frame that was not produced";

  EXPECT_EQ(render(nullptr, int(PF_PixelFormat_ARGB32)).status, RenderStatus::NoOutput);
}

TEST(ReadBackLostDevice, AMapOnALostDeviceFailsInsteadOfWaiting) {
  // A renderer of its own, because the test destroys the device and the shared one must stay
  // usable for the other tests.
  Renderer r;
  const std::vector<float> values = pattern(8, 8);
  // The texture has to be made while the device still works; only the read-back is meant to meet
  // the lost device.
  WGPUTexture texture = makeTexture(r.device, r.queue, WGPUTextureFormat_RGBA32Float, 8, 8, values.data(), 16);
  wgpuDeviceDestroy(r.device);
  // The loss is reported through the instance's event processing, so events are pumped until the
  // renderer has noticed. The limit of 100 rounds turns a missing report into a failed expectation
  // instead of a hang.
  for (int i = 0; i < 100 && !r.isDeviceLost(); ++i) wgpuInstanceProcessEvents(r.instance);
  EXPECT_TRUE(r.isDeviceLost());
  World world(8, 8, 16);
  EXPECT_EQ(r.readBackInto(texture, world.world, int(PF_PixelFormat_ARGB128), 0), RenderStatus::MapFailed);
  EXPECT_TRUE(world.allBytes(0x5A));
  wgpuTextureRelease(texture);
}

}  // namespace
