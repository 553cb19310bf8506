// A fire volume whose temperature grid is in other units than the simulation's (kelvin, as some
// tools write it): most of its glowing temperatures lie past the hot end of the render's fire
// colours and draw in one flat colour, so the feed says which control brings the hottest voxels
// to the hot end, and to what value. A volume that reads as fire says nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/ae/engine/flow_session.h"
#include "src/ae/scene/vdb_feed.h"
#include "tests/support/ae/make_vdb.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_folder.h"

namespace {

// The default look's range: "Temp Range: Min/Max" 0.05 and 6 over the slot's "Temperature" 2.
const smoke::FireLook kDefaultGlow{{true, 0.025f, 3.0f}};

struct FireFeed {
  float peak = 1500.0f;  // the file's hottest temperature
  float scale = 5.0f;    // "Temperature Scale", the control's default
  int fireMode = 1;
  const smoke::FireLook* glow = &kDefaultGlow;
};

// What the feed says on the first load of a fire sphere's file.
std::string feedFireFile(const testsupport::ScratchFolder& dir, const FireFeed& f) {
  vdb_test::FogSphere density, heat;
  heat.name = "temperature";
  heat.peak = f.peak;
  EXPECT_TRUE(vdb_test::makeFogSphereVdb(dir / "fire.vdb", {density, heat})) << "Debian's OpenVDB Python module";
  EXPECT_TRUE(vdb_test::convertToNvdb(dir / "fire.vdb", dir / "fire.nvdb")) << "Debian's NanoVDB converter";
  smoke::SmokeParams::EmitterSlot slot{};
  slot.enabled = 1;
  slot.type = 5;
  slot.fireMode = f.fireMode;
  slot.vdbSmokeScale = 50.0f;
  slot.vdbTemperatureScale = f.scale;
  slot.vdbPlaybackSpeed = 1.0f;
  const std::string path = (dir / "fire.nvdb").string();
  std::strncpy(slot.vdbPath, path.c_str(), sizeof slot.vdbPath - 1);
  smoke::FlowSession session;
  testsupport::OutputCapture stderrCapture;
  smoke::feedVdbSlot(session, slot, 1, 0, f.glow);
  const std::string err = stderrCapture.take();
  EXPECT_TRUE(session.vdbs[1].active) << "the volume is emitted all the same";
  return err;
}

TEST(VdbFireTemperature, TemperaturesPastTheHotEndSayWhichScaleBringsThemToIt) {
  const struct {
    const char* what;
    FireFeed feed;
    const char* said;  // null: nothing is said
  } cases[] = {
      // 1500 x 5 lies 2500 times past the hot end at 3: the scale that lands 1500 on 3.
      {"a kelvin grid at the default scale", {}, "set \"Temperature Scale\" to about 0.002, "},
      {"two significant digits", {1800.0f, 5.0f}, "set \"Temperature Scale\" to about 0.0017, "},
      // The user's own setting as set, the products rounded: 1500 x 0.0123 = 18.45.
      {"the scale as the user set it", {1500.0f, 0.0123f}, "\"Temperature Scale\" 0.0123 that is 18, past"},
      // 1500 x 0.01 = 15: 80 % of the glowing temperatures (from 0.025 up) lie past 3.
      {"a scale five times the advice", {1500.0f, 0.01f}, "that is 15, past the fire colours' hot end at 3"},
      // 1500 x 0.002 = 3: the hottest voxel at the hot end, nothing past it.
      {"the advised scale", {1500.0f, 0.002f}, nullptr},
      // 1500 x 0.0039 = 5.85: less than half of the glow flattened (2 x 3 - 0.025 = 5.975).
      {"less than half of the glow past the hot end", {1500.0f, 0.0039f}, nullptr},
      {"a unit temperature grid", {1.0f, 2.0f}, nullptr},
      {"a kelvin grid on a smoke-only slot", {1500.0f, 5.0f, 0}, nullptr},
      {"a smoke simulation, which draws no fire", {1500.0f, 5.0f, 1, nullptr}, nullptr},
  };
  const smoke::FireLook smokeOnly{{false, 0.025f, 3.0f}};
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    if (c.feed.glow == nullptr) c.feed.glow = &smokeOnly;
    testsupport::ScratchFolder dir{"velmoran_vdb"};
    const std::string err = feedFireFile(dir, c.feed);
    if (c.said == nullptr) {
      EXPECT_EQ(err.find("fire clips"), std::string::npos) << err;
      continue;
    }
    EXPECT_NE(err.find("[VDB] Emitter 2 fire clips: the temperature grid 'temperature' reaches "), std::string::npos)
        << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
}

TEST(VdbFireTemperature, TheWarningNamesTheFileValueTheScaleAndHowMuchDrawsFlat) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  const std::string err = feedFireFile(dir, {1500.0f, 0.01f});
  EXPECT_NE(err.find("reaches 1500, times \"Temperature Scale\" 0.01 that is 15, past the fire colours' hot end at 3: "
                     "the hottest 80% of its glowing temperatures draw in one flat colour"),
            std::string::npos)
      << err;
  // The scale alone leaves the fire under its smoke: every value to set, each measured.
  EXPECT_NE(err.find("for fire, set \"Temperature Scale\" to about 0.002, \"Smoke Scale\" to about "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" and the layer's \"Fire Intensity\" to about "), std::string::npos) << err;
}

TEST(VdbFireTemperature, WithoutTheFramesFireRangeNothingIsJudged) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  FireFeed feed;
  feed.glow = nullptr;
  EXPECT_EQ(feedFireFile(dir, feed).find("fire clips"), std::string::npos);
}

}  // namespace
