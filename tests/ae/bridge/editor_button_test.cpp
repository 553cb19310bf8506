// The editor button's launch end to end with the fake viewer: what the launch snapshot carries
// for a composition-layer mesh.
#include <cstring>

#include "bridge_fixture.h"
#include "platform/ae/host/composition.h"
#include "src/ae/bridge/launch_snapshot.h"
#include "src/ae/bridge/realtime_session.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

using namespace bridge_test;

namespace {

// A 10-frame composition whose solid "Card" (a 40 x 20 rectangle mask) moves 90 px to the right
// over the second, picked by collider 1 of the effect on "Plate".
const char* kMovingCollider = R"json({"composition": {"name": "C", "width": 160, "height": 90, "frame_rate": 10,
    "duration": 1},
  "layers": [
    {"name": "Card", "kind": "solid", "source": {"color": [1, 1, 1], "size": [160, 90]},
     "masks": [{"closed": true, "vertices": [[10, 10], [50, 10], [50, 30], [10, 30]]}],
     "transform": {"position": {"keyframes": [{"time": 0, "value": [80, 45, 0]}, {"time": 1, "value": [170, 45, 0]}]}}},
    {"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Collider 1 > Shape": "Layer / Mesh (beta)", "Collider 1 > 3D Layer | 3D Object": "Card"}}]})json";

class EditorButton : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    const fs::path viewer = root / "dev" / "velmoran_realtime";
    fs::create_directories(viewer.parent_path());
    fs::copy_file(VELMORAN_FAKE_VIEWER, viewer);
    env.set("VELMORAN_REALTIME_EXE", viewer.c_str());
    env.set("FAKE_VIEWER_RECORD", (root / "viewer_record.txt").c_str());
  }
  void TearDown() override {
    smoke::realtimeSession().armed = false;
    BridgeTest::TearDown();
  }
  WithoutGpu noGpu;  // nothing here renders
  ScopedEnvironment env;  // the viewer's variables, back as they were when the test ends
};

}  // namespace

// A layer collider travels with the layer's world matrix at every frame 0..10, so that the
// viewer moves it as the host does: one record with 11 matrices after its triangles.
TEST_F(EditorButton, ALayerMeshTravelsWithItsMatrixAtEveryFrame) {
  aehost::Host host;
  const aehost::Composition comp = aehost::parseComposition(kMovingCollider, "collider.json");
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranModule(), comp, 0);
  ASSERT_EQ(fx.userChangedParam(smoke::kParamRealtimeEditor, 0), PF_Err_NONE) << fx.lastError();
  ASSERT_TRUE(smoke::realtimeSession().armed.load());
  const std::vector<uint8_t> snapshot = readBytes(smoke::realtimeSnapshotPathFor(smoke::realtimeSession().token, false));
  ASSERT_GT(snapshot.size(), smoke::kLaunchSnapshotBase);
  const std::vector<uint8_t> blob(snapshot.begin() + smoke::kLaunchSnapshotBase, snapshot.end());
  ASSERT_EQ(std::memcmp(blob.data(), "VMSH", 4), 0) << "no keyframes: the mesh blob follows the payload";
  EXPECT_EQ(at<uint32_t>(blob, 8), 1u) << "records";
  EXPECT_EQ(at<uint32_t>(blob, 16), 1u) << "a collider";
  const std::size_t v = at<uint32_t>(blob, 20), t = at<uint32_t>(blob, 24);
  ASSERT_GT(v, 0u);
  ASSERT_GT(t, 0u);
  const std::size_t matrices = 12 + 16 + 64 + 24 * v + 12 * t;
  EXPECT_EQ(blob.size(), matrices + 4 + 11 * 64);
  ASSERT_EQ(at<uint32_t>(blob, matrices), 11u);
  // The translation row of frame k's matrix moves 9 px a frame.
  const auto x = [&](int k) { return at<float>(blob, matrices + 4 + 64 * static_cast<std::size_t>(k) + 48); };
  for (int k : {5, 10}) EXPECT_NEAR(x(k) - x(0), 9.0f * k, 1e-3) << k;
}
