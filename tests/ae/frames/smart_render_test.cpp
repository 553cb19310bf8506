// Frames of a small composition rendered through the stand-in host and the effect's command entry
// on the software WebGPU device: a frame never depends on the order in which frames are asked
// for, and a frame the engine could not finish shows the render-error plate and leaves no state
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "src/ae/render/warning_plate.h"
#include "tests/ae/frames/frame_render_fixture.h"

namespace {

// A plume that moves across a small plate, on a coarse grid. The smallest block budget holds it
// with room to spare; the default one would make every fresh session clear sixteen times the
// memory.
const char* kPlumeComp = R"json({"composition": {"name": "Plume", "width": 80, "height": 48, "frame_rate": 24,
    "duration": 2},
  "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0.1, 0.12, 0.2]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Block Budget": 256,
    "Emitter 1 > Position": {"keyframes": [{"frame": 0, "value": [20, 36, 0]}, {"frame": 12, "value": [60, 30, 0]}]},
    "Emitter 1 > Radius": 6,
    "Smoke Cell Size (px)": 4,
    "Motion Cell Size (px)": 8}}]})json";

using frames_test::FrameRendering;
using frames_test::Pixels;
using frames_test::pixelsOf;

// The render-error plate for `status` over an untouched output of the frame's size.
Pixels errorPlate(const aehost::FrameRender& frame, RenderStatus status) {
  aehost::World expected(frame.output->width(), frame.output->height(), aehost::formatForDepth(32));
  applyWarningOverlay(expected.effectWorld(), expected.format(),
                      {"Velmoran RENDER ERROR", std::string("frame not rendered: ") + renderStatusText(status)});
  const auto* plate = static_cast<const uint8_t*>(expected.view().data);
  return Pixels(plate, plate + std::size_t(expected.view().rowbytes) * expected.height());
}

TEST_F(FrameRendering, EveryFrameIsTheSameWhateverTheOrderOfRequests) {
  load(kPlumeComp);
  std::vector<int32_t> forward;
  for (int32_t f = 0; f <= 12; ++f) forward.push_back(f);
  std::vector<int32_t> backward(forward.rbegin(), forward.rend());
  const std::vector<int32_t> shuffled = {7, 2, 12, 0, 9, 4, 11, 5, 1, 10, 3, 8, 6};

  const std::map<int32_t, Pixels> reference = renderInOrder(forward);
  ASSERT_NE(reference.at(0), reference.at(12)) << "the plume moves, so the frames differ";
  const struct {
    const char* name;
    const std::vector<int32_t>& order;
  } orders[] = {{"forward", forward}, {"backward", backward}, {"shuffled", shuffled}};
  for (const bool fresh : {true, false}) {
    for (const auto& o : orders) {
      if (fresh) purge();
      const std::map<int32_t, Pixels> frames = renderInOrder(o.order);
      for (int32_t f : forward)
        EXPECT_TRUE(frames.at(f) == reference.at(f))
            << o.name << (fresh ? " from a fresh cache" : " from a warm cache") << ": frame " << f << " differs";
    }
  }
}

TEST_F(FrameRendering, AFrameThatDidNotRenderShowsThePlateAndIsNotKept) {
  load(kPlumeComp);
  const Pixels good = pixelsOf(render(2));
  purge();
  Renderer& renderer = *Global::get().renderer;
  const auto timeout = renderer.mapTimeout;
  renderer.mapTimeout = std::chrono::milliseconds(0);  // the read-back never maps
  const uint64_t snapsBefore = kq::SimStateCache::GetInstance().frames().size();
  const aehost::FrameRender failed = render(2);
  renderer.mapTimeout = timeout;

  EXPECT_TRUE(pixelsOf(failed) == errorPlate(failed, RenderStatus::MapFailed))
      << "the render-error plate over the untouched output";
  EXPECT_EQ(failed.err, PF_Err_NONE) << "a viewer shows the plate";
  EXPECT_EQ(failed.displayedError, "Velmoran: frame 2 not rendered: read-back failed")
      << "the host is told, so that a render of final frames stops";
  const std::vector<int32_t> cached = kq::SimStateCache::GetInstance().frames();
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 2), 0) << "the failed frame's state is not cached";
  EXPECT_LE(cached.size(), snapsBefore + 1) << "only the replay's own stride snapshot";
  EXPECT_TRUE(pixelsOf(render(2)) == good) << "the next request renders the frame";
}

// An output past the device's texture size is drawn as the plate with the reason; one past the
// WebGPU default of 8192 px but within the adapter's own size renders.
TEST_F(FrameRendering, AFrameLargerThanTheGpuTexturesShowsThePlateWithTheReason) {
  load(kPlumeComp);
  Renderer& renderer = *Global::get().renderer;
  ASSERT_GT(renderer.maxTextureSize, 8192u) << "the adapter's texture size was asked for";
  const uint32_t limit = renderer.maxTextureSize;
  renderer.maxTextureSize = 64;  // narrower than the 80 px output
  const aehost::FrameRender tooWide = render(1);
  renderer.maxTextureSize = limit;
  EXPECT_TRUE(pixelsOf(tooWide) == errorPlate(tooWide, RenderStatus::FrameTooLarge));
  const std::vector<int32_t> cached = kq::SimStateCache::GetInstance().frames();
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 1), 0) << "the frame that did not render is not kept";
}

TEST_F(FrameRendering, AnOutputWiderThan8192PixelsRenders) {
  std::string wide = kPlumeComp;
  const std::string size = "\"width\": 80, \"height\": 48";
  wide.replace(wide.find(size), size.size(), "\"width\": 8320, \"height\": 24");
  load(wide.c_str());
  const aehost::FrameRender r = render(1);
  ASSERT_EQ(r.output->width(), 8320);
  EXPECT_EQ(r.displayedError, "") << "a rendered frame reports nothing";
  for (RenderStatus failed : {RenderStatus::FrameTooLarge, RenderStatus::NoSceneTexture})
    EXPECT_FALSE(pixelsOf(r) == errorPlate(r, failed)) << renderStatusText(failed);
  EXPECT_NE(kq::SimStateCache::GetInstance().frames().size(), 0u) << "a rendered frame keeps its snapshot";
}

}  // namespace
