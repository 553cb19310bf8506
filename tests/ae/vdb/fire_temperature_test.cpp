// A fire volume whose temperature grid is in other units than the simulation's (kelvin, as some
// tools write it): every voxel reads as the hottest fire and draws flat white, so the feed says
// which control brings it into range. A grid already within range says nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvdb_writer.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/scene/vdb_feed.h"
#include "tests/ae/bridge/make_vdb.h"

namespace {

std::string feedFireFile(const nvdbw::TempDir& dir, float temperaturePeak, int fireMode) {
  vdb_test::FogSphere density, heat;
  heat.name = "temperature";
  heat.peak = temperaturePeak;
  EXPECT_TRUE(vdb_test::makeFogSphereVdb(dir / "fire.vdb", {density, heat})) << "Debian's OpenVDB Python module";
  EXPECT_TRUE(vdb_test::convertToNvdb(dir / "fire.vdb", dir / "fire.nvdb")) << "Debian's NanoVDB converter";
  smoke::SmokeParams::EmitterSlot slot{};
  slot.enabled = 1;
  slot.type = 5;
  slot.fireMode = fireMode;
  slot.vdbSmokeScale = 50.0f;
  slot.vdbTemperatureScale = 5.0f;  // the control's default
  slot.vdbPlaybackSpeed = 1.0f;
  const std::string path = (dir / "fire.nvdb").string();
  std::strncpy(slot.vdbPath, path.c_str(), sizeof slot.vdbPath - 1);
  smoke::FlowSession session;
  ::testing::internal::CaptureStderr();
  smoke::feedVdbSlot(session, slot, 1, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(session.vdbs[1].active) << "the volume is emitted all the same";
  return err;
}

}  // namespace

TEST(VdbFireTemperature, TemperaturesFarPastTheFiresRangeNameTheControl) {
  nvdbw::TempDir dir;
  const std::string err = feedFireFile(dir, 1800.0f, 1);
  EXPECT_NE(err.find("[VDB] Emitter 2 fire saturates: the temperature grid 'temperature' reaches 1800"), std::string::npos)
      << err;
  EXPECT_NE(err.find("set \"Temperature Scale\" to about 0.000555"), std::string::npos) << err;
}

TEST(VdbFireTemperature, TemperaturesWithinReachOrSmokeOnlySlotsSayNothing) {
  const struct {
    const char* what;
    float peak;
    int fireMode;
  } cases[] = {{"a unit temperature grid", 1.0f, 1}, {"a kelvin grid on a smoke-only slot", 1800.0f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nvdbw::TempDir dir;
    const std::string err = feedFireFile(dir, c.peak, c.fireMode);
    EXPECT_EQ(err.find("fire saturates"), std::string::npos) << err;
  }
}
