// Frames of a volume series rendered through the stand-in host and the effect's command entry on
// the software WebGPU device: a frame that only plays volume files shows its own file, whether
// it is rendered after the frames before it (a sequential render) or alone in a fresh session (a
// render-farm split, a scrub); where the volume shares the grid with an emitter that simulates,
// the frame follows the simulation's history either way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ae/frames/frame_render_fixture.h"
#include "tests/ae/frames/moving_sphere.h"
#include "tests/support/scratch_folder.h"

namespace {

using frames_test::FrameRendering;
using frames_test::Pixels;
using frames_test::pixelsOf;
using frames_test::writeMovingSphere;

// A 96 x 54 composition whose camera frames the 500-unit volume about 40 px across; its coarse
// cells keep the grid small. `extra` adds parameters.
std::string volumeComp(const std::string& file, const std::string& extra) {
  return R"json({"composition": {"name": "Playback", "width": 96, "height": 54, "frame_rate": 24, "duration": 1},
  "layers": [
    {"name": "Camera 1", "kind": "camera", "camera": {"type": "perspective", "zoom": 200},
     "transform": {"position": [48, 27, -2500]}},
    {"name": "Plate", "kind": "solid", "source": {"color": [0.1, 0.12, 0.2]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Emitter 1 > Type": "VDB (beta)",
    "Emitter 1 > VDB File": ")json" +
         file + R"json(",
    "Emitter 1 > Position": [-202, 27, 0],
    "Auto-Scale to Comp": false,
    "Block Budget": 256,
    "Smoke Cell Size (px)": 50,
    "Motion Cell Size (px)": 100)json" +
         extra + "}}]}";
}

class VolumePlayback : public FrameRendering {
 protected:
  // Frame 3 rendered after frames 0-2 and rendered alone in a fresh session are the same.
  void expectFrameThreeAlike(const std::string& extra, bool playback) {
    const std::string file = writeMovingSphere(dir.path());
    ASSERT_FALSE(HasFailure());
    load(volumeComp(file, extra).c_str());
    if (HasFatalFailure()) return;
    const std::map<int32_t, Pixels> sequential = renderInOrder({0, 1, 2, 3});
    purge();
    const Pixels alone = pixelsOf(render(3));
    ASSERT_EQ(alone.size(), sequential.at(3).size());
    EXPECT_NE(sequential.at(0), sequential.at(3)) << "the volume moves, so the frames differ";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) differing += alone[i] != sequential.at(3)[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "frame 3 rendered after frames 0-2 differs from frame 3 rendered alone";
    if (!playback) return;
    // Scrubbed back to from frame 4, it is the same again.
    render(4);
    EXPECT_TRUE(pixelsOf(render(3)) == alone) << "frame 3 after frame 4 differs from frame 3 alone";
  }

  testsupport::ScratchFolder dir{"velmoran_volume_playback"};
};

TEST_F(VolumePlayback, AFrameOfVolumeFilesAloneShowsItsFileHoweverItIsReached) { expectFrameThreeAlike("", true); }

TEST_F(VolumePlayback, AVolumeBesideAnEmitterThatSimulatesFollowsTheHistoryEitherWay) {
  expectFrameThreeAlike(
      R"(, "Emitter 2 > Enabled": true, "Emitter 2 > Position": [48, 40, 0], "Emitter 2 > Radius": 60)", false);
}

// Frames 0 and 1 play the files alone; from frame 2 an emitter simulates, starting from the state
// frame 1 shows.
TEST_F(VolumePlayback, AnEmitterSwitchedOnAfterAPlaybackOpeningStartsFromItsLastFrame) {
  expectFrameThreeAlike(R"(, "Emitter 2 > Enabled": {"keyframes": [{"frame": 0, "value": false},)"
                        R"( {"frame": 2, "value": true, "interpolation": "hold"}]},)"
                        R"( "Emitter 2 > Position": [48, 40, 0], "Emitter 2 > Radius": 60)",
                        false);
}

}  // namespace
