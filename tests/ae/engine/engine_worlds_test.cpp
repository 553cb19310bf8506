// The default sphere through the renderer into the stand-in host's 8-, 16- and 32-bit worlds.
#include "platform/ae/host/world.h"
#include "tests/support/ae/engine_fixture.h"

namespace {

using enginetest::EngineTest;

// The session carries over between depths, so the second and third passes ask again for frame 1
// with hash 11, and each must still offer a snapshot.
TEST_F(EngineTest, DefaultSphereRendersIntoEveryHostDepth) {
  const smoke::SmokeParams record = enginetest::defaultRecord();
  const CamData camera = enginetest::compositionCamera();
  for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    SCOPED_TRACE(::testing::Message() << "pixel format " << format);
    aehost::World world(48, 27, format);
    // The list is empty and not null: the request carries lights, but there are none.
    const std::vector<smoke::GpuLight> lights;
    smoke::FrameRequest request{session, &record, &camera, &lights, 1, 11, 1, 24, {}, {nullptr, true}};
    const RenderResult result = renderer().Render(request, world.effectWorld(), format);
    ASSERT_EQ(result.status, RenderStatus::Rendered);
    EXPECT_NE(result.snapshot, nullptr) << "the state after the frame is offered to the cache";
    // No cache takes the snapshot here, so the test owns it and frees it in each pass.
    FlowGrid_destroySimSnapshotCPU(result.snapshot);
    // Starting from zero, a world that was left clear stays below the threshold and fails.
    float maxAlpha = 0.0f;
    for (int y = 0; y < world.height(); ++y)
      for (int x = 0; x < world.width(); ++x) maxAlpha = std::max(maxAlpha, world.get(x, y).alpha);
    EXPECT_GT(maxAlpha, 0.05f) << "smoke covers part of the frame";
    EXPECT_EQ(session->simFrame, 1);
  }
}

}  // namespace
